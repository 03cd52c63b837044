/*
 * Turns a conversion's output tags into AVI INFO entries. The source path and the source hash are
 * renamed to ISRC and ICMT, names that already look like INFO ids pass through as they are, and
 * every other tag is dropped. ISFT is appended last.
 */
#include "converter/job/output_tags.h"

#include <cctype>

namespace vidorra {

namespace {

bool IsInfoId(const std::string& name) {
    if (name.size() != 4) return false;
    for (const char c : name) {
        // Four characters, each an upper-case letter or a digit: "INAM" passes, "Inam" and "title"
        // do not.
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

OutputTags AviInfoEntries(const OutputTags& tags) {
    OutputTags entries;
    for (const auto& [name, value] : tags) {
        if (name == kSourceTag) {
            entries.emplace_back("ISRC", value);
        } else if (name == kSourceSha256Tag) {
            entries.emplace_back("ICMT", "source SHA-256 " + value);
        } else if (IsInfoId(name) && name != "ISFT") {
            entries.emplace_back(name, value);
        }
    }
    if (!entries.empty()) entries.emplace_back("ISFT", "Vidorra");
    return entries;
}

}  // namespace vidorra
