// Sources that are not recordings, given to the programs as a user would:
// devices, a pipe nobody writes to, a folder, a missing or unreadable file
// and a large file of zeros each end within seconds with a line that says
// why, and a stop request during the probe of a large file is honoured.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "converter/app/batch_conversion.h"
#include "converter/job/conversion_job.h"
#include "tests/convprep/program_support.h"

namespace vidorra {
namespace {

using test::ReadAll;
using test::TempDir;

struct Ran {
    bool ended = false;
    int status = -1;           // exit status when it ended by itself
    double secondsAfter = 0;   // from the start, or from the signal when one was sent
    std::string err;
};

// Runs program and waits at most limitSeconds (counted from the signal when
// one is sent signalAfterMs after the start); a program still running then
// is killed and reported as not ended.
Ran RunBounded(const char* program, const std::vector<std::string>& arguments, const TempDir& dir,
               double limitSeconds, int signalAfterMs = -1, int signalNumber = 0) {
    const std::string out = dir / "run_out.txt", err = dir / "run_err.txt";
    const pid_t pid = test::StartProgram(program, arguments, out, err);
    auto from = std::chrono::steady_clock::now();
    const auto started = from;
    bool signalled = signalAfterMs < 0;
    Ran ran;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ran.ended = true;
            ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!signalled && now - started >= std::chrono::milliseconds(signalAfterMs)) {
            ::kill(pid, signalNumber);
            signalled = true;
            from = now;
        }
        if (signalled && now - from > std::chrono::duration<double>(limitSeconds)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ran.secondsAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    ran.err = ReadAll(err);
    return ran;
}

// A regular file that cannot be read even by root (tests may run as root):
// a file without permissions, or else a write-only kernel attribute.
std::optional<std::string> UnreadableFile(const TempDir& dir) {
    const std::string path = dir.WriteFile("locked.mpg", "x");
    ::chmod(path.c_str(), 0);
    if (::access(path.c_str(), R_OK) != 0) return path;
    for (const char* candidate : {"/sys/bus/pci/rescan", "/sys/kernel/mm/ksm/run"}) {
        struct stat st {};
        if (::stat(candidate, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (FILE* f = std::fopen(candidate, "r")) {
            std::fclose(f);
        } else if (errno == EACCES) {
            return std::string(candidate);
        }
    }
    return std::nullopt;
}

struct SourceCase {
    const char* name;
    std::function<std::optional<std::string>(const TempDir&)> make;
    JobFailure failure;
    std::string reason;  // after "path: "
    int vidorraStatus;
};

std::vector<SourceCase> SourceCases() {
    const std::string notRegular = "is not a regular file (a device, pipe or socket)";
    return {
        {"/dev/zero", [](const TempDir&) { return std::string("/dev/zero"); }, JobFailure::CannotOpenSource,
         notRegular, kExitSomeFailed},
        {"/dev/urandom", [](const TempDir&) { return std::string("/dev/urandom"); }, JobFailure::CannotOpenSource,
         notRegular, kExitSomeFailed},
        {"a pipe nobody writes to",
         [](const TempDir& dir) -> std::optional<std::string> {
             const std::string path = dir / "pipe.mpg";
             if (::mkfifo(path.c_str(), 0600) != 0) return std::nullopt;
             return path;
         },
         JobFailure::CannotOpenSource, notRegular, kExitSomeFailed},
        {"a symlink to /dev/zero",
         [](const TempDir& dir) -> std::optional<std::string> {
             const std::string path = dir / "zero.mpg";
             if (::symlink("/dev/zero", path.c_str()) != 0) return std::nullopt;
             return path;
         },
         JobFailure::CannotOpenSource, notRegular, kExitSomeFailed},
        {"missing", [](const TempDir& dir) { return dir / "missing.mpg"; }, JobFailure::CannotOpenSource,
         "No such file or directory", kExitNothingUsable},
        {"a folder",
         [](const TempDir& dir) -> std::optional<std::string> {
             const std::string path = dir / "folder.mpg";
             std::filesystem::create_directory(path);
             return path;
         },
         JobFailure::CannotOpenSource, "is a folder", kExitNothingUsable},
        {"unreadable", UnreadableFile, JobFailure::CannotOpenSource, "Permission denied", kExitSomeFailed},
        {"200 MB of zeros",
         [](const TempDir& dir) -> std::optional<std::string> {
             const std::string path = dir.WriteFile("zeros.mpg", "");
             std::filesystem::resize_file(path, 200u << 20);
             return path;
         },
         JobFailure::UnknownFormat, "is not a recording (no file header found in the first 4194304 bytes)",
         kExitSomeFailed},
        {"empty", [](const TempDir& dir) { return dir.WriteFile("empty.mpg", ""); }, JobFailure::UnknownFormat,
         "is empty", kExitSomeFailed},
    };
}

// Generous: each of these is refused in well under a second when idle.
constexpr double kRefusalSeconds = 15.0;

TEST(SourceRefusal, VidorraRefusesWithTheReasonAndEnds) {
    TempDir dir("source_refusal");
    for (const SourceCase& c : SourceCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> path = c.make(dir);
        if (!path) {
            std::printf("skipped: %s (cannot be made here)\n", c.name);
            continue;
        }
        const Ran ran = RunBounded(VIDORRA_PROGRAM, {":i", *path, ":o", dir / "out.avi"}, dir, kRefusalSeconds);
        ASSERT_TRUE(ran.ended) << "still running after " << kRefusalSeconds << " s";
        EXPECT_EQ(ran.status, c.vidorraStatus) << ran.err;
        const std::string line = *path + ": failed: " + FailureText(c.failure, *path + ": " + c.reason) + "\n";
        EXPECT_NE(ran.err.find(line), std::string::npos) << ran.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.avi"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.avi.part"));
    }
}

TEST(SourceRefusal, QorplayRefusesWithTheReasonAndEnds) {
    // Headless: the refusal comes before any window; should it not, the
    // dummy drivers fail without a display instead of waiting for one.
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    TempDir dir("source_refusal");
    for (const SourceCase& c : SourceCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> path = c.make(dir);
        if (!path) continue;
        const Ran ran = RunBounded(QORPLAY_PROGRAM, {"--quit-after", "2000", *path}, dir, kRefusalSeconds);
        ASSERT_TRUE(ran.ended) << "still running after " << kRefusalSeconds << " s";
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_EQ(ran.err, "qorplay: cannot open " + *path + ": " + c.reason + "\n");
    }
}

TEST(SourceRefusal, VidorraFromAListNamesEachReasonAndConvertsTheRest) {
    TempDir dir("source_refusal");
    const std::string good = test::MakeRecording(dir, "good.mpg", 10);
    ASSERT_FALSE(good.empty());
    const std::string pipe = dir / "pipe.mpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string list = dir.WriteFile("list.txt", "/dev/zero\n" + pipe + "\n" + good + "\n");
    const Ran ran = RunBounded(VIDORRA_PROGRAM, {":f", list}, dir, 120.0);
    ASSERT_TRUE(ran.ended);
    EXPECT_EQ(ran.status, kExitSomeFailed) << ran.err;
    EXPECT_NE(ran.err.find("(/dev/zero: is not a regular file (a device, pipe or socket))"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("(" + pipe + ": is not a regular file (a device, pipe or socket))"), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find(good + ": converted to "), std::string::npos) << ran.err;
}

// A file with a recording's header and then nearly 2 GB of nothing keeps
// the probe scanning for pictures; SIGTERM then still ends the program soon.
TEST(SourceRefusal, SigtermDuringTheProbeOfALargeFileEndsSoon) {
    TempDir dir("source_refusal");
    const std::string recording = test::MakeRecording(dir, "rec.mpg", 10);
    ASSERT_FALSE(recording.empty());
    const std::string header = ReadAll(recording).substr(0, 1024);
    const std::string large = dir.WriteFile("large.mpg", header);
    std::filesystem::resize_file(large, 1900u << 20);
    const Ran ran = RunBounded(VIDORRA_PROGRAM, {":i", large, ":o", dir / "out.avi"}, dir, 5.0, 200, SIGTERM);
    ASSERT_TRUE(ran.ended) << "still running 5 s after SIGTERM";
    // Stopped by the signal, or (on a quick machine) refused before it came.
    EXPECT_TRUE(ran.status == kExitTerminated || ran.status == kExitSomeFailed) << ran.status << ran.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.avi"));
}

// qorplay's --quit-after counts while the recording is still being opened.
TEST(SourceRefusal, QorplayQuitAfterEndsTheOpeningOfALargeFile) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    TempDir dir("source_refusal");
    const std::string recording = test::MakeRecording(dir, "rec.mpg", 10);
    ASSERT_FALSE(recording.empty());
    const std::string large = dir.WriteFile("large.mpg", ReadAll(recording).substr(0, 1024));
    std::filesystem::resize_file(large, 1900u << 20);
    const Ran ran = RunBounded(QORPLAY_PROGRAM, {"--quit-after", "300", large}, dir, 5.0);
    ASSERT_TRUE(ran.ended) << "still running 5 s after the start";
    EXPECT_EQ(ran.status, 1);
    // Or refused outright, when the machine read the whole file in time.
    EXPECT_TRUE(ran.err == "qorplay: quit after 300 ms while still opening " + large + "\n" ||
                ran.err == "qorplay: cannot open " + large + ": no picture can be played after its file header\n")
        << ran.err;
}

}  // namespace
}  // namespace vidorra
