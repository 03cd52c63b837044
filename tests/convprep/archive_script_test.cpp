// scripts/convert-archive as its users run it: over local job slots, killed
// halfway and run again, and over SSH to a server started for the test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_support.h"
#include "tests/support/temp_dir.h"

namespace vidorra {
namespace {

using qor::test::TempDir;
using test::MakeRecording;
using test::ReadableVideoPackets;
using test::ReadAll;
using test::SplitLines;

struct Archive {
    std::string source, target;
    std::vector<std::string> good;  // relative paths of the convertible recordings
    std::vector<std::string> bad;   // relative paths and the message each must fail with
    std::vector<std::string> badMessages;
};

// Recordings in nested folders: `goodCount` convertible ones, two damaged
// (their file header destroyed) and one that cannot be read.
Archive MakeArchive(const TempDir& dir, int goodCount) {
    Archive archive{dir / "archive", dir / "converted", {}, {}, {}};
    // A colon and an option letter in a folder name must not cut the path.
    const char* folders[] = {"cam1", "cam1/night", "cam2:lobby"};
    for (const char* folder : folders) dir.MakeDir(std::string("archive/") + folder);
    for (int i = 0; i < goodCount; ++i) {
        const std::string relative = std::string(folders[i % 3]) + "/rec " + std::to_string(i) + ".mpg";
        EXPECT_FALSE(MakeRecording(dir, "archive/" + relative, 10).empty());
        archive.good.push_back(relative);
    }
    for (const char* relative : {"cam1/night/damaged.mpg", "cam2:lobby/damaged.MPG"}) {
        const std::string path = MakeRecording(dir, std::string("archive/") + relative, 10);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(std::string(4096, 'x').data(), 4096);
        file.close();
        archive.bad.push_back(relative);
        archive.badMessages.push_back("the source file format is unknown! (" + path +
                                      ": is not a recording (no file header found in the first " +
                                      std::to_string(std::filesystem::file_size(path)) + " bytes))");
    }
    // Permissions do not stop root; a link into storage that is gone does.
    const std::string unreadable = archive.source + "/cam2:lobby/unreadable.mpg";
    if (::geteuid() == 0) {
        std::filesystem::create_symlink(dir / "unmounted/rec.mpg", unreadable);
    } else {
        dir.WriteFile("archive/cam2:lobby/unreadable.mpg", "no access");
        ::chmod(unreadable.c_str(), 0);
    }
    archive.bad.push_back("cam2:lobby/unreadable.mpg");
    archive.badMessages.push_back("cannot open the source file, ensure it is not occupied by other applications! (" +
                                  unreadable + (::geteuid() == 0 ? ": No such file or directory)" : ": Permission denied)"));
    return archive;
}

std::string TargetOf(const Archive& archive, const std::string& relative) {
    return archive.target + "/" + relative.substr(0, relative.rfind('.')) + ".avi";
}

struct ScriptRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the script in a session of its own; returns its process id.
pid_t StartScript(const TempDir& dir, const std::vector<std::string>& arguments) {
    return test::StartProgram(ARCHIVE_SCRIPT, arguments, dir / "script_out.txt", dir / "script_err.txt",
                              /*ownSession=*/true);
}

ScriptRun RunScript(const TempDir& dir, const std::vector<std::string>& arguments) {
    const pid_t pid = StartScript(dir, arguments);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir / "script_out.txt"),
            ReadAll(dir / "script_err.txt")};
}

// Processes of session sid. GNU parallel puts every job in a process group
// of its own, so the run is found by its session.
std::vector<pid_t> SessionMembers(pid_t sid) {
    std::vector<pid_t> members;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return members;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0 && ::getsid(pid) == sid) members.push_back(pid);
    }
    ::closedir(proc);
    return members;
}

