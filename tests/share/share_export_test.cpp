// Vidorra --share on generated recordings of every family: an MP4 with
// H.264 and AAC that ffprobe, ffmpeg, GStreamer and MPlayer read without
// complaint, every picture at its recording time, the sound as long as the
// pictures, 4:3 shown for the recorders' sizes; a YUV recording's own
// pictures unchanged; clips, holes, damage and strict runs as the copy
// tells them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qor_player.h"
#include "recording_generator.h"
#include "tests/export/export_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using namespace vidorra::test;
namespace recgen = qor::recgen;

// Runs Vidorra --share from recording into mp4, with more arguments, and
// waits for it.
Outcome Share(const TempDir& dir, const std::string& recording, const std::string& mp4,
              const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{":i", recording, ":o", mp4, "--share"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunVidorra(dir, arguments);
}

struct ShareCase {
    const char* name;
    recgen::Family family;
    int width;
    int height;
    bool ntsc;
    const char* profile;  // of the MP4's video
    const char* soundRate;
};

const ShareCase kCases[] = {
    {"marlin", recgen::Family::Marlin, 352, 288, false, "High", "48000"},
    {"heron", recgen::Family::Heron, 352, 288, false, "High", "48000"},
    {"osprey", recgen::Family::Osprey, 352, 288, false, "High", "44100"},  // MPEG audio keeps its rate
    {"yuv", recgen::Family::Yuv, 352, 288, false, nullptr, "48000"},  // the recording's own
    {"marlin_d1", recgen::Family::Marlin, 704, 576, false, "High", "48000"},
    {"marlin_ntsc_d1", recgen::Family::Marlin, 704, 480, true, "High", "48000"},
    {"marlin_ntsc_cif", recgen::Family::Marlin, 352, 240, true, "High", "48000"},
};

class ShareFamilies : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareFamilies, H264AndAacThatEveryReaderTakesAtTheRecordingsTimes) {
    const ShareCase& c = GetParam();
    TempDir dir("share");
    const recgen::Options options = RecordingOptions(c.family, c.width, c.height, c.ntsc, 60);
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
    const std::string mp4 = dir / "share.mp4";

    const Outcome run = Share(dir, recording, mp4);
    ASSERT_EQ(run.status, 0) << run.err;
    // One outcome line and nothing else: no loss to tell.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("(" + std::to_string(options.frameCount) + " pictures"), std::string::npos) << run.err;
    ASSERT_TRUE(std::filesystem::exists(mp4));
    EXPECT_FALSE(std::filesystem::exists(mp4 + ".part"));

    std::string errors;
    EXPECT_EQ(ProbeEntry(dir, mp4, "v", "codec_name", &errors), "h264");
    EXPECT_EQ(ProbeEntry(dir, mp4, "a", "codec_name", &errors), "aac");
    EXPECT_EQ(ProbeEntry(dir, mp4, "v", "pix_fmt", &errors), "yuv420p");
    if (c.profile != nullptr) {
        EXPECT_EQ(ProbeEntry(dir, mp4, "v", "profile", &errors), c.profile);
        // The encoded stream says 4:3 itself too, for players that ask the stream and not the MP4.
        const Outcome own = Shell(dir, "ffmpeg -nostdin -v error -i '" + mp4 +
                                           "' -map 0:v -c copy -f h264 - | ffprobe -v error -f h264 "
                                           "-show_entries stream=display_aspect_ratio,level -of csv=p=0 -");
        EXPECT_EQ(own.out, "4:3,40\n") << own.err;
    }
    EXPECT_EQ(ProbeEntry(dir, mp4, "a", "sample_rate", &errors), c.soundRate);
    EXPECT_EQ(ProbeEntry(dir, mp4, "v", "display_aspect_ratio", &errors), "4:3");
    EXPECT_EQ(Probe(dir, mp4, "v", "nb_frames", &errors), options.frameCount);
    // Both start at 0: the first picture is shown with the first sound.
    EXPECT_EQ(Probe(dir, mp4, "v", "start_time", &errors), 0.0);
    EXPECT_EQ(Probe(dir, mp4, "a", "start_time", &errors), 0.0);
    const double rate = c.ntsc ? 30000.0 / 1001.0 : 25.0;
    const double video = Probe(dir, mp4, "v", "duration", &errors);
    EXPECT_NEAR(video, options.frameCount / rate, 1.0 / rate);
    EXPECT_NEAR(Probe(dir, mp4, "a", "duration", &errors), video, 1.0 / rate);
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(IndexBeforeData(mp4));

