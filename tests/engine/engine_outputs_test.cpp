// The engine with the library's own outputs: the display area reaches the
// video decoder, and sound on a clocked device starts, plays the recording
// once and falls silent at its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine_fixture.h"
#include "platform/sound_null.h"
#include "player/api/window_outputs.h"

namespace qor {
namespace {

recgen::Recording Write(const recgen::Options& options, const std::string& name, std::string* path) {
    *path = test::TempPath(name);
    return test::WriteRecordingFile(options, *path);
}

std::unique_ptr<CMpegPlayer> OpenWith(const std::string& path, const EngineOutputFactory& factory,
                                      const DisplayRect* pRect) {
    bool ok = false;
    auto player = std::make_unique<CMpegPlayer>(&ok);
    player->SetOutputFactory(factory);
    EngineInitParams params;
    params.fileName = path;
    params.pRect = pRect;
    params.bCreateIndexFile = false;
    if (!player->Init(params)) return nullptr;
    return player;
}

TEST(EngineOutputs, DisplayAreaReachesTheVideoDecoder) {
    struct Case {
        int width, height;
        DisplayRect area;
        int quality, automatic;
    };
    const Case cases[] = {
        {352, 288, {0, 0, 352, 288}, 1, 1},  // the picture fits
        {704, 576, {0, 0, 352, 288}, 0, 0},  // a large picture shown small
        {352, 288, {0, 0, 200, 150}, 0, 0},  // the area is smaller than the picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " in " + std::to_string(c.area.Width()));
        recgen::Options options;
        options.width = c.width;
        options.height = c.height;
        options.frameCount = 5;
        std::string path;
        Write(options, "area.mpg", &path);
        auto player = OpenWith(path, api::OutputFactoryFor(7, 0), &c.area);
        ASSERT_NE(player, nullptr);
        ASSERT_NE(player->VideoDecoder(), nullptr);
        EXPECT_EQ(player->VideoDecoder()->VideoQuality(), c.quality);
        EXPECT_EQ(player->VideoDecoder()->AutomaticPostFilter(), c.automatic);
        std::remove(path.c_str());
    }
    // A later change of the area is passed on as well.
    recgen::Options options;
    options.frameCount = 5;
    std::string path;
    Write(options, "area.mpg", &path);
    const DisplayRect fits{0, 0, 400, 300};
    auto player = OpenWith(path, api::OutputFactoryFor(7, 0), &fits);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->VideoDecoder()->VideoQuality(), 1);
    const DisplayRect small{0, 0, 100, 80};
    ASSERT_TRUE(player->SetVideoWindow(0, &small));
    EXPECT_EQ(player->VideoDecoder()->VideoQuality(), 0);
    player.reset();
    std::remove(path.c_str());
}

double Rms(const std::vector<uint8_t>& bytes) {
    double sum = 0;
    const size_t count = bytes.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        const int16_t s = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
        sum += double(s) * s;
    }
    return count == 0 ? 0 : std::sqrt(sum / double(count));
}

TEST(EngineOutputs, SoundPlaysOnceThroughAClockedDeviceAndStopsAtTheEnd) {
    recgen::Options options;
    options.frameCount = 50;  // 2 s of sound
    std::string path;
    const recgen::Recording info = Write(options, "sound.mpg", &path);
    NullSoundDevice* device = nullptr;
    EngineOutputFactory factory = HeadlessOutputFactory();
    factory.makeSoundOutput = [&](const WaveFormat& format, int bytes, int blocks) -> std::unique_ptr<EngineSoundOutput> {
        auto made = std::make_unique<NullSoundDevice>(true);
        made->KeepPlayed(true);
        device = made.get();
        return api::DeviceSoundOutput::Create(std::move(made), 1, 0, format, bytes, blocks);
    };
    std::atomic<int> ended{0};
    auto player = OpenWith(path, factory, nullptr);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(device, nullptr);
    player->SetEndOfFileNotify([&](uint32_t) { ended.fetch_add(1); });
    player->Play();
    ASSERT_TRUE(test::WaitFor([&] { return device->Played().size() > 8000; }, 3000)) << "no sound started";
    EXPECT_GT(Rms(device->Played()), 300.0);
    ASSERT_TRUE(test::WaitFor([&] { return ended.load() == 1; }, 5000));
    // The rest of the sound plays out, then the device falls silent rather
    // than going round its buffer again.
    const size_t track = size_t(info.audioFrameCount) * 640;
    // On a busy machine the last few samples can be cut when the device is
    // found dry between two of its clock's 5 ms steps: 2 ms are allowed.
    const size_t tailAllowance = 32;
    EXPECT_TRUE(test::WaitFor([&] {
        const size_t before = device->Played().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return before + tailAllowance >= track && device->Played().size() == before;
    }, 6000)) << device->Played().size() << " of " << track;
    EXPECT_LT(device->Played().size(), track + 32768);
    player.reset();
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qor