// SIGKILL to every process of the run, the way a crash or a power cut
// ends it: nothing gets to clean up.
void KillRun(pid_t sid) {
    for (int round = 0; round < 50; ++round) {
        const std::vector<pid_t> members = SessionMembers(sid);
        if (members.empty()) break;
        for (pid_t pid : members) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::waitpid(sid, nullptr, 0);
}

// Waits for a started run to end on its own; a run that is still going after
// the bound is killed and reported with status -1.
ScriptRun FinishScript(const TempDir& dir, pid_t pid, std::chrono::seconds bound = std::chrono::seconds(180)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            KillRun(pid);
            return {-1, ReadAll(dir / "script_out.txt"), ReadAll(dir / "script_err.txt")};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir / "script_out.txt"),
            ReadAll(dir / "script_err.txt")};
}

// Every AVI anywhere in the test's folder, so that one written outside the
// target is found wherever it went.
std::vector<std::string> AllAvis(const TempDir& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string path = entry.path().string();
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".avi") == 0) found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct FileStamp {
    ino_t inode;
    timespec modified;
};

FileStamp Stamp(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_ino, st.st_mtim};
}

// How many times each good file was converted, by the JSON lines kept for it.
std::map<std::string, int> SucceededCounts(const Archive& archive) {
    std::map<std::string, int> counts;
    for (const std::string& relative : archive.good) {
        const std::string kept = archive.target + "/.convert-archive/results/" + relative + ".jsonl";
        for (const std::string& line : SplitLines(ReadAll(kept))) {
            if (line.find("\"status\":\"succeeded\"") != std::string::npos) counts[relative]++;
        }
    }
    return counts;
}

void ExpectSummary(const std::string& err, const Archive& archive, int converted) {
    EXPECT_NE(err.find("convert-archive: " + std::to_string(converted) + " converted, 0 skipped, " +
                       std::to_string(archive.bad.size()) + " failed\n"),
              std::string::npos)
        << err;
    for (size_t i = 0; i < archive.bad.size(); ++i) {
        EXPECT_NE(err.find("  " + archive.source + "/" + archive.bad[i] + ": " + archive.badMessages[i] + "\n"),
                  std::string::npos)
            << archive.bad[i] << "\n"
            << err;
    }
}

