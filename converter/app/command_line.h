// The converter's command line: colon options (":i" source, ":o" output,
// ":l" quality, ":q" read and unused, ":f" list file), looked up in the whole
// line, plus the conventional --help, -h and --version. Arguments that are
// neither options, values nor switches are named, and so are choices that
// are not taken as written (a level out of range, an option given twice).
//
// Threading: no state; ParseCommandLine may look at the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/app/export_request.h"
#include "converter/job/output_choice.h"

namespace vidorra {

// The product's own version, shown by --version and the about box.
constexpr std::string_view kVidorraVersionLine = "Vidorra 1.6 Beta";

struct CommandLine {
    std::optional<std::string> source;    // ":i"
    std::optional<std::string> output;    // ":o": directory or file name
    int quality = 0;                      // ":l"
    int fourth = 2;                       // ":q"
    std::optional<std::string> listFile;  // ":f"
    bool help = false;                    // "--help" or "-h" among the arguments
    bool version = false;                 // "--version" among the arguments
    bool hasArguments = false;            // anything beyond the program's path
    bool verbose = false;                 // "-v": debug lines on standard error
    bool json = false;                    // "--json": one JSON line per conversion on standard output
    bool skipNewer = false;               // "--skip-newer": keep an AVI newer than its source
    bool noOverwrite = false;             // "-n", "--no-overwrite": keep any existing AVI
    bool strict = false;                  // "--strict": a conversion with losses fails
    bool copy = false;                    // "--copy": the recording's own video copied, not re-encoded
    bool share = false;                   // "--share": H.264 and AAC in MP4
    bool hash = false;                    // "--hash": SHA-256 of the output and the source
    std::optional<Container> format;      // "--format avi|mp4|mkv"
    int64_t fromMs = kNoClipTime;         // "--from TIME": the clip's start
    int64_t toMs = kNoClipTime;           // "--to TIME": the clip's end
    // Arguments that are neither an option, a value nor a switch, each a
    // line for the user ("not understood: '--bogus'"); nothing runs then.
    std::vector<std::string> notUnderstood;
    // Choices not taken as written, each a line said before the batch runs
    // (":l 9 is not a level 0-4; using 2 (good)").
    std::vector<std::string> notices;
};

enum class StartMode {
    Window,         // no arguments: the interactive window
    Batch,          // a source or a list file was named
    Help,           // print the syntax
    Version,        // print the version
    NothingUsable,  // arguments, but neither a source nor a list file
    NotUnderstood,  // an argument that is neither option, value nor switch
};

// Reads a decimal integer the way the options and list fields are read:
// leading white space and one sign are skipped, the digits that follow are
// taken (saturating at the int range), and text without digits gives 0.
int ParseDecimal(std::string_view text);

// Trims ASCII white space at both ends. UTF-8 continuation bytes are never
// white space, so multibyte names are left whole.
std::string_view TrimWhiteSpace(std::string_view text);

// The value of option `letter` (lower case) in a whole command line: the
// first ":x" (else the first ":X") on, cut at the next colon that opens
// another option, trimmed; nullopt when absent or empty.
std::optional<std::string> ExtractOptionValue(std::string_view line, char letter);

// Parses one command line held as text (the program's path included), with
// notices for an option given twice and a :l value that is no level.
CommandLine ParseCommandLineText(std::string_view line);

// Parses the program's arguments: they are joined with single blanks into
// one line, so a value may span several arguments and needs no quotes. The
// switches (-v, --verbose, --json, --skip-newer, -n, --no-overwrite, --strict, --copy, --share,
// --hash, --help, -h, --version) are taken out first, so they never end up inside a value,
// and so are --format, --from and --to with their values (the next argument,
// or after '='); a value that is no container or no time is not understood,
// and so are choices that exclude each other (--copy with --share).
// Another argument starting with '-' inside a value stays there only when the
// value with it names an existing path (pathExists; the file system when
// empty); otherwise it is a switch, and not understood. Words before the
// first option and options of unknown letters are not understood either.
CommandLine ParseCommandLine(int argc, const char* const* argv,
                             const std::function<bool(const std::string&)>& pathExists = {});

StartMode DecideStart(const CommandLine& commandLine);

// The export choices of the command line, for every conversion it names.
ExportRequest RequestOf(const CommandLine& commandLine);

// The syntax with an example, for --help and for a line that names nothing.
std::string UsageText();

}  // namespace vidorra
