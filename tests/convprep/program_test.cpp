// The built program as a script sees it: what it prints and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/app/batch_conversion.h"
#include "converter/app/command_line.h"
#include "program_support.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrec/recording_generator.h"

namespace vidorra {
namespace {

using qor::test::TempDir;
using test::MakeRecording;
using test::ReadableVideoPackets;
using test::ReadAll;
using test::SplitLines;
using test::WaitForFile;

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};


ProgramRun RunVidorra(const TempDir& dir, const std::string& arguments, const std::string& environment = "") {
    const std::string out = dir / "stdout.txt";
    const std::string err = dir / "stderr.txt";
    const std::string command =
        environment + " " + std::string(VIDORRA_PROGRAM) + " " + arguments + " >" + out + " 2>" + err + " </dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out), ReadAll(err)};
}

TEST(CommandLineProgram, HelpAndVersionSucceed) {
    TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        const ProgramRun run = RunVidorra(dir, flag);
        EXPECT_EQ(run.status, kExitAllSucceeded) << flag;
        EXPECT_EQ(run.out, UsageText()) << flag;
        EXPECT_EQ(run.err, "") << flag;  // no unload line or other debug line
    }
    const ProgramRun version = RunVidorra(dir, "--version");
    EXPECT_EQ(version.status, kExitAllSucceeded);
    EXPECT_EQ(version.out, std::string(kVidorraVersionLine) + "\n");
}

TEST(CommandLineProgram, NothingUsableExitsWithTwo) {
    TempDir dir;
    const std::string cases[] = {"just-a-name.mpg", ":i " + dir / "missing.mpg", ":f " + dir / "missing.txt",
                                 ":o " + dir.path()};
    for (const std::string& arguments : cases) {
        const ProgramRun run = RunVidorra(dir, arguments);
        EXPECT_EQ(run.status, kExitNothingUsable) << arguments;
        EXPECT_TRUE(run.out.empty()) << arguments;
    }
}