// Twelve recordings, two local slots. The first run is killed outright once
// a few files are done; the rerun finishes the rest without converting any
// file twice, and the summary names the three failures.
TEST(ArchiveScript, KilledRunResumesAndSummarisesFailures) {
    TempDir dir("archive");
    const Archive archive = MakeArchive(dir, 9);
    const std::vector<std::string> arguments = {"--jobs", "2", "--vidorra", VIDORRA_PROGRAM, archive.source,
                                                archive.target};

    const pid_t first = StartScript(dir, arguments);
    std::map<std::string, FileStamp> finished;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (finished.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& relative : archive.good) {
            const std::string target = TargetOf(archive, relative);
            if (!finished.count(target) && std::filesystem::exists(target)) finished[target] = Stamp(target);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    KillRun(first);
    ASSERT_GE(finished.size(), 3u);
    ASSERT_LT(finished.size(), archive.good.size()) << "the run ended before it could be killed";
    // Whatever carries its final name is complete; what was cut off is not there.
    for (const std::string& relative : archive.good) {
        const std::string target = TargetOf(archive, relative);
        if (std::filesystem::exists(target)) {
            EXPECT_EQ(ReadableVideoPackets(target), 10) << target;
        }
    }

    const ScriptRun rerun = RunScript(dir, arguments);
    EXPECT_EQ(rerun.status, 1) << rerun.err;
    ExpectSummary(rerun.err, archive, 9);
    for (const auto& [target, stamp] : finished) {
        const FileStamp now = Stamp(target);
        EXPECT_EQ(now.inode, stamp.inode) << target << " was written again";
        EXPECT_EQ(now.modified.tv_sec, stamp.modified.tv_sec) << target;
        EXPECT_EQ(now.modified.tv_nsec, stamp.modified.tv_nsec) << target;
    }
    const std::map<std::string, int> succeeded = SucceededCounts(archive);
    for (const std::string& relative : archive.good) {
        const std::string target = TargetOf(archive, relative);
        EXPECT_EQ(ReadableVideoPackets(target), 10) << target;
        EXPECT_FALSE(std::filesystem::exists(target + ".part")) << target;
        const auto count = succeeded.find(relative);
        EXPECT_EQ(count == succeeded.end() ? 0 : count->second, 1) << relative << " converted more than once";
    }
}

// An SSH server of the test's own on 127.0.0.1: throw-away keys, an
// unprivileged port, its own configuration.
class TestSshServer {
public:
    explicit TestSshServer(const TempDir& dir) : m_dir(dir / "ssh") {
        std::filesystem::create_directories(m_dir);
        if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + m_dir +
                         "/host_key && ssh-keygen -q -t ed25519 -N '' -f " + m_dir + "/user_key && cp " + m_dir +
                         "/user_key.pub " + m_dir + "/authorized_keys")
                            .c_str()) != 0) {
            m_problem = "ssh-keygen failed";
            return;
        }
        // sshd started by root insists on its privilege-separation directory,
        // which only the system's own service start creates.
        if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
        const passwd* account = ::getpwuid(::geteuid());
        if (account == nullptr) {
            m_problem = "the current user has no account entry";
            return;
        }
        const std::string userName = account->pw_name;
        for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
            m_port = 20000 + static_cast<int>((::getpid() * 7919 + attempt * 104729) % 30000);
            std::ofstream(m_dir + "/sshd_config")
                << "Port " << m_port << "\nListenAddress 127.0.0.1\nHostKey " << m_dir << "/host_key\nPidFile " << m_dir
                << "/sshd.pid\nAuthorizedKeysFile " << m_dir << "/authorized_keys\nStrictModes no\nUsePAM no\n"
                << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                << "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\n";
            std::ofstream(m_dir + "/ssh_config")
                << "Host slot-a slot-b\n  HostName 127.0.0.1\n  Port " << m_port << "\n  User " << userName
                << "\n  IdentityFile " << m_dir << "/user_key\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n"
                << "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n  BatchMode yes\n";
            m_pid = ::fork();
            if (m_pid == 0) {
                const int log = ::open((m_dir + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                ::dup2(log, STDERR_FILENO);
                ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (m_dir + "/sshd_config").c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            m_running = WaitUntilAnswering();
            if (!m_running) Stop();
        }
        if (!m_running) m_problem = "sshd did not start: " + ReadAll(m_dir + "/sshd.log");
    }
    ~TestSshServer() { Stop(); }

    bool Running() const { return m_running; }
    const std::string& Problem() const { return m_problem; }
    std::string ConfigPath() const { return m_dir + "/ssh_config"; }

private:
    bool WaitUntilAnswering() {
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (std::system(("ssh -F " + ConfigPath() + " slot-a true >/dev/null 2>&1").c_str()) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        m_running = false;
    }

    std::string m_dir;
    std::string m_problem;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_running = false;
};

// A hosts file naming the test's server twice (two aliases, one slot each):
// every file is converted through SSH and both slots take jobs.
TEST(ArchiveScript, ConvertsOverSshOnEveryHostOfTheHostsFile) {
    if (std::system("command -v ssh-keygen >/dev/null && test -x /usr/sbin/sshd") != 0) {
        GTEST_SKIP() << "openssh-server is not installed";
    }
    TempDir dir("archive_ssh");
    TestSshServer server(dir);
    if (!server.Running()) GTEST_SKIP() << "cannot start a test SSH server on 127.0.0.1: " << server.Problem();
    Archive archive = MakeArchive(dir, 4);
    // A line break in a folder's name must survive the trip through ssh.
    dir.MakeDir("archive/new\nline");
    ASSERT_FALSE(MakeRecording(dir, "archive/new\nline/rec.mpg", 10).empty());
    archive.good.push_back("new\nline/rec.mpg");
    const std::string hosts = dir.WriteFile("hosts", "1/ssh -F " + server.ConfigPath() + " slot-a\n1/ssh -F " +
                                                         server.ConfigPath() + " slot-b\n");
    const ScriptRun run =
        RunScript(dir, {"--hosts", hosts, "--vidorra", VIDORRA_PROGRAM, archive.source, archive.target});
    EXPECT_EQ(run.status, 1) << run.err;
    ExpectSummary(run.err, archive, 5);
    for (const std::string& relative : archive.good) EXPECT_EQ(ReadableVideoPackets(TargetOf(archive, relative)), 10);
    EXPECT_EQ(AllAvis(dir).size(), archive.good.size());

    std::set<std::string> hostsUsed;
    const std::vector<std::string> log = SplitLines(ReadAll(archive.target + "/.convert-archive/joblog"));
    ASSERT_EQ(log.size(), 1 + archive.good.size() + archive.bad.size());
    for (size_t i = 1; i < log.size(); ++i) {
        const size_t tab = log[i].find('\t');
        hostsUsed.insert(log[i].substr(tab + 1, log[i].find('\t', tab + 1) - tab - 1));
    }
    EXPECT_EQ(hostsUsed, (std::set<std::string>{"ssh -F " + server.ConfigPath() + " slot-a",
                                                "ssh -F " + server.ConfigPath() + " slot-b"}));
}

TEST(ArchiveScript, HelpAndWrongUsage) {
    TempDir dir("archive_usage");
    const ScriptRun help = RunScript(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"Usage: convert-archive", "--hosts FILE", "--jobs N", "Shared storage",
                             "Running the same command\nagain resumes", "Examples:",
                             "convert-archive --jobs 2 /archive/2024 /converted/2024"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } wrong[] = {
        {{}, "Usage: convert-archive"},
        {{dir / "nowhere", dir / "out"}, "convert-archive: no source folder " + dir / "nowhere"},
        {{"--jobs", "many", dir.path(), dir / "out"}, "convert-archive: --jobs wants a number"},
        // The converter of this build, so that the check after it is reached without a build/ tree.
        {{"--vidorra", VIDORRA_PROGRAM, "--hosts", dir / "none", dir.path(), dir / "out"},
         "convert-archive: cannot read the hosts file"},
        {{"--vidorra", VIDORRA_PROGRAM, dir.MakeDir("empty"), dir / "out"}, "convert-archive: no recordings found"},
        {{"--format", "mov", dir.path(), dir / "out"}, "convert-archive: --format mov: not a container"},
        {{"--from", "1:75", dir.path(), dir / "out"}, "convert-archive: 1:75: not a time"},
        {{"--to", "596:31:23.648", dir.path(), dir / "out"}, "convert-archive: 596:31:23.648: not a time"},
        {{"--copy", "--share", dir.path(), dir / "out"}, "convert-archive: --copy and --share exclude each other"},
    };
    for (const auto& c : wrong) {
        const ScriptRun run = RunScript(dir, c.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// The counts of a summary line; -1 where the line does not say.
struct Summary {
    int converted = -1, skipped = -1, failed = -1, interrupted = -1, notStarted = -1;
};

Summary ReadSummary(const std::string& err) {
    Summary s;
    for (const std::string& line : SplitLines(err)) {
        if (line.find(" converted, ") == std::string::npos) continue;
        std::sscanf(line.c_str(),
                    "convert-archive: %d converted, %d skipped, %d failed, %d interrupted, %d not started",
                    &s.converted, &s.skipped, &s.failed, &s.interrupted, &s.notStarted);
    }
    return s;
}

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// --list names that climb out of the source folder, textually or through a
// link, are refused with the place they lead to, as are names of no file;
// nothing is written outside the target folder, and the good name is still
// converted.
TEST(ArchiveScript, ListRefusesNamesThatLeaveTheSource) {
    TempDir dir("archive_list");
    dir.MakeDir("archive/cam1");
    dir.MakeDir("outside");
    const std::string source = dir / "archive";
    const std::string target = dir / "converted";
    ASSERT_FALSE(MakeRecording(dir, "archive/cam1/good.mpg", 10).empty());
    ASSERT_FALSE(MakeRecording(dir, "outside/evil.mpg", 10).empty());
    std::filesystem::create_directory_symlink(dir / "outside", source + "/link");
    const std::string realSource = Canonical(source);
    const std::string outside = "not converted: it lies in " + Canonical(dir / "outside") + ", not under " + realSource;
    const struct {
        std::string line;
        std::string shown;  // as the summary names it
        std::string reason;
    } refused[] = {
        {source + "/../outside/evil.mpg", source + "/../outside/evil.mpg", outside},
        {"cam1/../../outside/evil.mpg", realSource + "/cam1/../../outside/evil.mpg", outside},
        {"link/evil.mpg", realSource + "/link/evil.mpg", outside},
        {"nothere/evil.mpg", realSource + "/nothere/evil.mpg",
         "its folder " + realSource + "/nothere does not exist"},
        {"cam1/..", realSource + "/cam1/..", "names a folder, not a recording"},
    };
    std::string list = "# the good one\ncam1/good.mpg\n";
    for (const auto& c : refused) list += c.line + "\n";

    const std::string listFile = dir.WriteFile("list.txt", list);
    const ScriptRun run =
        FinishScript(dir, StartScript(dir, {"--list", listFile, "--vidorra", VIDORRA_PROGRAM, source, target}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("convert-archive: 1 converted, 0 skipped, 5 failed\n"), std::string::npos) << run.err;
    for (const auto& c : refused) {
        EXPECT_NE(run.err.find("  " + c.shown + ": " + c.reason + "\n"), std::string::npos)
            << c.line << "\n"
            << run.err;
    }
    EXPECT_EQ(AllAvis(dir), std::vector<std::string>{target + "/cam1/good.avi"});
    EXPECT_EQ(ReadableVideoPackets(target + "/cam1/good.avi"), 10);
}

// Names with a line break, blanks, quotes, a backslash, glob characters and a
// leading dash land at their own place under the target and are reported
// under their real names: found in the folder, or named in a NUL-separated
// list.
TEST(ArchiveScript, NamesWithAnyByteKeepTheirPlace) {
    // The first, split at its line break, would read "q" and "../sub/f.mpg".
    const std::vector<std::string> names = {"q\n../sub/f.mpg", "sub/q 'x\" \\ y.mpg", "-n/tab\there *?[a].mpg",
                                            "top.mpg"};
    const struct {
        const char* label;
        bool list;
    } modes[] = {{"found", false}, {"listed", true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.label);
        TempDir dir("archive_names");
        const std::string source = dir.MakeDir("archive");
        const std::string target = dir / "converted";
        std::vector<std::string> arguments = {"--vidorra", VIDORRA_PROGRAM, source, target};
        std::string list;
        std::vector<std::string> expected;
        for (const std::string& name : names) {
            const size_t slash = name.rfind('/');
            if (slash != std::string::npos) dir.MakeDir("archive/" + name.substr(0, slash));
            ASSERT_FALSE(MakeRecording(dir, "archive/" + name, 10).empty()) << name;
            // One absolute name, the others relative to the source folder.
            list += (name == "top.mpg" ? source + "/" + name : name) + '\0';
            expected.push_back(target + "/" + name.substr(0, name.size() - 4) + ".avi");
        }
        // What a split name would reach outside the source folder.
        dir.MakeDir("sub");
        ASSERT_FALSE(MakeRecording(dir, "sub/f.mpg", 10).empty());
        if (mode.list) arguments.insert(arguments.begin(), {"-0", "--list", dir.WriteFile("list", list)});

        const ScriptRun run = FinishScript(dir, StartScript(dir, arguments));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("convert-archive: 4 converted, 0 skipped, 0 failed\n"), std::string::npos) << run.err;
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_NE(run.err.find(source + "/" + names[i] + ": converted to " + expected[i] + " (10 pictures"),
                      std::string::npos)
                << names[i] << "\n"
                << run.err;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(AllAvis(dir), expected);
        EXPECT_EQ(ReadableVideoPackets(target + "/q\n../sub/f.avi"), 10);
    }
}

// Links to devices and a FIFO named like recordings are reported as failed
// without being opened, as is a name the converter would cut; the run ends
// and converts the rest.
TEST(ArchiveScript, SourcesThatAreNotFilesFailAtOnce) {
    TempDir dir("archive_devices");
    const std::string source = dir.MakeDir("archive");
    const std::string target = dir / "converted";
    ASSERT_FALSE(MakeRecording(dir, "archive/good.mpg", 10).empty());
    std::filesystem::create_symlink("/dev/zero", source + "/zero.mpg");
    std::filesystem::create_symlink("/dev/urandom", source + "/urandom.mpg");
    ASSERT_EQ(::mkfifo((source + "/fifo.mpg").c_str(), 0644), 0);
    dir.MakeDir("archive/cam:o");
    ASSERT_FALSE(MakeRecording(dir, "archive/cam:o/a,b.mpg", 10).empty());

    const pid_t pid = StartScript(dir, {"--jobs", "2", "--vidorra", VIDORRA_PROGRAM, source, target});
    const ScriptRun run = FinishScript(dir, pid, std::chrono::seconds(120));
    ASSERT_NE(run.status, -1) << "still running after two minutes\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("convert-archive: 1 converted, 0 skipped, 4 failed\n"), std::string::npos) << run.err;
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"zero.mpg", "it is a character device, not a recording file"},
        {"urandom.mpg", "it is a character device, not a recording file"},
        {"fifo.mpg", "it is a FIFO, not a recording file"},
        {"cam:o/a,b.mpg", "its name holds a colon option and a comma or a line break, which the converter cannot take"},
    };
    for (const auto& c : refused) {
        EXPECT_NE(run.err.find("  " + source + "/" + c.name + ": " + c.message + "\n"), std::string::npos)
            << c.name << "\n"
            << run.err;
    }
    EXPECT_EQ(AllAvis(dir), std::vector<std::string>{target + "/good.avi"});
}

// A rerun looks at the disk, not at what earlier runs recorded: an AVI that
// was deleted and one older than its touched source are converted again, the
// others left as they are; an AVI that was there before the first run and is
// newer than its source counts as skipped and is never written.
TEST(ArchiveScript, RerunConvertsWhatIsMissingOrOlderThanItsSource) {
    TempDir dir("archive_rerun");
    const std::string source = dir.MakeDir("archive/cam");
    const std::string target = dir / "converted";
    std::vector<std::string> avis;
    for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(MakeRecording(dir, "archive/cam/r" + std::to_string(i) + ".mpg", 10).empty());
        avis.push_back(target + "/cam/r" + std::to_string(i) + ".avi");
    }
    dir.MakeDir("converted/cam");
    dir.WriteFile("converted/cam/r4.avi", "someone else's");
    const std::vector<std::string> arguments = {"--jobs", "2", "--vidorra", VIDORRA_PROGRAM,
                                                dir / "archive", target};

    const ScriptRun first = FinishScript(dir, StartScript(dir, arguments));
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("convert-archive: 4 converted, 1 skipped, 0 failed\n"), std::string::npos) << first.err;
    std::vector<FileStamp> before;
    for (const std::string& avi : avis) before.push_back(Stamp(avi));

    std::filesystem::remove(avis[0]);
    // The source written after its AVI, by a clear margin over file time
    // ticks: the AVI's time put back.
    struct stat recording {};
    ASSERT_EQ(::stat((source + "/r1.mpg").c_str(), &recording), 0);
    const timespec earlier[2] = {{recording.st_mtim.tv_sec - 5, 0}, {recording.st_mtim.tv_sec - 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, avis[1].c_str(), earlier, 0), 0);
    before[1] = Stamp(avis[1]);

    const ScriptRun rerun = FinishScript(dir, StartScript(dir, arguments));
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.err.find("(2 to convert)"), std::string::npos) << rerun.err;
    EXPECT_NE(rerun.err.find("convert-archive: 4 converted, 1 skipped, 0 failed\n"), std::string::npos) << rerun.err;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ReadableVideoPackets(avis[i]), 10) << avis[i];
        EXPECT_NE(rerun.err.find(source + "/r" + std::to_string(i) + ".mpg: converted to " + avis[i]),
                  std::string::npos)
            << rerun.err;
    }
    EXPECT_FALSE(Stamp(avis[1]).inode == before[1].inode &&
                 Stamp(avis[1]).modified.tv_nsec == before[1].modified.tv_nsec &&
                 Stamp(avis[1]).modified.tv_sec == before[1].modified.tv_sec)
        << "the AVI older than its source was left alone";
    for (int i = 2; i < 5; ++i) {
        const FileStamp now = Stamp(avis[i]);
        EXPECT_EQ(now.inode, before[i].inode) << avis[i] << " was written again";
        EXPECT_EQ(now.modified.tv_sec, before[i].modified.tv_sec) << avis[i];
        EXPECT_EQ(now.modified.tv_nsec, before[i].modified.tv_nsec) << avis[i];
    }
    EXPECT_EQ(ReadAll(avis[4]), "someone else's");

    // Nothing missing, nothing stale: nothing is started.
    const ScriptRun third = FinishScript(dir, StartScript(dir, arguments));
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.err.find("(0 to convert)"), std::string::npos) << third.err;
    EXPECT_NE(third.err.find("convert-archive: 4 converted, 1 skipped, 0 failed\n"), std::string::npos) << third.err;
}

