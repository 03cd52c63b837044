// The list file: plain text, one conversion a line, fields separated by
// commas: source, output (directory or file name), quality level, and a
// fourth number that is read and not used. The fourth field takes the rest of
// the line, commas included; words after further commas, in any order:
// "skip-newer" leaves the line's source alone when its AVI is newer,
// "strict" makes a conversion with losses fail, and "copy", "share", "hash",
// "format=FORMAT", "from=TIME", "to=TIME" do what the switches of those
// names do. A word not understood is kept as a problem of the line. Blank
// lines and lines starting with '#' are no conversion lines.
//
// Threading: no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/app/export_request.h"

namespace vidorra {

struct ListEntry {
    std::optional<std::string> source;  // empty field: none
    std::optional<std::string> output;  // empty field: next to the source
    int quality = 2;
    int fourth = 0;
    bool skipNewer = false;
    bool strict = false;
    ExportRequest request;  // the line's export words
    // Words not understood, each named ("'bogus' not understood",
    // "format=mov: not a container (avi, mp4 or mkv)"); the line is not
    // converted then.
    std::vector<std::string> problems;
    int lineNumber = 0;  // 1-based, for messages
};

// The list-line form of --skip-newer.
constexpr std::string_view kSkipNewerWord = "skip-newer";
// The list-line form of --strict.
constexpr std::string_view kStrictWord = "strict";

// Longer lines are taken in pieces of this many bytes, each piece as a line
// of its own; far beyond any path, it only bounds memory on a file that is
// not text.
constexpr size_t kListLinePieceBytes = 65535;

// Splits and trims one line (its line end, if any, is trimmed away).
ListEntry ParseListLine(std::string_view line);

// True for a line that is no conversion line: blank, or a '#' comment.
bool IsCommentOrBlank(std::string_view line);

// Reads every conversion line of the list; nullopt when the file cannot be
// opened (or is a directory). A UTF-8 byte-order mark at the start is skipped.
std::optional<std::vector<ListEntry>> ReadListFile(const std::string& path);

}  // namespace vidorra
