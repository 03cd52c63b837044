// Checks on a file that is about to be read as a recording. A device, a pipe
// or a socket can hand out bytes for ever or never, and opening some of them
// blocks or has side effects, so only regular files (and symlinks to them)
// are read; the checks themselves never block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// Empty when path names a regular file that opens for reading. Otherwise why
// not, in words that follow the path in a message: the operating system's
// reason ("No such file or directory", "Permission denied"), "is a folder",
// or "is not a regular file (a device, pipe or socket)".
std::string SourceFileProblem(const std::string& path);

// Where pattern first occurs within the first limit bytes of the regular
// file path, or -1 when it does not. *searched (optional) gets how many
// bytes were looked at: limit, or the file's size when that is smaller.
int64_t FindInFileStart(const std::string& path, std::string_view pattern, int64_t limit,
                        int64_t* searched = nullptr);

}  // namespace qor
