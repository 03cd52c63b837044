// The copy into MP4 and MKV, and clips of a copy in every container, as the
// output choice asks for them: the pictures decode to exactly what the
// recording's own coded stream decodes to, each at its recording time (a
// hole stays time without pictures), the sound lasts as long as the
// pictures, the index of an MP4 comes before its data, and independent
// readers take the files without complaint. Through the copy job with the
// output choice, and through the program for what its switches add.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "converter/app/batch_report.h"
#include "converter/export/copy_job.h"
#include "tests/export/export_support.h"

namespace {

using vidorra::Container;
using vidorra::ConversionResult;
using vidorra::ConversionSettings;
using vidorra::JobFailure;
using vidorra::JobOutcome;
using vidorra::kNoClipTime;
using vidorra::VideoRoute;
using vidorra::test::Outcome;
using vidorra::test::ProbeText;
using vidorra::test::Shell;
using vidorra::test::SplitLines;
using vidorra::test::TempDir;
using vidorra::test::WriteElementaryStream;
namespace recgen = qor::recgen;

const char* ExtensionFor(Container container) {
    switch (container) {
        case Container::Avi:
            return ".avi";
        case Container::Mp4:
            return ".mp4";
        case Container::Mkv:
            return ".mkv";
    }
    return "";
}

ConversionSettings CopySettings(Container container, int64_t fromMs = kNoClipTime, int64_t toMs = kNoClipTime) {
    ConversionSettings settings;
    settings.output.route = VideoRoute::Copy;
    settings.output.container = container;
    settings.output.fromMs = fromMs;
    settings.output.toMs = toMs;
    return settings;
}

// Copies source to target; the result, or a failed one when the copy was
// not even tried (*notCopyable then says why).
ConversionResult Copy(const std::string& source, const std::string& target, const ConversionSettings& settings,
                      std::string* notCopyable) {
    std::optional<ConversionResult> result =
        vidorra::CopyRecording(source, target, settings, nullptr, nullptr, notCopyable);
    return result ? *result : ConversionResult{};
}

// Every picture's checksum in decoding order, each picture once however long
// it lasts.
std::vector<std::string> PictureSums(const TempDir& dir, const std::string& file, std::string* errors) {
    const Outcome md5 = Shell(dir, "ffmpeg -nostdin -v error -i '" + file +
                                       "' -map 0:v:0 -fps_mode passthrough -f framemd5 -");
    *errors += md5.err;
    std::vector<std::string> sums;
    for (const std::string& line : SplitLines(md5.out)) {
        if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

struct Packet {
    double pts = 0.0;
    double duration = 0.0;
};

std::vector<Packet> Packets(const TempDir& dir, const std::string& file, const char* stream, std::string* errors) {
    std::vector<Packet> packets;
    for (const std::string& line :
         SplitLines(ProbeText(dir, file,
                              std::string("-select_streams ") + stream + " -show_entries packet=pts_time,duration_time",
                              errors))) {
        if (line.empty()) continue;
        Packet packet;
        packet.pts = std::atof(line.c_str());
        packet.duration = std::atof(line.substr(line.find(',') + 1).c_str());
        packets.push_back(packet);
    }
    return packets;
}

// Where a stream's last packet ends, in seconds.
double StreamEnd(const std::vector<Packet>& packets) {
    double end = 0.0;
    for (const Packet& packet : packets) end = std::max(end, packet.pts + packet.duration);
    return end;
}

// The pictures' times in a recording, in seconds from its first picture.
std::vector<double> RecordedPictureTimes(const recgen::Recording& recording) {
    std::vector<double> times;
    for (const recgen::FrameRecord& frame : recording.frames) {
        if (frame.type == 0 || frame.type == 1) times.push_back(frame.time / 1000.0);
    }
    for (double& time : times) time -= times.front();
    return times;
}

struct ContainerCase {
    const char* name;
    recgen::Family family;
    Container container;
    int width;
    int height;  // 240 and 480: NTSC, pictures 1001/30 ms apart
    int holeAtPicture;  // 0: none; else 5 s are missing before that picture
    const char* codec;
    const char* soundCodec;
};

const ContainerCase kContainerCases[] = {
    {"marlin_mp4", recgen::Family::Marlin, Container::Mp4, 352, 288, 0, "mpeg4", "aac"},
    {"marlin_mkv", recgen::Family::Marlin, Container::Mkv, 352, 288, 0, "mpeg4", "pcm_s16le"},
    {"heron_mp4", recgen::Family::Heron, Container::Mp4, 352, 288, 0, "mpeg4", "aac"},
    {"heron_ntsc_full_mkv", recgen::Family::Heron, Container::Mkv, 704, 480, 0, "mpeg4", "pcm_s16le"},
    {"osprey_mp4", recgen::Family::Osprey, Container::Mp4, 352, 288, 0, "mpeg4", "aac"},
    {"osprey_full_mkv", recgen::Family::Osprey, Container::Mkv, 704, 576, 0, "mpeg4", "pcm_s16le"},
    {"yuv_mp4", recgen::Family::Yuv, Container::Mp4, 352, 288, 0, "h264", "aac"},
    {"yuv_mkv", recgen::Family::Yuv, Container::Mkv, 352, 288, 0, "h264", "pcm_s16le"},
    {"ntsc_mp4", recgen::Family::Marlin, Container::Mp4, 352, 240, 0, "mpeg4", "aac"},
    {"five_second_hole_mp4", recgen::Family::Marlin, Container::Mp4, 352, 288, 40, "mpeg4", "aac"},
    {"five_second_hole_mkv", recgen::Family::Yuv, Container::Mkv, 352, 288, 40, "h264", "pcm_s16le"},
};

class CopyContainers : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(CopyContainers, PicturesBitForBitAtTheirRecordingTimesReadByEveryReader) {
    const ContainerCase& c = GetParam();
    TempDir dir("export_mux");
    const bool ntsc = c.height == 240 || c.height == 480;
    recgen::Options options = vidorra::test::RecordingOptions(c.family, c.width, c.height, ntsc, 80);
    if (c.holeAtPicture > 0) options.timeGaps.push_back({c.holeAtPicture, 5000});
    const std::string recording = dir / "rec.mpg";
    recgen::Recording made;
    ASSERT_TRUE(vidorra::test::Recorded(options, recording, &made));
    const std::string file = dir / (std::string("copy") + ExtensionFor(c.container));
    ConversionSettings settings = CopySettings(c.container);
    settings.output.tags = {{"title", "yard camera"}, {"source", "rec.mpg"}};

    std::string notCopyable;
    const ConversionResult result = Copy(recording, file, settings, &notCopyable);
    ASSERT_EQ(result.job.outcome, JobOutcome::Succeeded) << notCopyable << result.job.reason;
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    EXPECT_EQ(result.pictures, options.frameCount);
    EXPECT_EQ(result.job.clipStartMs, kNoClipTime);
    if (c.holeAtPicture > 0) {
        // Told as a hole kept as time: nothing filled, nothing lost.
        ASSERT_EQ(result.job.losses.spans.size(), 1u);
        EXPECT_EQ(result.job.losses.spans[0].kind, vidorra::LossKind::HoleKept);
        EXPECT_EQ(result.job.losses.spans[0].lengthMs, 5000);
        EXPECT_EQ(result.job.losses.holesFilled, 0);
        EXPECT_FALSE(result.job.losses.Any());
        EXPECT_EQ(vidorra::LossWarnings(result.job.losses),
                  std::vector<std::string>{"a 5.0 s hole at 00:01.6 kept as time"});
    } else {
        EXPECT_TRUE(result.job.losses.spans.empty());
    }

    // Picture for picture what the recording's own stream decodes to.
    std::string extension;
    const std::string own = WriteElementaryStream(dir, recording, &extension);
    std::string ownErrors;
    std::string copyErrors;
    const std::vector<std::string> expected = PictureSums(dir, own, &ownErrors);
    ASSERT_EQ(expected.size(), static_cast<size_t>(options.frameCount)) << ownErrors;
    EXPECT_EQ(PictureSums(dir, file, &copyErrors), expected);
    EXPECT_EQ(copyErrors, "");

    // Each picture at its recording time; the last lasts one frame.
    std::string errors;
    const double frame = ntsc ? 1001.0 / 30000.0 : 1.0 / 25.0;
    const std::vector<double> recorded = RecordedPictureTimes(made);
    const std::vector<Packet> video = Packets(dir, file, "v", &errors);
    ASSERT_EQ(video.size(), recorded.size());
    for (size_t i = 0; i < video.size(); ++i) EXPECT_NEAR(video[i].pts, recorded[i], 0.0015) << "picture " << i;
    EXPECT_NEAR(StreamEnd(video), recorded.back() + frame, 0.002);
    EXPECT_NEAR(result.seconds, recorded.back() + frame, 0.002);
    // The sound as long as the pictures, within a frame.
    EXPECT_NEAR(StreamEnd(Packets(dir, file, "a", &errors)), StreamEnd(video), frame);

    EXPECT_EQ(ProbeText(dir, file, "-select_streams v -show_entries stream=codec_name", &errors),
              std::string(c.codec) + "\n");
    EXPECT_EQ(ProbeText(dir, file, "-select_streams a -show_entries stream=codec_name", &errors),
              std::string(c.soundCodec) + "\n");
    // The recorders' analogue sizes are shown 4:3, as a conversion shows them.
    EXPECT_EQ(ProbeText(dir, file, "-select_streams v -show_entries stream=display_aspect_ratio", &errors), "4:3\n");
    // The tags: MP4 keeps names it has no atom for in the comment.
    const std::string tags = ProbeText(dir, file, "-show_entries format_tags", &errors);
    EXPECT_NE(tags.find("yard camera"), std::string::npos) << tags;
    EXPECT_NE(tags.find(c.container == Container::Mp4 ? "source=rec.mpg" : "rec.mpg"), std::string::npos) << tags;
    EXPECT_EQ(errors, "");
    if (c.container == Container::Mp4) {
        EXPECT_TRUE(vidorra::test::IndexBeforeData(file));
    }

    EXPECT_TRUE(vidorra::test::GStreamerReads(dir, file, c.container == Container::Mp4 ? "qtdemux" : "matroskademux"));
    EXPECT_TRUE(vidorra::test::MPlayerReads(dir, file));
}

INSTANTIATE_TEST_SUITE_P(Export, CopyContainers, ::testing::ValuesIn(kContainerCases),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) {
                             return std::string(info.param.name);
                         });

// A clip of 02.100-04.500 from an 8-second recording with a key picture
// every second starts at the key picture of 02.000 and ends with the picture
// of 04.480, in every container; its times start at 0 there.
class CopyClips : public ::testing::TestWithParam<Container> {};

TEST_P(CopyClips, StartsAtTheKeyPictureBeforeAndEndsAtTheEnd) {
    const Container container = GetParam();
    TempDir dir("export_mux");
    recgen::Options options;
    options.frameCount = 200;
    options.keyInterval = 25;
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(vidorra::test::Recorded(options, recording));
    const std::string file = dir / (std::string("clip") + ExtensionFor(container));

    std::string notCopyable;
    const ConversionResult result = Copy(recording, file, CopySettings(container, 2100, 4500), &notCopyable);
    ASSERT_EQ(result.job.outcome, JobOutcome::Succeeded) << notCopyable << result.job.reason;
    EXPECT_EQ(result.job.clipStartMs, 2000);
    EXPECT_EQ(result.job.clipEndMs, 4520);
    EXPECT_EQ(result.pictures, 63);

    // The recording's own pictures 50 to 112.
    std::string extension;
    const std::string own = WriteElementaryStream(dir, recording, &extension);
    std::string errors;
    const std::vector<std::string> all = PictureSums(dir, own, &errors);
    ASSERT_EQ(all.size(), 200u) << errors;
    EXPECT_EQ(PictureSums(dir, file, &errors), std::vector<std::string>(all.begin() + 50, all.begin() + 113));

    const std::vector<Packet> video = Packets(dir, file, "v", &errors);
    ASSERT_FALSE(video.empty());
    EXPECT_NEAR(video.front().pts, 0.0, 0.001);
    EXPECT_NEAR(StreamEnd(video), 2.52, 0.002);
    EXPECT_NEAR(StreamEnd(Packets(dir, file, "a", &errors)), 2.52, 0.04);
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Export, CopyClips, ::testing::Values(Container::Avi, Container::Mp4, Container::Mkv),
                         [](const ::testing::TestParamInfo<Container>& info) {
                             return std::string(ExtensionFor(info.param) + 1);
                         });

// A clip that lies outside the recording is refused with its length, and
// nothing is written.
TEST(CopyClipOutside, IsRefusedWithTheRecordingsLength) {
    TempDir dir("export_mux");
    const std::string recording = vidorra::test::MakeRecording(dir, "rec.mpg", 80);
    ASSERT_FALSE(recording.empty());
    struct Range {
        int64_t fromMs;
        int64_t toMs;
        const char* told;
    };
    const Range ranges[] = {
        {5000, kNoClipTime, "--from 00:05.000 is past the end: the recording lasts 00:03.200"},
        {2000, 1000, "--to 00:01.000 is not after --from 00:02.000; the recording lasts 00:03.200"},
    };
    for (const Range& range : ranges) {
        const std::string file = dir / "clip.mp4";
        std::string notCopyable;
        const ConversionResult result =
            Copy(recording, file, CopySettings(Container::Mp4, range.fromMs, range.toMs), &notCopyable);
        EXPECT_EQ(result.job.outcome, JobOutcome::Failed);
        EXPECT_EQ(result.job.failure, JobFailure::ClipOutside);
        EXPECT_EQ(result.job.reason, range.told);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    }
}

// Re-encoding writes an AVI: a recording that cannot be copied fails for an
// MP4 or MKV target, saying why, instead of an AVI under that name.
TEST(CopyContainerFallback, SizeChangeIsReencodedToH264ForMp4AndMkvSayingWhy) {
    TempDir dir("export_mux");
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(vidorra::test::Recorded(vidorra::test::SizeChangingOptions(), recording));
    for (const Container container : {Container::Mp4, Container::Mkv}) {
        const std::string file = dir / (std::string("copy") + ExtensionFor(container));
        std::vector<std::string> notices;
        const ConversionResult result = vidorra::CopyOrConvertRecording(
            recording, file, CopySettings(container), nullptr, nullptr,
            [&notices](const std::string& notice) { notices.push_back(notice); });
        EXPECT_EQ(result.job.outcome, JobOutcome::Succeeded) << result.job.reason;
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], recording +
                                  ": copy not possible: the picture size changes from 352x288 to 176x144 at 00:01.2; "
                                  "re-encoding to H.264 and AAC");
        std::string errors;
        EXPECT_EQ(vidorra::test::ProbeEntry(dir, file, "v", "codec_name", &errors), "h264");
        EXPECT_EQ(vidorra::test::ProbeEntry(dir, file, "a", "codec_name", &errors), "aac");
        EXPECT_EQ(errors, "");
        EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    }
}

