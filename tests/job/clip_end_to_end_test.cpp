// Clips in the re-encoding path: a stretch of a generated recording
// converted through the library, its AVI read back with ffprobe and ffmpeg.
// The generator's pattern tells which picture of the recording each picture
// of the AVI is.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "converter/job/conversion_job.h"
#include "tests/support/temp_dir.h"
#include "media_probe.h"
#include "pattern_psnr.h"
#include "recording_generator.h"

namespace {

constexpr int kFrames = 750;  // 30 s at 25 pictures a second, a key picture every second

struct ClipCase {
    const char* name;
    int64_t fromMs;
    int64_t toMs;
    std::vector<std::pair<int, uint32_t>> timeGaps;
    int firstPicture;  // of the recording (the pattern's index)
    int pictures;
    int64_t clipStartMs;
    int64_t clipEndMs;
    int holesClosed;
    int64_t holeStartMs;  // of the one closed hole, from the recording's first picture
    std::vector<int> overwritten = {};  // pictures whose frames are overwritten (lost to damage)
    int damagedStretches = 0;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

const ClipCase kCases[] = {
    // 9.5 s lies between pictures and after a key picture: the clip starts
    // with the picture at 9.52 s (number 238) and ends before 20 s.
    {"middle", 9500, 20000, {}, 238, 262, 9520, 20000, 0, 0},
    {"from_to_the_end", 25000, vidorra::kNoClipTime, {}, 625, 125, 25000, 30000, 0, 0},
    // The picture at 5.0 s lies before 5.01 s, so it is the clip's last.
    {"from_the_start", vidorra::kNoClipTime, 5010, {}, 0, 126, 0, 5040, 0, 0},
    // A 1 s hole before the clip is none of its business.
    {"hole_before", 20000, 25000, {{300, 1000}}, 475, 125, 20000, 25000, 0, 0},
    // One inside it is told at its recording time.
    {"hole_inside", 10000, 20000, {{300, 1000}}, 250, 225, 10000, 20000, 1, 12000},
    // Damage counts only inside the clip (the picture lost there is
    // replaced by a repeat of the one before it).
    {"damage_outside", 10000, 20000, {}, 250, 250, 10000, 20000, 0, 0, {100, 600}, 0},
    {"damage_inside", 10000, 20000, {}, 250, 250, 10000, 20000, 0, 0, {100, 300, 600}, 1},
};

double Number(const std::string& text) {
    try {
        return std::stod(text);
    } catch (...) {
        return -1.0;
    }
}

class ClipEndToEnd : public ::testing::TestWithParam<ClipCase> {
protected:
    qor::test::TempDir m_temp{"job_clip"};
};

}  // namespace

TEST_P(ClipEndToEnd, StartsAtTheAskedPictureAndEndsBeforeTheEnd) {
    const ClipCase& c = GetParam();
    qor::recgen::Options options;
    options.frameCount = kFrames;
    options.timeGaps = c.timeGaps;
    options.quality = 2;
    const std::string source = m_temp / "cam.mpg";
    const std::string target = m_temp / "cam.avi";
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, source, &info, &error)) << error;
    for (const int picture : c.overwritten) {
        for (const qor::recgen::FrameRecord& frame : info.frames) {
            if (frame.type > 1 || frame.pictureIndex != picture) continue;
            std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(frame.position);
            file << std::string(64, '\x33');
        }
    }

    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    settings.output.fromMs = c.fromMs;
    settings.output.toMs = c.toMs;
    const vidorra::ConversionResult result = vidorra::ConvertRecording(source, target, settings);
    ASSERT_TRUE(result) << vidorra::FailureText(result.job.failure, result.job.reason);
    const int lost = result.job.losses.lostPictures;
    const int pictures = c.pictures;
    EXPECT_EQ(result.pictures, pictures);
    EXPECT_EQ(result.job.clipStartMs, c.clipStartMs);
    EXPECT_EQ(result.job.clipEndMs, c.clipEndMs);
    EXPECT_EQ(result.job.losses.holesClosed, c.holesClosed);
    EXPECT_EQ(result.job.losses.damagedStretches, c.damagedStretches);
    if (c.damagedStretches == 0) {
        EXPECT_EQ(lost, 0);
    } else {
        EXPECT_GT(lost, 0);
        for (const vidorra::LossSpan& span : result.job.losses.spans) {
            EXPECT_GE(span.startMs, 12000);  // at the damaged picture, in the recording's time
            EXPECT_LT(span.startMs, 13000);
        }
    }
    if (c.holesClosed == 1) {
        ASSERT_EQ(result.job.losses.spans.size(), 1u);
        EXPECT_EQ(result.job.losses.spans[0].startMs, c.holeStartMs);
    }

    auto video = ProbeStream(target, "v");
    EXPECT_EQ(Number(video["nb_read_frames"]), pictures);
    const double videoSeconds = pictures * 0.04;
    EXPECT_NEAR(Number(video["duration"]), videoSeconds, 0.001);
    // The sound is cut to the same span: within a picture and an MP3 frame.
    auto audio = ProbeStream(target, "a");
    const double frameSeconds = 576.0 / Number(audio["sample_rate"]);
    EXPECT_NEAR(Number(audio["nb_read_frames"]) * frameSeconds, videoSeconds, 0.04 + frameSeconds + 0.001);

    // The first picture is the recording's picture at the clip's start, not
    // one of its neighbours.
    const double psnr = LumaPsnr(target, 352, 352, 288, 1, c.firstPicture);
    EXPECT_GT(psnr, 35.0);
    if (c.firstPicture > 0) {
        EXPECT_LT(LumaPsnr(target, 352, 352, 288, 1, c.firstPicture - 1), psnr - 10.0);
    }
    EXPECT_LT(LumaPsnr(target, 352, 352, 288, 1, c.firstPicture + 1), psnr - 10.0);
    EXPECT_EQ(DecodeErrors(target), "");
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// A clip outside the recording is refused before anything is written, with
// the recording's length.
TEST(ClipOutside, IsRefusedWithTheRecordingsLength) {
    const qor::test::TempDir temp("job_clip_outside");
    qor::recgen::Options options;
    options.frameCount = 250;  // 10 s
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, temp / "cam.mpg", &info, &error)) << error;
    const struct {
        int64_t fromMs;
        int64_t toMs;
        const char* reason;
    } cases[] = {
        {60000, vidorra::kNoClipTime, "--from 01:00.000 is past the end: the recording lasts 00:10.000"},
        {10000, vidorra::kNoClipTime, "--from 00:10.000 is past the end: the recording lasts 00:10.000"},
        {5000, 4000, "--to 00:04.000 is not after --from 00:05.000; the recording lasts 00:10.000"},
    };
    for (const auto& c : cases) {
        vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
        settings.output.fromMs = c.fromMs;
        settings.output.toMs = c.toMs;
        const vidorra::ConversionResult result = vidorra::ConvertRecording(temp / "cam.mpg", temp / "cam.avi", settings);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.job.failure, vidorra::JobFailure::ClipOutside);
        EXPECT_EQ(result.job.reason, c.reason);
        EXPECT_EQ(RunCommand("ls '" + temp.path() + "'"), "cam.mpg\n");
    }
}
