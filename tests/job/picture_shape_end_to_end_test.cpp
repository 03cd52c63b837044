// The picture's shape in converted AVIs as independent readers see it:
// ffprobe (the MPEG-4 stream's pixel aspect and the AVI's video properties),
// GStreamer's AVI demuxer and MPlayer's (the video properties header). The
// recorders' analogue sizes read as 4:3 pictures, any other size keeps its
// square pixels, and ffmpeg still decodes every picture without a word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "converter/job/conversion_job.h"
#include "media_probe.h"
#include "recording_generator.h"
#include "tests/support/temp_dir.h"

using qor::recgen::Family;

namespace {

struct ShapeCase {
    const char* name;
    Family family;
    int width, height;  // as recorded
    int aviWidth;       // 528-wide recordings are widened
    const char* sampleAspect;
    const char* displayAspect;
    const char* gstPixelAspect;  // avidemux's caps
    double mplayerAspect;        // ID_VIDEO_ASPECT
};

// ctest lists a case by its name rather than its bytes.
void PrintTo(const ShapeCase& shape, std::ostream* out) { *out << shape.name; }


const ShapeCase kShapes[] = {
    {"pal_d1", Family::Marlin, 704, 576, 704, "12:11", "4:3", "12/11", 4.0 / 3},
    {"pal_cif", Family::Heron, 352, 288, 352, "12:11", "4:3", "12/11", 4.0 / 3},
    {"pal_qcif", Family::Osprey, 176, 144, 176, "12:11", "4:3", "12/11", 4.0 / 3},
    {"ntsc_d1", Family::Marlin, 704, 480, 704, "10:11", "4:3", "10/11", 4.0 / 3},
    {"ntsc_cif", Family::Marlin, 352, 240, 352, "10:11", "4:3", "10/11", 4.0 / 3},
    {"pal_528", Family::Marlin, 528, 576, 704, "12:11", "4:3", "12/11", 4.0 / 3},
    {"ntsc_528", Family::Marlin, 528, 480, 704, "10:11", "4:3", "10/11", 4.0 / 3},
    // Square pixels stay square: the shown shape is the pixel count's.
    {"square_vga", Family::Marlin, 640, 480, 640, "1:1", "4:3", "1/1", 4.0 / 3},
    {"square_720", Family::Osprey, 720, 480, 720, "1:1", "3:2", "1/1", 1.5},
};

std::map<std::string, std::string> Facts(const std::string& text) {
    std::map<std::string, std::string> facts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// The pixel-aspect-ratio the AVI demuxer puts on its video caps ("" when none).
std::string GstPixelAspect(const std::string& avi) {
    const std::string out = RunCommand("gst-launch-1.0 -v filesrc location='" + avi +
                                       "' ! avidemux ! fakesink 2>&1 | grep -m1 -o "
                                       "'caps = video/mpeg.*pixel-aspect-ratio=(fraction)[0-9]*/[0-9]*'");
    const size_t at = out.rfind(')');
    if (at == std::string::npos) return "";
    std::string value = out.substr(at + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

class AspectEndToEnd : public ::testing::TestWithParam<ShapeCase> {
protected:
    qor::test::TempDir m_temp{"job_aspect"};
};

}  // namespace

TEST_P(AspectEndToEnd, ReadersShowTheRecordingsShape) {
    const ShapeCase& c = GetParam();
    qor::recgen::Options options;
    options.family = c.family;
    options.width = c.width;
    options.height = c.height;
    options.frameCount = 10;
    options.ntscRate = c.height == 480 || c.height == 240;
    const std::string source = m_temp.path() + "/" + c.name + ".mpg";
    const std::string target = m_temp.path() + "/" + c.name + ".avi";
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, source, nullptr, &error)) << error;
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(2),
                               vidorra::JobFrontEnd{});
    ASSERT_EQ(job.Run(source, target).outcome, vidorra::JobOutcome::Succeeded);

    auto video = Facts(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                  "stream=width,height,sample_aspect_ratio,display_aspect_ratio -of default=nw=1 '" +
                                  target + "' 2>&1"));
    EXPECT_EQ(video["width"], std::to_string(c.aviWidth));
    EXPECT_EQ(video["height"], std::to_string(c.height));
    EXPECT_EQ(video["sample_aspect_ratio"], c.sampleAspect);
    EXPECT_EQ(video["display_aspect_ratio"], c.displayAspect);

    // The MPEG-4 stream says it by itself, without the AVI around it.
    const std::string raw = m_temp.path() + "/" + c.name + ".m4v";
    RunCommand("ffmpeg -nostdin -v error -i '" + target + "' -map 0:v -c copy -f m4v '" + raw + "' 2>&1");
    auto stream = Facts(RunCommand("ffprobe -v error -show_entries stream=sample_aspect_ratio -of default=nw=1 '" +
                                   raw + "' 2>&1"));
    EXPECT_EQ(stream["sample_aspect_ratio"], c.sampleAspect);

    EXPECT_EQ(GstPixelAspect(target), c.gstPixelAspect);

    // MPlayer tells the aspect again once its decoder is open; the last word counts.
    auto mplayer =
        Facts(RunCommand("mplayer -nolirc -identify -frames 1 -vo null -ao null '" + target + "' 2>/dev/null"));
    EXPECT_NEAR(std::atof(mplayer["ID_VIDEO_ASPECT"].c_str()), c.mplayerAspect, 0.001) << mplayer["ID_VIDEO_ASPECT"];
    // Its AVI reader on its own: the frame aspect of the video properties header.
    const std::string header = RunCommand("mplayer -v -nolirc -frames 0 -vo null -ao null '" + target +
                                          "' 2>/dev/null | grep -m1 -o 'FrameAspect: [0-9]*:[0-9]*'");
    EXPECT_EQ(header, std::string("FrameAspect: ") + c.displayAspect + "\n");

    EXPECT_EQ(DecodeErrors(target), "");
    EXPECT_EQ(ProbeStream(target, "v")["nb_read_frames"], "10");
}

INSTANTIATE_TEST_SUITE_P(Sizes, AspectEndToEnd, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });
