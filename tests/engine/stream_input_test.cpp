/*
 * Feeds generated recordings to engines in stream mode and checks what reaches the decode
 * callbacks. The checks cover order and completeness for each recording family, back-pressure at
 * the queue limit, the all-or-nothing write rule, and recovery from a corrupt size. They also
 * cover starting at the first key picture, emptying the buffer, a header that changes the picture
 * size, delivery of a short ended stream, and stepping under remote play. Times derives the
 * expected picture and audio times from the generator's frame list, skipping everything before the
 * first key picture, as the stream does. Each test uses its own player number, so its Collector
 * holds only that engine's callbacks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine_fixture.h"
#include "player/container/format.h"

namespace qor {
namespace {

using test::Collector;
using test::DebugCapture;

// Keeps the pictures small so decoding is quick, with a key picture every 12 pictures. Later tests
// rely on that spacing when counting groups.
recgen::Options Small(recgen::Family family, int frames = 60) {
    recgen::Options options;
    options.family = family;
    options.width = 176;
    options.height = 144;
    options.frameCount = frames;
    options.keyInterval = 12;
    return options;
}

// Time stamps in file order; audio before the first key picture is skipped
// while the stream waits for it.
std::vector<uint32_t> Times(const recgen::Recording& info, bool audio) {
    // Frame types are taken from the generator's records: 0 and 1 are pictures (0 being the key
    // picture) and 3 is audio. For example, types [3, 1, 0, 1, 3] give picture times for the 0 and
    // the following 1, and only the last audio time.
    std::vector<uint32_t> times;
    bool started = false;
    for (const recgen::FrameRecord& frame : info.frames) {
        started = started || frame.type == 0;
        if (!started) continue;
        if (audio ? frame.type == 3 : (frame.type == 0 || frame.type == 1)) times.push_back(frame.time);
    }
    return times;
}

struct FamilyCase {
    const char* name;
    recgen::Family family;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class StreamInputFamilies : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(StreamInputFamilies, EveryPictureAndAudioBlockReachesTheCallbacksOnceInOrder) {
    recgen::Recording info;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(Small(GetParam().family), &info);
    ASSERT_FALSE(bytes.empty());
    const uint32_t id = 1;
    auto player = test::OpenStream(id, bytes);
    ASSERT_NE(player, nullptr);
    test::PushAll(*player, bytes);
    Collector& seen = Collector::For(id);
    const std::vector<uint32_t> pictures = Times(info, false);
    const std::vector<uint32_t> audio = Times(info, true);
    // The MPEG audio decoder lags one frame, so its last frame stays inside it.
    const size_t audioExpected = GetParam().family == recgen::Family::Osprey ? audio.size() - 1 : audio.size();
    // Audio is awaited with >= because the exact count may run one over for families other than
    // Osprey; the order is then compared on the prefix actually received.
    ASSERT_TRUE(test::WaitFor([&] {
        return seen.PictureCount() == pictures.size() && seen.AudioTimes().size() >= audioExpected;
    }, 10000)) << seen.PictureCount() << " pictures, " << seen.AudioTimes().size() << " audio blocks";
    std::vector<uint32_t> got;
    for (const test::PictureSeen& picture : seen.Pictures()) got.push_back(picture.time);
    EXPECT_EQ(got, pictures);
    std::vector<uint32_t> gotAudio = seen.AudioTimes();
    // Takes the expected audio times up to the received count, so the comparison checks order and
    // duplicates without demanding the lagging frame.
    std::vector<uint32_t> wantAudio(audio.begin(), audio.begin() + long(gotAudio.size()));
    EXPECT_EQ(gotAudio, wantAudio);
    // Every queued picture has been delivered, so nothing is left buffered.
    EXPECT_EQ(player->StreamGetBufferedFrames(), 0);
}

INSTANTIATE_TEST_SUITE_P(StreamInput, StreamInputFamilies,
                         ::testing::Values(FamilyCase{"Marlin", recgen::Family::Marlin},
                                           FamilyCase{"Heron", recgen::Family::Heron},
                                           FamilyCase{"Osprey", recgen::Family::Osprey},
                                           FamilyCase{"Yuv", recgen::Family::Yuv}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(StreamInput, WriterIsHeldBackAtTwoHundredQueuedPicturesAndReleasedAsTheyAreDecoded) {
    recgen::Recording info;
    recgen::Options options = Small(recgen::Family::Marlin, 300);
    options.audio = false;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    const uint32_t id = 2;
    auto player = test::OpenStream(id, bytes);
    ASSERT_NE(player, nullptr);
    Collector& seen = Collector::For(id);
    // Holding the video callback stops delivery, so queued pictures pile up until the write is
    // held back.
    seen.HoldPictures(true);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // A piece of size - 1024 pushes the whole body in one call.
        test::PushAll(*player, bytes, bytes.size() - 1024);
        done.store(true);
    });
    ASSERT_TRUE(test::WaitFor([&] { return player->StreamGetBufferedFrames() >= CAVSyncController::kQueueLimit; }, 20000));
    // The pause gives an unblocked writer time to finish, so a writer that is still running is
    // really being held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "the write must wait while 200 pictures are queued";
    EXPECT_EQ(player->StreamGetBufferedFrames(), CAVSyncController::kQueueLimit);
    // A limited write gives up and takes nothing.
    const uint8_t junk[64] = {};
    // With a 20 ms limit the write gives up while the queue is full and reports 0 bytes taken.
    EXPECT_EQ(player->StreamWriteToBuf(junk, sizeof junk, 20), 0);
    seen.HoldPictures(false);
    writer.join();
    // Releasing the callback lets the queue drain, the held writer complete, and all 300 pictures
    // arrive.
    EXPECT_TRUE(test::WaitFor([&] { return seen.PictureCount() == 300; }, 10000)) << seen.PictureCount();
}

TEST(StreamInput, AllOrNothingWithinTwoMebibytes) {
    recgen::Recording info;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(Small(recgen::Family::Marlin, 10), &info);
    auto player = test::OpenStream(3, bytes);
    ASSERT_NE(player, nullptr);
    // One byte over kStreamBufferLimit is refused outright, with nothing taken.
    std::vector<uint8_t> big(kStreamBufferLimit + 1, 0);
    EXPECT_EQ(player->StreamWriteToBuf(big.data(), int(big.size()), 0), 0);
    EXPECT_EQ(player->StreamWriteToBuf(nullptr, 10, 0), 0);
    // Part of a frame: taken and held for the next write.
    const recgen::FrameRecord& frame = info.frames[1];
    // Five bytes short of a full frame, so the bytes are kept as an incomplete frame and counted
    // against the free space.
    const int part = int(frame.length) - 5;
    EXPECT_EQ(player->StreamWriteToBuf(bytes.data() + frame.position, part, 0), part);
    EXPECT_EQ(player->StreamGetFreeBufSize(), kStreamBufferLimit - part);
    // This is exactly one byte more than the space left beside the held part, so the write must be
    // refused whole.
    std::vector<uint8_t> fill(size_t(kStreamBufferLimit - part + 1), 0);
    EXPECT_EQ(player->StreamWriteToBuf(fill.data(), int(fill.size()), 0), 0);
    EXPECT_EQ(player->StreamGetFreeBufSize(), kStreamBufferLimit - part) << "a refused write leaves the held bytes";
}

TEST(StreamInput, CorruptFrameSizeEmptiesTheBuffer) {
    recgen::Recording info;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(Small(recgen::Family::Marlin, 10), &info);
    auto player = test::OpenStream(4, bytes);
    ASSERT_NE(player, nullptr);
    DebugCapture capture;
    std::vector<uint8_t> frame(bytes.begin() + info.frames[1].position,
                               bytes.begin() + info.frames[1].position + info.frames[1].length);
    // The frame is otherwise intact but claims a length of 0.
    frame[4] = frame[5] = 0;  // length field 0
    frame[6] &= 0xF0;
    // The write reports every byte as taken, yet the error empties the buffer, so the free space
    // returns to the full limit.
    EXPECT_EQ(player->StreamWriteToBuf(frame.data(), int(frame.size()), 0), int(frame.size()));
    EXPECT_TRUE(capture.Has("[QOR]StreamWriteToBuf() input frame size error.\n"));
    EXPECT_EQ(player->StreamGetFreeBufSize(), kStreamBufferLimit);
}

TEST(StreamInput, NothingShowsBeforeTheFirstKeyPictureWhoseTimeStartsTheStream) {
    recgen::Recording info;
    recgen::Options options = Small(recgen::Family::Marlin, 30);
    // A non-zero start time checks that the played time is measured from the first shown key
    // picture, not from zero.
    options.startTime = 5000;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    const uint32_t id = 5;
    auto player = test::OpenStream(id, bytes);
    ASSERT_NE(player, nullptr);
    // Skip the first group: the stream starts on a predicted picture.
    const int64_t from = info.frames[2].position;
    std::vector<uint8_t> rest(bytes.begin() + from, bytes.end());
    ASSERT_EQ(player->StreamWriteToBuf(rest.data(), int(rest.size()), 0), int(rest.size()));
    Collector& seen = Collector::For(id);
    ASSERT_TRUE(test::WaitFor([&] { return seen.PictureCount() == 18; }, 20000)) << seen.PictureCount();
    EXPECT_EQ(seen.Pictures().front().time, info.keyFrames[1].time);
    // The played time is the last shown picture's time minus the key picture's time. The 0 branch
    // only applies if time ran backwards.
    EXPECT_EQ(player->PlayedTime(), int(info.frames.back().time >= info.keyFrames[1].time
                                            ? seen.Pictures().back().time - info.keyFrames[1].time
                                            : 0));
}

TEST(StreamInput, EmptyBufResetsTheEngineBeforeTheNextWrite) {
    recgen::Recording info;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(Small(recgen::Family::Marlin, 24), &info);
    const uint32_t id = 6;
    auto player = test::OpenStream(id, bytes, false);
    ASSERT_NE(player, nullptr);
    const recgen::FrameRecord& frame = info.frames[1];
    const int part = int(frame.length) - 5;
    // Leaves a partial frame held in the buffer before the reset.
    ASSERT_EQ(player->StreamWriteToBuf(bytes.data() + frame.position, part, 0), part);
    player->StreamEmptyBuf();
    // The new bytes start from a clean buffer: the held part is gone.
    std::vector<uint8_t> body(bytes.begin() + 1024, bytes.end());
    // If the held part survived, it would prefix these bytes and corrupt the first frame; instead
    // the free space must be the full limit and all 24 pictures must arrive.
    ASSERT_EQ(player->StreamWriteToBuf(body.data(), int(body.size()), 0), int(body.size()));
    EXPECT_EQ(player->StreamGetFreeBufSize(), kStreamBufferLimit);
    Collector& seen = Collector::For(id);
    EXPECT_TRUE(test::WaitFor([&] { return seen.PictureCount() == 24; }, 20000)) << seen.PictureCount();
}

TEST(StreamInput, HeaderRestartWithNewPictureSizeResynchronises) {
    recgen::Recording info;
    recgen::Options options = Small(recgen::Family::Marlin, 40);
    // A new header before picture 20 switches the size to 352 by 288, so pictures 19 and 20
    // straddle the change.
    options.extraHeaders = {{20, 352, 288}};
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    const uint32_t id = 7;
    auto player = test::OpenStream(id, bytes);
    ASSERT_NE(player, nullptr);
    test::PushAll(*player, bytes);
    Collector& seen = Collector::For(id);
    ASSERT_TRUE(test::WaitFor([&] { return seen.PictureCount() == 40; }, 20000)) << seen.PictureCount();
    const std::vector<test::PictureSeen> pictures = seen.Pictures();
    EXPECT_EQ(pictures[19].width, 176);
    EXPECT_EQ(pictures[20].width, 352);
    EXPECT_EQ(pictures[20].height, 288);
    int width = 0, height = 0;
    // The reported size follows the latest header.
    player->GetPictureSize(&width, &height);
    EXPECT_EQ(width, 352);
}

TEST(StreamInput, BufferedPicturesOfAnEndedStreamAreAllDelivered) {
    // Without data-driven delivery the start-up buffering holds 15 pictures;
    // a stream that ends with fewer must still deliver them.
    recgen::Recording info;
    // 8 pictures are fewer than the 15 held for start-up buffering, so delivery must be triggered
    // by the end of the stream.
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(Small(recgen::Family::Marlin, 8), &info);
    const uint32_t id = 8;
    auto player = test::OpenStream(id, bytes, false);
    ASSERT_NE(player, nullptr);
    test::PushAll(*player, bytes);
    Collector& seen = Collector::For(id);
    EXPECT_TRUE(test::WaitFor([&] { return seen.PictureCount() == 8; }, 20000)) << seen.PictureCount();
}

TEST(StreamInput, RemoteFilePlayStepsForwardThroughTheQueuedPictures) {
    recgen::Recording info;
    recgen::Options options = Small(recgen::Family::Marlin, 30);
    options.audio = false;
    const std::vector<uint8_t> bytes = test::MakeRecordingBytes(options, &info);
    const uint32_t id = 9;
    auto player = test::OpenStream(id, bytes);
    ASSERT_NE(player, nullptr);
    Collector& seen = Collector::For(id);
    player->SetRemoteFilePlay(true);
    // Nothing queued yet: the step finds no picture and the steps are exhausted.
    EXPECT_FALSE(player->StepPlay(true));
    EXPECT_EQ(player->State(), kStateStepsExhausted);
    test::PushAll(*player, bytes);
    ASSERT_TRUE(test::WaitFor([&] { return player->StreamGetBufferedFrames() >= 10; }, 20000));
    // Under remote play, queued pictures are only released by steps.
    EXPECT_EQ(seen.PictureCount(), 0u) << "pictures must wait for the steps";

    const std::vector<uint32_t> pictures = Times(info, false);
    for (size_t step = 0; step < 4; ++step) {
        ASSERT_TRUE(player->StepPlay(true)) << step;
        EXPECT_EQ(player->State(), kStateStepWait);
        ASSERT_EQ(seen.PictureCount(), step + 1);
        EXPECT_EQ(seen.Pictures().back().time, pictures[step]);
        // A key picture starts the second time value, each picture after it counts on.
        EXPECT_EQ(player->SecondTime(), uint32_t(step));
    }
    struct Refusal {
        const char* name;
        bool remote;
        bool forward;
    };
    // A backward step under remote play and a forward step without it must both be refused.
    for (const Refusal& c : {Refusal{"backward with remote play", true, false},
                             Refusal{"forward without remote play", false, true}}) {
        player->SetRemoteFilePlay(c.remote);
        EXPECT_FALSE(player->StepPlay(c.forward)) << c.name;
    }
    player->SetRemoteFilePlay(true);
    // The pause gives any wrongly released picture time to show, so the count still reading 4 is
    // meaningful.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(seen.PictureCount(), 4u);

    // Play goes on after the last picture stepped to; nothing is lost.
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(test::WaitFor([&] { return seen.PictureCount() == pictures.size(); }, 10000)) << seen.PictureCount();
    std::vector<uint32_t> got;
    for (const test::PictureSeen& picture : seen.Pictures()) got.push_back(picture.time);
    EXPECT_EQ(got, pictures);
}

}  // namespace
}  // namespace qor