    const Outcome decode = Shell(dir, "ffmpeg -nostdin -v warning -i '" + mp4 + "' -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out + decode.err, "");
    EXPECT_TRUE(GStreamerReads(dir, mp4, "qtdemux"));
    EXPECT_TRUE(MPlayerReads(dir, mp4));
}

INSTANTIATE_TEST_SUITE_P(Share, ShareFamilies, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

// The NAL units of an H.264 access unit, Annex B (start codes) or MP4
// (4-byte lengths).
std::vector<std::string> NalUnits(const uint8_t* data, size_t size, bool annexB) {
    std::vector<std::string> units;
    if (!annexB) {
        for (size_t at = 0; at + 4 <= size;) {
            const size_t length =
                (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | data[at + 3];
            if (at + 4 + length > size) break;
            units.emplace_back(reinterpret_cast<const char*>(data + at + 4), length);
            at += 4 + length;
        }
        return units;
    }
    size_t start = std::string::npos;
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) --end;
                units.emplace_back(reinterpret_cast<const char*>(data + start), end - start);
            }
            start = i + 3;
            i += 2;
        }
    }
    if (start != std::string::npos && start < size) units.emplace_back(reinterpret_cast<const char*>(data + start), size - start);
    return units;
}

// A YUV recording's H.264 goes into the MP4 unchanged: every picture's coded
// units are the recording's own, in order, read back through libavformat.
TEST(ShareCopy, YuvPicturesAreTheRecordingsOwnByteForByte) {
    TempDir dir("share");
    recgen::Options options;
    options.family = recgen::Family::Yuv;
    options.frameCount = 60;
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
    const std::string mp4 = dir / "share.mp4";
    const Outcome run = Share(dir, recording, mp4);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::vector<std::string>> own;
    int32_t handle = 0;
    ASSERT_EQ(QORPLAYER_CodedOpen(recording.c_str(), &handle), 1);
    QorCodedFrame frame{};
    while (QORPLAYER_CodedReadFrame(handle, &frame) == 1) {
        if (frame.iKind != QOR_CODED_AUDIO) own.push_back(NalUnits(frame.pData, frame.uLength, true));
    }
    QORPLAYER_CodedClose(handle);

    std::vector<std::vector<std::string>> shared;
    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, mp4.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == video) shared.push_back(NalUnits(packet->data, packet->size, false));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);

    ASSERT_EQ(shared.size(), own.size());
    for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(shared[i], own[i]) << "picture " << i;
}

// A clip starts at exactly the picture of its start and ends before its end,
// the sound with it: a YUV recording's pictures are copied when the clip
// starts at a key picture and encoded when it does not. A clip outside the
// recording writes nothing.
struct ClipCase {
    const char* name;
    recgen::Family family;
    const char* from;
    int pictures;
    const char* profile;
};

const ClipCase kClips[] = {
    {"marlin_between_keys", recgen::Family::Marlin, "1.52", 37, "High"},
    {"yuv_between_keys", recgen::Family::Yuv, "1.52", 37, "High"},
    {"yuv_at_a_key", recgen::Family::Yuv, "2", 25, "Constrained Baseline"},
};

class ShareClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ShareClip, StartsAtThePictureOfItsStart) {
    const ClipCase& c = GetParam();
    TempDir dir("share");
    recgen::Options options;
    options.family = c.family;
    options.frameCount = 100;  // 4 s, a key picture every second
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));

    const std::string mp4 = dir / "clip.mp4";
    const Outcome run = Share(dir, recording, mp4, {"--from", c.from, "--to", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("(" + std::to_string(c.pictures) + " pictures"), std::string::npos) << run.err;
    std::string errors;
    EXPECT_EQ(ProbeEntry(dir, mp4, "v", "profile", &errors), c.profile);
    EXPECT_EQ(Probe(dir, mp4, "v", "nb_frames", &errors), c.pictures);
    EXPECT_NEAR(Probe(dir, mp4, "v", "duration", &errors), c.pictures / 25.0, 0.001);
    EXPECT_NEAR(Probe(dir, mp4, "a", "duration", &errors), c.pictures / 25.0, 0.04);
    EXPECT_EQ(errors, "");
    // The first picture is the recording's picture at the clip's start, not
    // its neighbour.
    const Outcome first = Shell(dir, "ffmpeg -nostdin -v error -i '" + mp4 +
                                         "' -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    ASSERT_GE(first.out.size(), size_t{352 * 288});
    const int index = static_cast<int>(std::lround(std::atof(c.from) * 25));
    double closest = 1e9;
    int closestIndex = -1;
    for (int k = index - 1; k <= index + 1; ++k) {
        std::vector<uint8_t> y(352 * 288), u(y.size() / 4), v(y.size() / 4);
        recgen::TestPattern(k, 352, 288, y.data(), 352, u.data(), v.data(), 176);
        double difference = 0;
        for (size_t i = 0; i < y.size(); ++i) difference += std::abs(int(uint8_t(first.out[i])) - int(y[i]));
        if (difference < closest) {
            closest = difference;
            closestIndex = k;
        }
    }
    EXPECT_EQ(closestIndex, index);
}

INSTANTIATE_TEST_SUITE_P(Share, ShareClip, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST(ShareClipOutside, WritesNothing) {
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 100;
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
    const Outcome outside = Share(dir, recording, dir / "outside.mp4", {"--from", "9"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("the recording lasts 00:04.000"), std::string::npos) << outside.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.mp4.part"));
}

// A hole keeps its time: the picture before it is shown until the next, and
// the sound goes on in step; it is told, but is no loss.
TEST(ShareTimes, HoleKeepsItsTime) {
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 80;
    options.timeGaps.push_back({40, 5000});
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
    const std::string mp4 = dir / "share.mp4";
    const Outcome run = Share(dir, recording, mp4, {"--strict"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("a 5.0 s hole at 00:01.6 kept as time"), std::string::npos) << run.err;
    std::string errors;
    EXPECT_EQ(Probe(dir, mp4, "v", "nb_frames", &errors), 80);
    EXPECT_NEAR(Probe(dir, mp4, "v", "duration", &errors), 8.2, 0.001);
    EXPECT_NEAR(Probe(dir, mp4, "a", "duration", &errors), 8.2, 0.04);
    // The first picture after the hole is shown at its recording time.
    const std::string times = ProbeText(dir, mp4, "-select_streams v -show_entries frame=pts_time", &errors);
    EXPECT_NE(times.find("\n6.600000"), std::string::npos) << times;
    EXPECT_EQ(errors, "");
}

// Sound that stops early is carried on as silence, so that both streams
// still end together.
TEST(ShareTimes, SoundThatStopsEarlyEndsWithThePictures) {
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 100;
    options.audioDurationMs = 1000;
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
    const std::string mp4 = dir / "share.mp4";
    const Outcome run = Share(dir, recording, mp4);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string errors;
    EXPECT_NEAR(Probe(dir, mp4, "v", "duration", &errors), 4.0, 0.001);
    EXPECT_NEAR(Probe(dir, mp4, "a", "duration", &errors), 4.0, 0.04);
    EXPECT_EQ(errors, "");
}

// Damage is told as the copy tells it, and a strict run keeps the file
// under its unfinished name.
class ShareLosses : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ShareLosses, DamageIsToldAndStrictRefusesIt) {
    const DamageCase& c = GetParam();
    TempDir dir("share");
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(DamagedOptions(c), recording));
    const Outcome run = Share(dir, recording, dir / "share.mp4");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
    std::string errors;
    EXPECT_GT(Probe(dir, dir / "share.mp4", "v", "nb_frames", &errors), 50);
    EXPECT_EQ(errors, "");

    const Outcome strict = Share(dir, recording, dir / "strict.mp4", {"--strict"});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "strict.mp4"));
    EXPECT_TRUE(std::filesystem::exists(dir / "strict.mp4.part"));
}

