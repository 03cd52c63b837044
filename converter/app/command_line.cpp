/*
 * Parses the program's arguments into a CommandLine. Plain switches set bool members through a
 * table of member pointers, and --format, --from and --to take a value after "=" or from the next
 * argument. Every other argument becomes a word. The words are grouped by the colon options they
 * open, and groups that belong to nothing, to an unknown option or to a stray dash word are
 * reported and dropped. What remains is joined into one text that ParseCommandLineText reads.
 * Notices only inform the user, while any entry in notUnderstood makes DecideStart refuse to
 * convert.
 */
#include "converter/app/command_line.h"

#include <climits>
#include <cstring>
#include <filesystem>

#include "converter/job/output_format.h"
#include "converter/job/conversion_settings.h"

namespace vidorra {

namespace {

// A plain switch: its spelling and the bool member of CommandLine that it sets to true.
struct Switch {
    std::string_view name;
    bool CommandLine::*flag;
};

// A short and a long spelling point to the same member, so either one sets it.
constexpr Switch kSwitches[] = {
    {"-v", &CommandLine::verbose},          {"--verbose", &CommandLine::verbose},
    {"--json", &CommandLine::json},         {"--skip-newer", &CommandLine::skipNewer},
    {"-n", &CommandLine::noOverwrite},      {"--no-overwrite", &CommandLine::noOverwrite},
    {"--strict", &CommandLine::strict},     {"--copy", &CommandLine::copy},
    {"--share", &CommandLine::share},       {"--hash", &CommandLine::hash},
    {"--help", &CommandLine::help},         {"-h", &CommandLine::help},
    {"--version", &CommandLine::version},
};

// Switches with a value: the next argument, or "--format=mkv".
constexpr std::string_view kFormatSwitch = "--format";
constexpr std::string_view kFromSwitch = "--from";
constexpr std::string_view kToSwitch = "--to";
// The switches that take a value; ValuedSwitchOf matches an argument against each of them.
constexpr std::string_view kValuedSwitches[] = {kFormatSwitch, kFromSwitch, kToSwitch};
constexpr std::string_view kContainerWords = "avi, mp4 or mkv";
constexpr std::string_view kTimeForm = "[[hh:]mm:]ss[.mmm]";

// Lower case only; NoteRepeatedOptions looks for each letter's upper-case form itself.
constexpr std::string_view kOptionLetters = "fiolq";

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The '\0' test is needed because strchr also finds the terminator, which would make a colon at
// the very end look like an option.
bool IsOptionLetter(char c) { return c != '\0' && std::strchr("fioqlFIOQL", c) != nullptr; }

// ASCII only, with no locale involved.
char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the option ends: at the next colon that opens one (or the end).
size_t ValueEnd(std::string_view line, size_t from) {
    // A value cannot hold a colon followed by f, i, o, q or l in either case; ":i a:b :o c" still
    // gives "a:b", because ":b" opens nothing.
    for (size_t i = from; i + 1 < line.size(); ++i) {
        if (line[i] == ':' && IsOptionLetter(line[i + 1])) return i;
    }
    return line.size();
}

// The trimmed value of the option whose colon is at `at`.
std::string_view ValueAt(std::string_view line, size_t at) {
    // The value starts after the colon and its letter.
    const size_t begin = at + 2;
    return TrimWhiteSpace(line.substr(begin, ValueEnd(line, begin) - begin));
}

// The position after the last option opened inside text, npos when none.
size_t AfterLastOption(std::string_view text) {
    // For ":i c.mpg" this gives 2; for "x :o y :i z" it gives the position after ":i".
    size_t after = std::string_view::npos;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == ':' && IsOptionLetter(text[i + 1])) after = i + 2;
    }
    return after;
}

// The option may sit anywhere in the argument, not only at its start: "a:ob" opens :o.
bool OpensOption(std::string_view argument) { return AfterLastOption(argument) != std::string_view::npos; }

// ":x", ":xyz": a colon and a letter that no option has.
bool OpensUnknownOption(std::string_view argument) {
    return argument.size() >= 2 && argument[0] == ':' && IsLetter(argument[1]) && !IsOptionLetter(argument[1]);
}

