// Adapter rules checked against scripted stand-ins for the outside decoder
// components: automatic values, forwarded settings, output modes and the
// refusal of bad results.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player/container/player_file_info.h"
#include "player/decoding/decoder_components.h"
#include "player/decoding/video_decoder_marlin.h"
#include "player/decoding/video_decoder_osprey.h"
#include "player/decoding/video_decoder_yuv.h"
#include "tests/support/debug_capture.h"

namespace {

using qor::DecodeFrame;
using qor::test::DebugCapture;

// What the scripted Marlin component saw and how it misbehaves.
struct MarlinScript {
    // Fault picks the single way FakeDecode corrupts an otherwise valid output. The choices are a
    // missing V plane, a Y stride of a quarter of the width, a reported height of half the real
    // one, or a thrown exception.
    enum class Fault { None, NullPlane, NarrowStride, SmallPicture, Throw };
    Fault fault = Fault::None;
    int createCount = 0;
    int releaseCount = 0;
    // Model code, width and height are copied from the last CreateDecoder parameters, and
    // FakeDecode sizes its picture from that width and height.
    uint32_t lastModel = 0;
    // Each value passed to the quality, post-filter and brightness setters is kept in call order.
    // This shows both the values sent at initialisation and which later changes were forwarded.
    std::vector<int> quality;
    std::vector<int> postFilter;
    std::vector<int> brightness;
    int width = 0, height = 0;
    // The backing store of the last decoded picture. The output plane pointers point into it, so
    // it must stay alive while the adapter reads the frame.
    std::vector<uint8_t> picture;
};
// The fakes are plain functions without a user pointer, so they reach the current test's script
// through this global. SetUp sets it and TearDown clears it.
MarlinScript* script = nullptr;
// Only its address is used, as a non-null decoder handle.
int handleToken = 0;

// Records what the adapter asked for and reports a rate of 30 frames per second, with every other
// output field zeroed.
MarlinDecoderHandle FakeCreate(const MarlinDecoderParams* p, MarlinOutputDesc* out) {
    ++script->createCount;
    script->lastModel = p->uModelCode;
    script->width = p->iWidth;
    script->height = p->iHeight;
    *out = MarlinOutputDesc{};
    out->iFrameRate = 30;
    return &handleToken;
}

int32_t FakeDecode(MarlinDecoderHandle, const MarlinDecoderParams*, MarlinOutputDesc* out) {
    const int w = script->width, h = script->height;
    // Builds one 4:2:0 picture in a single buffer: w*h luma bytes followed by two quarter-size
    // chroma planes. For 352x288 that is 101376 + 25344 + 25344 = 152064 bytes, each set to 100.
    script->picture.assign(static_cast<size_t>(w) * h * 3 / 2, 100);
    *out = MarlinOutputDesc{};
    out->iWidth = w;
    out->iHeight = h;
    out->iFrameRate = 30;
    out->pY = script->picture.data();
    out->pU = out->pY + w * h;
    out->pV = out->pU + w * h / 4;
    out->iStrideY = w;
    out->iStrideU = out->iStrideV = w / 2;
    // The fault is applied after a valid description is filled in, so each case breaks exactly one
    // property.
    switch (script->fault) {
        case MarlinScript::Fault::None: break;
        case MarlinScript::Fault::NullPlane: out->pV = nullptr; break;
        case MarlinScript::Fault::NarrowStride: out->iStrideY = w / 4; break;
        case MarlinScript::Fault::SmallPicture: out->iHeight = h / 2; break;
        // *out is already filled when this throws. The adapter has to turn the exception into a
        // refused frame for the test to pass.
        case MarlinScript::Fault::Throw: throw std::runtime_error("decoder fault");
    }
    return 0;
}

int32_t FakeQuality(MarlinDecoderHandle, int32_t v) { script->quality.push_back(v); return 0; }
int32_t FakePostFilter(MarlinDecoderHandle, int32_t v) { script->postFilter.push_back(v); return 0; }
int32_t FakeBrightness(MarlinDecoderHandle, int32_t v) { script->brightness.push_back(v); return 0; }
int32_t FakeIgnore(MarlinDecoderHandle, int32_t) { return 0; }
void FakeRelease(MarlinDecoderHandle) { ++script->releaseCount; }
// Returns the version constant from the decoder header, so the component always reports the
// version the adapter was built against.
uint32_t FakeVersion() { return QOR_MARLIN_DLL_VERSION; }

// Fills only the Marlin table. Contrast and saturation calls are accepted but not recorded.
qor::DecoderComponents FakeComponents() {
    qor::DecoderComponents c;
    c.marlin.GetVersion = FakeVersion;
    c.marlin.CreateDecoder = FakeCreate;
    c.marlin.DecoderOneFrame = FakeDecode;
    c.marlin.SetVideoQuality = FakeQuality;
    c.marlin.SetPostFilter = FakePostFilter;
    c.marlin.SetBrightness = FakeBrightness;
    c.marlin.SetContrast = FakeIgnore;
    c.marlin.SetSaturation = FakeIgnore;
    c.marlin.ReleaseDecoder = FakeRelease;
    return c;
}

class VideoDecoderMarlin : public ::testing::Test {
protected:
    void SetUp() override {
        // The global must point at this fixture's script before any adapter calls a fake.
        script = &m_script;
        m_components = FakeComponents();
        // This format type is accepted by the Marlin adapter. The test that uses 0x00090002 sees
        // Initialize fail.
        m_info.uFormatType = 0x00060002;
    }
    void TearDown() override { script = nullptr; }
    MarlinScript m_script;
    qor::DecoderComponents m_components;
    qor::PlayerFileInfo m_info;
};

struct AutomaticCase {
    const char* name;
    int width, height;
    int displayWidth, displayHeight;
    int quality, autoPostFilter;
    int screenWidth = 1280, screenHeight = 1024;  // 0: no screen, as for a player without a window
};

class VideoDecoderAutomatic : public VideoDecoderMarlin, public ::testing::WithParamInterface<AutomaticCase> {};

// The choice must also be forwarded: the first quality and post-filter calls on the component
// carry the chosen values.
TEST_P(VideoDecoderAutomatic, ChoosesQualityAndPostFilterByWindowSize) {
    const AutomaticCase& c = GetParam();
    m_info.iWidth = c.width;
    m_info.iHeight = c.height;
    qor::CVideoDecoderMarlin adapter(&m_info, &m_components);
    adapter.SetScreenSize(c.screenWidth, c.screenHeight);
    adapter.SetDisplayArea(c.displayWidth, c.displayHeight);
    ASSERT_TRUE(adapter.Initialize());
    EXPECT_EQ(adapter.VideoQuality(), c.quality);
    EXPECT_EQ(adapter.AutomaticPostFilter(), c.autoPostFilter);
    ASSERT_FALSE(m_script.quality.empty());
    EXPECT_EQ(m_script.quality.front(), c.quality);
    EXPECT_EQ(m_script.postFilter.front(), c.autoPostFilter);
}

// Across the rows, quality is 1 only when the display area is at least the picture size in both
// directions. For example, 352x288 in 640x512 gives 1, and in 320x240 gives 0. The automatic post
// filter is on only for such CIF pictures, not for 720x576. With neither window nor screen, both
// values are 0.
INSTANTIATE_TEST_SUITE_P(VideoDecoder, VideoDecoderAutomatic,
                         ::testing::Values(AutomaticCase{"LargePictureSmallWindow", 720, 576, 352, 288, 0, 0},
                                           AutomaticCase{"LargePictureFullWindow", 720, 576, 720, 576, 1, 0},
                                           AutomaticCase{"CifInCifWindow", 352, 288, 352, 288, 1, 1},
                                           AutomaticCase{"CifInSmallerWindow", 352, 288, 320, 240, 0, 0},
                                           AutomaticCase{"CifInHalfScreen", 352, 288, 640, 512, 1, 1},
                                           AutomaticCase{"QcifInSmallerWindow", 176, 144, 160, 120, 0, 0},
                                           AutomaticCase{"CifWithoutWindow", 352, 288, 0, 0, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoDecoderMarlin, VideoDecoderRefusesPostFilterLevelThreeAndForcesLevelTwo) {
    m_info.iWidth = 720;
    m_info.iHeight = 576;
    qor::CVideoDecoderMarlin adapter(&m_info, &m_components);
    adapter.SetDisplayArea(352, 288);
    adapter.SetScreenSize(1280, 1024);
    // Before Initialize there is no decoder, so the setter fails.
    EXPECT_FALSE(adapter.SetPostFilterLevel(1));  // no decoder yet
    ASSERT_TRUE(adapter.Initialize());
    // Only levels 0 to 2 are accepted. A refused level forwards nothing.
    EXPECT_FALSE(adapter.SetPostFilterLevel(3));
    EXPECT_FALSE(adapter.SetPostFilterLevel(-1));
    ASSERT_TRUE(adapter.SetPostFilterLevel(2));
    EXPECT_EQ(m_script.postFilter.back(), 2);
    // Level 2 also forwards quality 1, even though the automatic quality for this picture and
    // window was 0. Level 0 brings quality back to 0.
    EXPECT_EQ(m_script.quality.back(), 1);
    ASSERT_TRUE(adapter.SetPostFilterLevel(0));
    EXPECT_EQ(m_script.postFilter.back(), 0);
    EXPECT_EQ(m_script.quality.back(), 0);
}

TEST_F(VideoDecoderMarlin, VideoDecoderSettingsNeedADecoderAndForwardOnlyChanges) {
    m_info.iWidth = 352;
    m_info.iHeight = 288;
    qor::CVideoDecoderMarlin adapter(&m_info, &m_components);
    // Initialize later forwards a brightness of 50, so the 70 set here is dropped.
    adapter.SetBrightness(70);  // no decoder: not stored
    ASSERT_TRUE(adapter.Initialize());
    ASSERT_EQ(m_script.brightness, std::vector<int>{50});
    adapter.SetBrightness(50);
    // Only a value different from the last forwarded one reaches the component, so neither the
    // repeated 50 nor the second 60 is sent.
    adapter.SetBrightness(60);
    adapter.SetBrightness(60);
    EXPECT_EQ(m_script.brightness, (std::vector<int>{50, 60}));
}

TEST_F(VideoDecoderMarlin, VideoDecoderPublishesDecoderFrameRateAndModel) {
    m_info.iWidth = 352;
    m_info.iHeight = 288;
    // This format type selects the Heron model code.
    m_info.uFormatType = 0x00060008;
    qor::CVideoDecoderMarlin adapter(&m_info, &m_components);
    ASSERT_TRUE(adapter.Initialize());
    EXPECT_EQ(m_script.lastModel, QOR_MARLIN_MODEL_HERON);
    // The decoder's 30 frames per second is published as a rate of 30 and a frame duration of 33
    // ms, which is 1000/30 truncated.
    EXPECT_EQ(m_info.iFrameRate, 30);
    EXPECT_EQ(m_info.iFrameDuration, 33);
    // With a format type from another family, Initialize fails over the same components.
    m_info.uFormatType = 0x00090002;
    qor::CVideoDecoderMarlin wrongFamily(&m_info, &m_components);
    EXPECT_FALSE(wrongFamily.Initialize());
}

// The index thread reads the frame duration while the video thread
// publishes the decoder's rate; a thread checker sees any unguarded access.
TEST_F(VideoDecoderMarlin, FrameDurationCanBeReadWhileTheDecoderPublishesIt) {
    m_info.iWidth = 352;
    m_info.iHeight = 288;
    qor::CVideoDecoderMarlin adapter(&m_info, &m_components);
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread indexThread([&] {
        while (!done) {
            const int duration = m_info.iFrameDuration;
            // 40 is accepted as the value before the first publication and 33 as the published
            // one. Any other value means a reader saw a partial update.
            if (duration != 40 && duration != 33) ++odd;
        }
    });
    // Initialize is repeated 200 times to republish the rate often while the reader loops.
    for (int i = 0; i < 200; ++i) {
        if (!adapter.Initialize()) ++odd;
    }
    done = true;
    indexThread.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(m_info.iFrameDuration, 33);
}

TEST_F(VideoDecoderMarlin, VideoDecoderRecreatesDecoderOnNewFileHeader) {
    m_info.iWidth = 352;
    m_info.iHeight = 288;
    qor::CVideoDecoderMarlin adapter(&m_info, &m_components);
    ASSERT_TRUE(adapter.Initialize());
    // The fakes never read these bytes, so only the pointer and length matter.
    const uint8_t data[8] = {0, 0, 1, 0xB6};
    DecodeFrame frame;
    frame.pData = data;
    frame.uLength = sizeof(data);
    ASSERT_TRUE(adapter.DecodeVideoVOP(&frame));
    m_info.iWidth = m_info.iCurWidth = 176;
    m_info.iHeight = m_info.iCurHeight = 144;
    DecodeFrame afterHeader = frame;
    // A frame marked with a new file header makes the adapter release the old decoder and create a
    // new one for the size now in the file info. Here that is 176x144, giving a picture of
    // 176*144*3/2 = 38016 bytes.
    afterHeader.bNewFileHeader = true;
    afterHeader.times.uTime = 777;
    ASSERT_TRUE(adapter.DecodeVideoVOP(&afterHeader));
    EXPECT_EQ(m_script.createCount, 2);
    EXPECT_EQ(m_script.releaseCount, 1);
    EXPECT_EQ(afterHeader.uPictureSize, 176u * 144 * 3 / 2);
    // The time stamp passes through unchanged, and iPictureAvailable stays 0 for this frame.
    EXPECT_EQ(afterHeader.times.uTime, 777u);
    EXPECT_EQ(afterHeader.iPictureAvailable, 0);
}

struct FaultCase {
    const char* name;
    MarlinScript::Fault fault;
};

class VideoDecoderBadComponentResult : public VideoDecoderMarlin, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VideoDecoderBadComponentResult, IsRefusedWithReport) {
    m_info.iWidth = 352;
    m_info.iHeight = 288;
    qor::CVideoDecoderMarlin adapter(&m_info, &m_components);
    ASSERT_TRUE(adapter.Initialize());
    // The fault is set only after Initialize, so decoder creation succeeds. Each fault case must
    // leave the frame without a picture and with size 0, and log the same report line.
    m_script.fault = GetParam().fault;
    // Capture starts before the decode so the report line is caught.
    DebugCapture lines;
    const uint8_t data[8] = {0, 0, 1, 0xB6};
    DecodeFrame frame;
    frame.pData = data;
    frame.uLength = sizeof(data);
    EXPECT_FALSE(adapter.DecodeVideoVOP(&frame));
    EXPECT_EQ(frame.picture.pY, nullptr);
    EXPECT_EQ(frame.uPictureSize, 0u);
    EXPECT_TRUE(lines.Has("[QOR]DecodeVideoVOP's OrcaMarlinDecoder_DecoderOneFrame() report ZRV.\n"));
    // The adapter stays usable.
    m_script.fault = MarlinScript::Fault::None;
    // Clearing the fault must let the same adapter decode the next frame.
    EXPECT_TRUE(adapter.DecodeVideoVOP(&frame));
}

INSTANTIATE_TEST_SUITE_P(VideoDecoder, VideoDecoderBadComponentResult,
                         ::testing::Values(FaultCase{"NullPlane", MarlinScript::Fault::NullPlane},
                                           FaultCase{"NarrowStride", MarlinScript::Fault::NarrowStride},
                                           FaultCase{"SmallPicture", MarlinScript::Fault::SmallPicture},
                                           FaultCase{"Exception", MarlinScript::Fault::Throw}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Osprey ----

struct OspreyScript {
    int32_t used = -1;  // bytes reported used; -1: all
    int width = 704, height = 576;
    std::vector<uint8_t> picture;
    int calls = 0;
};
// The decode fake has no user pointer either, so it reaches the current script through this
// global.
OspreyScript* osprey = nullptr;
int ospreyToken = 0;

int32_t FakeGlobal(void*, int32_t, void*, void*) { return 0; }
// Handles only create and decode. Create stores the token address as the handle, and any other
// operation succeeds with no effect.
int32_t FakeDecore(void*, int32_t op, void* p1, void* p2) {
    if (op == QOR_OSPREY_DEC_CREATE) {
        static_cast<OspreyCreateRecord*>(p1)->hHandle = &ospreyToken;
        return 0;
    }
    if (op != QOR_OSPREY_DEC_DECODE) return 0;
    ++osprey->calls;
    auto* frame = static_cast<OspreyFrameRecord*>(p1);
    auto* stats = static_cast<OspreyStatistics*>(p2);
    // Each row is padded by 128 bytes: a 704-wide picture has a Y stride of 832. The adapter
    // therefore has to follow strides rather than assume the width.
    const int w = osprey->width, h = osprey->height, stride = w + 128;
    osprey->picture.assign(static_cast<size_t>(stride) * h * 3 / 2, 90);
    frame->pPlanes[0] = osprey->picture.data();
    frame->pPlanes[1] = frame->pPlanes[0] + stride * h;
    frame->pPlanes[2] = frame->pPlanes[1] + stride * h / 4;
    frame->iStrides[0] = stride;
    frame->iStrides[1] = frame->iStrides[2] = stride / 2;
    stats->iType = 1;
    stats->iWidth = w;
    stats->iHeight = h;
    // Reports the whole frame length as consumed unless the script sets a count.
    return osprey->used < 0 ? frame->iLength : osprey->used;
}

struct OspreyModeCase {
    const char* name;
    int width, height;
    int displayWidth, displayHeight;
    int mode;
    int outHeight;
    int strideY;
};

class VideoDecoderOspreyMode : public ::testing::TestWithParam<OspreyModeCase> {};

TEST_P(VideoDecoderOspreyMode, FollowsDisplaySize) {
    const OspreyModeCase& c = GetParam();
    OspreyScript state;
    state.width = c.width;
    state.height = c.height;
    osprey = &state;
    qor::DecoderComponents components;
    components.osprey.Global = FakeGlobal;
    components.osprey.Decore = FakeDecore;
    qor::PlayerFileInfo info;
    info.uFormatType = 0x00090002;
    info.iWidth = c.width;
    info.iHeight = c.height;
    uint8_t header[1024] = {};
    // The adapter publishes a rate of 15 from this header and a frame duration of 66 ms, which is
    // 1000/15 truncated.
    header[18] = 15;
    info.pMpegFileHeader = header;
    info.iMpegFileHeaderLength = 1024;
    qor::CVideoDecoderOsprey adapter(&info, &components);
    adapter.SetScreenSize(1280, 1024);
    adapter.SetDisplayArea(c.displayWidth, c.displayHeight);
    ASSERT_TRUE(adapter.Initialize());
    EXPECT_EQ(adapter.OutputMode(), c.mode);
    EXPECT_EQ(info.iFrameRate, 15);
    EXPECT_EQ(info.iFrameDuration, 66);
    const uint8_t data[16] = {0, 0, 1, 0xB6};
    DecodeFrame frame;
    frame.pData = data;
    frame.uLength = sizeof(data);
    ASSERT_TRUE(adapter.DecodeVideoVOP(&frame));
    EXPECT_EQ(frame.iDisplayHeight, c.outHeight);
    EXPECT_EQ(frame.picture.iStrideY, c.strideY);
    EXPECT_EQ(frame.picture.iStrideU, c.strideY / 2);
    EXPECT_EQ(frame.uPictureSize, static_cast<uint32_t>(c.width * c.outHeight * 3 / 2));
    osprey = nullptr;
}

// Mode 0 passes the padded picture through, with stride 352+128. Mode 2 gives a packed stride
// equal to the width and the full height. Mode 1 keeps every other line by doubling the padded
// stride: (704+128)*2 = 1664, with the height halved to 288. A small area gives mode 1 for 704x576
// but mode 0 for 352x288. A near-full, half-screen or unknown area gives mode 2.
INSTANTIATE_TEST_SUITE_P(
    VideoDecoder, VideoDecoderOspreyMode,
    ::testing::Values(OspreyModeCase{"SmallPictureAsDecoded", 352, 288, 100, 100, 0, 288, 352 + 128},
                      OspreyModeCase{"NearlyFullWindowDeinterlaced", 704, 576, 600, 480, 2, 576, 704},
                      OspreyModeCase{"SmallWindowEveryOtherLine", 704, 576, 300, 200, 1, 288, 2 * 704 + 256},
                      OspreyModeCase{"HalfScreenDeinterlaced", 720, 576, 640, 512, 2, 576, 720},
                      OspreyModeCase{"UnknownWindowDeinterlaced", 720, 576, 0, 0, 2, 576, 720}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoDecoder, OspreyRefusesByteCountBeyondTheData) {
    OspreyScript state;
    state.width = 352;
    state.height = 288;
    // The component claims 1000 bytes consumed from a 16-byte frame. The adapter must refuse that
    // result and leave no picture.
    state.used = 1000;
    osprey = &state;
    qor::DecoderComponents components;
    components.osprey.Global = FakeGlobal;
    components.osprey.Decore = FakeDecore;
    qor::PlayerFileInfo info;
    info.iWidth = 352;
    info.iHeight = 288;
    qor::CVideoDecoderOsprey adapter(&info, &components);
    ASSERT_TRUE(adapter.Initialize());
    const uint8_t data[16] = {0, 0, 1, 0xB6};
    DecodeFrame frame;
    frame.pData = data;
    frame.uLength = sizeof(data);
    EXPECT_FALSE(adapter.DecodeVideoVOP(&frame));
    EXPECT_EQ(frame.picture.pY, nullptr);
    osprey = nullptr;
}

// Without a decoder card every adapter answers the card path the same way,
// whatever it is asked, and changes nothing.
TEST(VideoDecoder, HardwareCardPathGivesFixedAnswers) {
    // Marks calls that return nothing, so every case compares one int.
    constexpr int kNothing = -1;
    const uint8_t audio[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        std::function<int(qor::CVideoDecoder&, bool)> call;
        int expected;
    } cases[] = {
        {"EnableVideoPCOutput", [](qor::CVideoDecoder& d, bool on) { return int(d.EnableVideoPCOutput(on)); }, 1},
        {"EnableAudioPCOutput", [](qor::CVideoDecoder& d, bool on) { return int(d.EnableAudioPCOutput(on)); }, 0},
        {"EnableVideoTVAnalogOutput",
         [](qor::CVideoDecoder& d, bool on) { return int(d.EnableVideoTVAnalogOutput(on)); }, 0},
        {"IsVideoPCOutputOn", [](qor::CVideoDecoder& d, bool) { return int(d.IsVideoPCOutputOn()); }, 1},
        {"EnableAudioTVAnalogOutput",
         [](qor::CVideoDecoder& d, bool on) { return int(d.EnableAudioTVAnalogOutput(on)); }, 0},
        {"IsAudioTVAnalogOutputOn", [](qor::CVideoDecoder& d, bool) { return int(d.IsAudioTVAnalogOutputOn()); }, 0},
        {"DspTest", [](qor::CVideoDecoder& d, bool on) { return int(d.DspTest(on ? 1 : 0)); }, 0},
        {"ResetHardwareAudio", [](qor::CVideoDecoder& d, bool) { d.ResetHardwareAudio(); return kNothing; }, kNothing},
        {"SetHardwareAudioVolume",
         [](qor::CVideoDecoder& d, bool on) {
             d.SetHardwareAudioVolume(on ? 100 : 0);
             return kNothing;
         },
         kNothing},
        {"WriteHardwareAudio",
         [&audio](qor::CVideoDecoder& d, bool) { return int(d.WriteHardwareAudio(audio, 4)); }, 0},
        {"IsSoftwareDecoder", [](qor::CVideoDecoder& d, bool) { return int(d.IsSoftwareDecoder()); }, 1},
        {"OnDisplayChanged", [](qor::CVideoDecoder& d, bool) { d.OnDisplayChanged(); return kNothing; }, kNothing},
    };
    // The adapters are built over empty component tables and are never initialised, so these
    // answers need no decoder.
    qor::DecoderComponents components;
    qor::PlayerFileInfo info;
    info.iWidth = 352;
    info.iHeight = 288;
    qor::CVideoDecoderMarlin marlin(&info, &components);
    qor::CVideoDecoderOsprey osprey(&info, &components);
    qor::CVideoDecoderYUV yuv(&info, &components);
    const std::pair<const char*, qor::CVideoDecoder*> adapters[] = {
        {"Marlin", &marlin}, {"Osprey", &osprey}, {"YUV", &yuv}};
    for (const auto& [adapterName, adapter] : adapters) {
        for (const Case& c : cases) {
            // Each call is made with true, false and true again, so an answer that changed after
            // an earlier call would show here.
            for (bool on : {true, false, true}) {
                EXPECT_EQ(c.call(*adapter, on), c.expected) << adapterName << " " << c.name << " " << on;
            }
        }
        EXPECT_FALSE(adapter->IsHardwareDecoder()) << adapterName;
    }
}

// Uses the loaded component set rather than the fakes. Before Initialize a level is refused. After
// it, the YUV adapter publishes 25 frames per second and 40 ms, accepts levels 0 and 2, and
// refuses 3.
TEST(VideoDecoder, YuvPostFilterLevelRules) {
    const qor::DecoderComponents* components = qor::LoadDecoderComponents();
    ASSERT_NE(components, nullptr);
    qor::PlayerFileInfo info;
    info.iWidth = 352;
    info.iHeight = 288;
    qor::CVideoDecoderYUV adapter(&info, components);
    EXPECT_FALSE(adapter.SetPostFilterLevel(1));
    ASSERT_TRUE(adapter.Initialize());
    EXPECT_EQ(info.iFrameRate, 25);
    EXPECT_EQ(info.iFrameDuration, 40);
    EXPECT_FALSE(adapter.SetPostFilterLevel(3));
    EXPECT_TRUE(adapter.SetPostFilterLevel(2));
    EXPECT_EQ(adapter.EffectivePostFilter(), 2);
    EXPECT_TRUE(adapter.SetPostFilterLevel(0));
    EXPECT_EQ(adapter.EffectivePostFilter(), 0);
}

}  // namespace