INSTANTIATE_TEST_SUITE_P(Share, ShareLosses, ::testing::ValuesIn(kDamage), DamageName);

// What a recording that cannot be shared gets: a failure that says why,
// and nothing under the target's name.
TEST(ShareRefusal, NoPictureAndNoRecordingAreFailures) {
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 30;
    options.undecodableVideo = true;
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
    const Outcome undecodable = Share(dir, recording, dir / "a.mp4");
    EXPECT_EQ(undecodable.status, 1);
    EXPECT_NE(undecodable.err.find("not one picture"), std::string::npos) << undecodable.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4.part"));

    const std::string text = dir.WriteFile("notes.txt", "not a recording at all");
    const Outcome notRecording = Share(dir, text, dir / "b.mp4");
    EXPECT_EQ(notRecording.status, 1);
    EXPECT_NE(notRecording.err.find("is not a recording"), std::string::npos) << notRecording.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "b.mp4"));
    const Outcome missing = Share(dir, dir / "gone.mpg", dir / "c.mp4");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

// Interrupted midway, the pictures written so far are a finished MP4 under
// the unfinished name, as the outcome line says.
TEST(ShareInterrupt, WhatWasWrittenIsAFinishedFile) {
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 3000;  // two minutes: far longer than the wait below
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
    const std::string mp4 = dir / "share.mp4";
    const pid_t pid = StartProgram(VIDORRA_PROGRAM, {":i", recording, ":o", mp4, "--share"}, dir / "vidorra.out",
                                   dir / "vidorra.err");
    const bool started = WaitForFile(mp4 + ".part", 65536);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130);
    const std::string err = ReadAll(dir / "vidorra.err");
    EXPECT_NE(err.find("interrupted; what was written is closed and kept in " + mp4 + ".part"), std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(mp4));

    std::string errors;
    const double pictures = Probe(dir, mp4 + ".part", "v", "nb_frames", &errors);
    EXPECT_GT(pictures, 0);
    EXPECT_LT(pictures, options.frameCount);
    EXPECT_NEAR(Probe(dir, mp4 + ".part", "a", "duration", &errors), pictures / 25.0, 1.0 / 25.0);
    EXPECT_EQ(errors, "");
    const Outcome decode = Shell(dir, "ffmpeg -nostdin -v warning -i '" + mp4 + ".part' -f null -");
    EXPECT_EQ(decode.out + decode.err, "");
}

}  // namespace

namespace {

// A list file's "share" word shares that line alone; the others convert as
// they always did.
TEST(ShareList, LineWordSharesThatLine) {
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 30;
    ASSERT_TRUE(Recorded(options, dir / "a.mpg"));
    ASSERT_TRUE(Recorded(options, dir / "b.mpg"));
    const std::string list = dir.WriteFile("list.txt", dir / "a.mpg" + ",,,,share\n" + dir / "b.mpg" + "\n");
    const Outcome run = RunVidorra(dir, {":f", list});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string errors;
    EXPECT_EQ(ProbeEntry(dir, dir / "a.mp4", "v", "codec_name", &errors), "h264");
    EXPECT_EQ(ProbeEntry(dir, dir / "a.mp4", "a", "codec_name", &errors), "aac");
    EXPECT_EQ(ProbeEntry(dir, dir / "b.avi", "v", "codec_name", &errors), "mpeg4");
    EXPECT_EQ(errors, "");
}

}  // namespace
