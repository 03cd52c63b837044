/*
 * Checks how the command-line parser reads a run's arguments, from the raw option lookup up to the
 * start decision. ExtractOptionValue and ParseDecimal are the low-level readers. ParseCommandLine
 * joins argv into one line, takes out switches, reads each option and fills a CommandLine whose
 * notUnderstood and notices lists say what was not taken as written. DecideStart then picks the
 * mode from that result. An optional exists callback lets a path that names a real file keep words
 * that would otherwise be read as switches.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "converter/app/command_line.h"

namespace vidorra {
namespace {

// expected is nullopt when the option is absent or its value is empty.
struct OptionCase {
    const char* line;
    char letter;
    std::optional<std::string> expected;
};

TEST(CommandLine, OptionValueExtraction) {
    const OptionCase cases[] = {
        {"Vidorra :i /rec/a.mpg", 'i', "/rec/a.mpg"},
        {"Vidorra :I /rec/a.mpg", 'i', "/rec/a.mpg"},                 // upper case works like lower
        {"Vidorra :i /rec/a.mpg :i /rec/b.mpg", 'i', "/rec/a.mpg"},   // first occurrence counts
        {"Vidorra :I /rec/up.mpg :i /rec/low.mpg", 'i', "/rec/low.mpg"},  // lower case is looked up first
        {"Vidorra :i /rec/a.mpg :o /out", 'o', "/out"},
        {"Vidorra :o /out :i /rec/a.mpg", 'i', "/rec/a.mpg"},         // any order
        {"Vidorra :i   /my recordings/a b.mpg   :l 3", 'i', "/my recordings/a b.mpg"},
        {"Vidorra :i /rec/cam:offline.mpg", 'i', "/rec/cam"},         // colon + option letter cuts
        {"Vidorra :i /rec/cam:Left.mpg", 'i', "/rec/cam"},            // either case cuts
        {"Vidorra :i /rec/cam:x.mpg", 'i', "/rec/cam:x.mpg"},         // other letters do not
        {"Vidorra :i /rec/a.mpg:", 'i', "/rec/a.mpg:"},
        {"Vidorra :i", 'i', std::nullopt},                            // empty counts as absent
        {"Vidorra :i    :o /out", 'i', std::nullopt},
        {"Vidorra :o /out", 'i', std::nullopt},
        {"Vidorra\t:l\t4\t", 'l', "4"},
    };
    for (const OptionCase& c : cases) {
        EXPECT_EQ(ExtractOptionValue(c.line, c.letter), c.expected) << c.line;
    }
}

// ParseDecimal skips leading blanks, takes one sign that must touch the digits ("- 3" is 0) and
// stops at the first non-digit ("3x" is 3, " \t-12 34" is -12). No digits gives 0, and values
// beyond int clamp to INT_MAX or INT_MIN rather than wrapping.
TEST(CommandLine, DecimalValues) {
    const std::pair<const char*, int> cases[] = {
        {"3", 3},    {"  4", 4},         {"+2", 2},   {"-1", -1},  {"7", 7},
        {"3x", 3},   {"abc", 0},         {"", 0},     {"- 3", 0},  {" \t-12 34", -12},
        {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}, {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseDecimal(text), value) << '"' << text << '"';
}

// :l fills quality and :q fills fourth; absent or empty values leave the defaults 0 and 2.
TEST(CommandLine, QualityAndFourthDefaults) {
    CommandLine absent = ParseCommandLineText("Vidorra :i /rec/a.mpg");
    EXPECT_EQ(absent.quality, 0);
    EXPECT_EQ(absent.fourth, 2);
    // ":q" cuts the value of :l to nothing, and an empty value counts as absent.
    CommandLine empty = ParseCommandLineText("Vidorra :i /rec/a.mpg :l :q");
    EXPECT_EQ(empty.quality, 0);
    EXPECT_EQ(empty.fourth, 2);
    CommandLine given = ParseCommandLineText("Vidorra :l 3 :q 9 :i /rec/a.mpg");
    EXPECT_EQ(given.quality, 3);
    EXPECT_EQ(given.fourth, 9);
    EXPECT_EQ(given.source, "/rec/a.mpg");
}

// Arguments after the program name are joined with single spaces, so "/rec/my" and "file.mpg" come
// back as one path.
TEST(CommandLine, ArgumentsAreJoinedIntoOneLine) {
    const char* argv[] = {"/usr/bin/Vidorra", ":I", "/rec/my", "file.mpg", ":O", "/out", ":f", "/rec/list.txt"};
    const CommandLine parsed = ParseCommandLine(8, argv);
    EXPECT_EQ(parsed.source, "/rec/my file.mpg");
    EXPECT_EQ(parsed.output, "/out");
    EXPECT_EQ(parsed.listFile, "/rec/list.txt");
    EXPECT_TRUE(parsed.hasArguments);
    EXPECT_FALSE(parsed.help);
    // A source or a list file with nothing not understood starts the batch.
    EXPECT_EQ(DecideStart(parsed), StartMode::Batch);
}

// Known switches are set and removed from the option values. An unknown word such as "-vv" stays
// in the value without a report when the callback says the resulting path exists.
TEST(CommandLine, SwitchesAreTakenOutOfTheValues) {
    struct Case {
        std::vector<const char*> argv;
        bool verbose, json, skipNewer;
    } const cases[] = {
        {{"Vidorra", ":i", "/rec/a.mpg", "-v"}, true, false, false},
        {{"Vidorra", "--verbose", ":i", "/rec/a.mpg"}, true, false, false},
        {{"Vidorra", ":i", "/rec/a.mpg", "--json", "--skip-newer"}, false, true, true},
        {{"Vidorra", ":i", "/rec/a.mpg", "-vv"}, false, false, false},  // no known switch
    };
    // "/rec/a.mpg -vv" names a file here, so the unknown word stays in the value.
    const auto exists = [](const std::string& path) { return path == "/rec/a.mpg -vv"; };
    for (const Case& c : cases) {
        // The third argument is the existence check; only "/rec/a.mpg -vv" passes it.
        const CommandLine parsed = ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data(), exists);
        EXPECT_EQ(parsed.verbose, c.verbose) << c.argv.back();
        EXPECT_EQ(parsed.json, c.json) << c.argv.back();
        EXPECT_EQ(parsed.skipNewer, c.skipNewer) << c.argv.back();
        EXPECT_EQ(parsed.source, c.argv.back() == std::string("-vv") ? "/rec/a.mpg -vv" : "/rec/a.mpg");
        EXPECT_TRUE(parsed.notUnderstood.empty()) << c.argv.back();
    }
}

// What the user is told about arguments: not understood (nothing runs) or a
// notice before the batch. Only "/rec/a b.mpg -y" exists.
TEST(CommandLine, ArgumentsNotTakenAsWrittenAreNamed) {
    // quality holds ParseDecimal's number even where the notice names another level, e.g. ":l 9"
    // stores 9 while the notice says 2 is used.
    struct Case {
        std::vector<const char*> argv;
        std::vector<std::string> notUnderstood;
        std::vector<std::string> notices;
        std::optional<std::string> source;
        int quality;
    } const cases[] = {
        {{"foo.mpg"}, {"not understood: 'foo.mpg' \u2014 did you mean :i foo.mpg?"}, {}, std::nullopt, 0},
        {{"my", "file.mpg"}, {"not understood: 'my file.mpg' \u2014 did you mean :i my file.mpg?"}, {}, std::nullopt, 0},
        {{"--bogus"}, {"not understood: '--bogus'"}, {}, std::nullopt, 0},
        {{":x", "a.mpg"}, {"not understood: ':x'"}, {}, std::nullopt, 0},
        {{":i", "a.mpg", ":x", "b"}, {"not understood: ':x'"}, {}, "a.mpg", 0},
        {{":i", "c.mpg", "-y"}, {"not understood: '-y'"}, {}, "c.mpg", 0},
        {{":i", "/rec/a", "b.mpg", "-y"}, {}, {}, "/rec/a b.mpg -y", 0},
        {{":i", "c.mpg", "-n"}, {}, {}, "c.mpg", 0},
        {{"-n", ":i", "c.mpg", ":l", "-1"}, {}, {":l -1 is not a level 0-4; using 2 (good)"}, "c.mpg", -1},
        {{":i", "c.mpg", ":l", "9"}, {}, {":l 9 is not a level 0-4; using 2 (good)"}, "c.mpg", 9},
        {{":i", "c.mpg", ":l", "best"}, {}, {":l best is not a level 0-4; using 0 (limited)"}, "c.mpg", 0},
        {{":i", "c.mpg", ":l", "3x"}, {}, {":l 3x is not a level 0-4; using 3 (better)"}, "c.mpg", 3},
        {{":i", "c.mpg", ":l", "4"}, {}, {}, "c.mpg", 4},
        {{":i", "a.mpg", ":i", "b.mpg"}, {}, {":i given twice; using 'a.mpg', not 'b.mpg'"}, "a.mpg", 0},
        {{":I", "up.mpg", ":i", "low.mpg"}, {}, {":i given twice; using 'low.mpg', not 'up.mpg'"}, "low.mpg", 0},
        {{":i", "a.mpg", ":o", "/x", ":O", "/y"}, {}, {":o given twice; using '/x', not '/y'"}, "a.mpg", 0},
    };
    // Only "/rec/a b.mpg -y" exists, so there "-y" stays in the path, while after "c.mpg" it is
    // reported; "-n" is a known switch.
    const auto exists = [](const std::string& path) { return path == "/rec/a b.mpg -y"; };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"Vidorra"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const CommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), exists);
        const std::string label = c.argv.front() + std::string(" ... ") + c.argv.back();
        EXPECT_EQ(parsed.notUnderstood, c.notUnderstood) << label;
        EXPECT_EQ(parsed.notices, c.notices) << label;
        EXPECT_EQ(parsed.source, c.source) << label;
        EXPECT_EQ(parsed.quality, c.quality) << label;
        // Anything not understood stops the run. Otherwise a source means Batch and no source
        // means NothingUsable. Notices never change the mode.
        EXPECT_EQ(DecideStart(parsed), !c.notUnderstood.empty() ? StartMode::NotUnderstood
                                       : c.source                ? StartMode::Batch
                                                                 : StartMode::NothingUsable)
            << label;
    }
}

// No arguments opens the window. --help or -h wins over a source and over an unknown switch, but
// "--helpme" is not understood. Options without :i or :f leave nothing usable.
TEST(CommandLine, StartDecision) {
    struct Case {
        std::vector<const char*> argv;
        StartMode mode;
    } const cases[] = {
        {{"Vidorra"}, StartMode::Window},
        {{"Vidorra", ":i", "/rec/a.mpg"}, StartMode::Batch},
        {{"Vidorra", ":f", "/rec/list.txt"}, StartMode::Batch},
        {{"Vidorra", "--help"}, StartMode::Help},
        {{"Vidorra", "-h"}, StartMode::Help},
        {{"Vidorra", ":i", "/rec/a.mpg", "--help"}, StartMode::Help},
        {{"Vidorra", "--version"}, StartMode::Version},
        {{"Vidorra", "/rec/a.mpg"}, StartMode::NotUnderstood},
        {{"Vidorra", ":i"}, StartMode::NothingUsable},
        {{"Vidorra", ":o", "/out", ":l", "3"}, StartMode::NothingUsable},
        {{"Vidorra", "--helpme"}, StartMode::NotUnderstood},
        {{"Vidorra", "--bogus", "--help"}, StartMode::Help},
    };
    for (const Case& c : cases) {
        // No existence check is passed, so the parser's default is used.
        const CommandLine parsed = ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(DecideStart(parsed), c.mode) << c.argv.back();
    }
}

// Each fragment only has to occur somewhere in the usage text; order and layout are not checked.
TEST(CommandLine, UsageShowsEveryOptionAndAnExample) {
    const std::string usage = UsageText();
    for (const char* part : {":i", ":o", ":l", ":q", ":f", "--version", "--skip-newer", "--no-overwrite", "-n,", "--json", "-v", "Exit status",
                             "Vidorra :i /rec/cam1.mpg", "--share", "--hash", "--format avi|mp4|mkv", "--from TIME",
                             "--copy --from 12:30 --to 17:30 --hash", "copy, share, hash, format=FORMAT"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace vidorra