TEST(CommandLineProgram, SourceThatIsNoRecordingExitsWithOne) {
    TempDir dir;
    const std::string source = dir.WriteFile("notes.mpg", std::string(4096, 'x'));
    const ProgramRun run = RunVidorra(dir, ":i " + source + " -v");
    EXPECT_EQ(run.status, kExitSomeFailed);
    EXPECT_NE(run.err.find("[QOR]call QORPLAYER_FileOpen() error.\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(source + ": failed: the source file format is unknown! (" + source +
                           ": is not a recording (no file header found in the first 4096 bytes))\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.avi"));
}

TEST(CommandLineProgram, ConvertsIntoANewOutputDirectory) {
    TempDir dir;
    qor::recgen::Options options;
    options.frameCount = 25;
    std::string error;
    const std::string source = dir / "cam 1.day.mpg";  // a blank and several dots
    ASSERT_TRUE(qor::recgen::WriteRecording(options, source, nullptr, &error)) << error;

    const ProgramRun run = RunVidorra(dir, ":I '" + source + "' :o " + dir / "out" + " :l 3");
    EXPECT_EQ(run.status, kExitAllSucceeded) << run.err;
    EXPECT_GT(std::filesystem::file_size(dir / "out/cam 1.day.avi"), 0u);
}

// A list converts two files at once, one encoder each: every AVI is byte for
// byte the one a lone single-encoder conversion writes, so no picture or sound
// block went to the other conversion.
TEST(CommandLineProgram, ListConvertedTwoAtOnceEqualsOneAtATime) {
    TempDir dir;
    const int frames[] = {30, 45, 60, 75};
    std::string list;
    for (size_t i = 0; i < std::size(frames); ++i) {
        qor::recgen::Options options;
        options.frameCount = frames[i];
        // Each file its own pictures.
        const int shift = static_cast<int>(i) * 7;
        options.pictureSource = [shift](int index, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                                        uint8_t* v, int cStride) {
            qor::recgen::TestPattern(index + shift, width, height, y, yStride, u, v, cStride);
        };
        std::string error;
        const std::string source = dir / ("rec" + std::to_string(i) + ".mpg");
        ASSERT_TRUE(qor::recgen::WriteRecording(options, source, nullptr, &error)) << error;
        list += source + "," + dir.MakeDir("DIR") + "\n";
    }
    const std::string together = dir.MakeDir("together");
    const std::string alone = dir.MakeDir("alone");
    std::string listTogether = list;
    std::string listAlone = list;
    for (std::string* l : {&listTogether, &listAlone}) {
        for (size_t at; (at = l->find(dir / "DIR")) != std::string::npos;) {
            l->replace(at, (dir / "DIR").size(), l == &listTogether ? together : alone);
        }
    }
    const ProgramRun two = RunVidorra(dir, ":f " + dir.WriteFile("together.txt", listTogether), "VIDORRA_ENCODERS=2");
    const ProgramRun one = RunVidorra(dir, ":f " + dir.WriteFile("alone.txt", listAlone), "VIDORRA_ENCODERS=1");
    ASSERT_EQ(two.status, kExitAllSucceeded) << two.err;
    ASSERT_EQ(one.status, kExitAllSucceeded) << one.err;
    // Outcome lines in list order.
    const std::vector<std::string> lines = SplitLines(two.err);
    ASSERT_EQ(lines.size(), std::size(frames) + 1) << two.err;
    for (size_t i = 0; i < std::size(frames); ++i) {
        const std::string name = "rec" + std::to_string(i);
        EXPECT_EQ(lines[i].rfind(dir / (name + ".mpg") + ": converted", 0), 0u) << lines[i];
        EXPECT_EQ(ReadableVideoPackets(together + "/" + name + ".avi"), frames[i]) << name;
        // The last may get both processors once it runs alone, and so differ.
        if (i + 1 < std::size(frames)) {
            EXPECT_EQ(ReadAll(together + "/" + name + ".avi"), ReadAll(alone + "/" + name + ".avi")) << name;
        }
    }
}

// On a terminal the progress line is redrawn in place; the player library's
// own debug lines must clear it first instead of running on after it.
TEST(CommandLineProgram, LibraryLinesClearTheProgressLineOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is needed for a terminal";
    TempDir dir;
    const std::string source = dir.WriteFile("notes.mpg", std::string(4096, 'x'));
    const std::string shown = dir / "terminal.txt";
    const std::string command = "script -q -e -c '" + std::string(VIDORRA_PROGRAM) + " -v :i " + source +
                                "' /dev/null >" + shown + " 2>&1 </dev/null";
    std::system(command.c_str());
    const std::string text = ReadAll(shown);
    const std::string libraryLine = "[QOR]parse mpeg file type error!";
    const size_t at = text.find(libraryLine);
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_GT(at, 0u);
    EXPECT_EQ(text[at - 1], '\r') << text;
}



// What a user sees on standard error and the exit status, for the usual
// mistakes and a list with failures. Standard error holds one line per
// conversion (and a summary after several) and no debug lines.
TEST(CommandLineProgram, OutcomeLinesAndExitStatus) {
    TempDir dir;
    const std::string good = MakeRecording(dir, "good.mpg", 10);
    const std::string good2 = MakeRecording(dir, "good2.mpg", 10);
    const std::string ntsc = MakeRecording(dir, "ntsc.mpg", 30, true);
    const std::string junk = dir.WriteFile("junk.mpg", std::string(4096, 'x'));
    const std::string missing = dir / "missing.mpg";
    const std::string empty = dir.WriteFile("empty.txt", "\n  \n# nothing yet\n");
    const std::string comments = dir.WriteFile("comments.txt", "# tonight\n\n" + good + "\n# " + junk + "\n");
    const std::string five =
        dir.WriteFile("five.txt", good + "\n" + junk + "\n#\n" + good2 + "\n" + missing + "\n" + good + "," +
                                      dir.MakeDir("out") + "\n");
    const std::string cannotOpen =
        ": failed: cannot open the source file, ensure it is not occupied by other applications!";
    const struct {
        const char* name;
        std::string arguments;
        int status;
        std::vector<std::string> linePrefixes;  // each line of standard error starts so
    } cases[] = {
        {"missing source", ":i " + missing, kExitNothingUsable, {missing + cannotOpen}},
        {"junk", ":i " + junk, kExitSomeFailed, {junk + ": failed: the source file format is unknown!"}},
        {"unwritable target", ":i " + good + " :o /proc/good.avi", kExitSomeFailed,
         {good + ": failed: cannot create the target file!"}},
        {"empty list", ":f " + empty, kExitNothingUsable, {"Vidorra: the list file " + empty + " names no recording"}},
        {"unreadable list", ":f " + dir / "none.txt", kExitNothingUsable,
         {"Vidorra: cannot read the list file " + dir / "none.txt"}},
        {"comments", ":f " + comments, kExitAllSucceeded,
         {good + ": converted to " + dir / "good.avi" + " (10 pictures, 0.4 s, "}},
        {"output without a single source",
         ":f " + comments + " :o " + dir / "elsewhere",
         kExitAllSucceeded,
         {"Vidorra: :o is for the recording of :i; the lines of " + comments + " name their own outputs, so " +
              dir / "elsewhere" + " is not used",
          good + ": converted to " + dir / "good.avi" + " ("}},
        {"ntsc length at its own rate", ":i " + ntsc, kExitAllSucceeded,
         {ntsc + ": converted to " + dir / "ntsc.avi" + " (30 pictures, 1.0 s, "}},
        {"five with two failures",
         ":f " + five,
         kExitSomeFailed,
         {good + ": converted to " + dir / "good.avi (10 pictures",
          junk + ": failed: the source file format is unknown!", good2 + ": converted to " + dir / "good2.avi (",
          missing + cannotOpen, good + ": converted to " + dir / "out/good.avi (",
          "5 files: 3 converted, 2 failed, 0 skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunVidorra(dir, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = SplitLines(run.err);
        ASSERT_EQ(lines.size(), c.linePrefixes.size()) << run.err;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.linePrefixes[i], 0), 0u) << lines[i];
    }
    EXPECT_FALSE(std::filesystem::exists("/proc/good.avi.part"));
}

// A run started in the background with standard output and error in files.
class BackgroundVidorra {
public:
    BackgroundVidorra(const TempDir& dir, const std::vector<std::string>& arguments)
        : m_out(dir / "bg_out.txt"), m_err(dir / "bg_err.txt") {
        m_pid = test::StartProgram(VIDORRA_PROGRAM, arguments, m_out, m_err);
    }
    ~BackgroundVidorra() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    void Signal(int number) const { ::kill(m_pid, number); }
    // The raw wait status.
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return status;
    }
    std::string Err() const { return ReadAll(m_err); }
    std::string Out() const { return ReadAll(m_out); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_reaped = false;
};



// Ctrl-C or SIGTERM during a conversion: the AVI written so far is closed
// with its indexes under the unfinished name, a line says so, and the exit
// status is that of the signal. A second request ends at once.
TEST(CommandLineProgram, InterruptKeepsAReadableUnfinishedFile) {
    TempDir dir;
    const std::string source = MakeRecording(dir, "long.mpg", 500);
    const std::string target = dir / "long.avi";
    const struct {
        const char* name;
        std::vector<int> signals;
        int status;
        bool closed;  // the file was closed and the line written
    } cases[] = {
        {"Ctrl-C", {SIGINT}, kExitInterrupted, true},
        {"SIGTERM", {SIGTERM}, kExitTerminated, true},
        // Both arrive before either is handled, in an order the kernel picks;
        // whichever comes second ends the program at once with its status.
        {"Ctrl-C, then again at once", {SIGINT, SIGTERM}, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target + ".part");
        BackgroundVidorra run(dir, {":i", source});
        // Past the headers: pictures have been written.
        ASSERT_TRUE(WaitForFile(target + ".part", 32768));
        for (int number : c.signals) run.Signal(number);
        const int status = run.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (c.status >= 0) {
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        } else {
            EXPECT_TRUE(WEXITSTATUS(status) == kExitInterrupted || WEXITSTATUS(status) == kExitTerminated) << status;
        }
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(std::filesystem::exists(target + ".part"));
        const std::string err = run.Err();
        EXPECT_EQ(err.find(source + ": interrupted; what was written is closed and kept in " + target + ".part\n") !=
                      std::string::npos,
                  c.closed)
            << err;
        if (c.closed) {
            EXPECT_GT(ReadableVideoPackets(target + ".part"), 0) << err;
        }
    }
}

// Ctrl-C while a list converts two files at once: both are closed readable
// under their unfinished names, in list order, and no further file starts.
TEST(CommandLineProgram, InterruptStopsEveryConversionOfTheList) {
    TempDir dir;
    std::string list;
    // Long enough that both are well inside when the first pieces are on disk.
    for (const char* name : {"a", "b"}) list += MakeRecording(dir, std::string(name) + ".mpg", 2000) + "\n";
    list += MakeRecording(dir, "c.mpg", 10) + "\n";
    ::setenv("VIDORRA_ENCODERS", "2", 1);
    BackgroundVidorra run(dir, {":f", dir.WriteFile("list.txt", list)});
    ::unsetenv("VIDORRA_ENCODERS");
    ASSERT_TRUE(WaitForFile(dir / "a.avi.part", 32768));
    ASSERT_TRUE(WaitForFile(dir / "b.avi.part", 32768));
    run.Signal(SIGINT);
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);
    const std::string err = run.Err();
    const size_t a = err.find(dir / "a.mpg: interrupted; what was written is closed and kept in " + dir / "a.avi.part");
    const size_t b = err.find(dir / "b.mpg: interrupted; what was written is closed and kept in " + dir / "b.avi.part");
    ASSERT_NE(a, std::string::npos) << err;
    ASSERT_NE(b, std::string::npos) << err;
    EXPECT_LT(a, b);
    for (const char* name : {"a", "b"}) EXPECT_GT(ReadableVideoPackets(dir / (std::string(name) + ".avi.part")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.avi.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.avi"));
}

// A conversion killed outright leaves only its unfinished file; the next run
// replaces it and ends with a complete AVI under the final name.
TEST(CommandLineProgram, KilledConversionLeavesOnlyThePartAndTheRerunFinishes) {
    TempDir dir;
    const std::string source = MakeRecording(dir, "cam.mpg", 500);
    const std::string target = dir / "cam.avi";
    {
        BackgroundVidorra run(dir, {":i", source});
        ASSERT_TRUE(WaitForFile(target + ".part", 1));
        run.Signal(SIGKILL);
        run.Wait();
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(target + ".part"));
    const ProgramRun rerun = RunVidorra(dir, ":i " + source);
    EXPECT_EQ(rerun.status, kExitAllSucceeded) << rerun.err;
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    EXPECT_EQ(ReadableVideoPackets(target), 500);
}

// A second run with --skip-newer converts only what is missing or older than
// its source; --json gives one line per conversion and nothing else.
TEST(CommandLineProgram, SecondRunSkipsFinishedFilesAndReportsJson) {
    TempDir dir;
    const std::string a = MakeRecording(dir, "a.mpg", 10);
    const std::string b = MakeRecording(dir, "b.mpg", 10);
    const std::string c = MakeRecording(dir, "c.mpg", 10);
    const ProgramRun first = RunVidorra(dir, ":f " + dir.WriteFile("ab.txt", a + "\n" + b + "\n"));
    ASSERT_EQ(first.status, kExitAllSucceeded) << first.err;
    // b was recorded again after its AVI was made.
    std::filesystem::last_write_time(b, std::filesystem::last_write_time(dir / "b.avi") + std::chrono::seconds(5));
    const ProgramRun second =
        RunVidorra(dir, ":f " + dir.WriteFile("abc.txt", a + "\n" + b + "\n" + c + "\n") + " --skip-newer --json");
    EXPECT_EQ(second.status, kExitAllSucceeded) << second.err;
    const std::vector<std::string> json = SplitLines(second.out);
    ASSERT_EQ(json.size(), 3u) << second.out;
    const char* statuses[] = {"skipped", "succeeded", "succeeded"};
    const std::string sources[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(json[i].rfind("{\"source\":\"" + sources[i] + "\",", 0), 0u) << json[i];
        EXPECT_NE(json[i].find(std::string("\"status\":\"") + statuses[i] + "\""), std::string::npos) << json[i];
    }
    EXPECT_NE(json[1].find("\"pictures\":10,"), std::string::npos) << json[1];
    EXPECT_NE(second.err.find("3 files: 2 converted, 0 failed, 1 skipped\n"), std::string::npos) << second.err;
}

// Debug lines, libavcodec's own complaints among them, appear only when
// asked for with -v or the environment variable.
TEST(CommandLineProgram, DebugLinesOnlyWhenAsked) {
    TempDir dir;
    const std::string source = MakeRecording(dir, "damaged.mpg", 25);
    {
        // Bytes spoilt all through the pictures make the decoder complain.
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        for (std::streamoff at = 3000; at < static_cast<std::streamoff>(std::filesystem::file_size(source));
             at += 997) {
            file.seekp(at);
            file.put(static_cast<char>(at * 31));
        }
    }
    const struct {
        const char* arguments;
        const char* environment;
        bool debug;
    } cases[] = {
        {"", "QOR_DEBUG=", false},
        {"-v", "QOR_DEBUG=", true},
        {"", "QOR_DEBUG=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + " " + c.environment);
        const ProgramRun run = RunVidorra(dir, std::string(c.arguments) + " :i " + source, c.environment);
        EXPECT_EQ(run.status, kExitAllSucceeded) << run.err;
        EXPECT_EQ(run.err.find("[mpeg4 @ ") != std::string::npos, c.debug) << run.err;
        EXPECT_EQ(run.err.find("[QOR]DllMain()'s DLL_PROCESS_DETACH.\n") != std::string::npos, c.debug);
        EXPECT_NE(run.err.find(source + ": converted to "), std::string::npos);
        if (!c.debug) {
            EXPECT_EQ(SplitLines(run.err).size(), 1u) << run.err;
        }
    }
}

}  // namespace
}  // namespace vidorra
