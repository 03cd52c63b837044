/*
 * Drives a whole CMpegPlayer over generated 176x144 recordings with 40 ms between pictures,
 * checking what reaches the picture callback. Each test writes a recording through the recgen
 * helpers, opens it with or without index building and file following, and then waits on the
 * end-of-file notice or on the collector's picture list. It waits because decoding and display run
 * on the player's own threads. Collector::For(id) gathers the pictures shown for one player id.
 * TearDown destroys the player before removing the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "engine_fixture.h"
#include "platform/display_memory.h"
#include "player/container/format.h"
#include "player/output/video_player.h"

namespace qor {
namespace {

using test::Collector;
using test::DebugCapture;

// With 12 frames per key interval, 60 frames give times 0 to 2360 and key pictures at 0, 480, 960,
// 1440 and 1920.
recgen::Options FileOptions(int frames = 60) {
    recgen::Options options;
    options.width = 176;
    options.height = 144;
    options.frameCount = frames;
    options.keyInterval = 12;
    return options;
}

class EngineFile : public ::testing::Test {
protected:
    void Open(const recgen::Options& options, bool bIndex = true, bool bFollow = false) {
        m_path = test::TempPath(std::to_string(m_id) + ".mpg");
        m_info = test::WriteRecordingFile(options, m_path);
        m_player = test::OpenFile(m_id, m_path, bIndex, bFollow);
        ASSERT_NE(m_player, nullptr);
        // The notice must carry this player's id. It is counted so tests can check that it comes
        // exactly once.
        m_player->SetEndOfFileNotify([this](uint32_t id) {
            EXPECT_EQ(id, m_id);
            m_endNotices.fetch_add(1);
        });
        if (bIndex) {
            // Waits up to 20 s for the index to be marked ready, so seeks in the test body can use
            // it.
            ASSERT_TRUE(test::WaitFor([&] { return m_player->FileInfo()->bIndexReady.load(); }, 20000));
        }
    }
    void TearDown() override {
        // The file is removed only after the player that reads it is destroyed.
        m_player.reset();
        std::remove(m_path.c_str());
    }
    std::vector<uint32_t> SeenTimes() const {
        std::vector<uint32_t> times;
        for (const test::PictureSeen& picture : Collector::For(m_id).Pictures()) times.push_back(picture.time);
        return times;
    }
    // 0xFFFFFFFF marks that no picture was seen; no time in these recordings reaches it.
    uint32_t LastSeen() const { return SeenTimes().empty() ? 0xFFFFFFFFu : SeenTimes().back(); }
    // The picture a seek, step or open chose: the video thread hands it to
    // the callback shortly after the call returned.
    uint32_t Shown() const {
        // Waits up to 2 s but returns the last picture even on timeout, so a mismatch shows in the
        // caller's check.
        test::WaitFor([&] { return LastSeen() == m_player->CurrentTime(); }, 2000);
        return LastSeen();
    }

    const uint32_t m_id = 20;
    std::string m_path;
    recgen::Recording m_info;
    std::unique_ptr<CMpegPlayer> m_player;
    std::atomic<int> m_endNotices{0};
};

TEST_F(EngineFile, PlaysToTheEndShowingEveryPictureAndNotifiesOnce) {
    Open(FileOptions(25));
    EXPECT_EQ(Shown(), 0u);
    EXPECT_EQ(SeenTimes(), std::vector<uint32_t>{0}) << "opening shows the first picture";
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    std::vector<uint32_t> expected;
    for (int i = 0; i < 25; ++i) expected.push_back(uint32_t(i * 40));
    EXPECT_EQ(SeenTimes(), expected);
    EXPECT_EQ(m_player->State(), kStateStopped);
    // The extra 100 ms lets a second end notice, if one came, arrive before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_endNotices.load(), 1);
    // 25 frames end at 960 ms. Played and total time equal the last picture's time, not 25*40.
    EXPECT_EQ(m_player->PlayedTime(), 960);
    EXPECT_EQ(m_player->TotalTime(), 960);
}

TEST_F(EngineFile, PauseHoldsThePictureAndPlayResumes) {
    Open(FileOptions(40));
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return Collector::For(m_id).PictureCount() >= 5; }, 20000));
    m_player->Pause();
    // The first wait lets a picture already in flight arrive before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const size_t held = Collector::For(m_id).PictureCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Collector::For(m_id).PictureCount(), held);
    m_player->Play();
    EXPECT_TRUE(test::WaitFor([&] { return Collector::For(m_id).PictureCount() > held + 2; }, 20000));
}

TEST_F(EngineFile, SpeedTwoReleasesFortyMillisecondPicturesEveryTwenty) {
    Open(FileOptions(60));
    ASSERT_TRUE(m_player->SetPlaySpeed(2.0f));
    // 16.5 and -1 are refused. The 20 ms waits below show the speed stayed at 2.
    EXPECT_FALSE(m_player->SetPlaySpeed(16.5f));
    EXPECT_FALSE(m_player->SetPlaySpeed(-1.0f));
    // Judged by what the engine decides on its own clock: a busy machine
    // delays releases, but never changes the waits the engine sets.
    std::mutex releasesLock;
    std::vector<int64_t> waits;
    // The observer runs on the engine's thread, so the list is guarded by the mutex.
    m_player->SetReleaseObserver([&](int64_t wait, bool) {
        std::lock_guard<std::mutex> guard(releasesLock);
        waits.push_back(wait);
    });
    const auto start = std::chrono::steady_clock::now();
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The observer is removed before the captured vector and mutex go out of scope.
    m_player->SetReleaseObserver(nullptr);
    ASSERT_EQ(Collector::For(m_id).Pictures().size(), 60u);
    std::lock_guard<std::mutex> guard(releasesLock);
    // The first two pictures go out as the play starts; every later one is paced.
    ASSERT_GE(waits.size(), 58u);
    // At speed 2 each 40 ms gap between pictures becomes a 20 ms wait.
    for (size_t i = 0; i < 58; ++i) EXPECT_EQ(waits[i], 20) << "release " << i;
    // A release never comes before its wait is over, so load can only make
    // the play longer than the 58 waits, never shorter.
    EXPECT_GE(elapsed, 58 * 20 - 5);
}

TEST_F(EngineFile, SeeksToStartMiddleAndRefusesBeyondTheEnd) {
    Open(FileOptions(60));
    DebugCapture capture;
    ASSERT_TRUE(m_player->SetPlayTime(1200));
    EXPECT_EQ(Shown(), 1160u) << "the first picture within one interval of the target";
    EXPECT_EQ(m_player->PlayedTime(), 1160);
    ASSERT_TRUE(m_player->SetPlayTime(0));
    EXPECT_EQ(Shown(), 0u);
    EXPECT_EQ(m_player->PlayedTime(), 0);
    ASSERT_TRUE(m_player->SetPosition(50.0f));
    EXPECT_NEAR(m_player->GetPosition(), 50.0f, 2.0f) << "a percentage switches positions to percentages";
    Shown();

    const size_t playFrom = Collector::For(m_id).PictureCount();
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return LastSeen() >= 1400; }, 20000));
    // One past the total time is refused and logged, and playback in progress goes on.
    EXPECT_FALSE(m_player->SetPlayTime(m_player->TotalTime() + 1));
    EXPECT_TRUE(capture.Has("[QOR]SeekingPlayTime() iPlayTime unavailable error.\n"));
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    const std::vector<uint32_t> times = SeenTimes();
    EXPECT_EQ(times.back(), 2360u) << "playback went on undisturbed";
    // From the first played picture onward every step is exactly 40 ms, so the refused seek caused
    // no jump.
    for (size_t i = playFrom; i < times.size(); ++i) EXPECT_EQ(times[i], times[i - 1] + 40) << "at " << i;
}

TEST_F(EngineFile, SeekWithoutIndexScansToAKeyPictureNearTheTarget) {
    Open(FileOptions(60), false);
    DebugCapture capture;
    ASSERT_TRUE(m_player->SetPlayTime(1500));
    // Without an index the seek logs the missing table. It then lands on some key picture within
    // 700 ms of 1500, chosen by the scan.
    EXPECT_TRUE(capture.Has("[QOR]SeekingPlayTime find no index table error."));
    const uint32_t shown = Shown();
    bool key = false;
    for (const recgen::FrameRecord& frame : m_info.keyFrames) key = key || frame.time == shown;
    EXPECT_TRUE(key) << shown;
    EXPECT_LT(std::abs(int(shown) - 1500), 700);
    m_player->Play();
    EXPECT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
}

TEST_F(EngineFile, StepsForwardAndBackAcrossAKeyPicture) {
    Open(FileOptions(60));
    ASSERT_TRUE(m_player->SetPlayTime(1000));  // shows 960, a key picture
    ASSERT_EQ(Shown(), 960u);
    struct Step { bool forward; uint32_t expected; };
    // Starting at 960, the steps cross that key picture in both directions, forward to 1040 and
    // back to 880.
    const Step steps[] = {{true, 1000}, {true, 1040}, {false, 1000}, {false, 960}, {false, 920}, {false, 880}, {true, 920}};
    for (const Step& step : steps) {
        ASSERT_TRUE(m_player->StepPlay(step.forward));
        EXPECT_EQ(Shown(), step.expected);
        // After each step the player waits in the step state until the next command.
        EXPECT_EQ(m_player->State(), kStateStepWait);
    }
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    const std::vector<uint32_t> times = SeenTimes();
    // Searches from the end for the last 920 shown. The picture after it must be 960.
    const auto resume = std::find(times.rbegin(), times.rend(), 920u);
    ASSERT_NE(resume, times.rend());
    EXPECT_EQ(*(resume - 1), 960u) << "play goes on after the stepped picture";
}

TEST_F(EngineFile, BackPlayShowsPicturesInReverseTimeOrder) {
    Open(FileOptions(40));
    ASSERT_TRUE(m_player->SetPlayTime(1000));
    Shown();
    const size_t before = Collector::For(m_id).PictureCount();
    // Back play from the shown picture 960 shows 920 down to 0 in 40 ms steps and then gives the
    // end notice.
    ASSERT_TRUE(m_player->BackPlay());
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    std::vector<uint32_t> times = SeenTimes();
    // Drops the pictures shown before back play began.
    times.erase(times.begin(), times.begin() + long(before));
    std::vector<uint32_t> expected;
    for (int t = 920; t >= 0; t -= 40) expected.push_back(uint32_t(t));
    EXPECT_EQ(times, expected);
}

TEST_F(EngineFile, FollowsAGrowingFileWithoutEndNotice) {
    recgen::Options options = FileOptions(40);
    options.audio = false;
    const std::string full = test::TempPath("growing_full.mpg");
    recgen::Recording info = test::WriteRecordingFile(options, full);
    std::vector<uint8_t> bytes(size_t(info.fileSize));
    {
        std::ifstream in(full, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::remove(full.c_str());
    m_path = test::TempPath("growing.mpg");
    // The file is cut 7 bytes into frame 20, so its last picture is incomplete. A followed file
    // must show the whole pictures and then wait, without an end notice, until the rest is
    // appended.
    const size_t half = size_t(info.frames[20].position + 7);
    {
        std::ofstream out(m_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(half));
    }
    m_player = test::OpenFile(m_id, m_path, false, true);
    ASSERT_NE(m_player, nullptr);
    m_player->SetEndOfFileNotify([this](uint32_t) { m_endNotices.fetch_add(1); });
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return Collector::For(m_id).PictureCount() >= 19; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(m_endNotices.load(), 0);
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(bytes.data() + half), std::streamsize(bytes.size() - half));
    }
    EXPECT_TRUE(test::WaitFor([&] { return Collector::For(m_id).PictureCount() == 40; }, 20000))
        << Collector::For(m_id).PictureCount();
    // Even after all 40 pictures, a followed file gives no end notice.
    EXPECT_EQ(m_endNotices.load(), 0);
}

TEST_F(EngineFile, DamagedRecordingsPlayEveryWholePictureWithItsTime) {
    struct Case {
        const char* name;
        std::function<void(recgen::Options*)> damage;
        int pictures;
    };
    // Cutting 100 bytes loses the last picture, leaving 19. The other damages keep all 20 pictures
    // at i*40, including frames whose time stamps cannot be read.
    const Case cases[] = {
        {"ends inside a frame", [](recgen::Options* o) { o->truncateBytes = 100; }, 19},
        {"junk between frames", [](recgen::Options* o) { o->unknownBefore = {3, 11}; }, 20},
        {"unreadable time stamps", [](recgen::Options* o) { o->invalidTimeFrames = {4, 5, 13}; }, 20},
        {"false start codes in payloads", [](recgen::Options* o) { o->falseStartCodes = true; }, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recgen::Options options = FileOptions(20);
        options.audio = false;
        c.damage(&options);
        // The fixture is reused across cases, so the counter and player are reset for each one.
        m_endNotices.store(0);
        Open(options, false);
        m_player->SetPlaySpeed(4.0f);  // only what is shown matters here
        m_player->Play();
        ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
        std::vector<uint32_t> expected;
        for (int i = 0; i < c.pictures; ++i) expected.push_back(uint32_t(i * 40));
        EXPECT_EQ(SeenTimes(), expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(m_endNotices.load(), 1);
        m_player.reset();
    }
}

// The real video output over a memory display, counting what reaches the screen.
class MemoryDisplayOutput : public EngineVideoOutput {
public:
    // Puts a CVideoPlayer behind the engine's video output interface, over a 352x288 memory window
    // with handle 1. Calls this test does not need are accepted and ignored.
    MemoryDisplayOutput(const VideoOutputSettings& settings, std::atomic<int>* pDraws) : m_pDraws(pDraws) {
        m_service.AddWindow(1, DisplayRect{0, 0, 352, 288});
        VideoPlayerSettings player;
        player.iWidth = settings.iWidth;
        player.iHeight = settings.iHeight;
        player.iFrameRate = settings.iFrameRate;
        player.hWnd = 1;
        m_player = std::make_unique<CVideoPlayer>(&m_service, player);
        m_bCreated = m_player->Create();
    }
    bool Present(const VideoDecodeFrameInfo& picture) override {
        // If Create failed, Present fails without touching the player. The draw count is published
        // after each call for the test thread.
        const bool ok = m_bCreated && m_player->Present(picture);
        m_pDraws->store(int(m_service.Draws().size()));
        return ok;
    }
    bool Redraw() override { return m_player->Redraw(); }
    bool SetDisplayMode(int iMode) override { return m_player->SetDisplayMode(iMode); }
    bool SetVideoWindow(NativeWindow, const DisplayRect*) override { return true; }
    void EnableOutput(bool bEnable) override { m_player->EnableOutput(bEnable); }
    bool Reinitialise(int, int, int) override { return true; }
    void SetVideoDecodeCallBack(VideoDecodeCallBack, uint32_t) override {}
    void SetDecCallBack(DecCallBack, uint32_t, uint8_t*) override {}

private:
    MemoryDisplayService m_service;
    std::unique_ptr<CVideoPlayer> m_player;
    bool m_bCreated = false;
    std::atomic<int>* m_pDraws;
};

TEST_F(EngineFile, PlaysWithAMemoryDisplayAndSoundThatTakesRealTime) {
    m_path = test::TempPath("memory_display.mpg");
    recgen::Options options = FileOptions(25);
    m_info = test::WriteRecordingFile(options, m_path);
    std::atomic<int> draws{0};
    NullSoundOutput* sound = nullptr;
    EngineOutputFactory factory;
    // The factory lambdas run inside Init. The captured sound pointer stays valid while m_player
    // owns the output it returned.
    factory.makeVideoOutput = [&](const VideoOutputSettings& settings) -> std::unique_ptr<EngineVideoOutput> {
        return std::make_unique<MemoryDisplayOutput>(settings, &draws);
    };
    factory.makeSoundOutput = [&](const WaveFormat& format, int bytes, int) -> std::unique_ptr<EngineSoundOutput> {
        auto made = std::make_unique<NullSoundOutput>(format, bytes);
        sound = made.get();
        return made;
    };
    bool ok = false;
    m_player = std::make_unique<CMpegPlayer>(&ok);
    m_player->SetOutputFactory(factory);
    m_player->SetEndOfFileNotify([this](uint32_t) { m_endNotices.fetch_add(1); });
    EngineInitParams params;
    params.fileName = m_path;
    params.bCreateIndexFile = false;
    ASSERT_TRUE(m_player->Init(params));
    ASSERT_NE(sound, nullptr);
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    // One draw per picture of the 25-frame recording.
    EXPECT_EQ(draws.load(), 25);
    // Every audio frame of the recording was played: 320 samples of 16 bits each.
    EXPECT_TRUE(test::WaitFor([&] { return sound->BytesWritten() == uint64_t(m_info.audioFrameCount) * 640; }, 20000))
        << sound->BytesWritten();
}

TEST_F(EngineFile, HeaderInsideTheFileChangesThePictureSizeForPlayAndSeek) {
    recgen::Options options = FileOptions(40);
    // A second header at frame 20 switches the picture size to 352x288 from then on.
    options.extraHeaders = {{20, 352, 288}};
    DebugCapture capture;
    Open(options);
    m_player->SetPlaySpeed(4.0f);
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    std::vector<test::PictureSeen> pictures = Collector::For(m_id).Pictures();
    ASSERT_EQ(pictures.size(), 40u);
    EXPECT_EQ(pictures[19].width, 176);
    EXPECT_EQ(pictures[20].width, 352);
    EXPECT_TRUE(capture.Has("[QOR]another file header(F) found.\n"));
    struct Case { int time; int width; };
    for (const Case c : {Case{200, 176}, Case{1200, 352}, Case{0, 176}, Case{1560, 352}}) {
        ASSERT_TRUE(m_player->SetPlayTime(c.time));
        Shown();
        pictures = Collector::For(m_id).Pictures();
        EXPECT_EQ(pictures.back().width, c.width) << "seek to " << c.time;
        // Seeks before 800 ms show 176-wide pictures and later seeks show 352-wide ones. Each
        // lands on the picture 40 ms before the target, except a seek to 0.
        EXPECT_EQ(int(pictures.back().time), c.time == 0 ? 0 : c.time - 40) << "seek to " << c.time;
    }
}

// Returns the number of bytes copied, 0 at or past the end, and a short count for the last piece.
// The fourth argument is unused.
int ReadFromMemory(uint8_t* pBuffer, int iCount, uint32_t uPosition, int, void* pUser) {
    const auto* bytes = static_cast<const std::vector<uint8_t>*>(pUser);
    if (uPosition >= bytes->size()) return 0;
    const int n = std::min<int>(iCount, int(bytes->size() - uPosition));
    std::memcpy(pBuffer, bytes->data() + uPosition, size_t(n));
    return n;
}

TEST_F(EngineFile, PlaysThroughTheCallersReadCallBack) {
    recgen::Recording info;
    recgen::Options options = FileOptions(20);
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    Collector::For(m_id).Clear();
    bool ok = false;
    m_player = std::make_unique<CMpegPlayer>(&ok);
    m_player->SetPlayerId(m_id);
    m_player->SetVideoDecodeCallBack(&Collector::VideoCallBack, 0);
    // No file name is given, so the engine reads through the callback with the vector as user
    // pointer and its size as the length. The const_cast only fits the pointer type;
    // ReadFromMemory only reads.
    m_player->SetReadFileCallBack(&ReadFromMemory, const_cast<std::vector<uint8_t>*>(&bytes), int64_t(bytes.size()));
    m_player->SetEndOfFileNotify([this](uint32_t) { m_endNotices.fetch_add(1); });
    EngineInitParams params;
    params.bCreateIndexFile = false;
    ASSERT_TRUE(m_player->Init(params));
    // 20 frames give a total time of 19*40 = 760 ms.
    EXPECT_EQ(m_player->TotalTime(), 760);
    m_player->SetPlaySpeed(4.0f);
    m_player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return m_endNotices.load() == 1; }, 20000));
    EXPECT_EQ(Collector::For(m_id).PictureCount(), 20u);
    m_player.reset();
}

TEST_F(EngineFile, KeyFramePositionsFollowTheIndex) {
    Open(FileOptions(60));
    ASSERT_TRUE(m_player->SetPlayTime(1000));
    uint32_t position = 0;
    // The seek shows 960, the key picture at index 2. The false search returns its position and
    // the true search returns the next key at 1440.
    ASSERT_TRUE(m_player->GetKeyFramePos(&position, false));
    EXPECT_EQ(int64_t(position), m_info.keyFrames[2].position);
    ASSERT_TRUE(m_player->GetKeyFramePos(&position, true));
    EXPECT_EQ(int64_t(position), m_info.keyFrames[3].position);
    // Total frames is 2360/40 = 59, the last time divided by the interval. Picture 960 counts as
    // 24 frames played.
    EXPECT_EQ(m_player->TotalFrames(), 2360 / 40);
    EXPECT_EQ(m_player->PlayedFrames(), 24);
}

}  // namespace
}  // namespace qor
