#include "converter/job/safe_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"

namespace vidorra {

namespace {

// A path that was renamed over or removed and made again between the open
// and the lock gets another try; more than a few means something keeps
// replacing it.
constexpr int kLockAttempts = 5;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int CreateExclusive(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

std::string UnfinishedPath(std::string_view target) {
    std::string path(target);
    path += kUnfinishedSuffix;
    return path;
}

bool UsesUnfinishedName(const std::string& target) {
    struct stat st {};
    return ::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

std::string CreateFailureReason(const std::string& target, int error) {
    if (error == ENOENT) {
        const std::string folder = FolderOf(target);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return "the folder " + folder + " does not exist";
    }
    return target + ": " + std::strerror(error);
}

OutputClaim::OutputClaim(std::string target, std::string source)
    : m_target(std::move(target)), m_source(std::move(source)) {
    m_lockPath = m_target + std::string(kLockSuffix);
    struct stat st {};
    if (::stat(m_source.c_str(), &st) == 0) {
        m_haveSource = true;
        m_sourceDevice = st.st_dev;
        m_sourceInode = st.st_ino;
    }
}

OutputClaim::~OutputClaim() {
    if (m_unfinishedFd >= 0) ::close(m_unfinishedFd);
    Unlock();
}

bool OutputClaim::IsSource(const struct stat& st) const {
    return m_haveSource && st.st_dev == m_sourceDevice && st.st_ino == m_sourceInode;
}

bool OutputClaim::Lock(std::string* reason) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Read-only and non-blocking: a pipe planted under the lock's name
        // must not stall the open, and nothing is ever written to it.
        const int fd = ::open(m_lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            const int error = errno;
            // A problem with the lock's own name is told by that name; one
            // with the folder by the target's.
            const bool lockName = error == EISDIR || error == ELOOP || error == ENXIO;
            m_lockReason = CreateFailureReason(lockName ? m_lockPath : m_target, error);
            qor::DebugOutput("[QOR]create the lock file error.\n");
            return true;
        }
        struct stat locked {};
        if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode) || IsSource(locked)) {
            m_lockReason = m_lockPath + (IsSource(locked) ? ": is the source recording" : ": is not a regular file");
            ::close(fd);
            qor::DebugOutput("[QOR]create the lock file error.\n");
            return true;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                qor::DebugOutput("[QOR]the target file is locked by another conversion.\n");
                *reason = m_target + ": is being written by another conversion";
                return false;
            }
            m_lockReason = m_lockPath + ": " + std::strerror(error);
            qor::DebugOutput("[QOR]lock the target file error.\n");
            return true;
        }
        // The holder before us may have removed the file between our open
        // and our lock; a lock on a file no longer under the name guards
        // nothing.
        struct stat named {};
        if (::lstat(m_lockPath.c_str(), &named) == 0 && SameFile(named, locked)) {
            m_lockFd = fd;
            m_lockReason.clear();
            FreeStaleName(UnfinishedPath(m_target));
            return true;
        }
        ::close(fd);
    }
    m_lockReason = m_lockPath + ": keeps being replaced by another program";
    qor::DebugOutput("[QOR]lock the target file error.\n");
    return true;
}

void OutputClaim::Unlock() {
    if (m_lockFd < 0) return;
    // Removed while still locked, so a run waiting on this file finds it
    // gone and makes a new one; only the empty file we locked is removed.
    struct stat locked {};
    struct stat named {};
    if (::fstat(m_lockFd, &locked) == 0 && ::lstat(m_lockPath.c_str(), &named) == 0 && SameFile(locked, named) &&
        S_ISREG(named.st_mode) && named.st_size == 0 && !IsSource(named)) {
        ::unlink(m_lockPath.c_str());
    }
    ::close(m_lockFd);
    m_lockFd = -1;
}

bool OutputClaim::FreeStaleName(const std::string& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // Only a file a dead run may have left: never the recording being
    // converted, never a folder.
    if (IsSource(st) || S_ISDIR(st.st_mode)) return false;
    if (::unlink(path.c_str()) != 0) {
        qor::DebugOutput("[QOR]remove the stale unfinished file error.\n");
        return false;
    }
    return true;
}

bool OutputClaim::CreateUnfinished(std::string* reason) {
    if (m_lockFd < 0) {
        // Nothing is written without the lock.
        *reason = m_lockReason.empty() ? m_target + ": not locked" : m_lockReason;
        return false;
    }
    // The usual name first: README, the interrupted line and reruns know it.
    // The run's own name when the usual one holds the source or cannot be
    // freed; stale files under it go only while we hold the lock.
    const std::string names[] = {UnfinishedPath(m_target),
                                 m_target + "." + std::to_string(::getpid()) + std::string(kUnfinishedSuffix)};
    int error = 0;
    for (const std::string& name : names) {
        if (!FreeStaleName(name)) continue;
        const int fd = CreateExclusive(name);
        if (fd >= 0) {
            m_unfinished = name;
            m_unfinishedFd = fd;
            return true;
        }
        error = errno;
        // Only a name taken under our feet is worth the other name.
        if (error != EEXIST) break;
    }
    if (error == 0) error = EEXIST;
    qor::DebugOutput("[QOR]create the unfinished file error.\n");
    *reason = CreateFailureReason(error == EEXIST ? names[1] : m_target, error);
    return false;
}

bool OutputClaim::StillOurs() const {
    struct stat created {};
    struct stat named {};
    return m_unfinishedFd >= 0 && ::fstat(m_unfinishedFd, &created) == 0 &&
           ::lstat(m_unfinished.c_str(), &named) == 0 && SameFile(created, named);
}

bool OutputClaim::Promote(std::string* reason) {
    if (!StillOurs()) {
        qor::DebugOutput("[QOR]the unfinished file was replaced.\n");
        *reason = m_unfinished + ": was replaced by another program while being written";
        return false;
    }
    // Without this a crash soon after the rename can leave an empty file
    // under the final name on some file systems.
    ::fsync(m_unfinishedFd);
    if (::rename(m_unfinished.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        qor::DebugOutput("[QOR]rename the finished AVI file error.\n");
        *reason = m_target + ": " + std::strerror(error);
        return false;
    }
    return true;
}

void OutputClaim::RemoveUnfinished() {
    if (StillOurs()) ::unlink(m_unfinished.c_str());
}

}  // namespace vidorra