// "-y", "--bogus"; "-1" is a number (a :l value), "-" a name.
bool LooksLikeSwitch(std::string_view argument) {
    // "-1" and "-" are therefore words, not switches.
    return argument.size() >= 2 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

const Switch* FindSwitch(std::string_view argument) {
    for (const Switch& known : kSwitches) {
        if (known.name == argument) return &known;
    }
    return nullptr;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string Joined(const std::vector<std::string_view>& words, size_t begin, size_t end) {
    std::string text;
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) text += ' ';
        text += words[i];
    }
    return text;
}

// An option given more than once: the occurrence the lookup takes (the first
// in lower case, else the first in upper case) counts; the others are named.
void NoteRepeatedOptions(std::string_view line, std::vector<std::string>* notices) {
    // Each letter is checked separately, and its lower- and upper-case uses are gathered by
    // position.
    for (const char letter : kOptionLetters) {
        std::vector<size_t> lower;
        std::vector<size_t> upper;
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            if (line[i] != ':') continue;
            if (line[i + 1] == letter) lower.push_back(i);
            if (line[i + 1] == UpperCase(letter)) upper.push_back(i);
        }
        if (lower.size() + upper.size() < 2) continue;
        // Lower case wins, as in ExtractOptionValue, so the notice names the value that is really
        // used.
        const size_t used = !lower.empty() ? lower.front() : upper.front();
        const std::string_view usedValue = ValueAt(line, used);
        for (const std::vector<size_t>* list : {&lower, &upper}) {
            for (const size_t at : *list) {
                const std::string_view value = ValueAt(line, at);
                // Occurrences with an empty value are not named.
                if (at == used || value.empty()) continue;
                notices->push_back(std::string(":") + letter + " given twice; using " + Quoted(usedValue) + ", not " +
                                   Quoted(value));
            }
        }
    }
}

// A :l value that is not one of the digits 0 to 4 is still read the usual
// way; the user is told which level that gives.
void NoteLevel(const std::optional<std::string>& value, int level, std::vector<std::string>* notices) {
    // No :l at all, or one digit in range, needs no notice.
    if (!value || (value->size() == 1 && (*value)[0] >= '0' && (*value)[0] < '0' + kQualityLevelCount)) return;
    // A level out of range becomes the default; ":l abc" parses to 0 and is reported as using 0.
    const int used = level >= 0 && level < kQualityLevelCount ? level : kDefaultQualityLevel;
    notices->push_back(":l " + *value + " is not a level 0-" + std::to_string(kQualityLevelCount - 1) + "; using " +
                       std::to_string(used) + " (" + std::string(kQualityTable[used].name) + ")");
}

// The valued switch an argument names ("--from", "--from=1:30"), with the
// value written into it; nullopt for any other argument.
std::optional<std::string_view> ValuedSwitchOf(std::string_view argument, std::optional<std::string_view>* written) {
    // An exact name takes its value from the next argument; "name=value" takes the rest after '=',
    // and "--format=" yields an empty value that TakeValuedSwitch reports as missing.
    for (const std::string_view name : kValuedSwitches) {
        if (argument == name) {
            *written = std::nullopt;
            return name;
        }
        if (argument.size() > name.size() && argument.substr(0, name.size()) == name && argument[name.size()] == '=') {
            *written = argument.substr(name.size() + 1);
            return name;
        }
    }
    return std::nullopt;
}

// Puts one valued switch into result; what it cannot take is not understood.
void TakeValuedSwitch(std::string_view name, std::optional<std::string_view> value, CommandLine* result,
                      std::vector<std::string>* seen, std::vector<std::string>* notUnderstood) {
    const bool isFormat = name == kFormatSwitch;
    // Missing and blank values are both errors, and the hint depends on the switch: containers for
    // --format, the time form for the others.
    if (!value || TrimWhiteSpace(*value).empty()) {
        notUnderstood->push_back(std::string(name) + ": needs a value (" +
                                 std::string(isFormat ? kContainerWords : kTimeForm) + ")");
        return;
    }
    const std::string_view text = TrimWhiteSpace(*value);
    // The first occurrence counts, as with the options.
    for (const std::string& earlier : *seen) {
        if (earlier.substr(0, earlier.find(' ')) == name) {
            result->notices.push_back(std::string(name) + " given twice; using " + Quoted(earlier.substr(name.size() + 1)) +
                                      ", not " + Quoted(text));
            return;
        }
    }
    if (isFormat) {
        // ContainerNamed decides which words name a container.
        const std::optional<Container> container = ContainerNamed(text);
        if (!container) {
            notUnderstood->push_back(std::string(name) + " " + std::string(text) + ": not a container (" +
                                     std::string(kContainerWords) + ")");
            return;
        }
        result->format = container;
    } else {
        // A time ParseClipTime refuses makes the argument not understood, so nothing converts.
        const std::optional<int64_t> ms = ParseClipTime(text);
        if (!ms) {
            notUnderstood->push_back(std::string(name) + " " + std::string(text) + ": not a time (" +
                                     std::string(kTimeForm) + ")");
            return;
        }
        (name == kFromSwitch ? result->fromMs : result->toMs) = *ms;
    }
    // Only accepted values are recorded, so a refused first --from does not block a later valid
    // one.
    seen->push_back(std::string(name) + " " + std::string(text));
}

}  // namespace

