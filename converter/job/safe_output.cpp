#include "converter/job/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/debug_output.h"

namespace vidorra {

std::string UnfinishedPath(std::string_view target) {
    std::string path(target);
    path += kUnfinishedSuffix;
    return path;
}

bool UsesUnfinishedName(const std::string& target) {
    struct stat st {};
    return ::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

void RemoveStaleUnfinished(const std::string& target) { std::remove(UnfinishedPath(target).c_str()); }

bool PromoteUnfinished(const std::string& target) {
    const std::string unfinished = UnfinishedPath(target);
    // Without this a crash soon after the rename can leave an empty file
    // under the final name on some file systems.
    const int fd = ::open(unfinished.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (std::rename(unfinished.c_str(), target.c_str()) != 0) {
        qor::DebugOutput("[QOR]rename the finished AVI file error.\n");
        return false;
    }
    return true;
}

}  // namespace vidorra
