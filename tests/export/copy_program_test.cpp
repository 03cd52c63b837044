// Vidorra --copy on generated recordings of every family: the AVI's pictures
// decode to exactly what the recording's own coded stream decodes to, the
// time line (holes included) is kept, independent readers take the file
// without complaint, and a recording that cannot be copied is re-encoded
// with a message saying why.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qor_player.h"
#include "tests/convprep/program_support.h"
#include "tests/export/export_support.h"

namespace {

using vidorra::test::Outcome;
using vidorra::test::ReadAll;
using vidorra::test::RunVidorra;
using vidorra::test::Shell;
using vidorra::test::SplitLines;
using vidorra::test::StartProgram;
using vidorra::test::TempDir;
using vidorra::test::WriteElementaryStream;
namespace recgen = qor::recgen;

// The pictures' checksums in decoding order, runs of the same picture (held
// pictures) counted once.
std::vector<std::string> DistinctPictures(const TempDir& dir, const std::string& file, std::string* errors) {
    const Outcome md5 = Shell(dir, "ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -f framemd5 -");
    *errors = md5.err;
    std::vector<std::string> pictures;
    for (const std::string& line : SplitLines(md5.out)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string sum = line.substr(line.rfind(',') + 1);
        if (pictures.empty() || pictures.back() != sum) pictures.push_back(sum);
    }
    return pictures;
}

double Probe(const TempDir& dir, const std::string& file, const char* stream, const char* entry, std::string* errors) {
    const Outcome probe = Shell(dir, std::string("ffprobe -v error -select_streams ") + stream +
                                         " -show_entries stream=" + entry + " -of csv=p=0 '" + file + "'");
    *errors += probe.err;
    return std::atof(probe.out.c_str());
}

struct CopyCase {
    const char* name;
    recgen::Family family;
    int height;
    bool ntsc;
    int gapAtFrame;  // 0: none; else 5 s are missing before that picture
    int badStampAt;  // 0: none; else that picture is stamped 0xFFFFFFFF
    const char* codec;
    const char* fourcc;
};

const CopyCase kCases[] = {
    {"marlin", recgen::Family::Marlin, 288, false, 0, 0, "mpeg4", "FMP4"},
    {"heron", recgen::Family::Heron, 288, false, 0, 0, "mpeg4", "FMP4"},
    {"osprey", recgen::Family::Osprey, 288, false, 0, 0, "mpeg4", "FMP4"},
    {"yuv", recgen::Family::Yuv, 288, false, 0, 0, "h264", "H264"},
    {"ntsc", recgen::Family::Marlin, 240, true, 0, 0, "mpeg4", "FMP4"},
    {"five_second_hole", recgen::Family::Marlin, 288, false, 40, 0, "mpeg4", "FMP4"},
    // A broken stamp must not become a hole of 49 days.
    {"broken_stamp", recgen::Family::Marlin, 288, false, 0, 30, "mpeg4", "FMP4"},
};

class CopyFamilies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyFamilies, PicturesBitForBitOnTheRecordingsTimeLineReadByEveryReader) {
    const CopyCase& c = GetParam();
    TempDir dir("export");
    recgen::Options options;
    options.family = c.family;
    options.height = c.height;
    options.ntscRate = c.ntsc;
    options.frameCount = 80;
    if (c.gapAtFrame > 0) options.timeGaps.push_back({c.gapAtFrame, 5000});
    if (c.badStampAt > 0) options.invalidTimeFrames.push_back(c.badStampAt);
    const std::string recording = dir / "rec.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;
    const std::string avi = dir / "copy.avi";