// Files in folder whose name starts with prefix.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    return found;
}

// Ctrl-C on the run (the whole foreground group, as a terminal sends it) and
// SIGTERM to the script alone, with conversions on this machine and on
// another host: the running conversion closes its .part itself, no other
// starts, the summary counts interrupted and not started apart from failed,
// and the exit status tells the signal. A rerun (tried once) finishes the
// rest.
TEST(ArchiveScript, StopClosesRunningConversionsAndCountsTheRest) {
    const struct {
        const char* label;
        int signalNumber;
        bool wholeGroup;
        bool overSsh;
        int status;
        const char* by;
    } stops[] = {{"Ctrl-C", SIGINT, true, false, 130, "Ctrl-C"},
                 {"SIGTERM", SIGTERM, false, false, 143, "SIGTERM"},
                 {"Ctrl-C, over ssh", SIGINT, true, true, 130, "Ctrl-C"}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.label);
        TempDir dir("archive_stop");
        const std::string source = dir.MakeDir("archive");
        const std::string target = dir / "converted";
        // Long enough that a conversion is surely running when the signal comes.
        const std::string first = MakeRecording(dir, "archive/r0.mpg", 400);
        ASSERT_FALSE(first.empty());
        for (int i = 1; i < 4; ++i) {
            std::filesystem::copy_file(first, source + "/r" + std::to_string(i) + ".mpg");
        }
        std::vector<std::string> arguments = {"--jobs", "1", "--vidorra", VIDORRA_PROGRAM, source, target};
        std::unique_ptr<TestSshServer> server;
        if (stop.overSsh) {
            if (std::system("command -v ssh-keygen >/dev/null && test -x /usr/sbin/sshd") != 0) {
                GTEST_SKIP() << "openssh-server is not installed";
            }
            server = std::make_unique<TestSshServer>(dir);
            if (!server->Running()) GTEST_SKIP() << "cannot start a test SSH server: " << server->Problem();
            const std::string hosts = dir.WriteFile("hosts", "1/ssh -F " + server->ConfigPath() + " slot-a\n");
            arguments.insert(arguments.begin(), {"--hosts", hosts});
        }

        const pid_t pid = StartScript(dir, arguments);
        bool running = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!running && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!std::filesystem::exists(target + "/r0.avi")) continue;
            for (int i = 1; i < 4 && !running; ++i) {
                running = !FilesStartingWith(target, "r" + std::to_string(i) + ".avi").empty();
            }
        }
        ASSERT_TRUE(running) << ReadAll(dir / "script_err.txt");
        ::kill(stop.wholeGroup ? -pid : pid, stop.signalNumber);
        const ScriptRun run = FinishScript(dir, pid);

        EXPECT_EQ(run.status, stop.status) << run.err;
        const Summary summary = ReadSummary(run.err);
        EXPECT_EQ(summary.failed, 0) << run.err;
        EXPECT_EQ(summary.skipped, 0) << run.err;
        EXPECT_GE(summary.converted, 1) << run.err;
        EXPECT_GE(summary.interrupted, 1) << run.err;
        EXPECT_GE(summary.notStarted, 1) << run.err;
        EXPECT_EQ(summary.converted + summary.interrupted + summary.notStarted, 4) << run.err;
        EXPECT_NE(run.err.find(std::string("convert-archive: stopped by ") + stop.by), std::string::npos) << run.err;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "r" + std::to_string(i);
            const std::string reported = "  " + source + "/" + name + ".mpg: interrupted";
            const bool interrupted = run.err.find(reported) != std::string::npos;
            const std::vector<std::string> written = FilesStartingWith(target, name + ".avi");
            if (interrupted) {
                // Closed by the converter itself, and kept under a name that
                // does not look finished.
                ASSERT_EQ(written.size(), 1u) << name;
                EXPECT_EQ(written[0].substr(written[0].size() - 5), ".part") << written[0];
                EXPECT_NE(ReadAll(target + "/.convert-archive/results/" + name + ".mpg.jsonl").find("interrupted"),
                          std::string::npos)
                    << name;
            } else if (!std::filesystem::exists(target + "/" + name + ".avi")) {
                EXPECT_TRUE(written.empty()) << name << " was started but is not counted as interrupted";
            }
        }

        if (&stop != &stops[0]) continue;
        const ScriptRun rerun = FinishScript(dir, StartScript(dir, arguments));
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_NE(rerun.err.find("convert-archive: 4 converted, 0 skipped, 0 failed\n"), std::string::npos)
            << rerun.err;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ReadableVideoPackets(target + "/r" + std::to_string(i) + ".avi"), 400) << i;
        }
    }
}
// A second run into a target that a run is converting into ends at once
// with exit 2 and writes nothing; once the first is gone, it runs.
TEST(ArchiveScript, SecondRunIntoOneTargetIsRefused) {
    TempDir dir("archive_lock");
    const std::string source = dir.MakeDir("archive");
    const std::string target = dir / "converted";
    ASSERT_FALSE(MakeRecording(dir, "archive/r.mpg", 10).empty());
    const std::string state = dir.MakeDir("converted/.convert-archive");
    const int lock = ::open((state + "/lock").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::vector<std::string> arguments = {"--vidorra", VIDORRA_PROGRAM, source, target};

    const ScriptRun refused = FinishScript(dir, StartScript(dir, arguments));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("convert-archive: another run is converting into " + target), std::string::npos)
        << refused.err;
    EXPECT_TRUE(AllAvis(dir).empty());

    ::close(lock);
    const ScriptRun run = FinishScript(dir, StartScript(dir, arguments));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(AllAvis(dir), std::vector<std::string>{target + "/r.avi"});
}