// Skips leading white space, takes one optional sign and reads digits up to the first non-digit,
// so "12abc" gives 12 and "", "abc" and "-" give 0.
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
        // Once the value reaches INT_MIN the digits are no longer multiplied in, so "99999999999"
        // ends as INT_MAX and "-2147483648" as INT_MIN.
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

// The first ":x" in lower case is found anywhere in the line, even inside a word; only if there is
// none does the upper case count.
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
    // An option with nothing after it, such as a bare ":o", behaves as though it were absent.
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

CommandLine ParseCommandLineText(std::string_view line) {
    CommandLine result;
    result.listFile = ExtractOptionValue(line, 'f');
    result.source = ExtractOptionValue(line, 'i');
    result.output = ExtractOptionValue(line, 'o');
    // fourth and quality change only when their options are present; otherwise CommandLine's own
    // defaults stay.
    if (auto fourth = ExtractOptionValue(line, 'q')) result.fourth = ParseDecimal(*fourth);
    const std::optional<std::string> quality = ExtractOptionValue(line, 'l');
    if (quality) result.quality = ParseDecimal(*quality);
    NoteRepeatedOptions(line, &result.notices);
    // Runs after ParseDecimal so the notice can name the level actually used.
    NoteLevel(quality, result.quality, &result.notices);
    return result;
}

