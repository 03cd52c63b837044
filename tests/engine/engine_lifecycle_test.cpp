/*
 * Exercises how the engine is created, refused and torn down: container family detection, failing
 * Init paths, and how long a close takes while threads are playing, seeking or blocked in a stream
 * write. It also covers the per-engine audio tolerance, the audio lead over pictures, the catch-up
 * speed of a stream fed too fast, and the release interval across a long time gap. File tests
 * write a generated recording to a temporary path and remove it in TearDown. Stream tests push
 * generated bytes through the fixture helpers, and their results are read back through the
 * per-player Collector.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "player/container/format.h"

namespace qor {
namespace {

using test::Collector;
using test::DebugCapture;
using Clock = std::chrono::steady_clock;

// A prompt close ends without sitting out any wait of the engine's (a
// blocked write, a full queue, a timer period); the bound leaves room for a
// busy 2-core machine to be slow at scheduling the joined threads.
constexpr double kPromptMs = 500.0;

// Elapsed wall time in milliseconds as a double, so that sub-millisecond closes are not rounded to
// zero.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Lays out `before` filler bytes of 0x11, then the code and the word, each little-endian. For
// example, before = 5 gives 13 bytes with the code at offsets 5..8 and the word at 9..12, which
// checks that detection finds a marker that is not at offset 0.
std::vector<uint8_t> Marker(uint32_t code, uint32_t word, int before = 0) {
    std::vector<uint8_t> bytes(size_t(before) + 8, 0x11);
    WriteLe32(bytes.data() + before, code);
    WriteLe32(bytes.data() + before + 4, word);
    return bytes;
}

// Each marker word, or the absence of any marker, must map to exactly the family code listed
// beside it. A buffer of 0x22 bytes matches nothing and yields -1.
TEST(Engine, FamilyDetectionFollowsTheMarkerTable) {
    struct Case { std::vector<uint8_t> bytes; int expected; };
    // Two tag-based headers: one with a leading byte and one at offset 0, with different bytes
    // after the tag. They are expected to give different codes (4 and 3).
    std::vector<uint8_t> trks = {'x', 'T', 'R', 'K', 'S', 0, 8, 0};
    std::vector<uint8_t> trksOld = {'T', 'R', 'K', 'S', 0, 3, 0, 0};
    const Case cases[] = {
        {Marker(kFileHeaderStartCode, 0x00060002), 1},
        {Marker(kFileHeaderStartCode, 0x00060008, 5), 2},
        {Marker(kFileHeaderStartCode, 0x00090002), 5},
        {Marker(kFileHeaderStartCode, 0x00060007), 6},
        {Marker(kFileHeaderStartCode, 0x00060010), 8},
        {Marker(kFileHeaderStartCode, 0x00070001), 9},
        {Marker(kFileHeaderStartCode, 0x00060708), 11},
        {Marker(kFileHeaderStartCode, 0x00060009), 12},
        {Marker(kFileHeaderStartCode, 0x00050005), 0},
        {Marker(kForeignStreamStartCode, 0), 7},
        {Marker(kProgramStreamStartCode, 0), 7},
        {trks, 4},
        {trksOld, 3},
        {std::vector<uint8_t>(64, 0x22), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectFamilyCode(c.bytes.data(), int(c.bytes.size())), c.expected);
    }
}

// A stream header of 1024 bytes of 0x33 contains no marker, so Init must fail and log the
// unsupported-type line.
TEST(Engine, StreamHeaderWithoutMarkerIsNotSupported) {
    DebugCapture capture;
    bool ok = false;
    CMpegPlayer player(&ok);
    std::vector<uint8_t> header(1024, 0x33);
    EngineInitParams params;
    params.iOpenMode = kOpenStream;
    params.pHeader = header.data();
    params.iHeaderLength = int(header.size());
    EXPECT_FALSE(player.Init(params));
    EXPECT_TRUE(capture.Has("[QOR]mpeg file type NOT supported!\n"));
}

class EngineOpenFile : public ::testing::Test {
protected:
    // Removes the file even when the test failed; an empty m_path (nothing written) is harmless
    // here.
    void TearDown() override { std::remove(m_path.c_str()); }
    // A patchedType of 0 leaves the generated format word unchanged. Any other value overwrites it
    // at kHeaderFormatTypeOffset so that a known file can claim another family.
    std::string Write(const recgen::Options& options, uint32_t patchedType = 0) {
        recgen::Recording info;
        std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
        if (patchedType != 0) WriteLe32(bytes.data() + kHeaderFormatTypeOffset, patchedType);
        m_path = test::TempPath("open.mpg");
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before its path is returned.
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return m_path;
    }
    std::string m_path;
};

// The word patched in here is the one the detection table maps to code 6, which the open path
// cannot build a player for.
TEST_F(EngineOpenFile, FamilyWithoutBuilderFails) {
    recgen::Options options;
    options.frameCount = 5;
    Write(options, 0x00060007);
    DebugCapture capture;
    EXPECT_EQ(test::OpenFile(30, m_path), nullptr);
    EXPECT_TRUE(capture.Has("[QOR]call buildMpegPlayer() error!\n"));
}

TEST_F(EngineOpenFile, OverlongFileNameFails) {
    DebugCapture capture;
    // The name is 5 + 256 = 261 characters. It is refused on length alone, so the file does not
    // need to exist.
    EXPECT_EQ(test::OpenFile(30, "/tmp/" + std::string(256, 'a')), nullptr);
    EXPECT_TRUE(capture.Has("[QOR]file name too long error!\n"));
}

TEST_F(EngineOpenFile, HardwareDecodingOfOspreyIsRefused) {
    recgen::Options options;
    options.family = recgen::Family::Osprey;
    options.frameCount = 5;
    Write(options);
    DebugCapture capture;
    bool ok = false;
    CMpegPlayer player(&ok);
    // The decoder type is set before Init because Init is where this test expects the Osprey
    // family to be checked against it.
    player.SetVideoDecoderType(false, 0, 0);
    EngineInitParams params;
    params.fileName = m_path;
    params.bCreateIndexTable = false;
    EXPECT_FALSE(player.Init(params));
    EXPECT_TRUE(capture.Has("[QOR]orcaOsprey NOT support hardDecoder!\n"));
}

TEST_F(EngineOpenFile, RecordingWithoutAudioRunsNoAudioThread) {
    recgen::Options options;
    options.frameCount = 5;
    options.audio = false;
    Write(options);
    // The third argument turns off the index so that the open is quick. Only the audio state is
    // checked, and 1 is the stream type this test expects for a recording with no audio.
    auto player = test::OpenFile(30, m_path, false);
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->HasAudio());
    EXPECT_FALSE(player->HasAudioThread());
    EXPECT_EQ(player->GetMediaStreamType(), 1);
}

TEST_F(EngineOpenFile, ClosingAPlayingEngineIsPrompt) {
    recgen::Options options;
    options.frameCount = 250;
    Write(options);
    auto player = test::OpenFile(31, m_path);
    ASSERT_NE(player, nullptr);
    player->Play();
    // More than five delivered pictures shows the decode and output threads are running, so the
    // timed close has to stop live threads.
    ASSERT_TRUE(test::WaitFor([&] { return Collector::For(31).PictureCount() > 5; }, 20000));
    const auto start = Clock::now();
    // Destroying the engine is the close being timed. RecordProperty stores the figure in the test
    // report for later comparison.
    player.reset();
    const double ms = MsSince(start);
    RecordProperty("close_ms", std::to_string(ms));
    EXPECT_LT(ms, kPromptMs);
}

TEST_F(EngineOpenFile, ClosingRightAfterSeeksWhilePlayingIsClean) {
    recgen::Options options;
    options.frameCount = 100;
    Write(options);
    // Three rounds vary the last seek target (1700, 1800, 1900) so that the close falls on
    // different points of the seek handling.
    for (int round = 0; round < 3; ++round) {
        auto player = test::OpenFile(32, m_path);
        ASSERT_NE(player, nullptr);
        // The seeks are asserted to succeed, so the index is awaited first.
        ASSERT_TRUE(test::WaitFor([&] { return player->FileInfo()->bIndexReady.load(); }, 20000));
        player->Play();
        for (int t : {3000, 500, 1700 + round * 100}) EXPECT_TRUE(player->SetPlayTime(t));
        const auto start = Clock::now();
        player.reset();
        EXPECT_LT(MsSince(start), kPromptMs);
    }
}

TEST(Engine, ClosingWhileAStreamWriteIsBlockedReleasesTheWriter) {
    recgen::Options options;
    options.width = 176;
    options.height = 144;
    options.frameCount = 400;
    options.audio = false;
    recgen::Recording info;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    const uint32_t id = 33;
    auto player = test::OpenStream(id, bytes);
    ASSERT_NE(player, nullptr);
    // A slow consumer: the queue fills and the writer waits.
    Collector::For(id).onPicture = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    // A value of -1 marks "the write has not returned yet"; the call itself returns a different
    // value.
    std::atomic<int> result{-1};
    std::thread writer([&] {
        result.store(player->StreamWriteToBuf(bytes.data() + 1024, int(bytes.size() - 1024), 0));
    });
    // Reaching the queue limit while the result is still -1 shows the writer is blocked waiting
    // for room, not finished.
    ASSERT_TRUE(test::WaitFor([&] { return player->StreamGetBufferedFrames() >= CAVSyncController::kQueueLimit; }, 20000));
    EXPECT_EQ(result.load(), -1);
    const auto start = Clock::now();
    player.reset();
    const double ms = MsSince(start);
    // The join comes after the timing, so the bound covers the close alone. The writer must then
    // have returned, which the final check confirms.
    writer.join();
    EXPECT_LT(ms, kPromptMs);
    EXPECT_NE(result.load(), -1);
}

TEST(Engine, AudioToleranceFollowsEachEnginesOwnRemotePlayFlag) {
    recgen::Recording info;
    recgen::Options options;
    options.frameCount = 5;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    auto first = test::OpenStream(36, bytes);
    auto second = test::OpenStream(37, bytes);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Setting the flag three times must halve the tolerance only once, from 400 to 200.
    for (int i = 0; i < 3; ++i) first->SetRemoteFilePlay(true);
    EXPECT_EQ(first->AudioTolerance(), 200) << "applying the flag again does not halve it again";
    EXPECT_EQ(second->AudioTolerance(), 400) << "other players keep theirs";
    first->SetRemoteFilePlay(false);
    EXPECT_EQ(first->AudioTolerance(), 400);
}

TEST(Engine, AudioCallbackIsHeldToTheLeadTimeAheadOfThePictures) {
    recgen::Options options;
    options.width = 176;
    options.height = 144;
    options.frameCount = 50;
    recgen::Recording info;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    const uint32_t id = 38;
    // Without data-driven delivery, the pace of pictures is set by the engine's own clock, so the
    // audio lead can be measured against it.
    auto player = test::OpenStream(id, bytes, false);
    ASSERT_NE(player, nullptr);
    player->SetAudioDecodeCallBack(&Collector::AudioCallBack, 200, 0);
    // The lead starts far below any real value so that the first measured lead replaces it.
    std::atomic<int> worstLead{-100000};
    CMpegPlayer* raw = player.get();
    Collector::For(id).onAudio = [&](uint32_t time) {
        const int lead = int(time) - int(raw->CurrentTime());
        // The lead is only counted while pictures are still queued. Once the queue is empty, audio
        // has nothing left to be held against.
        if (raw->StreamGetBufferedFrames() > 0 && lead > worstLead.load()) worstLead.store(lead);
    };
    test::PushAll(*player, bytes);
    ASSERT_TRUE(test::WaitFor([&] { return Collector::For(id).PictureCount() == 50; }, 20000));
    // The 40 ms margin is one picture interval of these recordings, allowing the lead to be
    // measured just before a picture is released.
    EXPECT_LE(worstLead.load(), 200 + 40);
    EXPECT_GT(worstLead.load(), 100) << "sound is not held back further than needed";
}

TEST(Engine, StreamFedFasterThanRealTimeCatchesUpAtOnePointTwo) {
    recgen::Options options;
    options.width = 176;
    options.height = 144;
    options.frameCount = 60;
    options.audio = false;
    recgen::Recording info;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    auto player = test::OpenStream(34, bytes, false);
    ASSERT_NE(player, nullptr);
    // The whole body arrives at once, well ahead of real time, so the backlog should push pacing
    // up to 1.2.
    test::PushAll(*player, bytes);
    EXPECT_TRUE(test::WaitFor([&] { return player->PacingSpeed() == 1.2f; }, 20000));
    ASSERT_TRUE(test::WaitFor([&] { return player->StreamGetBufferedFrames() < 15; }, 20000));
    // Once fewer than 15 pictures are buffered, pacing is expected to return to normal speed.
    EXPECT_TRUE(test::WaitFor([&] { return player->PacingSpeed() == 1.0f; }, 20000));
}

TEST_F(EngineOpenFile, PicturesMoreThanAMinuteApartAreReleasedOneIntervalApart) {
    recgen::Options options;
    options.width = 176;
    options.height = 144;
    options.frameCount = 20;
    options.audio = false;
    // A 70000 ms gap is inserted before picture 10, so its time is 70000 + 40 = 70040 ms after
    // picture 9.
    options.timeGaps = {{10, 70000}};
    Write(options);
    auto player = test::OpenFile(35, m_path, false);
    ASSERT_NE(player, nullptr);
    std::mutex releasesLock;
    std::vector<int64_t> waits;
    player->SetReleaseObserver([&](int64_t wait, bool) {
        std::lock_guard<std::mutex> guard(releasesLock);
        waits.push_back(wait);
    });
    player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return Collector::For(35).PictureCount() == 20; }, 10000));
    // Clearing the observer stops further pushes before the waits are read.
    player->SetReleaseObserver(nullptr);
    const auto pictures = Collector::For(35).Pictures();
    EXPECT_EQ(pictures[10].time - pictures[9].time, 70040u);
    // The engine's own decision, whatever the machine's load: no release
    // waits longer than one interval, the 70 s gap included.
    std::lock_guard<std::mutex> guard(releasesLock);
    // At least 18 of the 20 releases must have been observed, and each must have waited one 40 ms
    // interval. The gap must not stretch any wait.
    ASSERT_GE(waits.size(), 18u);
    for (size_t i = 0; i < waits.size(); ++i) EXPECT_EQ(waits[i], 40) << "release " << i;
}

}  // namespace
}  // namespace qor
