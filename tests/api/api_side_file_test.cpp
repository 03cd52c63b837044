// The ".index" side file beside a recording, met as a player meets it: a
// name planted in a shared folder (symlink, FIFO, folder, another user's
// file) is neither followed nor replaced, and a side file that is damaged,
// reordered or padded is refused and rebuilt, with seeks landing where asked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "api_test_support.h"
#include "recording_generator.h"

namespace qor::apitest {
namespace {

constexpr int kValidationBytes = 2048;
constexpr uint32_t kEntryTag = 0xB7000000;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Peak resident memory of this process, in kB.
long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::mutex shownLock;
std::vector<uint32_t> shownTimes;

void OnPicture(uint32_t, const VideoDecodeFrameInfo* pInfo) {
    std::lock_guard<std::mutex> guard(shownLock);
    shownTimes.push_back(pInfo->uTimeStamp);
}

size_t ShownCount() {
    std::lock_guard<std::mutex> guard(shownLock);
    return shownTimes.size();
}

class SideFiles : public ::testing::Test {
protected:
    void SetUp() override {
        recgen::Options options;
        options.frameCount = 100;  // 4 s, a key picture every second
        options.audio = false;
        std::string error;
        ASSERT_TRUE(recgen::WriteRecording(options, m_recording, nullptr, &error)) << error;
        // The side file a player writes when nothing is in its way.
        ASSERT_TRUE(OpenIndexAndSeek(kSeekTime));
        m_good = ReadBytes(m_side);
        ASSERT_GT(m_good.size(), size_t(kValidationBytes));
        ASSERT_EQ(Le32(m_good.data() + kValidationBytes), kEntryTag);
        std::filesystem::remove(m_side);
    }

    // Opens the recording, waits for the key-frame index and seeks to
    // iTime; true when the picture shown lies within one picture of it.
    bool OpenIndexAndSeek(int32_t iTime) {
        {
            // Times of an earlier player's pictures would pass for this
            // open's first picture, and that picture for the seek's.
            std::lock_guard<std::mutex> guard(shownLock);
            shownTimes.clear();
        }
        PlayerGuard player;
        if (!player.Valid()) return false;
        QORPLAYER_RegisterVideoDecodeCallBack(player.Id(), OnPicture, 0);
        if (QORPLAYER_FileOpen(player.Id(), m_recording.c_str(), 0) != 1) return false;
        const int indexed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        EXPECT_EQ(QORPLAYER_FileSetEndIndexNotify(player.Id(), 0, 0x500, indexed), 1);
        pollfd p{indexed, POLLIN, 0};
        const bool done = poll(&p, 1, 20000) == 1;
        close(indexed);
        EXPECT_TRUE(done) << "no end-of-index notice";
        if (!done) return false;
        // The picture the open shows first, then the seek's.
        EXPECT_TRUE(WaitFor([] { return ShownCount() > 0; }, 5000));
        const size_t before = ShownCount();
        EXPECT_EQ(QORPLAYER_FileSetPlayTime(player.Id(), iTime), 1);
        EXPECT_TRUE(WaitFor([&] { return ShownCount() > before; }, 5000));
        std::lock_guard<std::mutex> guard(shownLock);
        const uint32_t shown = shownTimes.empty() ? 0 : shownTimes.back();
        EXPECT_NEAR(double(shown), double(iTime), 40.0) << "seek to " << iTime;
        return shown + 40 >= uint32_t(iTime) && shown <= uint32_t(iTime) + 40;
    }

    // The folder holds nothing but the recording and the named entries: no
    // temporary side file is left behind.
    void ExpectOnlyInFolder(std::vector<std::string> names) {
        names.push_back("cam.mpg");
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path())) found.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names);
    }

    static constexpr int32_t kSeekTime = 2500;
    TempDir m_dir{"side_file"};
    std::string m_recording = m_dir / "cam.mpg";
    std::string m_side = m_dir / "cam.index";
    std::vector<uint8_t> m_good;
};

