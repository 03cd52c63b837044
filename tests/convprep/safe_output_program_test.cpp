// What the program writes, removes and renames around its target: nothing
// that is not its own, whatever lies beside the target and whoever else
// converts to it at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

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
using test::ReadableVideoPackets;
using test::ReadAll;
using test::WaitForFile;

// One run of the program, started in the background; its output and error
// go to files named after tag.
class VidorraRun {
public:
    VidorraRun(const TempDir& dir, const std::vector<std::string>& arguments, const std::string& tag = "run")
        : m_out(dir / (tag + "_out.txt")), m_err(dir / (tag + "_err.txt")) {
        m_pid = test::StartProgram(VIDORRA_PROGRAM, arguments, m_out, m_err);
    }
    ~VidorraRun() {
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    void Signal(int number) const { ::kill(m_pid, number); }
    // The exit status, -1 when killed by a signal.
    int Wait() {
        if (!m_reaped) {
            ::waitpid(m_pid, &m_status, 0);
            m_reaped = true;
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    std::string Err() const { return ReadAll(m_err); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
};

int RunToEnd(const TempDir& dir, const std::vector<std::string>& arguments, std::string* err = nullptr) {
    VidorraRun run(dir, arguments);
    const int status = run.Wait();
    if (err != nullptr) *err = run.Err();
    return status;
}

// Names in folder that end in suffix.
std::vector<std::string> NamesEndingIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

const std::string kLockedReason = ": is being written by another conversion)";

// A recording whose name is what the unfinished file of its own target would
// be called: it stays as it was, and is converted.
TEST(SafeOutputProgram, SourceNamedLikeTheUnfinishedFileIsKeptAndConverted) {
    TempDir dir;
    const std::string original = MakeRecording(dir, "rec.mpg", 50);
    const std::string bytes = ReadAll(original);
    const std::string folder = dir.MakeDir("d");
    const struct {
        const char* name;
        std::string source;
        std::string target;
        std::vector<std::string> arguments;
    } cases[] = {
        {":i and :o", folder + "/y.avi.part", folder + "/y.avi",
         {":i", folder + "/y.avi.part", ":o", folder + "/y.avi"}},
        {"list line", folder + "/x.avi.part", folder + "/x.avi",
         {":f", dir.WriteFile("list.txt", folder + "/x.avi.part," + folder + "/x.avi\n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(original, c.source);
        std::string err;
        EXPECT_EQ(RunToEnd(dir, c.arguments, &err), kExitAllSucceeded) << err;
        EXPECT_EQ(ReadAll(c.source), bytes);
        EXPECT_EQ(ReadableVideoPackets(c.target), 50);
        // Only the source carries a .part name, and no lock file is left.
        EXPECT_EQ(NamesEndingIn(folder, ".part").size(), 1u);
        EXPECT_TRUE(NamesEndingIn(folder, ".lock").empty());
        std::filesystem::remove(c.source);
        std::filesystem::remove(c.target);
    }
}

// Interrupted while the usual unfinished name holds the source: the line
// names the file the run actually wrote, which is readable.
TEST(SafeOutputProgram, InterruptedLineNamesTheFileWrittenBesideASourceNamedPart) {
    TempDir dir;
    const std::string source = dir / "cam.avi.part";
    std::filesystem::rename(MakeRecording(dir, "cam.mpg", 2000), source);
    const std::string bytes = ReadAll(source);
    VidorraRun run(dir, {":i", source, ":o", dir / "cam.avi"});
    std::string written;
    for (int tries = 0; tries < 6000 && written.empty(); ++tries) {
        for (const std::string& name : NamesEndingIn(dir.path(), ".part")) {
            if (dir / name != source) written = dir / name;
        }
        if (written.empty()) ::usleep(10000);
    }
    ASSERT_FALSE(written.empty());
    ASSERT_TRUE(WaitForFile(written, 32768));
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), kExitInterrupted);
    const std::string err = run.Err();
    // "cam.avi.<process id>.part"
    const std::string middle = written.substr((dir / "cam.avi.").size());
    EXPECT_EQ(middle.find_first_not_of("0123456789"), middle.size() - 5) << written;
    EXPECT_NE(err.find(source + ": interrupted; what was written is closed and kept in " + written + "\n"),
              std::string::npos)
        << err;
    EXPECT_GT(ReadableVideoPackets(written), 0);
    EXPECT_EQ(ReadAll(source), bytes);
    EXPECT_FALSE(std::filesystem::exists(dir / "cam.avi"));
    EXPECT_TRUE(NamesEndingIn(dir.path(), ".lock").empty());
}

// While one run converts to a target, a second run on it fails at once with
// its reason and touches nothing; the first finishes a complete file.
TEST(SafeOutputProgram, SecondRunOnATargetBeingWrittenFailsAtOnce) {
    TempDir dir;
    const std::string source = MakeRecording(dir, "long.mpg", 2000);
    const std::string target = dir / "long.avi";
    VidorraRun first(dir, {":i", source, ":o", target}, "first");
    ASSERT_TRUE(WaitForFile(target + ".part", 32768));
    std::string err;
    EXPECT_EQ(RunToEnd(dir, {":i", source, ":o", target}, &err), kExitSomeFailed);
    EXPECT_EQ(err, source + ": failed: cannot create the target file! (" + target + kLockedReason + "\n");
    EXPECT_EQ(first.Wait(), kExitAllSucceeded) << first.Err();
    EXPECT_EQ(ReadableVideoPackets(target), 2000);
    EXPECT_TRUE(NamesEndingIn(dir.path(), ".part").empty());
    EXPECT_TRUE(NamesEndingIn(dir.path(), ".lock").empty());
}

// Two runs started together, a few times: whichever reports success leaves a
// complete file under the final name; the other fails with its reason, or
// succeeds after the first has finished.
TEST(SafeOutputProgram, TwoRunsStartedTogetherNeverReportAnUnfinishedFile) {
    TempDir dir;
    const std::string source = MakeRecording(dir, "cam.mpg", 500);
    const std::string target = dir / "cam.avi";
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        VidorraRun a(dir, {":i", source, ":o", target}, "a");
        VidorraRun b(dir, {":i", source, ":o", target}, "b");
        int succeeded = 0;
        for (VidorraRun* run : {&a, &b}) {
            const int status = run->Wait();
            const std::string err = run->Err();
            if (status == kExitAllSucceeded) {
                ++succeeded;
            } else {
                EXPECT_EQ(status, kExitSomeFailed);
                EXPECT_NE(err.find(kLockedReason), std::string::npos) << err;
            }
        }
        EXPECT_GE(succeeded, 1);
        EXPECT_EQ(ReadableVideoPackets(target), 500);
        EXPECT_TRUE(NamesEndingIn(dir.path(), ".part").empty());
        EXPECT_TRUE(NamesEndingIn(dir.path(), ".lock").empty());
        std::filesystem::remove(target);
    }
}

// What a killed run may leave beside the target does not stop the next one,
// and only the names themselves go: a symlink's file stays.
TEST(SafeOutputProgram, LeftoversOfADeadRunAreReplaced) {
    TempDir dir;
    const std::string source = MakeRecording(dir, "cam.mpg", 25);
    const std::string target = dir / "cam.avi";
    const std::string victim = dir.WriteFile("victim.txt", "not ours");
    const struct {
        const char* name;
        bool stalePart;
        bool staleLock;
        bool partIsSymlink;
    } cases[] = {
        {"unfinished file", true, false, false},
        {"lock file", false, true, false},
        {"both", true, true, false},
        {"unfinished name is a symlink", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stalePart) dir.WriteFile("cam.avi.part", "left by a killed run");
        if (c.staleLock) dir.WriteFile("cam.avi.lock", "");
        if (c.partIsSymlink) std::filesystem::create_symlink(victim, target + ".part");
        std::string err;
        EXPECT_EQ(RunToEnd(dir, {":i", source}, &err), kExitAllSucceeded) << err;
        EXPECT_EQ(ReadableVideoPackets(target), 25);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target + ".part")));
        EXPECT_FALSE(std::filesystem::exists(target + ".lock"));
        EXPECT_EQ(ReadAll(victim), "not ours");
        std::filesystem::remove(target);
    }
}

// The lock file goes however the run ends.
TEST(SafeOutputProgram, LockFileDoesNotOutliveTheRun) {
    TempDir dir;
    const std::string good = MakeRecording(dir, "good.mpg", 25);
    const std::string junk = dir.WriteFile("junk.mpg", std::string(4096, 'x'));
    const std::string longer = MakeRecording(dir, "long.mpg", 2000);
    const struct {
        const char* name;
        std::string source;
        int status;
        bool interrupt;
    } cases[] = {
        {"success", good, kExitAllSucceeded, false},
        {"failure", junk, kExitSomeFailed, false},
        {"Ctrl-C", longer, kExitInterrupted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir / "out.avi";
        VidorraRun run(dir, {":i", c.source, ":o", target});
        if (c.interrupt) {
            ASSERT_TRUE(WaitForFile(target + ".part", 32768));
            EXPECT_TRUE(std::filesystem::exists(target + ".lock"));
            run.Signal(SIGINT);
        }
        EXPECT_EQ(run.Wait(), c.status) << run.Err();
        EXPECT_FALSE(std::filesystem::exists(target + ".lock"));
        std::filesystem::remove(target);
        std::filesystem::remove(target + ".part");
    }
}

// A target that cannot be created says why, after the usual message.
TEST(SafeOutputProgram, TargetFailuresSayWhy) {
    TempDir dir;
    const std::string source = MakeRecording(dir, "cam.mpg", 10);
    const std::string plain = dir.WriteFile("plain.txt", "a file, not a folder");
    dir.MakeDir("taken.avi.lock");
    const struct {
        const char* name;
        std::string output;
        std::string reason;
    } cases[] = {
        {"missing parent folder", dir / "missing/cam.avi", "the folder " + dir / "missing" + " does not exist"},
        {"parent is a file", plain + "/cam.avi", plain + ": Not a directory"},
        {"folder that takes no files", "/proc/nope.avi", "/proc/nope.avi: No such file or directory"},
        {"lock name taken by a folder", dir / "taken.avi", dir / "taken.avi.lock: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_EQ(RunToEnd(dir, {":i", source, ":o", c.output}, &err), kExitSomeFailed);
        EXPECT_EQ(err, source + ": failed: cannot create the target file! (" + c.reason + ")\n");
        EXPECT_FALSE(std::filesystem::exists(c.output));
    }
    EXPECT_TRUE(NamesEndingIn(dir.path(), ".part").empty());
}

// A device is written directly, without a lock file, and keeps being one
// however the conversion into it ends.
TEST(SafeOutputProgram, DeviceTargetIsNeverRemoved) {
    TempDir dir;
    const std::string device = dir / "null";
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
    qor::recgen::Options options;
    options.frameCount = 25;
    options.undecodableVideo = true;
    std::string error;
    const std::string source = dir / "undecodable.mpg";
    ASSERT_TRUE(qor::recgen::WriteRecording(options, source, nullptr, &error)) << error;
    std::string err;
    EXPECT_EQ(RunToEnd(dir, {":i", source, ":o", device}, &err), kExitSomeFailed) << err;
    struct stat st {};
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(NamesEndingIn(dir.path(), ".lock").empty());
}

}  // namespace
}  // namespace vidorra
