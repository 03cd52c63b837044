// scripts/convert-archive as its users run it: over local job slots, killed
// halfway and run again, and over SSH to a server started for the test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    const Archive archive = MakeArchive(dir, 4);
    const std::string hosts = dir.WriteFile("hosts", "1/ssh -F " + server.ConfigPath() + " slot-a\n1/ssh -F " +
                                                         server.ConfigPath() + " slot-b\n");
    const ScriptRun run =
        RunScript(dir, {"--hosts", hosts, "--vidorra", VIDORRA_PROGRAM, archive.source, archive.target});
    EXPECT_EQ(run.status, 1) << run.err;
    ExpectSummary(run.err, archive, 4);
    for (const std::string& relative : archive.good) EXPECT_EQ(ReadableVideoPackets(TargetOf(archive, relative)), 10);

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
        {{"--hosts", dir / "none", dir.path(), dir / "out"}, "convert-archive: cannot read the hosts file"},
        {{"--vidorra", VIDORRA_PROGRAM, dir.MakeDir("empty"), dir / "out"}, "convert-archive: no recordings found"},
    };
    for (const auto& c : wrong) {
        const ScriptRun run = RunScript(dir, c.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace vidorra
