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
#include "tests/convprep/program_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using vidorra::test::ReadAll;
using vidorra::test::StartProgram;
using vidorra::test::TempDir;
namespace recgen = qor::recgen;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command: its exit status, standard output and error.
Outcome Shell(const TempDir& dir, const std::string& command) {
    const std::string errFile = dir / "shell.err";
    Outcome outcome;
    if (FILE* pipe = ::popen((command + " 2>'" + errFile + "'").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            outcome.out += buffer;
        const int status = ::pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    outcome.err = ReadAll(errFile);
    return outcome;
}

std::string ProbeText(const TempDir& dir, const std::string& file, const char* stream, const char* entry,
                      std::string* errors) {
    const Outcome probe = Shell(dir, std::string("ffprobe -v error -select_streams ") + stream +
                                         " -show_entries stream=" + entry + " -of csv=p=0 '" + file + "'");
    *errors += probe.err;
    std::string text = probe.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    return text;
}

double Probe(const TempDir& dir, const std::string& file, const char* stream, const char* entry, std::string* errors) {
    return std::atof(ProbeText(dir, file, stream, entry, errors).c_str());
}

// The file's top-level boxes in order.
std::vector<std::string> TopLevelBoxes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> boxes;
    uint8_t header[16];
    uint64_t at = 0;
    const uint64_t size = std::filesystem::file_size(file);
    while (at + 8 <= size && in.seekg(static_cast<std::streamoff>(at)) && in.read(reinterpret_cast<char*>(header), 8)) {
        uint64_t length = (uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        if (length == 1 && in.read(reinterpret_cast<char*>(header + 8), 8)) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | header[i];
        }
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        if (length < 8) break;
        at += length;
    }
    return boxes;
}

// Runs Vidorra --share from recording into mp4, with more arguments, and
// waits for it.
Outcome Share(const TempDir& dir, const std::string& recording, const std::string& mp4,
              const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{":i", recording, ":o", mp4, "--share"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const std::string out = dir / "vidorra.out";
    const std::string err = dir / "vidorra.err";
    const pid_t pid = StartProgram(VIDORRA_PROGRAM, arguments, out, err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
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
    recgen::Options options;
    options.family = c.family;
    options.width = c.width;
    options.height = c.height;
    options.ntscRate = c.ntsc;
    options.frameCount = 60;
    const std::string recording = dir / "rec.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
    const std::string mp4 = dir / "share.mp4";

    const Outcome run = Share(dir, recording, mp4);
    ASSERT_EQ(run.status, 0) << run.err;
    // One outcome line and nothing else: no loss to tell.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("(" + std::to_string(options.frameCount) + " pictures"), std::string::npos) << run.err;
    ASSERT_TRUE(std::filesystem::exists(mp4));
    EXPECT_FALSE(std::filesystem::exists(mp4 + ".part"));

    std::string errors;
    EXPECT_EQ(ProbeText(dir, mp4, "v", "codec_name", &errors), "h264");
    EXPECT_EQ(ProbeText(dir, mp4, "a", "codec_name", &errors), "aac");
    EXPECT_EQ(ProbeText(dir, mp4, "v", "pix_fmt", &errors), "yuv420p");
    if (c.profile != nullptr) {
        EXPECT_EQ(ProbeText(dir, mp4, "v", "profile", &errors), c.profile);
        // The encoded stream says 4:3 itself too, for players that ask the stream and not the MP4.
        const Outcome own = Shell(dir, "ffmpeg -nostdin -v error -i '" + mp4 +
                                           "' -map 0:v -c copy -f h264 - | ffprobe -v error -f h264 "
                                           "-show_entries stream=display_aspect_ratio,level -of csv=p=0 -");
        EXPECT_EQ(own.out, "4:3,40\n") << own.err;
    }
    EXPECT_EQ(ProbeText(dir, mp4, "a", "sample_rate", &errors), c.soundRate);
    EXPECT_EQ(ProbeText(dir, mp4, "v", "display_aspect_ratio", &errors), "4:3");
    EXPECT_EQ(Probe(dir, mp4, "v", "nb_frames", &errors), options.frameCount);
    // Both start at 0: the first picture is shown with the first sound.
    EXPECT_EQ(Probe(dir, mp4, "v", "start_time", &errors), 0.0);
    EXPECT_EQ(Probe(dir, mp4, "a", "start_time", &errors), 0.0);
    const double rate = c.ntsc ? 30000.0 / 1001.0 : 25.0;
    const double video = Probe(dir, mp4, "v", "duration", &errors);
    EXPECT_NEAR(video, options.frameCount / rate, 1.0 / rate);
    EXPECT_NEAR(Probe(dir, mp4, "a", "duration", &errors), video, 1.0 / rate);
    EXPECT_EQ(errors, "");
    // The index in front of the data, so playing starts before the whole file is there.
    const std::vector<std::string> boxes = TopLevelBoxes(mp4);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);

    const Outcome decode = Shell(dir, "ffmpeg -nostdin -v warning -i '" + mp4 + "' -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out + decode.err, "");
    const Outcome gst = Shell(dir, "gst-launch-1.0 -q filesrc location='" + mp4 +
                                       "' ! qtdemux name=d d.video_0 ! queue ! fakesink d.audio_0 ! queue ! fakesink");
    EXPECT_EQ(gst.status, 0) << gst.err;
    EXPECT_EQ(gst.err, "");
    const Outcome mplayer = Shell(dir, "mplayer -nolirc -really-quiet -vo null -ao null -benchmark '" + mp4 + "'");
    EXPECT_EQ(mplayer.status, 0) << mplayer.err;
    EXPECT_EQ(mplayer.err, "");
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
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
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
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;

    const std::string mp4 = dir / "clip.mp4";
    const Outcome run = Share(dir, recording, mp4, {"--from", c.from, "--to", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("(" + std::to_string(c.pictures) + " pictures"), std::string::npos) << run.err;
    std::string errors;
    EXPECT_EQ(ProbeText(dir, mp4, "v", "profile", &errors), c.profile);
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
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
    const Outcome outside = Share(dir, recording, dir / "outside.mp4", {"--from", "9"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("the recording lasts 00:03.960"), std::string::npos) << outside.err;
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
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
    const std::string mp4 = dir / "share.mp4";
    const Outcome run = Share(dir, recording, mp4, {"--strict"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("a 5.0 s hole at 00:01.6"), std::string::npos) << run.err;
    std::string errors;
    EXPECT_EQ(Probe(dir, mp4, "v", "nb_frames", &errors), 80);
    EXPECT_NEAR(Probe(dir, mp4, "v", "duration", &errors), 8.2, 0.001);
    EXPECT_NEAR(Probe(dir, mp4, "a", "duration", &errors), 8.2, 0.04);
    // The first picture after the hole is shown at its recording time.
    const Outcome times = Shell(dir, "ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" +
                                         mp4 + "'");
    EXPECT_NE(times.out.find("\n6.600000"), std::string::npos) << times.out;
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
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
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
struct DamageCase {
    const char* name;
    std::vector<int> junkBefore;
    int64_t truncateBytes;
    const char* told;
};

const DamageCase kDamage[] = {
    {"junk_between_frames", {30}, 0, "damaged data skipped at 00:01.2"},
    {"cut_off_end", {}, 3000, "the recording is cut off at"},
};

class ShareLosses : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ShareLosses, DamageIsToldAndStrictRefusesIt) {
    const DamageCase& c = GetParam();
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 60;
    options.unknownBefore = c.junkBefore;
    options.truncateBytes = c.truncateBytes;
    const std::string recording = dir / "rec.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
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

INSTANTIATE_TEST_SUITE_P(Share, ShareLosses, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// What a recording that cannot be shared gets: a failure that says why,
// and nothing under the target's name.
TEST(ShareRefusal, NoPictureAndNoRecordingAreFailures) {
    TempDir dir("share");
    recgen::Options options;
    options.frameCount = 30;
    options.undecodableVideo = true;
    const std::string recording = dir / "rec.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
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
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
    const std::string mp4 = dir / "share.mp4";
    const pid_t pid = StartProgram(VIDORRA_PROGRAM, {":i", recording, ":o", mp4, "--share"}, dir / "vidorra.out",
                                   dir / "vidorra.err");
    const bool started = vidorra::test::WaitForFile(mp4 + ".part", 65536);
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
    std::string error;
    recgen::Options options;
    options.frameCount = 30;
    ASSERT_TRUE(recgen::WriteRecording(options, dir / "a.mpg", nullptr, &error)) << error;
    ASSERT_TRUE(recgen::WriteRecording(options, dir / "b.mpg", nullptr, &error)) << error;
    const std::string list = dir.WriteFile("list.txt", dir / "a.mpg" + ",,,,share\n" + dir / "b.mpg" + "\n");
    const pid_t pid = StartProgram(VIDORRA_PROGRAM, {":f", list}, dir / "vidorra.out", dir / "vidorra.err");
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(dir / "vidorra.err");
    std::string errors;
    EXPECT_EQ(ProbeText(dir, dir / "a.mp4", "v", "codec_name", &errors), "h264");
    EXPECT_EQ(ProbeText(dir, dir / "a.mp4", "a", "codec_name", &errors), "aac");
    EXPECT_EQ(ProbeText(dir, dir / "b.avi", "v", "codec_name", &errors), "mpeg4");
    EXPECT_EQ(errors, "");
}

}  // namespace
