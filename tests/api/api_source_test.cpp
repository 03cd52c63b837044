// Sources that are not recordings, through the exported functions: a device,
// a pipe or a folder is refused at once, a stretch without any marker ends
// the family search after a bounded number of bytes, and a header behind a
// damaged stretch within that bound is still found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

#include "api_test_support.h"
#include "recording_generator.h"

namespace qor::apitest {
namespace {

constexpr int64_t kMiB = 1 << 20;

// Farthest byte a read-file callback was asked for; it serves zeros.
std::atomic<int64_t> farthestAsked{0};

int32_t ServeZeros(uint8_t* pBuffer, int32_t iCount, uint32_t uPosition, int32_t, uint32_t) {
    int64_t end = int64_t(uPosition) + iCount;
    int64_t seen = farthestAsked.load();
    while (end > seen && !farthestAsked.compare_exchange_weak(seen, end)) {
    }
    std::fill(pBuffer, pBuffer + iCount, uint8_t(0));
    return iCount;
}

std::string WriteRecording(const TempDir& dir, const std::string& name) {
    recgen::Options options;
    options.frameCount = 25;
    std::string error;
    const std::string path = dir / name;
    EXPECT_TRUE(recgen::WriteRecording(options, path, nullptr, &error)) << error;
    return path;
}

// Opens path in file mode and returns the exported call's result and how
// long it took.
std::pair<int32_t, double> TimedOpen(const std::string& path) {
    PlayerGuard player;
    EXPECT_TRUE(player.Valid());
    QORPLAYER_DisableCreateIndexTable(player.Id());
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = QORPLAYER_FileOpen(player.Id(), path.c_str(), 0);
    return {result, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

TEST(ApiSource, FileOpenRefusesWhatIsNoRegularFileAtOnce) {
    TempDir dir("api_source");
    const std::string fifo = dir / "pipe.mpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir / "folder.mpg";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string zeroLink = dir / "zero.mpg";
    ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);
    // A pipe nobody writes to used to hold the open for ever; /dev/zero
    // would be searched for ever.
    for (const std::string& path : {fifo, folder, zeroLink, std::string("/dev/zero"), std::string("/dev/urandom")}) {
        LineCapture lines;
        const auto [result, seconds] = TimedOpen(path);
        EXPECT_EQ(result, 0) << path;
        EXPECT_LT(seconds, 10.0) << path;
        const std::string why = path == folder ? "is a folder" : "is not a regular file (a device, pipe or socket)";
        EXPECT_TRUE(lines.Has("[QOR]CFileController cannot read " + path + ": " + why + ".\n")) << path;
    }
}

TEST(ApiSource, SymlinkToARecordingStillOpens) {
    TempDir dir("api_source");
    const std::string recording = WriteRecording(dir, "rec.mpg");
    const std::string link = dir / "link.mpg";
    ASSERT_EQ(::symlink(recording.c_str(), link.c_str()), 0);
    PlayerGuard player;
    ASSERT_TRUE(player.Valid());
    QORPLAYER_DisableCreateIndexTable(player.Id());
    ASSERT_EQ(QORPLAYER_FileOpen(player.Id(), link.c_str(), 0), 1);
    EXPECT_EQ(QORPLAYER_FileGetTotalTime(player.Id()), 24 * 40);
}

TEST(ApiSource, FamilySearchStopsAfterABoundedStretchWithoutMarkers) {
    // Nearly 2 GB of zeros served by the caller: the search used to go
    // through all of it, pausing at every 10 KB.
    farthestAsked.store(0);
    PlayerGuard player;
    ASSERT_TRUE(player.Valid());
    ASSERT_EQ(QORPLAYER_RegisterReadFileCallBack(player.Id(), ServeZeros, 0, 0, uint32_t(1900 * kMiB)), 1);
    LineCapture lines;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QORPLAYER_FileOpen(player.Id(), "/no/such/file.mpg", 0), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_GE(farthestAsked.load(), 4 * kMiB);
    EXPECT_LT(farthestAsked.load(), 5 * kMiB);
    EXPECT_TRUE(lines.Has("[QOR]no file header in the first 4194304 bytes.\n"));
    EXPECT_TRUE(lines.Has("[QOR]parse mpeg file type error!\n"));
}

TEST(ApiSource, HeaderBehindADamagedStretchWithinTheBoundIsFound) {
    TempDir dir("api_source");
    const std::string recording = WriteRecording(dir, "rec.mpg");
    std::ifstream in(recording, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        int64_t junk;
        int32_t opens;
    };
    for (const Case& c : {Case{3 * kMiB, 1}, Case{6 * kMiB, 0}}) {
        const std::string path = dir / ("junk" + std::to_string(c.junk) + ".mpg");
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> junk(size_t(c.junk), char(0x5A));
        out.write(junk.data(), std::streamsize(junk.size()));
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        EXPECT_EQ(TimedOpen(path).first, c.opens) << c.junk;
    }
}

}  // namespace
}  // namespace qor::apitest
