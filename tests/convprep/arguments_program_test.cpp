// The built program given arguments it does not take as written: what it
// says, its exit status, and what it converts (nothing, when it did not
// understand the line).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/app/batch_conversion.h"
#include "program_support.h"
#include "tests/support/temp_dir.h"

namespace vidorra {
namespace {

using qor::test::TempDir;
using test::MakeRecording;
using test::ReadAll;

struct ProgramResult {
    int status;
    std::string out;
    std::string err;
};

// Each argument is passed as it is, blanks included, as a shell would after quoting.
ProgramResult RunWithArguments(const TempDir& dir, const std::vector<std::string>& arguments) {
    const std::string out = dir / "stdout.txt";
    const std::string err = dir / "stderr.txt";
    const pid_t pid = test::StartProgram(VIDORRA_PROGRAM, arguments, out, err);
    int raw = 0;
    if (pid <= 0 || ::waitpid(pid, &raw, 0) != pid) return {-1, "", ""};
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out), ReadAll(err)};
}

// In the arguments and lines, A and B stand for two recordings of the test's folder.
std::string Expand(std::string text, const TempDir& dir) {
    const std::pair<std::string, std::string> names[] = {{"A", dir / "a.mpg"}, {"B", dir / "b.mpg"}};
    for (const auto& [key, value] : names) {
        for (size_t at = text.find(key); at != std::string::npos;) {
            // Only whole words: an "A" inside a word stays.
            const bool start = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\'';
            const bool end = at + 1 == text.size() || text[at + 1] == ' ' || text[at + 1] == '\'' ||
                             text[at + 1] == '?';
            if (start && end) text.replace(at, 1, value);
            at = text.find(key, start && end ? at + value.size() : at + 1);
        }
    }
    return text;
}

TEST(ArgumentsProgram, WhatIsNotTakenAsWrittenIsNamed) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string line;  // on standard error, "Vidorra: " before it
        bool aConverted;
    } const cases[] = {
        {{"A"}, kExitNothingUsable, "not understood: 'A' \u2014 did you mean :i A?", false},
        {{"--bogus"}, kExitNothingUsable, "not understood: '--bogus'", false},
        {{":x", "A"}, kExitNothingUsable, "not understood: ':x'", false},
        // The file "A -y" does not exist, so -y is a switch, and unknown.
        {{":i", "A", "-y"}, kExitNothingUsable, "not understood: '-y'", false},
        {{":i", "A", ":l", "9"}, kExitAllSucceeded, ":l 9 is not a level 0-4; using 2 (good)", true},
        {{":i", "A", ":l", "best"}, kExitAllSucceeded, ":l best is not a level 0-4; using 0 (limited)", true},
        {{":i", "A", ":i", "B"}, kExitAllSucceeded, ":i given twice; using 'A', not 'B'", true},
        {{":i", "A", "-n"}, kExitAllSucceeded, "", true},
        {{":i", "A", "--format", "mov"}, kExitNothingUsable, "--format mov: not a container (avi, mp4 or mkv)", false},
        {{":i", "A", "--from", "1:75"}, kExitNothingUsable, "--from 1:75: not a time ([[hh:]mm:]ss[.mmm])", false},
        {{":i", "A", "--to"}, kExitNothingUsable, "--to: needs a value ([[hh:]mm:]ss[.mmm])", false},
        {{":i", "A", "--copy", "--share"}, kExitNothingUsable,
         "--copy and --share exclude each other (--share re-encodes the video)", false},
    };
    for (const Case& c : cases) {
        TempDir dir("arguments");
        ASSERT_FALSE(MakeRecording(dir, "a.mpg", 10).empty());
        ASSERT_FALSE(MakeRecording(dir, "b.mpg", 10).empty());
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(Expand(argument, dir));
        const std::string label = arguments.front() + " ... " + arguments.back();
        const ProgramResult run = RunWithArguments(dir, arguments);
        EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
        const std::string said = "Vidorra: " + Expand(c.line, dir) + "\n";
        const size_t at = run.err.find(said);
        if (!c.line.empty()) {
            EXPECT_NE(at, std::string::npos) << label << "\n" << run.err;
            // Said before anything runs.
            EXPECT_LT(at, run.err.find(": converted to ")) << label << "\n" << run.err;
        }
        EXPECT_EQ(std::filesystem::exists(dir / "a.avi"), c.aConverted) << label;
        EXPECT_FALSE(std::filesystem::exists(dir / "b.avi")) << label;
        EXPECT_TRUE(run.out.empty()) << label;
    }
}

// A file whose name really ends in " -y" is converted: the word belongs to
// the value when the value with it names an existing file.
TEST(ArgumentsProgram, DashWordInAnExistingFileNameStaysInTheValue) {
    TempDir dir("arguments");
    const std::string source = MakeRecording(dir, "c.mpg -y", 10);
    ASSERT_FALSE(source.empty());
    const ProgramResult run = RunWithArguments(dir, {":i", dir / "c.mpg", "-y", ":o", dir / "out.avi"});
    EXPECT_EQ(run.status, kExitAllSucceeded) << run.err;
    EXPECT_NE(run.err.find(source + ": converted to " + dir / "out.avi"), std::string::npos) << run.err;
}

// An output file name with an extension no container has is refused,
// rather than written as an AVI under that name.
TEST(ArgumentsProgram, OutputNameWithAnotherExtensionIsRefused) {
    TempDir dir("arguments");
    ASSERT_FALSE(MakeRecording(dir, "a.mpg", 10).empty());
    const ProgramResult run = RunWithArguments(dir, {":i", dir / "a.mpg", ":o", dir / "clip.mov"});
    EXPECT_EQ(run.status, kExitSomeFailed) << run.err;
    EXPECT_NE(run.err.find(dir / "clip.mov: Vidorra writes .avi, .mp4 or .mkv files"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.mov"));
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.mov.part"));
}

// -n leaves an existing AVI alone and says so; without it the AVI is written over.
TEST(ArgumentsProgram, NoOverwriteKeepsAnExistingAvi) {
    TempDir dir("arguments");
    const std::string source = MakeRecording(dir, "a.mpg", 10);
    const std::string avi = dir.WriteFile("a.avi", "kept");
    for (const char* flag : {"-n", "--no-overwrite"}) {
        const ProgramResult run = RunWithArguments(dir, {":i", source, flag, "--json"});
        EXPECT_EQ(run.status, kExitAllSucceeded) << flag << "\n" << run.err;
        EXPECT_NE(run.err.find(source + ": skipped, " + avi + " exists and is left alone (--no-overwrite)\n"),
                  std::string::npos)
            << flag << "\n" << run.err;
        EXPECT_NE(run.out.find("\"status\":\"skipped\""), std::string::npos) << run.out;
        EXPECT_EQ(ReadAll(avi), "kept") << flag;
    }
    const ProgramResult overwrite = RunWithArguments(dir, {":i", source});
    EXPECT_EQ(overwrite.status, kExitAllSucceeded) << overwrite.err;
    EXPECT_GT(std::filesystem::file_size(avi), 1000u);
}

}  // namespace
}  // namespace vidorra
