/*
 * Reads a list file into entries. ReadListFile pulls bounded pieces of text, drops a leading UTF-8
 * byte-order mark and skips comment or blank lines. It hands each remaining piece to ParseListLine
 * with its 1-based line number. ParseListLine splits source, output and two numbers at the first
 * three commas, and passes each later comma-separated word to TakeWord, which sets a flag or
 * export choice or records a problem.
 */
#include "converter/app/list_file.h"

#include <cstdio>
#include <memory>

#include "converter/app/command_line.h"
#include "converter/job/output_format.h"
#include "platform/file.h"

namespace vidorra {

namespace {

std::optional<std::string> NonEmpty(std::string_view field) {
    field = TrimWhiteSpace(field);
    if (field.empty()) return std::nullopt;
    return std::string(field);
}

// With 5 problems on a line, the entry keeps 3 and adds '2 more words not understood'.
constexpr size_t kNamedLineProblems = 3;

// One word after the fourth field into entry.
void TakeWord(std::string_view word, ListEntry* entry) {
    // Only the first '=' splits a word, and flags must be bare, so 'copy=1' and a 'format' without
    // '=' are both not understood.
    const size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1);
    const bool valued = equals != std::string_view::npos;
    if (!valued && word == kSkipNewerWord) {
        entry->skipNewer = true;
    } else if (!valued && word == kStrictWord) {
        entry->strict = true;
    } else if (!valued && word == "copy") {
        entry->request.copy = true;
    } else if (!valued && word == "share") {
        entry->request.share = true;
    } else if (!valued && word == "hash") {
        entry->request.hash = true;
    } else if (valued && name == "format") {
        if (const std::optional<Container> container = ContainerNamed(TrimWhiteSpace(value))) {
            entry->request.format = container;
        } else {
            entry->problems.push_back(std::string(word) + ": not a container (avi, mp4 or mkv)");
        }
    } else if (valued && (name == "from" || name == "to")) {
        if (const std::optional<int64_t> ms = ParseClipTime(TrimWhiteSpace(value))) {
            (name == "from" ? entry->request.fromMs : entry->request.toMs) = *ms;
        } else {
            entry->problems.push_back(std::string(word) + ": not a time ([[hh:]mm:]ss[.mmm])");
        }
    } else {
        entry->problems.push_back("'" + std::string(word) + "' not understood");
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ListEntry ParseListLine(std::string_view line) {
    std::string_view fields[4];
    int count = 0;
    size_t start = 0;
    // The fourth field keeps everything after the third comma, so 'a.mov, out, 3, 2, copy' gives '
    // 2, copy', which ParseDecimal reads as 2. Fields past the last comma stay empty and keep the
    // entry's defaults.
    while (count < 3) {
        const size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) break;
        fields[count++] = line.substr(start, comma - start);
        start = comma + 1;
    }
    fields[count] = line.substr(start);

    ListEntry entry;
    entry.source = NonEmpty(fields[0]);
    entry.output = NonEmpty(fields[1]);
    if (!TrimWhiteSpace(fields[2]).empty()) entry.quality = ParseDecimal(fields[2]);
    if (!TrimWhiteSpace(fields[3]).empty()) entry.fourth = ParseDecimal(fields[3]);
    // Words after the fourth number; the number itself is read as before.
    std::string_view rest = fields[3];
    // Each comma in the fourth field starts a word running to the next comma; empty words, as from
    // ',,', are skipped.
    for (size_t comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
        rest.remove_prefix(comma + 1);
        const std::string_view word = TrimWhiteSpace(rest.substr(0, rest.find(',')));
        if (!word.empty()) TakeWord(word, &entry);
    }
    // Each problem becomes a line of output: a line of nothing but bad words
    // names a few and counts the rest.
    if (entry.problems.size() > kNamedLineProblems) {
        const size_t more = entry.problems.size() - kNamedLineProblems;
        entry.problems.resize(kNamedLineProblems);
        entry.problems.push_back(std::to_string(more) + " more words not understood");
    }
    return entry;
}

bool IsCommentOrBlank(std::string_view line) {
    line = TrimWhiteSpace(line);
    return line.empty() || line.front() == '#';
}

std::optional<std::vector<ListEntry>> ReadListFile(const std::string& path) {
    // A directory or a file that cannot be opened gives nullopt, not an empty list.
    if (qor::IsDirectory(path)) return std::nullopt;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;

    std::vector<ListEntry> entries;
    std::string piece;
    int lineNumber = 0;
    bool first = true;
    bool atLineStart = true;
    bool skippingLine = false;
    for (;;) {
        piece.clear();
        int c = 0;
        // The newline stays in the piece and is trimmed away with the fields.
        while (piece.size() < kListLinePieceBytes && (c = std::fgetc(file.get())) != EOF) {
            piece += static_cast<char>(c);
            if (c == '\n') break;
        }
        if (piece.empty()) break;
        // Only a line end finishes a line; a piece cut by the length limit
        // continues on the same line number.
        const bool endsLine = piece.back() == '\n' || c == EOF;
        std::string_view text = piece;
        if (first && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        first = false;
        // Whether a line is comment or blank is decided on its first piece and holds for the
        // pieces that continue it, so a long comment line stays skipped.
        if (atLineStart) skippingLine = IsCommentOrBlank(text);
        if (!skippingLine) {
            // Each piece parses as an entry of its own, so a line longer than the limit yields
            // several entries sharing one line number.
            ListEntry entry = ParseListLine(text);
            entry.lineNumber = lineNumber + 1;
            entries.push_back(std::move(entry));
        }
        atLineStart = endsLine;
        if (endsLine) ++lineNumber;
    }
    return entries;
}

}  // namespace vidorra
