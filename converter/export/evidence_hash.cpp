#include "converter/export/evidence_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "converter/export/copy_plan.h"
#include "converter/export/output_follower.h"
#include "converter/job/output_tags.h"
#include "platform/debug_output.h"
#include "platform/source_file.h"

namespace vidorra {

namespace {

// Large reads keep the hash at the disk's speed and the system calls few.
constexpr size_t kReadBytes = size_t{4} << 20;
// How much lower a followed conversion runs than its hashes (RunYielding).
constexpr int kYieldingNice = 5;

std::string SystemText(int error) { return std::strerror(error); }

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    // Closes now, so that a failing close is seen.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// sha256sum marks a line whose name holds a backslash or a newline with a
// leading backslash and escapes those two in the name.
std::string SumLine(const std::string& hash, const std::string& name) {
    std::string escaped;
    bool marked = false;
    for (const char c : name) {
        if (c == '\\') {
            escaped += "\\\\";
            marked = true;
        } else if (c == '\n') {
            escaped += "\\n";
            marked = true;
        } else {
            escaped += c;
        }
    }
    return (marked ? "\\" : "") + hash + "  " + escaped + "\n";
}

// Writes text to path through a new file beside it, renamed over it once
// complete: a reader never sees half a file, and an existing file or symlink
// at path is replaced, never written through.
bool WriteFileSafely(const std::string& path, const std::string& text, std::string* error) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".part";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = path + ": " + SystemText(errno);
        return false;
    }
    Fd file(fd);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = path + ": " + SystemText(n < 0 ? errno : ENOSPC);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || !file.Close()) {
        *error = path + ": " + SystemText(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = path + ": " + SystemText(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string HashOpenFile(int fd, const std::string& path, const std::function<bool()>& stop,
                         const std::string& placeholder, const std::string& value, std::string* error,
                         bool* stopped);

// The file's SHA-256, reading it in large pieces; with a placeholder, every
// occurrence of it in the file is first replaced by value (same length), in
// the file and in what is hashed. stop is polled between pieces.
std::string HashFile(const std::string& path, const std::function<bool()>& stop, const std::string& placeholder,
                     const std::string& value, std::string* error, bool* stopped) {
    *stopped = false;
    // A device or a pipe could block the open or never end: only regular
    // files are read, in the words the conversion itself uses.
    if (const std::string problem = qor::SourceFileProblem(path); !problem.empty()) {
        *error = path + ": " + problem;
        return "";
    }
    const bool patching = !placeholder.empty();
    const int mode = patching ? O_RDWR | O_NOFOLLOW : O_RDONLY;
    Fd file(::open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat facts {};
    if (file.Get() < 0 || ::fstat(file.Get(), &facts) != 0) {
        *error = path + ": " + SystemText(errno);
        return "";
    }
    if (!S_ISREG(facts.st_mode)) {
        *error = path + ": is not a regular file (a device, pipe or socket)";
        return "";
    }
    return HashOpenFile(file.Get(), path, stop, placeholder, value, error, stopped);
}

// HashFile over a regular file open for reading (and writing, to patch).
std::string HashOpenFile(int fd, const std::string& path, const std::function<bool()>& stop,
                         const std::string& placeholder, const std::string& value, std::string* error,
                         bool* stopped) {
    *stopped = false;
    const bool patching = !placeholder.empty();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *error = path + ": SHA-256 is not available";
        return "";
    }
    // The last bytes of a piece may begin a placeholder that the next piece
    // ends: they are held back and hashed with the next piece.
    const size_t held = patching ? placeholder.size() - 1 : 0;
    std::vector<unsigned char> buffer(kReadBytes + held);
    size_t carried = 0;
    int64_t bufferAt = 0;  // the file position of buffer[0]
    bool patched = false;
    for (;;) {
        if (stop()) {
            *stopped = true;
            return "";
        }
        const ssize_t n = ::read(fd, buffer.data() + carried, kReadBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": " + SystemText(errno);
            return "";
        }
        const size_t filled = carried + static_cast<size_t>(n);
        if (patching) {
            // memmem: several times quicker than a plain search over a whole output.
            unsigned char* const begin = buffer.data();
            unsigned char* const end = begin + filled;
            for (auto* at = static_cast<unsigned char*>(::memmem(begin, filled, placeholder.data(), placeholder.size()));
                 at != nullptr; at = static_cast<unsigned char*>(::memmem(at, static_cast<size_t>(end - at),
                                                                          placeholder.data(), placeholder.size()))) {
                std::memcpy(at, value.data(), value.size());
                const int64_t position = bufferAt + (at - begin);
                if (::pwrite(fd, value.data(), value.size(), position) != static_cast<ssize_t>(value.size())) {
                    *error = path + ": " + SystemText(errno);
                    return "";
                }
                patched = true;
            }
        }
        const size_t hashNow = n == 0 ? filled : (filled > held ? filled - held : 0);
        if (EVP_DigestUpdate(context.get(), buffer.data(), hashNow) != 1) {
            *error = path + ": SHA-256 failed";
            return "";
        }
        if (n == 0) break;
        std::memmove(buffer.data(), buffer.data() + hashNow, filled - hashNow);
        carried = filled - hashNow;
        bufferAt += static_cast<int64_t>(hashNow);
    }
    if (patched && ::fsync(fd) != 0) {
        *error = path + ": " + SystemText(errno);
        return "";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        *error = path + ": SHA-256 failed";
        return "";
    }
    return HexText(digest, length);
}

// Writes text at each position of the file at path and makes it durable.
bool WriteTextAt(const std::string& path, const std::vector<uint64_t>& positions, const std::string& text,
                 std::string* error) {
    Fd file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    bool written = file.Get() >= 0;
    for (size_t i = 0; written && i < positions.size(); ++i) {
        written = ::pwrite(file.Get(), text.data(), text.size(), static_cast<off_t>(positions[i])) ==
                  static_cast<ssize_t>(text.size());
    }
    if (!written || ::fsync(file.Get()) != 0 || !file.Close()) {
        *error = path + ": " + SystemText(errno);
        return false;
    }
    return true;
}

// A stand-in for the source's hash while it is being taken: as long as a
// hash, unmistakably no hash, and unlikely anywhere else in the output.
std::string Placeholder() {
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string text = "pending-";
    while (text.size() < 64) text += kHex[random() & 15];
    return text;
}

// Hashes a file on a thread of its own; joined on every way out.
class BackgroundHash {
public:
    // done, when set, is called on the thread with the hash ("" when none).
    BackgroundHash(const std::string& path, const JobControl* control, std::function<void(const std::string&)> done)
        : m_thread([this, path, control, done = std::move(done)] {
              m_hash = HashFile(
                  path, [this, control] { return m_stop.load() || StopRequested(control); }, "", "", &m_error,
                  &m_stopped);
              if (done) done(m_hash);
          }) {}
    ~BackgroundHash() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    // The hash ("" on failure, with *error, or when stopped).
    std::string Wait(std::string* error, bool* stopped) {
        if (m_thread.joinable()) m_thread.join();
        *error = m_error;
        *stopped = m_stopped;
        return m_hash;
    }

private:
    std::atomic<bool> m_stop{false};
    // Written by the thread, read after the join.
    std::string m_hash;
    std::string m_error;
    bool m_stopped = false;
    std::thread m_thread;  // last: starts once the members it writes exist
};

// Runs the conversion on a thread of its own at a somewhat lower priority:
// with a copy into AVI followed, the two hashes one after the other are the
// longest path, and the copy, which then waits for its disk anyway, can
// give up a processor to them. The threads the conversion starts (its plan;
// a re-encoding it falls back to) inherit the priority; the caller's thread
// keeps its own (a thread cannot raise its priority again). The caller
// waits for it, and gets what it threw.
ConversionResult RunYielding(const SettingsRunner& run, const ConversionSettings& settings) {
    ConversionResult result;
    std::exception_ptr thrown;
    std::thread conversion([&] {
        errno = 0;
        const auto self = static_cast<id_t>(::gettid());
        const int nice = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(nice + kYieldingNice, 19));
        try {
            result = run(settings);
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    conversion.join();
    if (thrown) std::rethrow_exception(thrown);
    return result;
}

}  // namespace

std::string OpenFileSha256Replacing(int fd, const std::string& path, const std::function<bool()>& stop,
                                    const std::string& placeholder, const std::string& value, std::string* error,
                                    bool* stopped) {
    return HashOpenFile(fd, path, stop, placeholder, value, error, stopped);
}

std::string HexText(const unsigned char* bytes, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 15];
    }
    return hex;
}

std::string FileSha256(const std::string& path, const JobControl* control, std::string* error, bool* stopped) {
    return HashFile(path, [control] { return StopRequested(control); }, "", "", error, stopped);
}

std::string HashFileText(const std::string& outputHash, const std::string& outputName,
                         const std::string& sourceHash, const std::string& sourcePath) {
    return SumLine(outputHash, outputName) + SumLine(sourceHash, sourcePath);
}

ConversionResult WithEvidenceHash(const std::string& source, const std::string& target,
                                  const ConversionSettings& settings, JobControl* control, const SettingsRunner& run) {
    if (!settings.output.hash) return run(settings);
    ConversionResult result;
    JobResult& job = result.job;
    if (const std::string problem = qor::SourceFileProblem(source); !problem.empty()) {
        job = {JobOutcome::Failed, JobFailure::CannotOpenSource, source + ": " + problem};
        return result;
    }
    std::error_code ignored;
    const std::string absolute = std::filesystem::absolute(source, ignored).lexically_normal().string();
    const std::string sourcePath = absolute.empty() ? source : absolute;
    ConversionSettings hashed = settings;
    hashed.output.tags.emplace_back(kSourceTag, sourcePath);
    std::string error;
    bool stopped = false;
    std::string sourceHash;
    std::string outputHash;

    // Our AVI writer and the copy's MP4 and MKV (no CRC-32 elements) keep the
    // tag's text as it is, so the source can be hashed beside the conversion:
    // the output gets a stand-in of the same length, replaced in the file once
    // the hash is known, in the same pass that hashes the output. Any other
    // output gets the hash first.
    const bool late = settings.output.route == VideoRoute::Copy ||
                      (settings.output.route != VideoRoute::Share && settings.output.container == Container::Avi);
    if (late) {
        const std::string placeholder = Placeholder();
        hashed.output.tags.emplace_back(kSourceSha256Tag, placeholder);
        // The copy into our AVI is hashed while it is written, from the
        // moment the source's hash is known.
        std::unique_ptr<OutputFollower> follower;
        if (settings.output.route == VideoRoute::Copy) {
            follower = std::make_unique<OutputFollower>(placeholder, control);
            hashed.output.follower = follower.get();
        }
        OutputFollower* const following = follower.get();
        BackgroundHash sourceHashing(source, control, [following](const std::string& hash) {
            if (following != nullptr) following->SourceHashKnown(hash);
        });
        if (follower && settings.output.container == Container::Avi) {
            result = RunYielding(run, hashed);
        } else {
            result = run(hashed);
        }
        // A conversion that did not end under its final name has nothing to hash.
        if (job.outcome != JobOutcome::Succeeded || !job.unfinishedPath.empty()) return result;
        sourceHash = sourceHashing.Wait(&error, &stopped);
        if (!sourceHash.empty()) {
            std::vector<uint64_t> placeholderAt;
            if (follower) outputHash = follower->Result(&placeholderAt);
            if (StopRequested(control)) {
                // A stop asked for while the hashes were taken wins, however
                // far they came.
                stopped = true;
            } else if (!outputHash.empty() && !placeholderAt.empty()) {
                // Failing, it leaves no hash and its error for the sidecar step to tell.
                if (!WriteTextAt(target, placeholderAt, sourceHash, &error)) outputHash.clear();
            } else if (outputHash.empty()) {
                if (follower) qor::DebugOutput("[QOR]hash: the output could not be hashed as it was written; hashing it again.\n");
                outputHash = HashFile(
                    target, [control] { return StopRequested(control); }, placeholder, sourceHash, &error, &stopped);
            }
        } else if (!stopped) {
            // The output keeps the stand-in, "pending-...": no hash, and none claimed.
            qor::DebugOutput("[QOR]hash the source file error.\n");
            job.outcome = JobOutcome::Failed;
            job.failure = JobFailure::CannotOpenSource;
            job.reason = error;
            return result;
        }
    } else {
        sourceHash = FileSha256(source, control, &error, &stopped);
        if (sourceHash.empty() && !stopped) {
            qor::DebugOutput("[QOR]hash the source file error.\n");
            job = {JobOutcome::Failed, JobFailure::CannotOpenSource, error};
            return result;
        }
        if (!stopped) {
            hashed.output.tags.emplace_back(kSourceSha256Tag, sourceHash);
            result = run(hashed);
            if (job.outcome != JobOutcome::Succeeded || !job.unfinishedPath.empty()) {
                job.sourceSha256 = sourceHash;
                return result;
            }
            outputHash = FileSha256(target, control, &error, &stopped);
        }
    }
    job.sourceSha256 = sourceHash;
    if (stopped) {
        // Whatever was whole stays, but without its hash file; told as stopped.
        job.outcome = JobOutcome::Cancelled;
        job.failure = JobFailure::None;
        return result;
    }
    const std::string hashFile = target + ".sha256";
    const std::string name = std::filesystem::path(target).filename().string();
    if (outputHash.empty() ||
        !WriteFileSafely(hashFile, HashFileText(outputHash, name, sourceHash, sourcePath), &error)) {
        // The output stays (it is whole), but a hash asked for and missing
        // is a failure.
        qor::DebugOutput("[QOR]write the SHA-256 file error.\n");
        job.outcome = JobOutcome::Failed;
        job.failure = JobFailure::WriteFailed;
        job.reason = error;
        return result;
    }
    job.outputSha256 = outputHash;
    job.hashFile = hashFile;
    return result;
}

}  // namespace vidorra
