#include "converter/export/evidence_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "converter/job/output_tags.h"
#include "platform/debug_output.h"
#include "platform/source_file.h"

namespace vidorra {

namespace {

// Large reads keep the hash at the disk's speed and the system calls few.
constexpr size_t kReadBytes = size_t{4} << 20;

bool Stopping(const JobControl* control) {
    return control != nullptr && (control->cancelCurrentFile.load() || control->exit.load());
}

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

}  // namespace

std::string FileSha256(const std::string& path, const JobControl* control, std::string* error, bool* stopped) {
    *stopped = false;
    // A device or a pipe could block the open or never end: only regular
    // files are read, in the words the conversion itself uses.
    if (const std::string problem = qor::SourceFileProblem(path); !problem.empty()) {
        *error = path + ": " + problem;
        return "";
    }
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat facts {};
    if (file.Get() < 0 || ::fstat(file.Get(), &facts) != 0) {
        *error = path + ": " + SystemText(errno);
        return "";
    }
    if (!S_ISREG(facts.st_mode)) {
        *error = path + ": is not a regular file (a device, pipe or socket)";
        return "";
    }
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *error = path + ": SHA-256 is not available";
        return "";
    }
    std::vector<unsigned char> buffer(kReadBytes);
    for (;;) {
        if (Stopping(control)) {
            *stopped = true;
            return "";
        }
        const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": " + SystemText(errno);
            return "";
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
            *error = path + ": SHA-256 failed";
            return "";
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        *error = path + ": SHA-256 failed";
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string HashFileText(const std::string& outputHash, const std::string& outputName,
                         const std::string& sourceHash, const std::string& sourcePath) {
    return SumLine(outputHash, outputName) + SumLine(sourceHash, sourcePath);
}

ConversionResult WithEvidenceHash(const std::string& source, const std::string& target,
                                  const ConversionSettings& settings, JobControl* control, const SettingsRunner& run) {
    if (!settings.output.hash) return run(settings);
    ConversionResult failed;
    std::string error;
    bool stopped = false;
    const std::string sourceHash = FileSha256(source, control, &error, &stopped);
    if (stopped) {
        failed.job = {JobOutcome::Cancelled, JobFailure::None};
        return failed;
    }
    if (sourceHash.empty()) {
        qor::DebugOutput("[QOR]hash the source file error.\n");
        failed.job = {JobOutcome::Failed, JobFailure::CannotOpenSource, error};
        return failed;
    }
    std::error_code ignored;
    const std::string absolute = std::filesystem::absolute(source, ignored).lexically_normal().string();
    const std::string sourcePath = absolute.empty() ? source : absolute;
    ConversionSettings hashed = settings;
    hashed.output.tags.emplace_back(kSourceTag, sourcePath);
    hashed.output.tags.emplace_back(kSourceSha256Tag, sourceHash);

    ConversionResult result = run(hashed);
    JobResult& job = result.job;
    job.sourceSha256 = sourceHash;
    // Only a finished output under its final name is hashed: one refused for
    // its losses stays under its unfinished name, and the conversion fails.
    if (job.outcome != JobOutcome::Succeeded || !job.unfinishedPath.empty()) return result;

    const std::string outputHash = FileSha256(target, control, &error, &stopped);
    if (stopped) {
        // The output is whole, but without its hash file; told as stopped.
        job.outcome = JobOutcome::Cancelled;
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
