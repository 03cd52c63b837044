// Sound a user hears: a player with a window plays its recording's audio on
// the sound device, captured here through SDL's disk audio driver, and what
// plays is the audio the decode callback delivers for the same recording.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qor_player.h"
#include "recording_generator.h"
#include "test_window.h"

namespace qor {
namespace {

// A window when an X server answers; Id() 0 otherwise.
struct XWindow : TestWindow {
    // A set, non-empty DISPLAY is needed before a window is tried. Callers still check
    // window.Id(), since the server may not answer.
    static bool HaveServer() {
        const char* display = std::getenv("DISPLAY");
        return display != nullptr && display[0] != '\0';
    }
};

std::string TempDirectory() {
    char pattern[] = "/tmp/qor_sound_XXXXXX";
    return mkdtemp(pattern);
}

// Reads a raw capture as little-endian 16-bit samples, starting at fromByte rounded down to even,
// and drops a trailing odd byte. For example, fromByte 5 starts at byte 4, and bytes 0x34 0x12
// give 0x1234.
std::vector<int16_t> ReadSamples(const std::string& path, size_t fromByte = 0) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    for (size_t i = fromByte & ~size_t(1); i + 1 < bytes.size(); i += 2)
        samples.push_back(int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8));
    return samples;
}

// First channel only.
std::vector<int16_t> FirstChannel(const std::vector<int16_t>& samples, int channels) {
    // Takes every channels-th sample, which is the first channel of interleaved frames. A trailing
    // partial frame still gives its first sample.
    std::vector<int16_t> mono;
    for (size_t i = 0; i < samples.size(); i += size_t(channels)) mono.push_back(samples[i]);
    return mono;
}

// The whole decoded track as the audio decode callback hands it over (the
// converter's fast stream path).
std::vector<int16_t>* reference = nullptr;
// Guards the reference track, which OnAudio appends to while DecodedTrack polls its size from the
// test thread.
std::mutex referenceLock;

// Appends each delivered block. uLength counts bytes, so it is halved to get 16-bit samples. The
// reference pointer must point to a live vector while a player with this callback runs.
void OnAudio(uint32_t, const AudioDecodeFrameInfo* pInfo) {
    std::lock_guard<std::mutex> guard(referenceLock);
    const auto* samples = reinterpret_cast<const int16_t*>(pInfo->pData);
    reference->insert(reference->end(), samples, samples + pInfo->uLength / 2);
}

// Decodes the whole recording without a window. The first 1024 bytes open the stream, and the rest
// is written in pieces of at most 1 MiB. The track is returned once its size has stayed the same
// for 40 polls of 25 ms, one second of quiet.
std::vector<int16_t> DecodedTrack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> track;
    // Set before the callback is registered, and cleared only after the player is released.
    reference = &track;
    const int32_t player = QORPLAYER_CreatePlayer(0, 0);
    const uint32_t id = uint32_t(player);
    QORPLAYER_RegisterAudioDecodeCallBack(id, OnAudio, 1000, 0);
    EXPECT_EQ(QORPLAYER_StreamOpen(id, bytes.data(), 1024, 0), 1);
    QORPLAYER_DisableSynchronize(id);
    QORPLAYER_StreamEnableDataDriven(id, 1);
    for (size_t offset = 1024; offset < bytes.size();) {
        const int32_t length = int32_t(std::min<size_t>(1 << 20, bytes.size() - offset));
        // A piece counts only when all of it is accepted. Otherwise the same offset is written
        // again, so the loop keeps trying until the buffer takes the piece.
        if (QORPLAYER_StreamWriteToBuf(id, bytes.data() + offset, length, 0, 0, 0) == length) offset += size_t(length);
    }
    // SIZE_MAX makes sure the first poll never counts as quiet, even when the track is still
    // empty.
    size_t last = SIZE_MAX;
    for (int quiet = 0; quiet < 40;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::lock_guard<std::mutex> guard(referenceLock);
        quiet = track.size() == last ? quiet + 1 : 0;
        last = track.size();
    }
    QORPLAYER_ReleasePlayer(id);
    reference = nullptr;
    return track;
}

