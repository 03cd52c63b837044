/*
 * Turns a source path and an optional output into the path of the file a conversion writes.
 * OutputNameFor makes the file-name part, TargetPathInDirectory joins it to a directory, and
 * ResolveBatchTarget applies the batch rules over both, looking at the file system and making a
 * missing output directory. IsSameFile ends ResolveBatchTarget by refusing a target that is the
 * source.
 */
#include "converter/app/output_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace vidorra {

std::string AviNameFor(std::string_view source) { return OutputNameFor(source, ".avi"); }

std::string OutputNameFor(std::string_view source, std::string_view extension) {
    // The name keeps its slash, so the dot search below cannot stop inside a directory name:
    // "/rec.d/a" gives "/a" and then "/a.avi".
    const size_t slash = source.rfind('/');
    std::string_view name = slash == std::string_view::npos ? source : source.substr(slash);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    std::string result(name);
    result += extension;
    return result;
}

std::string TargetPathInDirectory(std::string_view directory, std::string_view source, std::string_view extension) {
    std::string name = OutputNameFor(source, extension);
    if (directory.empty()) return name;
    std::string result(directory);
    const bool directoryEndsInSlash = result.back() == '/';
    const bool nameStartsWithSlash = name.front() == '/';
    // The name carries its separator only when the source had a directory;
    // a relative source still needs one, and a directory given with a
    // trailing slash must not double it.
    if (directoryEndsInSlash && nameStartsWithSlash) {
        // Example: "out/" and "/rec/a.mpg" give "out" plus "/a.avi", that is "out/a.avi".
        result.pop_back();
    } else if (!directoryEndsInSlash && !nameStartsWithSlash) {
        result += '/';
    }
    result += name;
    return result;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // A path that cannot be stat'ed, such as a target not written yet, never matches; equal device
    // and inode catch two spellings of one file.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TargetResolution ResolveBatchTarget(const std::string& source, const std::optional<std::string>& output,
                                    std::string_view extension) {
    TargetResolution result;
    if (!output) {
        const size_t slash = source.rfind('/');
        // The directory loses its last slash and the joined name brings it back: "/rec/a.mpg"
        // gives "/rec/a.avi", and "/a.mpg" (empty directory) gives "/a.avi".
        const std::string_view directory =
            slash == std::string::npos ? std::string_view() : std::string_view(source).substr(0, slash);
        result.path = TargetPathInDirectory(directory, source, extension);
    } else {
        std::string out = *output;
        // "/out/" means the directory "/out"; keep a lone "/".
        while (out.size() > 1 && out.back() == '/') out.pop_back();

        if (qor::IsDirectory(out)) {
            result.path = TargetPathInDirectory(out, source, extension);
        } else if (qor::PathExists(out)) {
            result.path = out;
        } else {
            const size_t slash = out.rfind('/');
            // A bare name lives in the working directory, "/name" in the root.
            const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
            // last keeps its leading slash, so the dot test below looks only at the final part:
            // "out.d/new" becomes a directory, "/x/new.avi" a file.
            const std::string_view last =
                slash == std::string::npos ? std::string_view(out) : std::string_view(out).substr(slash);
            if (!qor::IsDirectory(parent)) {
                result.status = TargetStatus::OutputPathError;
                result.reason = qor::PathExists(parent) ? parent + ": " + std::strerror(ENOTDIR)
                                                        : "the folder " + parent + " does not exist";
                return result;
            }
            if (last.find('.') == std::string_view::npos) {
                if (!qor::CreateDirectory(out)) {
                    // errno is saved before the message strings are built, since building them may
                    // change it.
                    const int error = errno;
                    result.status = TargetStatus::CreateDirectoryError;
                    result.reason = out + ": " + std::strerror(error);
                    return result;
                }
                result.createdDirectory = true;
                result.path = TargetPathInDirectory(out, source, extension);
            } else {
                result.path = out;
            }
        }
    }
    // Checked after every branch, an existing output file included; the refused result carries no
    // path.
    if (IsSameFile(result.path, source)) {
        result.status = TargetStatus::OutputPathError;
        result.reason = result.path + ": is the source recording";
        result.path.clear();
    }
    return result;
}

}  // namespace vidorra
