#include "platform/source_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qor {

namespace {

constexpr char kNotRegular[] = "is not a regular file (a device, pipe or socket)";

std::string ProblemOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return kNotRegular;
    return "";
}

// A read-only descriptor on a regular file, or -1 with *problem set. The
// type is looked at before opening (a tape device rewinds when closed, a
// pipe's open waits for a writer) and again on the open descriptor, in case
// the name was replaced in between.
int OpenRegular(const std::string& path, std::string* problem) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *problem = std::strerror(errno);
        return -1;
    }
    if (*problem = ProblemOf(st); !problem->empty()) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *problem = std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        *problem = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (*problem = ProblemOf(st); !problem->empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string SourceFileProblem(const std::string& path) {
    if (path.empty()) return std::strerror(ENOENT);
    std::string problem;
    const int fd = OpenRegular(path, &problem);
    if (fd >= 0) ::close(fd);
    return problem;
}

int64_t FindInFileStart(const std::string& path, std::string_view pattern, int64_t limit, int64_t* searched) {
    if (searched != nullptr) *searched = 0;
    if (pattern.empty() || limit <= 0) return -1;
    std::string problem;
    const int fd = OpenRegular(path, &problem);
    if (fd < 0) return -1;
    // Read in blocks, keeping the pattern's length less one byte between
    // them so that a pattern split across two reads is found.
    constexpr size_t kBlock = 1 << 20;
    const size_t keep = pattern.size() - 1;
    std::vector<char> buffer(kBlock + keep);
    size_t held = 0;
    int64_t offset = 0;  // file offset of buffer[0]
    int64_t total = 0;
    int64_t found = -1;
    while (total < limit && found < 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kBlock, limit - total));
        ssize_t n;
        do {
            n = ::read(fd, buffer.data() + held, want);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        total += n;
        held += static_cast<size_t>(n);
        const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(held);
        const auto at = std::search(buffer.begin(), end, pattern.begin(), pattern.end());
        if (at != end) {
            found = offset + (at - buffer.begin());
        } else if (held > keep) {
            std::copy(end - static_cast<std::ptrdiff_t>(keep), end, buffer.begin());
            offset += static_cast<int64_t>(held - keep);
            held = keep;
        }
    }
    ::close(fd);
    if (searched != nullptr) *searched = total;
    return found;
}

}  // namespace qor
