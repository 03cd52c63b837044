// The AVI's sound built from PCM blocks, decoded back with ffmpeg: a click at
// a known recording time must sound at that time from the first picture on,
// every chunk must be whole MP3 frames, and the end must not be lost.
#include "converter/job/audio_track.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "media_probe.h"

using vidorra::AudioTrack;

namespace {

struct TrackCase {
    const char* name;
    int sourceRate;  // 8000 (doubled to 16 kHz) or 44100
    int channels;
    uint32_t firstBlock;    // time stamp of the first block (ms)
    uint32_t firstPicture;  // start time of the track (ms)
    bool startLate;         // the start time is known only after every block
    uint32_t holeAt;        // blocks from this time on are stamped holeMs later
    uint32_t holeMs;
    uint32_t clickAt;       // recording time of the click (ms, before any hole shift)
    uint32_t lengthMs;      // sound delivered, from firstBlock
    uint32_t expectedMs;    // where the click sounds in the track
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

const TrackCase kCases[] = {
    {"sound_before_the_first_picture_is_cut", 8000, 1, 0, 500, false, 0, 0, 1000, 2000, 500},
    {"missing_sound_at_the_start_is_silence", 8000, 1, 700, 200, false, 0, 0, 1000, 1500, 800},
    {"stereo_44100", 44100, 2, 1000, 1000, false, 0, 0, 1300, 1000, 300},
    {"start_known_after_the_sound", 8000, 1, 0, 300, true, 0, 0, 900, 1500, 600},
    // The pictures fill a 200 ms hole with repeats; the sound with silence.
    {"hole_is_filled", 8000, 1, 0, 0, false, 600, 200, 1000, 1500, 1200},
    // 700 ms is too long for the pictures to fill, so the sound closes up.
    {"long_jump_is_not_filled", 8000, 1, 0, 0, false, 600, 700, 1000, 1500, 1000},
    // A click in the last 40 ms still sounds: the end is flushed.
    {"end_is_not_lost", 44100, 1, 0, 0, false, 0, 0, 960, 1000, 960},
};

class AudioTrackTest : public ::testing::TestWithParam<TrackCase> {
protected:
    qor::test::TempDir m_temp{"audio_track"};
};

// First sample index whose magnitude exceeds half scale; -1 if none.
long Onset(const std::vector<int16_t>& pcm) {
    for (size_t i = 0; i < pcm.size(); ++i) {
        if (pcm[i] > 8000 || pcm[i] < -8000) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

TEST_P(AudioTrackTest, ClickSoundsAtItsPictureTimeInWholeFrames) {
    const TrackCase& c = GetParam();
    const int encoderRate = c.sourceRate == 8000 ? 16000 : c.sourceRate;
    vidorra::Mp3EncoderState mp3;
    ASSERT_EQ(vidorra::mp3_init(&mp3, c.channels, encoderRate, encoderRate == 16000 ? 32000 : 64000), 0);
    AudioTrack track;
    track.Start(&mp3, c.sourceRate == 8000, encoderRate, 40.0);
    if (!c.startLate) track.SetStartTime(c.firstPicture);

    std::vector<uint8_t> stream;
    int chunks = 0;
    uint32_t lastTime = 0;
    const AudioTrack::ChunkSink sink = [&](const uint8_t* frame, size_t length, uint32_t timeStamp) {
        EXPECT_EQ(vidorra::Mp3FrameLength(frame), length) << "chunk " << chunks;
        EXPECT_GE(timeStamp, lastTime);
        lastTime = timeStamp;
        stream.insert(stream.end(), frame, frame + length);
        ++chunks;
    };
    // 20 ms blocks; the click is 10 ms of a loud square wave.
    const int blockSamples = c.sourceRate / 50;
    std::vector<int16_t> block(static_cast<size_t>(blockSamples * c.channels));
    for (uint32_t t = 0; t < c.lengthMs; t += 20) {
        for (int i = 0; i < blockSamples; ++i) {
            const int64_t sample = static_cast<int64_t>(t) * c.sourceRate / 1000 + i;
            const int64_t click = static_cast<int64_t>(c.clickAt - c.firstBlock) * c.sourceRate / 1000;
            const bool loud = sample >= click && sample < click + c.sourceRate / 100;
            const int16_t value = loud ? static_cast<int16_t>((i / 4) % 2 ? 20000 : -20000) : 0;
            for (int ch = 0; ch < c.channels; ++ch) block[static_cast<size_t>(i * c.channels + ch)] = value;
        }
        const uint32_t shift = c.firstBlock + t >= c.holeAt && c.holeMs > 0 ? c.holeMs : 0;
        track.AddBlock(c.firstBlock + t + shift, reinterpret_cast<const uint8_t*>(block.data()),
                       block.size() * 2, sink);
    }
    if (c.startLate) {
        track.SetStartTime(c.firstPicture);
        track.Pump(sink);
    }
    track.Finish(sink);
    const double frameMs = 1000.0 * vidorra::mp3_frame_size(&mp3) / encoderRate;
    vidorra::mp3_close(&mp3);
    ASSERT_GT(chunks, 0);

    const std::string path = m_temp.path() + "/track.mp3";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                static_cast<std::streamsize>(stream.size()));
    const std::string raw = RunCommand("ffmpeg -nostdin -v error -f mp3 -i '" + path + "' -ac 1 -f s16le - 2>&1");
    std::vector<int16_t> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    const double ms = 1000.0 / encoderRate;
    // The click sounds where its time lies against the first picture (the
    // coder smears a few samples before it).
    EXPECT_NEAR(Onset(pcm) * ms, c.expectedMs, 3.0);
    // The track lasts as long as the sound delivered after the first picture
    // (plus any filled hole), to within one frame.
    const uint32_t holeFilled = c.holeMs > 0 && c.holeMs + 40 < 600 ? c.holeMs : 0;
    const double expectedLength =
        static_cast<double>(c.firstBlock) + c.lengthMs + holeFilled - static_cast<double>(c.firstPicture);
    EXPECT_NEAR(pcm.size() * ms, expectedLength, frameMs + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioTrackTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrackCase>& info) { return std::string(info.param.name); });

TEST(Mp3FrameLength, HeadersOfTheRatesTheJobWrites) {
    struct Case {
        uint8_t header[4];
        size_t length;
    } const cases[] = {
        {{0xFF, 0xFB, 0x50, 0xC4}, 208},  // MPEG-1 64 kbit/s 44100 Hz: 144000 * 64 / 44100
        {{0xFF, 0xFB, 0x52, 0xC4}, 209},  // the same with padding
        {{0xFF, 0xF3, 0x48, 0xC4}, 144},  // MPEG-2 32 kbit/s 16000 Hz: 72000 * 32 / 16000
        {{0xFF, 0xFB, 0xF0, 0xC4}, 0},    // bit-rate index 15
        {{0xFF, 0xFB, 0x5C, 0xC4}, 0},    // sample-rate index 3
        {{0xFF, 0xFD, 0x50, 0xC4}, 0},    // layer II
        {{0x00, 0x00, 0x01, 0xB7}, 0},    // no sync
    };
    for (const Case& c : cases) EXPECT_EQ(vidorra::Mp3FrameLength(c.header), c.length);
}

TEST(Mp3FrameSplitter, HoldsAnUnfinishedFrameForTheNextCall) {
    // Two 144-byte frames handed over in pieces that cut through both.
    std::vector<uint8_t> bytes(288, 0x11);
    const uint8_t header[4] = {0xFF, 0xF3, 0x48, 0xC4};
    std::copy(header, header + 4, bytes.begin());
    std::copy(header, header + 4, bytes.begin() + 144);
    vidorra::Mp3FrameSplitter splitter;
    std::vector<size_t> frames;
    const auto sink = [&](const uint8_t* frame, size_t length) {
        EXPECT_EQ(frame[0], 0xFF);
        frames.push_back(length);
    };
    splitter.Add(bytes.data(), 100, sink);
    EXPECT_TRUE(frames.empty());
    splitter.Add(bytes.data() + 100, 150, sink);
    EXPECT_EQ(frames, std::vector<size_t>{144});
    EXPECT_EQ(splitter.Pending(), 106u);
    splitter.Add(bytes.data() + 250, 38, sink);
    EXPECT_EQ(frames, (std::vector<size_t>{144, 144}));
    EXPECT_EQ(splitter.Pending(), 0u);
}