// The export switches reach every conversion, on the plain path and through
// a list file (a folder name with a colon option): --copy writes the
// recordings' own pictures; --format names the outputs, and a rerun finds
// them by that name.
TEST(ArchiveScript, ExportSwitchesReachEveryConversion) {
    TempDir dir("archive_export");
    dir.MakeDir("archive/cam1");
    dir.MakeDir("archive/cam2:lobby");
    const std::vector<std::string> recordings = {"cam1/a.mpg", "cam2:lobby/b.mpg"};
    for (const std::string& relative : recordings) ASSERT_FALSE(MakeRecording(dir, "archive/" + relative, 10).empty());
    const std::string target = dir / "converted";
    for (const char* format : {"avi", "mkv"}) {
        SCOPED_TRACE(format);
        const std::vector<std::string> arguments = {"--copy", "--format", format, "--jobs", "2", "--vidorra",
                                                    VIDORRA_PROGRAM, dir / "archive", target};
        const ScriptRun run = FinishScript(dir, StartScript(dir, arguments));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("(2 to convert)"), std::string::npos) << run.err;
        for (const std::string& relative : recordings) {
            const std::string output = target + "/" + relative.substr(0, relative.rfind('.')) + "." + format;
            EXPECT_EQ(ReadableVideoPackets(output), 10) << output;
            if (std::string(format) == "avi") {
                EXPECT_EQ(test::VideoFourcc(output), "FMP4") << output;
            }
        }
        const ScriptRun again = FinishScript(dir, StartScript(dir, arguments));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.err.find("(0 to convert)"), std::string::npos) << again.err;
    }
}

}  // namespace
}  // namespace vidorra