TEST_F(SideFiles, PlantedNamesAreNeitherFollowedNorReplaced) {
    const std::string victim = m_dir / "victim";
    const std::string secret = "not for the player\n";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::function<void()> check;
        std::vector<std::string> folder;
    } cases[] = {
        {"symlink to another file",
         [&] {
             WriteBytes(victim, std::vector<uint8_t>(secret.begin(), secret.end()));
             ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
             ASSERT_EQ(symlink(victim.c_str(), m_side.c_str()), 0);
         },
         [&] {
             const std::vector<uint8_t> after = ReadBytes(victim);
             EXPECT_EQ(std::string(after.begin(), after.end()), secret);
             struct stat st {};
             ASSERT_EQ(stat(victim.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             ASSERT_EQ(lstat(m_side.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             std::filesystem::remove(victim);
         },
         {"cam.index", "victim"}},
        {"symlink to a name not yet there",
         [&] { ASSERT_EQ(symlink(victim.c_str(), m_side.c_str()), 0); },
         [&] { EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(victim))); },
         {"cam.index"}},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(m_side.c_str(), 0600), 0); },
         [&] { EXPECT_TRUE(std::filesystem::is_fifo(m_side)); }, {"cam.index"}},
        {"folder", [&] { ASSERT_EQ(mkdir(m_side.c_str(), 0700), 0); },
         [&] {
             EXPECT_TRUE(std::filesystem::is_directory(m_side));
             EXPECT_TRUE(std::filesystem::is_empty(m_side));
         },
         {"cam.index"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        LineCapture lines;
        // The index is built and kept in memory: seeks still land where asked.
        EXPECT_TRUE(OpenIndexAndSeek(kSeekTime));
        EXPECT_TRUE(lines.Has("[QOR]WriteIndexToIndexFile() " + m_side +
                              " is not a regular file of this user, index kept in memory.\n"));
        ExpectOnlyInFolder(c.folder);
        c.check();
        std::filesystem::remove(m_side);
    }
}

TEST_F(SideFiles, AnotherUsersSideFileIsLeftAsItIs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    std::vector<uint8_t> foreign(3000, 0xA5);
    WriteBytes(m_side, foreign);
    ASSERT_EQ(chown(m_side.c_str(), 65534, 65534), 0);
    LineCapture lines;
    EXPECT_TRUE(OpenIndexAndSeek(kSeekTime));
    EXPECT_TRUE(lines.Has("[QOR]WriteIndexToIndexFile() " + m_side +
                          " is not a regular file of this user, index kept in memory.\n"));
    EXPECT_EQ(ReadBytes(m_side), foreign);
    struct stat st {};
    ASSERT_EQ(lstat(m_side.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    ExpectOnlyInFolder({"cam.index"});
}

TEST_F(SideFiles, DamagedOrReorderedSideFilesAreRebuilt) {
    // The key-frame entries of the good side file, each 16 bytes.
    std::vector<size_t> entryOffsets;
    for (size_t at = kValidationBytes; at + 8 <= m_good.size();) {
        if (Le32(m_good.data() + at) == kEntryTag) {
            entryOffsets.push_back(at);
            at += 16;
        } else {
            at += 8;
        }
    }
    ASSERT_GE(entryOffsets.size(), 3u);
    std::vector<uint8_t> reversed = m_good;
    for (size_t i = 0; i < entryOffsets.size(); ++i) {
        std::memcpy(reversed.data() + entryOffsets[i], m_good.data() + entryOffsets[entryOffsets.size() - 1 - i], 16);
    }
    std::vector<uint8_t> zeroLengths = m_good;
    for (size_t at : entryOffsets) std::memset(zeroLengths.data() + at + 12, 0, 4);
    // Cut right after a whole record: every record still parses.
    std::vector<uint8_t> cut(m_good.begin(), m_good.begin() + long(entryOffsets[2]));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"reversed", reversed}, {"zero lengths", zeroLengths}, {"cut at a record", cut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(m_side, c.bytes);
        EXPECT_TRUE(OpenIndexAndSeek(kSeekTime - 700));
        EXPECT_EQ(ReadBytes(m_side), m_good);
        ExpectOnlyInFolder({"cam.index"});
    }
}

TEST_F(SideFiles, APaddedSideFileIsRefusedWithoutReadingIt) {
    // A valid side file followed by a gigabyte of holes: reading it would
    // take that much memory.
    WriteBytes(m_side, m_good);
    ASSERT_EQ(truncate(m_side.c_str(), off_t(1) << 30), 0);
    const long before = PeakKb();
    ASSERT_GT(before, 0);
    LineCapture lines;
    EXPECT_TRUE(OpenIndexAndSeek(kSeekTime));
    EXPECT_LT(PeakKb() - before, 100 * 1024) << "kB more at the peak";
    EXPECT_EQ(ReadBytes(m_side), m_good);
    ExpectOnlyInFolder({"cam.index"});
}

}  // namespace
}  // namespace qor::apitest