    const Outcome run = RunVidorra(dir, {":i", recording, ":o", avi, "--copy"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("copy not possible"), std::string::npos) << run.err;
    ASSERT_TRUE(std::filesystem::exists(avi)) << run.err;
    if (c.gapAtFrame > 0) {
        EXPECT_NE(run.err.find("a 5.0 s hole at 00:01.6"), std::string::npos) << run.err;
    }

    // The same pictures as the recording's own stream decodes to, in order.
    std::string extension;
    const std::string own = WriteElementaryStream(dir, recording, &extension);
    std::string ownErrors;
    std::string aviErrors;
    const std::vector<std::string> expected = DistinctPictures(dir, own, &ownErrors);
    const std::vector<std::string> copied = DistinctPictures(dir, avi, &aviErrors);
    EXPECT_EQ(ownErrors, "");
    EXPECT_EQ(aviErrors, "");
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(copied, expected);

    // The file lasts as long as the recording: a hole keeps its time.
    const double rate = c.ntsc ? 30000.0 / 1001.0 : 25.0;
    const int slots = options.frameCount + (c.gapAtFrame > 0 ? 125 : 0);
    std::string probeErrors;
    const Outcome codec =
        Shell(dir, "ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 '" + avi + "'");
    EXPECT_EQ(codec.out, std::string(c.codec) + "\n");
    const Outcome tag = Shell(dir,
                              "ffprobe -v error -select_streams v -show_entries stream=codec_tag_string "
                              "-of csv=p=0 '" +
                                  avi + "'");
    EXPECT_EQ(tag.out, std::string(c.fourcc) + "\n");
    // The recorders' analogue sizes are shown 4:3, as a conversion shows them.
    const Outcome shape = Shell(dir, "ffprobe -v error -select_streams v -show_entries stream=display_aspect_ratio "
                                     "-of csv=p=0 '" + avi + "'");
    EXPECT_EQ(shape.out, "4:3\n");
    EXPECT_EQ(Probe(dir, avi, "v", "nb_frames", &probeErrors), slots);
    const double videoSeconds = Probe(dir, avi, "v", "duration", &probeErrors);
    EXPECT_NEAR(videoSeconds, slots / rate, 0.5 / rate);
    const double soundSeconds =
        Probe(dir, avi, "a", "nb_frames", &probeErrors) / Probe(dir, avi, "a", "sample_rate", &probeErrors);
    EXPECT_NEAR(soundSeconds, videoSeconds, 1.0 / rate);
    EXPECT_EQ(Probe(dir, avi, "a", "bits_per_sample", &probeErrors), 16.0);
    EXPECT_EQ(probeErrors, "");

    const Outcome gst = Shell(dir, "gst-launch-1.0 -q filesrc location='" + avi +
                                       "' ! avidemux name=d d.video_0 ! queue ! fakesink d.audio_0 ! queue ! fakesink");
    EXPECT_EQ(gst.status, 0) << gst.err;
    EXPECT_EQ(gst.err, "");
    const Outcome mplayer = Shell(dir, "mplayer -nolirc -really-quiet -vo null -ao null -benchmark '" + avi + "'");
    EXPECT_EQ(mplayer.status, 0) << mplayer.err;
    EXPECT_EQ(mplayer.err, "");
}

INSTANTIATE_TEST_SUITE_P(Export, CopyFamilies, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// A picture size that changes midway cannot go into one AVI stream as it is:
// the recording is re-encoded, and the program says why.
TEST(CopyFallback, SizeChangeIsReEncodedWithTheReason) {
    TempDir dir("export");
    recgen::Options options;
    options.frameCount = 60;
    options.extraHeaders.push_back({30, 176, 144});
    const std::string recording = dir / "rec.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;

    const Outcome run = RunVidorra(dir, {":i", recording, "--copy"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("copy not possible: the picture size changes from 352x288 to 176x144"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; re-encoding"), std::string::npos) << run.err;
    const std::string avi = dir / "rec.avi";
    EXPECT_EQ(
        Shell(dir, "ffprobe -v error -select_streams v -show_entries stream=codec_tag_string -of csv=p=0 '" + avi + "'")
            .out,
        "xvid\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "rec.avi.part"));
}

}  // namespace

namespace {

// A damaged recording copies what can be read and says what was lost, as a
// conversion does; --strict then refuses it.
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

class CopyDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CopyDamage, CopiesWhatCanBeReadAndSaysWhatWasLost) {
    const DamageCase& c = GetParam();
    TempDir dir("export");
    recgen::Options options;
    options.frameCount = 60;
    options.unknownBefore = c.junkBefore;
    options.truncateBytes = c.truncateBytes;
    const std::string recording = dir / "rec.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, recording, nullptr, &error)) << error;

    const Outcome run = RunVidorra(dir, {":i", recording, "--copy"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
    EXPECT_GT(vidorra::test::ReadableVideoPackets(dir / "rec.avi"), 50);

    const Outcome strict = RunVidorra(dir, {":i", recording, ":o", dir / "strict.avi", "--copy", "--strict"});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "strict.avi"));
    EXPECT_TRUE(std::filesystem::exists(dir / "strict.avi.part"));
}

INSTANTIATE_TEST_SUITE_P(Export, CopyDamage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// --copy holds for every line of a list file, each to its own output.
TEST(CopyList, EveryLineIsCopied) {
    TempDir dir("export");
    std::string error;
    recgen::Options marlin;
    recgen::Options yuv;
    yuv.family = recgen::Family::Yuv;
    ASSERT_TRUE(recgen::WriteRecording(marlin, dir / "a.mpg", nullptr, &error)) << error;
    ASSERT_TRUE(recgen::WriteRecording(yuv, dir / "b.mpg", nullptr, &error)) << error;
    std::filesystem::create_directory(dir / "out");
    const std::string list = dir / "list.txt";
    std::ofstream(list) << (dir / "a.mpg") << "\n" << (dir / "b.mpg") << "," << (dir / "out") << "\n";

    const Outcome run = RunVidorra(dir, {":f", list, "--copy"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto tagOf = [&dir](const std::string& avi) {
        return Shell(dir, "ffprobe -v error -select_streams v -show_entries stream=codec_tag_string -of csv=p=0 '" +
                              avi + "'")
            .out;
    };
    EXPECT_EQ(tagOf(dir / "a.avi"), "FMP4\n");
    EXPECT_EQ(tagOf(dir / "out/b.avi"), "H264\n");
}

}  // namespace