CommandLine ParseCommandLine(int argc, const char* const* argv,
                             const std::function<bool(const std::string&)>& pathExists) {
    CommandLine switches;
    std::vector<std::string> notUnderstood;
    std::vector<std::string> valuedSeen;
    std::vector<std::string_view> words;  // the arguments that are not switches
    for (int i = 1; i < argc; ++i) {
        // A null argv entry is read as an empty word.
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        std::optional<std::string_view> value;
        if (const Switch* known = FindSwitch(argument)) {
            switches.*(known->flag) = true;
        } else if (const std::optional<std::string_view> name = ValuedSwitchOf(argument, &value)) {
            // Its value is the next argument, unless that is a switch or an
            // option of its own: then the value is missing.
            if (!value && i + 1 < argc && argv[i + 1] != nullptr) {
                const std::string_view next = argv[i + 1];
                // A next argument starting with "--" or opening a colon option is left in place,
                // and this switch gets no value.
                if (!(next.size() >= 2 && next.substr(0, 2) == "--") && !OpensOption(next)) {
                    value = next;
                    ++i;
                }
            }
            TakeValuedSwitch(*name, value, &switches, &valuedSeen, &notUnderstood);
        } else {
            words.push_back(argument);
        }
    }

    // Marks the words that go into the rebuilt line; each rejected word is cleared.
    std::vector<bool> inLine(words.size(), true);
    size_t i = 0;
    // Words before the first option belong to nothing.
    while (i < words.size() && !OpensOption(words[i]) && !OpensUnknownOption(words[i])) {
        // A run of plain words is named with a hint: "cam1.mpg" gives "not understood: 'cam1.mpg'
        // — did you mean :i cam1.mpg?".
        size_t end = i;
        while (end < words.size() && !LooksLikeSwitch(words[end]) && !OpensOption(words[end]) &&
               !OpensUnknownOption(words[end])) {
            ++end;
        }
        if (end > i) {
            const std::string name = Joined(words, i, end);
            notUnderstood.push_back("not understood: " + Quoted(name) + " \u2014 did you mean :i " + name + "?");
        } else {
            notUnderstood.push_back("not understood: " + Quoted(words[i]));
            end = i + 1;
        }
        for (size_t k = i; k < end; ++k) inLine[k] = false;
        i = end;
    }
    // Then groups: a word that opens an option and the words of its value.
    while (i < words.size()) {
        size_t end = i + 1;
        while (end < words.size() && !OpensOption(words[end]) && !OpensUnknownOption(words[end])) ++end;
        // A group opened by an unknown option, such as ":x", is dropped whole, value words
        // included.
        const bool unknown = !OpensOption(words[i]);
        if (unknown) {
            notUnderstood.push_back("not understood: " + Quoted(words[i]));
            for (size_t k = i; k < end; ++k) inLine[k] = false;
        }
        std::vector<size_t> dashed;
        for (size_t k = i + 1; k < end; ++k) {
            if (LooksLikeSwitch(words[k])) dashed.push_back(k);
        }
        if (!dashed.empty()) {
            // "-y" after a value is a switch, unless the value with it is
            // the name of something that exists (a file "c.mpg -y").
            bool part = false;
            if (!unknown) {
                const std::string group = Joined(words, i, end);
                // The value is what follows the last option in the joined group; for ":i c.mpg -y"
                // it is "c.mpg -y".
                const std::string value(TrimWhiteSpace(std::string_view(group).substr(AfterLastOption(group))));
                std::error_code error;
                // A pathExists callback, when given, replaces the file system check; the
                // error_code form of exists does not throw.
                part = pathExists ? pathExists(value) : std::filesystem::exists(value, error);
            }
            if (!part) {
                // All dash words of the group go together, so ":i c.mpg -y" with no such file
                // keeps ":i c.mpg" and names "-y".
                for (const size_t k : dashed) {
                    notUnderstood.push_back("not understood: " + Quoted(words[k]));
                    inLine[k] = false;
                }
            }
        }
        i = end;
    }

    // The program name starts the text, and the surviving words follow in order, one space apart.
    std::string line = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    for (size_t k = 0; k < words.size(); ++k) {
        if (!inLine[k]) continue;
        line += ' ';
        line += words[k];
    }
    // Parsed a second time as text, so values made of several words are rejoined and cut at option
    // colons.
    CommandLine result = ParseCommandLineText(line);
    // The text form carries no switches, so each bool comes from the first pass.
    for (const Switch& known : kSwitches) result.*(known.flag) = result.*(known.flag) || switches.*(known.flag);
    result.format = switches.format;
    result.fromMs = switches.fromMs;
    result.toMs = switches.toMs;
    result.notices.insert(result.notices.end(), switches.notices.begin(), switches.notices.end());
    // A combination of export choices that RequestProblem refuses counts as not understood, so
    // nothing converts.
    if (const std::string problem = RequestProblem(RequestOf(result)); !problem.empty()) {
        notUnderstood.push_back(problem);
    }
    result.notUnderstood = std::move(notUnderstood);
    // True for any argument at all, even one that was only a switch, so that DecideStart can
    // refuse to open the window.
    result.hasArguments = argc > 1;
    return result;
}

StartMode DecideStart(const CommandLine& commandLine) {
    // Help and version come first, ahead of the check for words not understood.
    if (commandLine.help) return StartMode::Help;
    if (commandLine.version) return StartMode::Version;
    // Guessing what a mistyped line meant could convert the wrong thing.
    if (!commandLine.notUnderstood.empty()) return StartMode::NotUnderstood;
    // Either a source or a list is enough to start the batch.
    if (commandLine.source || commandLine.listFile) return StartMode::Batch;
    // Arguments that name nothing are a mistake at a terminal or in a script;
    // opening a window there would hide it (and fails without a display).
    if (commandLine.hasArguments) return StartMode::NothingUsable;
    return StartMode::Window;
}

// Copies only the export choices; the source, output and level stay in the CommandLine.
ExportRequest RequestOf(const CommandLine& commandLine) {
    ExportRequest request;
    request.copy = commandLine.copy;
    request.share = commandLine.share;
    request.hash = commandLine.hash;
    request.format = commandLine.format;
    request.fromMs = commandLine.fromMs;
    request.toMs = commandLine.toMs;
    return request;
}

