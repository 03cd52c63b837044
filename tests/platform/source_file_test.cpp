// Checks on a file about to be read as a recording: only regular files pass,
// nothing blocks, and the start of a file is searched as far as asked.
#include "platform/source_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

using qor::test::TempDir;

TEST(SourceFile, ProblemNamesWhatIsNotARegularFile) {
    TempDir dir("source_file");
    const std::string regular = dir.WriteFile("rec.mpg", "bytes");
    const std::string link = dir / "link.mpg";
    // The link points at a regular file and is expected to pass, so the check follows symlinks.
    ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
    const std::string pipe = dir / "pipe.mpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir / "folder";
    std::filesystem::create_directory(folder);
    // A FIFO and /dev/zero, which is a character device, get the same message, and a directory
    // gets its own.
    const std::string notRegular = "is not a regular file (a device, pipe or socket)";
    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {regular, ""},
        {link, ""},
        {pipe, notRegular},
        {"/dev/zero", notRegular},
        {folder, "is a folder"},
        {dir / "missing.mpg", "No such file or directory"},
        {"", "No such file or directory"},
    };
    // An empty problem means the path passes. A missing path and an empty path both give the
    // ENOENT text.
    for (const auto& c : cases) EXPECT_EQ(qor::SourceFileProblem(c.path), c.problem) << c.path;
}

TEST(SourceFile, OpeningAPipeWithoutWriterDoesNotWait) {
    TempDir dir("source_file");
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    qor::File file;
    // Opening a FIFO for reading with no writer can block in open. Open returning true here shows
    // that it does not wait.
    EXPECT_TRUE(file.Open(pipe, qor::File::Mode::Read));
    // Nobody writes: the read ends at once instead of waiting.
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0);
    // Ten seconds is far above a prompt open and read, but it still catches a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(SourceFile, FindInFileStartLooksAsFarAsAskedAcrossReads) {
    TempDir dir("source_file");
    const std::string marker("\x00\x00\x01\xB2", 4);
    // The marker straddles the 1 MiB boundary between two reads.
    std::string bytes(3 << 20, '\x5A');
    // at is 1048574, so the marker fills offsets 1048574 to 1048577: two bytes before the 1 MiB
    // boundary and two after it.
    const size_t at = (1 << 20) - 2;
    bytes.replace(at, marker.size(), marker);
    const std::string path = dir.WriteFile("data.bin", bytes);
    const struct {
        int64_t limit;
        int64_t found;
        int64_t searched;
    } cases[] = {
        {4 << 20, int64_t(at), -1},  // found: searched is not looked at
        {int64_t(at) + 3, -1, int64_t(at) + 3},
        {int64_t(at) + 4, int64_t(at), -1},
        {8 << 20, int64_t(at), -1},
    };
    // With limit at+3 the last marker byte lies outside the prefix, so the result is -1 and
    // searched is exactly at+3. With at+4 the whole marker fits, and its offset comes back.
    for (const auto& c : cases) {
        int64_t searched = 0;
        EXPECT_EQ(qor::FindInFileStart(path, marker, c.limit, &searched), c.found) << c.limit;
        if (c.searched >= 0) {
            EXPECT_EQ(searched, c.searched) << c.limit;
        }
    }
    const std::string small = dir.WriteFile("small.bin", std::string(100, '\0'));
    int64_t searched = 0;
    EXPECT_EQ(qor::FindInFileStart(small, marker, 4 << 20, &searched), -1);
    // A file shorter than the limit is searched to its end, so searched is its 100 bytes.
    EXPECT_EQ(searched, 100);
    EXPECT_EQ(qor::FindInFileStart("/dev/zero", marker, 4 << 20, &searched), -1);
    // /dev/zero is not a regular file, so nothing is read and searched is 0.
    EXPECT_EQ(searched, 0);
}

}  // namespace
