/*
 * Wraps a POSIX file descriptor. Open chooses flags from Mode; the read and write calls loop until
 * the full count is moved, retrying on EINTR; each failure stores errno or a chosen code in
 * m_lastError for the caller to inspect. Moving a File hands over its descriptor and leaves -1
 * behind, so only one object closes it. Free functions answer questions about paths with stat,
 * mkdir and statvfs.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <utility>

namespace qor {

File::~File() { Close(); }

// The moved-from object is left with -1, so its destructor closes nothing.
File::File(File&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_lastError(other.m_lastError), m_path(std::move(other.m_path)) {}

File& File::operator=(File&& other) noexcept {
    // Self-move is skipped, because Close would otherwise shut the descriptor being kept.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_lastError = other.m_lastError;
        m_path = std::move(other.m_path);
    }
    return *this;
}

bool File::Open(const std::string& path, Mode mode) {
    // A descriptor already open is closed first, even if this open then fails.
    Close();
    // Without O_NONBLOCK the open of a pipe waits for a writer, for ever if
    // there is none; it is switched off again once the file is open.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::CreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::OpenAlways: flags |= O_RDWR | O_CREAT; break;
    }
    int fd;
    do {
        // 0644 applies only when O_CREAT makes a new file, and the process umask can narrow it.
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    struct stat st {};
    // A directory can be opened read-only, so it is refused here with EISDIR.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        m_lastError = EISDIR;
        return false;
    }
    // With O_NONBLOCK cleared, later reads and writes block as they do on an ordinary file.
    if (const int status = ::fcntl(fd, F_GETFL); status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    // Read-only files advise the kernel to read ahead sequentially; this is only advice, and its
    // result is ignored.
    if (mode == Mode::Read) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    m_fd = fd;
    m_path = path;
    m_lastError = 0;
    return true;
}

void File::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int64_t File::Read(void* buffer, size_t count) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            // Bytes already read are returned rather than lost, with the error kept in
            // m_lastError; -1 comes only when nothing was read.
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        // End of file: a count below the request means the file ended.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool File::Write(const void* buffer, size_t count) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return false;
        }
        // A write that moves nothing would loop for ever, so it is reported as a full disk.
        if (n == 0) {
            m_lastError = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t File::ReadAt(void* buffer, size_t count, int64_t offset) {
    if (m_fd < 0 || offset < 0) {
        m_lastError = m_fd < 0 ? EBADF : EINVAL;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        // pread leaves the file position alone, so ReadAt can be mixed with Read and Seek.
        const ssize_t n = ::pread(m_fd, out + done, count - done, offset + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool File::WriteAt(const void* buffer, size_t count, int64_t offset) {
    if (m_fd < 0 || offset < 0) {
        m_lastError = m_fd < 0 ? EBADF : EINVAL;
        return false;
    }
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_fd, in + done, count - done, offset + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return false;
        }
        if (n == 0) {
            m_lastError = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t File::Seek(int64_t offset, Origin origin) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return -1;
    }
    // Current is relative to the present position and End to the file's size; the new position is
    // returned.
    const int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_fd, offset, whence);
    if (pos < 0) {
        m_lastError = errno;
        return -1;
    }
    return pos;
}

int64_t File::Tell() const {
    // Tell leaves m_lastError untouched when it fails.
    if (m_fd < 0) return -1;
    return ::lseek(m_fd, 0, SEEK_CUR);
}

int64_t File::Size() const {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return st.st_size;
}

bool File::SetEndOfFile() {
    // Cuts or extends the file to the current position; a closed file is reported as EBADF.
    const int64_t pos = Tell();
    if (pos < 0) {
        m_lastError = EBADF;
        return false;
    }
    if (::ftruncate(m_fd, pos) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool File::Flush() {
    if (m_fd < 0) return false;
    // EINVAL means the descriptor's kind does not support syncing, as with pipes, and counts as
    // success.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateDirectory(const std::string& path) {
    // mkdir does not create parents, so the parent must already exist.
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    // An existing directory counts as success; an existing path of another kind does not.
    return errno == EEXIST && IsDirectory(path);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

int64_t FreeDiskSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return -1;
    // Blocks available to unprivileged users times the fragment size: 1000 blocks of 4096 bytes
    // give 4096000.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace qor
