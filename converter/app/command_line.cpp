#include "converter/app/command_line.h"

#include <climits>
#include <cstring>

namespace vidorra {

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool IsOptionLetter(char c) { return c != '\0' && std::strchr("fioqlFIOQL", c) != nullptr; }

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int ParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT_MIN is reachable; saturate
    // instead of overflowing on absurdly long digit runs.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > -static_cast<long long>(INT_MAX) - 1) value = value * 10 - (text[i] - '0');
    }
    if (negative) return value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

std::string_view TrimWhiteSpace(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::optional<std::string> ExtractOptionValue(std::string_view line, char letter) {
    const char lower[2] = {':', letter};
    const char upper[2] = {':', UpperCase(letter)};
    size_t at = line.find(std::string_view(lower, 2));
    if (at == std::string_view::npos) at = line.find(std::string_view(upper, 2));
    if (at == std::string_view::npos) return std::nullopt;

    std::string_view value = line.substr(at + 2);
    for (size_t i = 0; i + 1 < value.size(); ++i) {
        if (value[i] == ':' && IsOptionLetter(value[i + 1])) {
            value = value.substr(0, i);
            break;
        }
    }
    value = TrimWhiteSpace(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

CommandLine ParseCommandLineText(std::string_view line) {
    CommandLine result;
    result.listFile = ExtractOptionValue(line, 'f');
    result.source = ExtractOptionValue(line, 'i');
    result.output = ExtractOptionValue(line, 'o');
    if (auto fourth = ExtractOptionValue(line, 'q')) result.fourth = ParseDecimal(*fourth);
    if (auto quality = ExtractOptionValue(line, 'l')) result.quality = ParseDecimal(*quality);
    return result;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    bool verbose = false;
    bool json = false;
    bool skipNewer = false;
    bool strict = false;
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (i > 0) {
            if (argument == "-v" || argument == "--verbose") {
                verbose = true;
                continue;
            }
            if (argument == "--json") {
                json = true;
                continue;
            }
            if (argument == "--skip-newer") {
                skipNewer = true;
                continue;
            }
            if (argument == "--strict") {
                strict = true;
                continue;
            }
            line += ' ';
        }
        line += argument;
    }
    CommandLine result = ParseCommandLineText(line);
    result.verbose = verbose;
    result.json = json;
    result.skipNewer = skipNewer;
    result.strict = strict;
    result.hasArguments = argc > 1;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") result.help = true;
        if (argument == "--version") result.version = true;
    }
    return result;
}

StartMode DecideStart(const CommandLine& commandLine) {
    if (commandLine.help) return StartMode::Help;
    if (commandLine.version) return StartMode::Version;
    if (commandLine.source || commandLine.listFile) return StartMode::Batch;
    // Arguments that name nothing are a mistake at a terminal or in a script;
    // opening a window there would hide it (and fails without a display).
    if (commandLine.hasArguments) return StartMode::NothingUsable;
    return StartMode::Window;
}

std::string UsageText() {
    std::string text;
    text += kVidorraVersionLine;
    text +=
        " - converts recorder files to AVI (MPEG-4 video, MP3 audio)\n"
        "\n"
        "Usage:\n"
        "  Vidorra                      open the conversion window\n"
        "  Vidorra :i SOURCE [:o OUTPUT] [:l LEVEL] [:q N]\n"
        "  Vidorra :f LIST\n"
        "  Vidorra --help | -h | --version\n"
        "\n"
        "Options (a colon and a letter, in any order; lower or upper case; the\n"
        "first occurrence counts; a value runs to the next option, blanks allowed):\n"
        "  :i SOURCE   recording to convert\n"
        "  :o OUTPUT   existing directory, new directory (last part without '.',\n"
        "              created one level deep) or file name; default: the AVI is\n"
        "              written next to the source, named SOURCE-NAME.avi\n"
        "  :l LEVEL    quality 0 limited, 1 normal, 2 good, 3 better, 4 best\n"
        "              (default 0; other values mean 2)\n"
        "  :q N        accepted and ignored\n"
        "  :f LIST     text file, one conversion a line: SOURCE,OUTPUT,LEVEL,N\n"
        "              (only SOURCE is required; LEVEL defaults to 2); blank lines\n"
        "              and lines starting with # are skipped; further fields\n"
        "              skip-newer and strict, in any order, do for their line\n"
        "              what --skip-newer and --strict do\n"
        "With both :i and :f the single source is converted first, then the list.\n"
        "\n"
        "Switches (separate arguments):\n"
        "  --skip-newer  leave a source alone when its AVI exists and is newer\n"
        "                (reported as skipped); by default the AVI is written over\n"
        "  --json        one JSON line per conversion on standard output: source,\n"
        "                target, status (succeeded/failed/skipped), message,\n"
        "                pictures, duration_seconds, bytes, wall_seconds, warnings,\n"
        "                lost_pictures, damaged_stretches, holes_closed,\n"
        "                hole_seconds, holes_filled, unfinished\n"
        "  --strict      a recording with losses (pictures lost to damage, a hole\n"
        "                of 600 ms or more closed, a cut-off end) fails: exit\n"
        "                status 1, and its AVI stays NAME.avi.part\n"
        "  -v, --verbose debug lines on standard error (for programs using the\n"
        "                player library: environment variable QOR_DEBUG=1)\n"
        "\n"
        "An AVI is written as NAME.avi.part and renamed to NAME.avi once complete.\n"
        "Ctrl-C or SIGTERM stops the conversion, closes its NAME.avi.part with\n"
        "complete indexes and ends; a second Ctrl-C ends at once.\n"
        "\n"
        "Exit status: 0 every named conversion succeeded or was skipped, 1 some\n"
        "failed, 2 nothing usable was named (no source found, list unreadable or\n"
        "empty), 130 interrupted by Ctrl-C, 143 by SIGTERM.\n"
        "\n"
        "Examples:\n"
        "  Vidorra :i /rec/cam1.mpg :o /out :l 3\n"
        "  Vidorra :f /rec/tonight.txt --skip-newer\n";
    return text;
}

}  // namespace vidorra
