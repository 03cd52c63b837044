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
#include "tests/export/export_support.h"

namespace {

using namespace vidorra::test;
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
    recgen::Options options = RecordingOptions(c.family, 352, c.height, c.ntsc, 80);
    if (c.gapAtFrame > 0) options.timeGaps.push_back({c.gapAtFrame, 5000});
    if (c.badStampAt > 0) options.invalidTimeFrames.push_back(c.badStampAt);
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(options, recording));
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
    EXPECT_EQ(ProbeEntry(dir, avi, "v", "codec_name", &probeErrors), c.codec);
    EXPECT_EQ(ProbeEntry(dir, avi, "v", "codec_tag_string", &probeErrors), c.fourcc);
    // The recorders' analogue sizes are shown 4:3, as a conversion shows them.
    EXPECT_EQ(ProbeEntry(dir, avi, "v", "display_aspect_ratio", &probeErrors), "4:3");
    EXPECT_EQ(Probe(dir, avi, "v", "nb_frames", &probeErrors), slots);
    const double videoSeconds = Probe(dir, avi, "v", "duration", &probeErrors);
    EXPECT_NEAR(videoSeconds, slots / rate, 0.5 / rate);
    const double soundSeconds =
        Probe(dir, avi, "a", "nb_frames", &probeErrors) / Probe(dir, avi, "a", "sample_rate", &probeErrors);
    EXPECT_NEAR(soundSeconds, videoSeconds, 1.0 / rate);
    EXPECT_EQ(Probe(dir, avi, "a", "bits_per_sample", &probeErrors), 16.0);
    EXPECT_EQ(probeErrors, "");

    EXPECT_TRUE(GStreamerReads(dir, avi, "avidemux"));
    EXPECT_TRUE(MPlayerReads(dir, avi));
}

INSTANTIATE_TEST_SUITE_P(Export, CopyFamilies, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// A picture size that changes midway cannot go into one AVI stream as it is:
// the recording is re-encoded, and the program says why.
TEST(CopyFallback, SizeChangeIsReEncodedWithTheReason) {
    TempDir dir("export");
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(SizeChangingOptions(), recording));

    const Outcome run = RunVidorra(dir, {":i", recording, "--copy"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("copy not possible: the picture size changes from 352x288 to 176x144"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; re-encoding"), std::string::npos) << run.err;
    std::string errors;
    EXPECT_EQ(ProbeEntry(dir, dir / "rec.avi", "v", "codec_tag_string", &errors), "xvid");
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "rec.avi.part"));
}

}  // namespace

namespace {

// A damaged recording copies what can be read and says what was lost, as a
// conversion does; --strict then refuses it.
class CopyDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CopyDamage, CopiesWhatCanBeReadAndSaysWhatWasLost) {
    const DamageCase& c = GetParam();
    TempDir dir("export");
    const std::string recording = dir / "rec.mpg";
    ASSERT_TRUE(Recorded(DamagedOptions(c), recording));

    const Outcome run = RunVidorra(dir, {":i", recording, "--copy"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
    EXPECT_GT(ReadableVideoPackets(dir / "rec.avi"), 50);

    const Outcome strict = RunVidorra(dir, {":i", recording, ":o", dir / "strict.avi", "--copy", "--strict"});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "strict.avi"));
    EXPECT_TRUE(std::filesystem::exists(dir / "strict.avi.part"));
}

INSTANTIATE_TEST_SUITE_P(Export, CopyDamage, ::testing::ValuesIn(kDamage), DamageName);

}  // namespace

namespace {

// --copy holds for every line of a list file, each to its own output.
TEST(CopyList, EveryLineIsCopied) {
    TempDir dir("export");
    recgen::Options marlin;
    recgen::Options yuv;
    yuv.family = recgen::Family::Yuv;
    ASSERT_TRUE(Recorded(marlin, dir / "a.mpg"));
    ASSERT_TRUE(Recorded(yuv, dir / "b.mpg"));
    std::filesystem::create_directory(dir / "out");
    const std::string list = dir / "list.txt";
    std::ofstream(list) << (dir / "a.mpg") << "\n" << (dir / "b.mpg") << "," << (dir / "out") << "\n";

    const Outcome run = RunVidorra(dir, {":f", list, "--copy"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string errors;
    EXPECT_EQ(ProbeEntry(dir, dir / "a.avi", "v", "codec_tag_string", &errors), "FMP4");
    EXPECT_EQ(ProbeEntry(dir, dir / "out/b.avi", "v", "codec_tag_string", &errors), "H264");
    EXPECT_EQ(errors, "");
}

}  // namespace