// Root mean square of count samples, or 0 for an empty range instead of dividing by zero.
double Rms(const int16_t* pSamples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(pSamples[i]) * pSamples[i];
    return count == 0 ? 0 : std::sqrt(sum / double(count));
}

double Rms(const std::vector<int16_t>& samples) { return Rms(samples.data(), samples.size()); }

// The best normalised correlation of a piece of `played` against any place
// of `track`.
double BestMatch(const std::vector<int16_t>& played, size_t start, size_t length, const std::vector<int16_t>& track) {
    // A piece that runs past the played samples, or a track shorter than the piece, scores 0.
    if (start + length > played.size() || track.size() < length) return 0;
    const int16_t* a = played.data() + start;
    double aa = 0;
    for (size_t i = 0; i < length; ++i) aa += double(a[i]) * a[i];
    double best = 0;
    // Tries every lag at which the piece fits inside the track. With a 50 ms piece at 44100 Hz,
    // that is 2205 products per lag.
    for (size_t lag = 0; lag + length <= track.size(); ++lag) {
        const int16_t* b = track.data() + lag;
        double ab = 0, bb = 0;
        for (size_t i = 0; i < length; ++i) {
            ab += double(a[i]) * b[i];
            bb += double(b[i]) * b[i];
        }
        // Lags where either side is all zero are skipped. The score is cosine similarity, 1 for
        // the same waveform at any loudness, and negative scores never beat the starting 0.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

// The loud part of what was played after fromSample matches the track.
void ExpectPlayedMatches(const std::vector<int16_t>& played, size_t fromSample, const std::vector<int16_t>& track,
                         int rate, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_GT(played.size(), fromSample);
    const size_t length = played.size() - fromSample;
    // The whole stretch after fromSample must have an RMS above 300, not only the piece that is
    // matched.
    EXPECT_GT(Rms(played.data() + fromSample, length), 300.0) << "silence";
    // A loud piece from the first sound on, clear of the silence before it
    // (the tone itself has quiet stretches).
    const size_t piece = size_t(rate) / 20;  // 50 ms
    // First skips samples quieter than 300. Then it steps a quarter piece at a time until a piece
    // reaches an RMS of 1000.
    size_t loud = fromSample;
    while (loud < played.size() && std::abs(played[loud]) < 300) ++loud;
    while (loud + piece <= played.size() && Rms(played.data() + loud, piece) < 1000.0) loud += piece / 4;
    ASSERT_LE(loud + piece, played.size()) << "nothing loud was played";
    // The piece may match anywhere in the track. So the check is that the played sound is the
    // decoded audio, not which moment of it plays.
    EXPECT_GT(BestMatch(played, loud, piece, track), 0.95);
}

// Waits (up to 10 s, for a busy machine) until a loud 50 ms piece was
// played after fromSample, or at least minimumMs of sound since then.
std::vector<int16_t> WaitForPlayed(const std::string& capture, int channels, size_t fromSample, int rate,
                                   int minimumMs) {
    std::vector<int16_t> played;
    const size_t piece = size_t(rate) / 20;
    // For example, 2000 ms at 8000 Hz needs 16000 samples beyond fromSample.
    const size_t minimum = size_t(rate) * size_t(minimumMs) / 1000;
    for (int waited = 0; waited < 10000; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Re-reads the whole capture each round, because the file keeps growing while the player
        // runs.
        played = FirstChannel(ReadSamples(capture), channels);
        if (played.size() < fromSample + minimum) continue;
        for (size_t at = fromSample; at + piece <= played.size(); at += piece / 4)
            if (Rms(played.data() + at, piece) >= 1000.0) return played;
    }
    // On timeout it returns whatever was read, and ExpectPlayedMatches then reports what is
    // missing.
    return played;
}

TEST(SoundPlayback, EachAudioKindIsHeardAndIsTheDecodedAudioAfterSeekAndPause) {
    if (!XWindow::HaveServer()) GTEST_SKIP() << "needs an X display";
    XWindow window;
    if (window.Id() == 0) GTEST_SKIP() << "needs an X display";
    const std::string dir = TempDirectory();
    const std::string capture = dir + "/played.raw";
    // Set before any player is created here, so SDL's disk driver writes the played sound to the
    // capture file.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);

    struct Kind {
        const char* name;
        recgen::Family family;
        uint32_t audioType;
        int rate, channels;
    };
    // audioType 0 keeps the generator's default. Rate and channels describe the decoded samples:
    // mono at 8000 Hz for the first two kinds, and stereo at 44100 Hz for MPEG audio.
    for (const Kind& kind : {Kind{"G.726", recgen::Family::Marlin, 0x8000, 8000, 1},
                             Kind{"G.711", recgen::Family::Marlin, 0x10000, 8000, 1},
                             Kind{"MPEG audio", recgen::Family::Osprey, 0, 44100, 2}}) {
        SCOPED_TRACE(kind.name);
        recgen::Options options;
        options.family = kind.family;
        if (kind.audioType != 0) options.audioType = kind.audioType;
        options.frameCount = 150;  // 6 s
        const std::string path = dir + "/rec.mpg";
        std::string error;
        ASSERT_TRUE(recgen::WriteRecording(options, path, nullptr, &error)) << error;
        const std::vector<int16_t> track = FirstChannel(DecodedTrack(path), kind.channels);
        // More than four seconds of track, so a seek to 3000 ms still leaves sound to compare.
        ASSERT_GT(track.size(), size_t(kind.rate) * 4);

        const int32_t player = QORPLAYER_CreatePlayer(0, 0);
        ASSERT_GE(player, 0);
        const uint32_t id = uint32_t(player);
        ASSERT_EQ(QORPLAYER_SetVideoWindow(id, window.Id(), nullptr), 1);
        ASSERT_EQ(QORPLAYER_FileOpen(id, path.c_str(), 0), 1);
        ASSERT_EQ(QORPLAYER_Play(id), 1);
        std::vector<int16_t> played = WaitForPlayed(capture, kind.channels, 0, kind.rate, 2000);
        ExpectPlayedMatches(played, 0, track, kind.rate, "first two seconds");

        // Later checks look only at sound captured beyond this mark.
        size_t mark = played.size();
        ASSERT_EQ(QORPLAYER_FileSetPlayTime(id, 3000), 1);
        played = WaitForPlayed(capture, kind.channels, mark, kind.rate, 1200);
        ExpectPlayedMatches(played, mark, track, kind.rate, "after a seek");

        ASSERT_EQ(QORPLAYER_Pause(id), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Marked after the 300 ms pause, so sound written before the pause is not taken as resumed
        // playback.
        mark = FirstChannel(ReadSamples(capture), kind.channels).size();
        ASSERT_EQ(QORPLAYER_Play(id), 1);
        played = WaitForPlayed(capture, kind.channels, mark, kind.rate, 1000);
        ExpectPlayedMatches(played, mark, track, kind.rate, "after pause and play");
        QORPLAYER_ReleasePlayer(id);
    }
    // The directory is removed only at the end, so a failing ASSERT leaves it behind.
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Runs the qorplay program with the disk driver set only in its own environment, and it quits
// after 2500 ms. It must exit with 0 and leave a capture with an RMS above 300.
TEST(SoundPlayback, QorplayWithoutMutePlaysTheRecordingsSound) {
    if (!XWindow::HaveServer()) GTEST_SKIP() << "needs an X display";
    XWindow window;
    if (window.Id() == 0) GTEST_SKIP() << "needs an X display";
    const std::string dir = TempDirectory();
    recgen::Options options;
    options.frameCount = 100;
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, dir + "/rec.mpg", nullptr, &error)) << error;
    const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir + "/played.raw " +
                                std::string(QORPLAY_PATH) + " --quit-after 2500 " + dir + "/rec.mpg >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_GT(Rms(ReadSamples(dir + "/played.raw")), 300.0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace qor
