/*
 * Tests EncodedFrameQueue, which buffers encoded video and audio chunks and writes them to two
 * sinks interleaved by time stamp. The six-argument AddMp4VideoToList queues video and the
 * four-argument one queues audio, as the sinks' output shows. A partial FlushQueues holds back
 * chunks that still need later audio or video, while a final one writes everything and frees all
 * blocks. Written blocks become spares for later chunks and are counted by Allocations, so the
 * tests also cover reuse, failed allocation and refused writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter/avi/avi_records.h"
#include "converter/job/encoded_frame_queue.h"
#include "tests/support/debug_capture.h"

using qor::test::DebugCapture;
using vidorra::EncodedFrameQueue;

namespace {

// Records what reaches the two streams, in order: "a<time>" or "v<time>",
// with the time taken from the chunk's first byte.
struct RecordingSinks {
    std::vector<std::string> order;
    std::vector<uint32_t> videoFlags;
    // Reading data[0] works because the helpers fill each chunk with its time byte. The lambdas
    // capture this, so a RecordingSinks must stay where it was built and must not be copied.
    vidorra::ChunkSink video = [this](uint32_t flags, const uint8_t* data, uint32_t) {
        order.push_back("v" + std::to_string(data[0]));
        videoFlags.push_back(flags);
        return true;
    };
    vidorra::ChunkSink audio = [this](uint32_t, const uint8_t* data, uint32_t) {
        order.push_back("a" + std::to_string(data[0]));
        return true;
    };
};

// Times fit in a uint8_t here, so stamps above 255 need the test's own lambdas. ASSERT_TRUE in a
// void helper returns only from the helper, not from the calling test.
void AddVideo(EncodedFrameQueue& q, uint8_t time, uint32_t flags = 0, uint32_t length = 8) {
    std::vector<uint8_t> data(length, time);
    ASSERT_TRUE(q.AddMp4VideoToList(flags, data.data(), length, 352, 288, time));
}

void AddAudio(EncodedFrameQueue& q, uint8_t time, uint32_t length = 8) {
    std::vector<uint8_t> data(length, time);
    ASSERT_TRUE(q.AddMp4VideoToList(0, data.data(), length, time));
}

using Order = std::vector<std::string>;

}  // namespace

TEST(EncodedQueue, PartialFlushWaitsForAudio) {
    EncodedFrameQueue q;
    RecordingSinks sinks;
    AddVideo(q, 0);
    AddVideo(q, 40);
    EXPECT_TRUE(q.FlushQueues(false, sinks.video, sinks.audio));
    EXPECT_TRUE(sinks.order.empty());
    // With no audio queued, a partial flush writes nothing and keeps both pictures.
    EXPECT_EQ(q.VideoQueued(), 2u);

    // Each round needs audio queued at its start; a frame earlier than every
    // queued chunk goes out on its own.
    AddAudio(q, 10);
    q.FlushQueues(false, sinks.video, sinks.audio);
    EXPECT_EQ(sinks.order, (Order{"v0", "a10", "v40"}));
    EXPECT_EQ(q.VideoQueued() + q.AudioQueued(), 0u);
}

TEST(EncodedQueue, PicturesFarAheadOfTheLastSoundStopWaitingForIt) {
    EncodedFrameQueue q;
    std::vector<uint32_t> written;  // video time stamps, audio as 1000000 + time
    const std::vector<uint8_t> bytes(5000, 0);
    const vidorra::ChunkSink video = [&](uint32_t, const uint8_t*, uint32_t length) {
        written.push_back(length);
        return true;
    };
    const vidorra::ChunkSink audio = [&](uint32_t, const uint8_t*, uint32_t length) {
        written.push_back(1000000 + length);
        return true;
    };
    // Each chunk's length carries its time so that the sinks can tell them apart.
    auto addVideo = [&](uint32_t t) { ASSERT_TRUE(q.AddMp4VideoToList(0, bytes.data(), t, 352, 288, t)); };
    auto addAudio = [&](uint32_t t) { ASSERT_TRUE(q.AddMp4VideoToList(0, bytes.data(), t, t)); };
    addAudio(40);
    for (uint32_t t = 40; t <= 5000; t += 40) addVideo(t);
    // The newest picture is at 5000, so pictures up to 1960 go out after a40. The 76 from 2000 to
    // 5000 wait, which is (5000 - 1960) / 40.
    q.FlushQueues(false, video, audio);
    // The sound stopped at 40 ms: the pictures more than 3 s older than the
    // newest one go out, the last 3 s still wait.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), 1000040u);
    EXPECT_EQ(written.back(), 1960u);
    EXPECT_EQ(q.VideoQueued(), static_cast<size_t>((5000 - 1960) / 40));
    // Sound that comes back is interleaved by time again.
    addAudio(2500);
    q.FlushQueues(false, video, audio);
    const auto at = std::find(written.begin(), written.end(), 1002500u);
    ASSERT_NE(at, written.end());
    EXPECT_EQ(*(at - 1), 2480u);
    EXPECT_EQ(*(at + 1), 2520u);
    EXPECT_EQ(written.back(), 2520u);
}

TEST(EncodedQueue, PartialFlushWritesAudioBeforeVideoByTimeStamp) {
    EncodedFrameQueue q;
    RecordingSinks sinks;
    for (uint8_t t : {0, 40, 80}) AddVideo(q, t);
    for (uint8_t t : {0, 20, 40, 60, 90}) AddAudio(q, t);
    q.FlushQueues(false, sinks.video, sinks.audio);
    // An audio chunk with the same stamp as a picture goes first, as with a0 before v0 and a40
    // before v40. Each written chunk's block becomes a spare, so 3 video and 4 audio spares
    // remain.
    EXPECT_EQ(sinks.order, (Order{"a0", "v0", "a20", "a40", "v40", "a60", "v80"}));
    EXPECT_EQ(q.AudioQueued(), 1u);  // a90 waits for a later picture
    EXPECT_EQ(q.VideoSpare(), 3u);
    EXPECT_EQ(q.AudioSpare(), 4u);
}

TEST(EncodedQueue, FinalFlushWritesEverythingAndFreesTheEntries) {
    EncodedFrameQueue q;
    RecordingSinks sinks;
    for (uint8_t t : {0, 40}) AddVideo(q, t);
    for (uint8_t t : {20, 50, 70}) AddAudio(q, t);
    q.FlushQueues(true, sinks.video, sinks.audio);
    EXPECT_EQ(sinks.order, (Order{"v0", "a20", "v40", "a50", "a70"}));
    EXPECT_EQ(q.VideoQueued() + q.AudioQueued() + q.VideoSpare() + q.AudioSpare(), 0u);
}

TEST(EncodedQueue, FinalFlushWritesVideoWithoutAnyAudio) {
    EncodedFrameQueue q;
    RecordingSinks sinks;
    AddVideo(q, 0, vidorra::kAviKeyFrame);
    AddVideo(q, 40);
    q.FlushQueues(true, sinks.video, sinks.audio);
    EXPECT_EQ(sinks.order, (Order{"v0", "v40"}));
    // Flags reach the sink unchanged: the key-frame flag on the first picture and 0 on the second.
    EXPECT_EQ(sinks.videoFlags, (std::vector<uint32_t>{vidorra::kAviKeyFrame, 0}));
}

TEST(EncodedQueue, DistantAudioGivesTheSynchronisationWarningButIsWritten) {
    DebugCapture capture;
    EncodedFrameQueue q;
    RecordingSinks sinks;
    AddAudio(q, 10);
    AddVideo(q, 200);
    AddAudio(q, 230);
    // The 190 ms between a10 and v200 is over the 100 ms the second part stays within. a230
    // remains queued.
    q.FlushQueues(false, sinks.video, sinks.audio);
    EXPECT_EQ(sinks.order, (Order{"a10", "v200"}));
    EXPECT_EQ(capture.Count("[QOR]audio/video may NOT synchronization!\n"), 1);

    // Audio within 100 ms, and a final flush, stay quiet.
    AddVideo(q, 250);
    q.FlushQueues(false, sinks.video, sinks.audio);
    AddVideo(q, 255);
    // a0 lies far from v255, but on the final flush no second line is logged.
    AddAudio(q, 0);
    q.FlushQueues(true, sinks.video, sinks.audio);
    EXPECT_EQ(capture.Count("[QOR]audio/video may NOT synchronization!\n"), 1);
}

TEST(EncodedQueue, SpareBlocksAreReusedAndNewOnesAreHalfAgainAsLarge) {
    EncodedFrameQueue q;
    RecordingSinks sinks;
    AddVideo(q, 0, 0, 100);
    AddAudio(q, 0, 100);
    q.FlushQueues(false, sinks.video, sinks.audio);
    ASSERT_EQ(q.Allocations(), 2u);
    // 150-byte blocks (100 * 3 / 2) take up to 150 bytes again.
    for (int round = 0; round < 10; ++round) {
        AddVideo(q, 1, 0, 150);
        AddAudio(q, 1, 120);
        q.FlushQueues(false, sinks.video, sinks.audio);
    }
    // Ten rounds of 150- and 120-byte chunks fit the two spare blocks, so nothing new is
    // allocated.
    EXPECT_EQ(q.Allocations(), 2u);
    AddVideo(q, 2, 0, 151);
    // 151 bytes exceeds the 150-byte spare, so a third block is allocated.
    EXPECT_EQ(q.Allocations(), 3u);
}

TEST(EncodedQueue, FailedAllocationLosesTheChunkWithItsLine) {
    DebugCapture capture;
    EncodedFrameQueue q;
    // With the allocator returning nullptr, both adds fail, log one line each and queue nothing.
    q.SetAllocatorForTest([](size_t) -> uint8_t* { return nullptr; });
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(q.AddMp4VideoToList(0, data, 4, 352, 288, 0));
    EXPECT_FALSE(q.AddMp4VideoToList(0, data, 4, 0));
    EXPECT_EQ(q.VideoQueued() + q.AudioQueued(), 0u);
    EXPECT_EQ(capture.Count("AddMp4VideoToList() call new() error.\n"), 2);
}

TEST(EncodedQueue, RefusedChunkIsReportedAndTheRestIsStillWritten) {
    EncodedFrameQueue q;
    int written = 0;
    vidorra::ChunkSink refuse = [&](uint32_t, const uint8_t*, uint32_t) {
        ++written;
        return false;
    };
    AddVideo(q, 0);
    AddVideo(q, 40);
    AddAudio(q, 0);
    // FlushQueues reports false because the sink refused, yet all three queued chunks were still
    // offered.
    EXPECT_FALSE(q.FlushQueues(true, refuse, refuse));
    EXPECT_EQ(written, 3);
}