// A write that fails midway (the file may not grow past 64 KiB here) fails
// the job: nothing under the final name, what was written kept unfinished.
TEST(CopyContainerWriteFailure, FailsTheJobAndKeepsOnlyTheUnfinishedFile) {
    TempDir dir("export_mux");
    const std::string recording = vidorra::test::MakeRecording(dir, "rec.mpg", 250);
    ASSERT_FALSE(recording.empty());
    for (const Container container : {Container::Mp4, Container::Mkv}) {
        const std::string file = dir / (std::string("copy") + ExtensionFor(container));
        // In a child of its own, so the limit holds for nothing else.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string notCopyable;
            const ConversionResult result = Copy(recording, file, CopySettings(container), &notCopyable);
            const bool told = result.job.outcome == JobOutcome::Failed &&
                              result.job.failure == JobFailure::WriteFailed &&
                              result.job.unfinishedPath == file + ".part";
            ::_exit(told ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExtensionFor(container);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_TRUE(std::filesystem::exists(file + ".part"));
    }
}

// A copy cancelled midway is not finished under its name, but what was
// written stays a complete file a reader takes.
TEST(CopyContainerCancel, LeavesAReadableUnfinishedFile) {
    TempDir dir("export_mux");
    const std::string recording = vidorra::test::MakeRecording(dir, "rec.mpg", 200);
    ASSERT_FALSE(recording.empty());
    const std::string file = dir / "copy.mp4";
    vidorra::JobControl control;
    const auto cancel = [&control](int32_t produced, int32_t) {
        if (produced >= 50) control.cancelCurrentFile = true;
    };
    std::string notCopyable;
    const std::optional<ConversionResult> result =
        vidorra::CopyRecording(recording, file, CopySettings(Container::Mp4), cancel, &control, &notCopyable);
    ASSERT_TRUE(result.has_value()) << notCopyable;
    EXPECT_EQ(result->job.outcome, JobOutcome::Cancelled);
    EXPECT_EQ(result->job.unfinishedPath, file + ".part");
    EXPECT_FALSE(std::filesystem::exists(file));
    std::string errors;
    const std::vector<Packet> video = Packets(dir, file + ".part", "v", &errors);
    EXPECT_GE(video.size(), 50u);
    EXPECT_LT(video.size(), 200u);
    EXPECT_EQ(errors, "");
}

}  // namespace

