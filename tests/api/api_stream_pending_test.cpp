// The end of a stream: QORPLAYER_StreamGetPendingFrames counts what was
// written and not yet handed to the callbacks, so a caller can tell the
// moment the last picture and the last sound have arrived.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "api_test_support.h"
#include "recording_generator.h"

using namespace qor;
using namespace qor::apitest;

namespace {

std::atomic<int> g_pictures{0};
std::atomic<int> g_audioBlocks{0};

// A slow picture consumer, as a slow decoder would be.
void SlowPicture(uint32_t, const VideoDecodeFrameInfo*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_pictures.fetch_add(1);
}

void CountAudio(uint32_t, const AudioDecodeFrameInfo*) { g_audioBlocks.fetch_add(1); }

}  // namespace

TEST(StreamPendingFrames, ReachesZeroExactlyWhenEveryPictureAndBlockWasDelivered) {
    TempDir dir("api_pending");
    recgen::Options options;
    options.frameCount = 30;
    recgen::Recording info;
    std::string error;
    const std::string path = dir.path() + "/rec.mpg";
    ASSERT_TRUE(recgen::WriteRecording(options, path, &info, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int audioFrames = 0;
    for (const auto& frame : info.frames) audioFrames += frame.type == 3 ? 1 : 0;

    g_pictures = 0;
    g_audioBlocks = 0;
    const int32_t id = QORPLAYER_CreatePlayer(5, 0);
    ASSERT_GE(id, 0);
    QORPLAYER_RegisterVideoDecodeCallBack(id, SlowPicture, 0);
    QORPLAYER_RegisterAudioDecodeCallBack(id, CountAudio, 1000, 0);
    ASSERT_EQ(QORPLAYER_StreamOpen(id, bytes.data(), 1024, 0), 1);
    QORPLAYER_DisableSynchronize(id);
    QORPLAYER_StreamEnableDataDriven(id, 1);
    const int32_t rest = int32_t(bytes.size() - 1024);
    ASSERT_EQ(QORPLAYER_StreamWriteToBuf(id, bytes.data() + 1024, rest, 0, 0, 0), rest);
    // 30 pictures at 20 ms each cannot all be out yet.
    EXPECT_GT(QORPLAYER_StreamGetPendingFrames(id), 0);
    ASSERT_TRUE(WaitFor([&] { return QORPLAYER_StreamGetPendingFrames(id) == 0; }, 20000));
    // Nothing arrives after the count has reached 0.
    const int pictures = g_pictures.load();
    const int blocks = g_audioBlocks.load();
    EXPECT_EQ(pictures, 30);
    EXPECT_EQ(blocks, audioFrames);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_pictures.load(), pictures);
    EXPECT_EQ(g_audioBlocks.load(), blocks);
    QORPLAYER_ReleasePlayer(id);
    EXPECT_EQ(QORPLAYER_StreamGetPendingFrames(id), 0);
}
