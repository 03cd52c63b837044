// The sound of a copy into MP4 is encoded to AAC beside the copy of the
// pictures: what comes out must still be the recording's sound, every piece
// in its place. The MKV copy keeps the decoded PCM as it is, so the MP4's
// AAC, decoded by ffmpeg, is compared with it sample for sample: a piece
// lost, doubled or out of order shows as a collapse of the signal-to-noise
// ratio. The sound is a sweep, so no piece looks like another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/export/export_support.h"

namespace {

using vidorra::test::Outcome;
using vidorra::test::TempDir;
namespace recgen = qor::recgen;

// The file's first sound stream as ffmpeg decodes it: 16-bit mono samples.
std::vector<int16_t> DecodedSound(const TempDir& dir, const std::string& file, std::string* errors) {
    const std::string raw = file + ".raw";
    const Outcome decoded = vidorra::test::Shell(
        dir, "ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f s16le -ac 1 -y '" + raw + "'");
    *errors += decoded.err;
    const std::string bytes = vidorra::test::ReadAll(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return samples;
}

TEST(CopySound, Mp4SoundIsTheRecordingsSoundInPlace) {
    TempDir dir("export_sound");
    recgen::Options options;
    options.frameCount = 25 * 40;  // 40 s: many times what the encoder's queue holds
    // A sweep from 200 Hz to 1400 Hz over the recording, its level rising and falling.
    options.soundSource = [](int sampleRate, int channels, int64_t first, int count, int16_t* out) {
        const double seconds = 40.0;
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(first + i) / sampleRate;
            const double phase = 2 * M_PI * (200.0 * t + 600.0 * t * t / seconds);
            const double level = 6000.0 + 4000.0 * std::sin(2 * M_PI * t / 3.0);
            for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(level * std::sin(phase));
        }
    };
    const std::string recording = dir / "rec.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;

    const std::string mp4 = dir / "out.mp4";
    const std::string mkv = dir / "out.mkv";
    for (const std::string& file : {mp4, mkv}) {
        const Outcome run = vidorra::test::RunVidorra(dir, {":i", recording, ":o", file, "--copy"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::string errors;
    const std::vector<int16_t> aac = DecodedSound(dir, mp4, &errors);
    const std::vector<int16_t> pcm = DecodedSound(dir, mkv, &errors);
    EXPECT_EQ(errors, "");
    ASSERT_GT(pcm.size(), 8000u * 39);
    // As long within one AAC frame (1024 samples).
    EXPECT_NEAR(static_cast<double>(aac.size()), static_cast<double>(pcm.size()), 1024.0);

    // Past the encoder's first and before its last frame.
    const size_t end = std::min(aac.size(), pcm.size()) - 2048;
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 2048; i < end; ++i) {
        signal += double(pcm[i]) * pcm[i];
        noise += (double(aac[i]) - pcm[i]) * (double(aac[i]) - pcm[i]);
    }
    const double snrDb = 10.0 * std::log10(signal / std::max(noise, 1.0));
    EXPECT_GT(snrDb, 20.0);
}

}  // namespace