namespace {

// The same through the program: the container from the output's name, the
// clip from --from and --to, the outcome line telling a hole kept and a clip
// refused.
struct ProgramCase {
    const char* name;
    std::vector<std::string> switches;
    const char* extension;
    int status;
    const char* told;
    double seconds;  // of the file; 0: no file
};

const ProgramCase kProgramCases[] = {
    {"whole_mp4", {"--copy"}, ".mp4", 0, "; a 5.0 s hole at 00:06.0 kept as time", 13.0},
    {"clip_mkv", {"--copy", "--from", "2.1", "--to", "4.5"}, ".mkv", 0, "converted to", 2.52},
    {"clip_outside",
     {"--copy", "--from", "20"},
     ".mp4",
     1,
     "the clip lies outside the recording! (--from 00:20.000 is past the end: the recording lasts 00:13.000)",
     0.0},
};

class CopyContainerProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CopyContainerProgram, WritesTheContainerItsNameAsksFor) {
    const ProgramCase& c = GetParam();
    TempDir dir("export_mux");
    recgen::Options options;
    options.frameCount = 200;
    options.timeGaps.push_back({150, 5000});
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(vidorra::test::Recorded(options, recording));
    const std::string file = dir / (std::string("out") + c.extension);
    std::vector<std::string> arguments = {":i", recording, ":o", file};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());

    const Outcome run = vidorra::test::RunVidorra(dir, arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    if (c.seconds == 0.0) {
        EXPECT_FALSE(std::filesystem::exists(file));
        return;
    }
    std::string errors;
    EXPECT_NEAR(std::atof(ProbeText(dir, file, "-show_entries format=duration", &errors).c_str()), c.seconds, 0.002);
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Export, CopyContainerProgram, ::testing::ValuesIn(kProgramCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