std::string UsageText() {
    std::string text;
    // The usage text opens with the version line.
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
        "              created one level deep) or file name; default: the output\n"
        "              is written next to the source, named SOURCE-NAME.avi (or\n"
        "              .mp4, .mkv: see --format)\n"
        "  :l LEVEL    quality 0 limited, 1 normal, 2 good, 3 better, 4 best\n"
        "              (default 0; other numbers mean 2, text without digits 0;\n"
        "              the level used instead is named)\n"
        "  :q N        accepted and ignored\n"
        "  :f LIST     text file, one conversion a line: SOURCE,OUTPUT,LEVEL,N\n"
        "              (only SOURCE is required; LEVEL defaults to 2); blank lines\n"
        "              and lines starting with # are skipped; further fields\n"
        "              skip-newer, strict, copy, share, hash, format=FORMAT,\n"
        "              from=TIME and to=TIME, in any order, do for their line\n"
        "              what the switches of those names do, beside the command\n"
        "              line's; a line with a word not understood is not converted\n"
        "With both :i and :f the single source is converted first, then the list.\n"
        "\n"
        "Switches (separate arguments):\n"
        "  --skip-newer  leave a source alone when its output exists and is newer\n"
        "                (with --hash: and its hash file too) (reported as skipped);\n"
        "                by default the output is written over\n"
        "  -n, --no-overwrite\n"
        "                leave a source alone when its output exists at all (reported\n"
        "                as skipped)\n"
        "  --json        one JSON line per conversion on standard output: source,\n"
        "                target, status (succeeded/failed/skipped), message,\n"
        "                pictures, duration_seconds, bytes, wall_seconds, warnings,\n"
        "                lost_pictures, damaged_stretches, holes_closed,\n"
        "                hole_seconds, holes_filled, unfinished\n"
        "  --strict      a recording with losses (pictures lost to damage, a hole\n"
        "                of 600 ms or more closed, a cut-off end) fails: exit\n"
        "                status 1, and its output stays NAME.EXT.part\n"
        "  --copy        copy the recording's own video into the output, bit for bit,\n"
        "                without re-encoding (in an AVI as FMP4 or H264 with PCM\n"
        "                sound); a hole keeps its time. A recording that cannot\n"
        "                be copied (B-pictures, a size change) is re-encoded, and\n"
        "                the program says why\n"
        "  --share       an MP4 to hand on: H.264 video and AAC sound, re-encoded;\n"
        "                not with --copy\n"
        "  --format avi|mp4|mkv\n"
        "                the container; it decides even over the extension of an\n"
        "                :o file name. Without it the extension of an :o file\n"
        "                name decides (.avi, .mp4 or .mkv; any other is refused),\n"
        "                else AVI (MP4 with --share). MP4 and MKV carry the\n"
        "                recording's own video (as --copy; one that cannot be\n"
        "                copied is re-encoded to H.264 and AAC), so naming one\n"
        "                without --share copies the video. Names made\n"
        "                from the source get the container's extension\n"
        "  --from TIME, --to TIME\n"
        "                only the clip between these times, counted from the\n"
        "                recording's first picture, as [[hh:]mm:]ss[.mmm]\n"
        "                (--from 12:30 --to 17:30); an end past the recording's\n"
        "                end ends the clip with it\n"
        "  --hash        NAME.EXT.sha256 beside the output with the SHA-256 of the\n"
        "                output and of the source (sha256sum -c checks it)\n"
        "  -v, --verbose debug lines on standard error (for programs using the\n"
        "                player library: environment variable QOR_DEBUG=1)\n"
        "\n"
        "An AVI is written as NAME.avi.part and renamed to NAME.avi once complete;\n"
        "meanwhile NAME.avi.lock keeps a second conversion off the same AVI (it\n"
        "fails at once). A recording itself named NAME.avi.part is never touched:\n"
        "that run writes NAME.avi.PID.part. Ctrl-C or SIGTERM stops the conversion,\n"
        "closes its unfinished file with complete indexes and ends; a second Ctrl-C\n"
        "ends at once.\n"
        "\n"
        "An argument that is neither an option, its value nor a switch is named\n"
        "and nothing is converted. A word starting with '-' after a value is a\n"
        "switch unless the value with it names an existing file.\n"
        "\n"
        "Exit status: 0 every named conversion succeeded or was skipped, 1 some\n"
        "failed, 2 nothing usable was named (no source found, list unreadable or\n"
        "empty, an argument not understood), 130 interrupted by Ctrl-C, 143 by\n"
        "SIGTERM.\n"
        "\n"
        "Examples:\n"
        "  Vidorra :i /rec/cam1.mpg :o /out :l 3\n"
        "  Vidorra :f /rec/tonight.txt --skip-newer\n"
        "  Vidorra :i /rec/cam1.mpg :o /out/incident.mp4 --copy --from 12:30 --to 17:30 --hash\n";
    return text;
}

}  // namespace vidorra
