// Generated recordings of every family converted through the player library,
// each AVI checked with ffprobe and ffmpeg (the independent reader).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "converter/app/translate_text.h"
#include "converter/job/conversion_job.h"
#include "converter/job/picture_widening.h"
#include "tests/support/debug_capture.h"
#include "tests/support/temp_dir.h"
#include "media_probe.h"
#include "pattern_psnr.h"
#include "recording_generator.h"

using qor::recgen::Family;
using qor::test::DebugCapture;

namespace {

// One scenario. The first seven fields feed the recording generator. The rest are what ffprobe
// must report for the AVI: the width (704 for the 528-wide source, else the source width), the
// exact rate strings, and how many pictures beyond kFrames the job adds.
struct EndToEndCase {
    const char* name;
    Family family;
    int width;
    int height;
    uint32_t audioType;
    // Copied straight into the generator's Options::timeGaps. The second member is added to the
    // normal picture step, so in kCases {20, 80} gives 40 + 80 = 120 ms, three steps, two repeats.
    std::vector<std::pair<int, uint32_t>> timeGaps;
    int expectedWidth;
    // Compared character for character with ffprobe's output, so it must be written as a fraction
    // such as "25/1".
    const char* frameRate;
    const char* sampleRate;
    // A negative value switches the picture check to a lower bound of three quarters of kFrames
    // instead of an exact count.
    int repeats;  // gap-filling repeats the time gaps add; -1: damaged, pictures lost
    bool ntsc = false;
    bool damaged = false;  // junk, false start codes and a cut end
};

// Each row becomes one named instance of the parameterized test below. Rows that leave out ntsc
// and damaged get false for both.
const EndToEndCase kCases[] = {
    {"marlin_g726", Family::Marlin, 352, 288, 0x8000, {}, 352, "25/1", "16000", 0},
    {"heron_g726_4000", Family::Heron, 352, 288, 0x4000, {}, 352, "25/1", "16000", 0},
    {"heron_g726_6000", Family::Heron, 352, 288, 0x6000, {}, 352, "25/1", "16000", 0},
    {"heron_g726_8000", Family::Heron, 352, 288, 0x8000, {}, 352, "25/1", "16000", 0},
    {"heron_g711", Family::Heron, 352, 288, 0x10000, {}, 352, "25/1", "16000", 0},
    {"osprey_mp3", Family::Osprey, 352, 288, 0x8000, {}, 352, "25/1", "44100", 0},
    {"yuv_h264", Family::Yuv, 352, 288, 0x8000, {}, 352, "25/1", "16000", 0},
    {"marlin_528", Family::Marlin, 528, 576, 0x8000, {}, 704, "25/1", "16000", 0},
    // A small PAL picture keeps the PAL rate.
    {"marlin_qcif", Family::Marlin, 176, 144, 0x8000, {}, 176, "25/1", "16000", 0},
    {"marlin_ntsc", Family::Marlin, 352, 240, 0x8000, {}, 352, "30000/1001", "16000", 0, true},
    {"osprey_ntsc", Family::Osprey, 720, 480, 0x8000, {}, 720, "30000/1001", "44100", 0, true},
    // A picture 120 ms after its predecessor brings two repeats; 600 ms none.
    {"marlin_gaps", Family::Marlin, 352, 288, 0x8000, {{20, 80}, {35, 560}}, 352, "25/1", "16000", 2},
    // 100 ms more than the 1001/30 ms step: three repeats at the NTSC interval.
    {"marlin_ntsc_gap", Family::Marlin, 352, 240, 0x8000, {{20, 100}}, 352, "30000/1001", "16000", 3, true},
    {"marlin_damaged", Family::Marlin, 352, 288, 0x8000, {}, 352, "25/1", "16000", -1, false, true},
};

// Makes gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }

// Pictures generated per parameterized case: 2 s at 25/1 (50 × 0.04), about 1.668 s at 30000/1001.
constexpr int kFrames = 50;

// Turns an ffprobe field into a number. Text that stod cannot parse becomes -1, so the comparison
// fails without the test throwing.
double Number(const std::string& text) {
    try {
        return std::stod(text);
    } catch (...) {
        return -1.0;
    }
}

// Every test gets a fresh temporary directory. m_dir is read from m_temp, which works because
// m_temp is declared, and so constructed, first.
class ConversionJobEndToEnd : public ::testing::TestWithParam<EndToEndCase> {
protected:
    qor::test::TempDir m_temp{"job_e2e"};
    const std::string m_dir = m_temp.path();
};

}  // namespace

// Generates a recording, converts it with the real player library, and then checks the AVI. The
// checks cover picture counts, codecs, size and rates, audio against video duration, and clean
// reads by ffmpeg (also after seeks), GStreamer and an MP4 transcode.
TEST_P(ConversionJobEndToEnd, ConvertsToAnAviThatDecodesToTheEnd) {
    const EndToEndCase& c = GetParam();
    qor::recgen::Options options;
    options.family = c.family;
    options.width = c.width;
    options.height = c.height;
    options.frameCount = kFrames;
    options.audioType = c.audioType;
    options.timeGaps = c.timeGaps;
    options.quality = 2;
    options.ntscRate = c.ntsc;
    // Damaged cases get junk before the content, false start codes, and lose the last 3000 bytes;
    // they expect lost pictures (repeats -1).
    if (c.damaged) {
        options.unknownBefore = {10, 30};
        options.falseStartCodes = true;
        options.truncateBytes = 3000;
    }
    const std::string source = m_dir + "/source.mp4";
    const std::string target = m_dir + "/source.avi";
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, source, &info, &error)) << error;

    // An empty front end: no dialog, no control and no report callback.
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(2),
                               vidorra::JobFrontEnd{});
    const vidorra::JobResult result = job.Run(source, target);
    // On failure the readable reason is printed, so a broken case shows why it failed.
    ASSERT_EQ(result.outcome, vidorra::JobOutcome::Succeeded) << vidorra::FailureMessage(result.failure);
    auto video = ProbeStream(target, "v");
    // The decoded picture count as ffprobe reports it. Every later check on pictures, and the seek
    // points, derive from it.
    const int pictures = static_cast<int>(Number(video["nb_read_frames"]));
    // Exact cases: both the job's count and the file's equal kFrames plus repeats (52 for
    // marlin_gaps, 53 for marlin_ntsc_gap). Damaged: the job's count must match the file and
    // exceed 50 × 3 / 4 = 37.
    if (c.repeats >= 0) {
        EXPECT_EQ(job.ProducedFrames(), kFrames + c.repeats);
        EXPECT_EQ(pictures, kFrames + c.repeats);
    } else {
        EXPECT_EQ(job.ProducedFrames(), pictures);
        EXPECT_GT(pictures, kFrames * 3 / 4);
    }

    EXPECT_EQ(video["codec_name"], "mpeg4");
    EXPECT_EQ(video["codec_tag_string"], "xvid");
    // expectedWidth differs from the source only for marlin_528, whose pictures come out 704 wide.
    EXPECT_EQ(video["width"], std::to_string(c.expectedWidth));
    EXPECT_EQ(video["height"], std::to_string(c.height));
    EXPECT_EQ(video["avg_frame_rate"], c.frameRate);
    // The stream's own rate (from the MPEG-4 headers) is the container's.
    EXPECT_EQ(video["r_frame_rate"], c.frameRate);
    auto audio = ProbeStream(target, "a");
    EXPECT_EQ(audio["codec_name"], "mp3");
    EXPECT_EQ(audio["sample_rate"], c.sampleRate);

    // Both streams last as long, to within one picture and one MP3 frame:
    // counted by decoding, and as the audio stream header tells it (bytes at
    // the MP3 byte rate), which is what players that trust the header see.
    const double pictureSeconds = c.ntsc ? 1001.0 / 30000 : 0.04;
    // Duration from the decoded count, e.g. 50 × 0.04 = 2.0 s, or 53 × 1001/30000 ≈ 1.769 s for
    // the NTSC gap case.
    const double videoSeconds = pictures * pictureSeconds;
    const double rate = Number(audio["sample_rate"]);
    // An MP3 frame holds 1152 samples at 32 kHz and above and 576 below. That is 26.1 ms at 44100
    // Hz and 36 ms at 16000 Hz.
    const double frameSeconds = (rate >= 32000 ? 1152.0 : 576.0) / rate;
    const double audioSeconds = Number(audio["nb_read_frames"]) * frameSeconds;
    // nb_frames is treated as the stream's byte count. Times 8 over bit_rate, that gives the
    // seconds a header-trusting player would show.
    const double headerSeconds = Number(audio["nb_frames"]) * 8.0 / Number(audio["bit_rate"]);
    // The tolerance at 25/1 and 16 kHz is 0.04 + 0.036 + 0.001 = 0.077 s.
    EXPECT_NEAR(audioSeconds, videoSeconds, pictureSeconds + frameSeconds + 0.001);
    EXPECT_NEAR(headerSeconds, videoSeconds, pictureSeconds + frameSeconds + 0.001);

    // Every reader plays it: ffmpeg from the start and after seeks, GStreamer
    // to the last picture, and a transcode to MP4 keeps every picture.
    EXPECT_EQ(DecodeErrors(target), "");
    // Seeks to a quarter, half and three quarters of the video, e.g. 0.5, 1.0 and 1.5 s for 2 s of
    // pictures.
    for (const double at : {0.25, 0.5, 0.75}) {
        EXPECT_EQ(DecodeErrors(target, at * videoSeconds), "") << "seek to " << at * videoSeconds;
    }
    const GstRead gst = ReadWithGstreamer(target);
    EXPECT_EQ(gst.errors, "");
    EXPECT_EQ(gst.pictures, pictures);
    // The transcode writes inside the test's own temporary directory, so nothing is left behind.
    EXPECT_EQ(PicturesAfterMp4Transcode(target, m_dir + "/source.mp4.mp4"), pictures);

    // Measured only where output picture i is source picture i: gaps insert repeats and damage
    // drops pictures, which would misalign the comparison. Both widths are passed so a widened
    // picture can be compared with its source.
    if (c.timeGaps.empty() && !c.damaged) {
        const double psnr = LumaPsnr(target, c.width, c.expectedWidth, c.height, kFrames);
        std::printf("%s: luma PSNR %.2f dB at %d bit/s\n", c.name, psnr, job.TargetBitrate());
        EXPECT_GT(psnr, 40.0);  // measured 44.6 (528 -> 704) to 47.8 dB at level 2
    }
}

// Cases are named by their name field, so every name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, ConversionJobEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EndToEndCase>& info) {
                             return std::string(info.param.name);
                         });

// 4096 copies of one byte give the player nothing it recognises. The conversion must fail, with
// exactly one file-open error line captured and no AVI in the directory.
TEST(ConversionJobLibrary, UnknownFormatFailsWithoutCreatingTheTarget) {
    const qor::test::TempDir temp("job_e2e_bad");
    const std::string dir = temp.path();
    const std::string source = dir + "/noise.mp4";
    // The temporary stream is flushed and closed at the end of this statement, before the
    // conversion opens the file.
    std::ofstream(source, std::ios::binary) << std::string(4096, '\x33');
    DebugCapture capture;
    EXPECT_FALSE(
        vidorra::ConvertRecording(source, dir + "/noise.avi", vidorra::ConversionSettings::ForQualityLevel(2)));
    EXPECT_EQ(capture.Count("[QOR]call QORPLAYER_FileOpen() error.\n"), 1);
    // Only the source is listed, so the target was never left in place.
    EXPECT_EQ(RunCommand("ls '" + dir + "'"), "noise.mp4\n");
}

// 20 pictures at the default options. The total-time query reports an error exactly once, yet the
// job succeeds at level 4 with a target bitrate of 768000 and keeps all 20 pictures.
TEST(ConversionJobLibrary, RecordingUnderOneSecondConvertsAt768000) {
    const qor::test::TempDir temp("job_e2e_short");
    const std::string dir = temp.path();
    qor::recgen::Options options;
    options.frameCount = 20;  // 760 ms
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/short.mp4", &info, &error)) << error;
    DebugCapture capture;
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(4),
                               vidorra::JobFrontEnd{});
    EXPECT_EQ(job.Run(dir + "/short.mp4", dir + "/short.avi").outcome, vidorra::JobOutcome::Succeeded);
    EXPECT_EQ(job.TargetBitrate(), 768000);
    EXPECT_EQ(capture.Count("[QOR]QORPLAYER_FileGetTotalTime() return value error!\n"), 1);
    EXPECT_EQ(ProbeStream(dir + "/short.avi", "v")["nb_read_frames"], "20");
}

// The progress a batch shows ends at the count the outcome names, not one
// picture short of it.
TEST(ConversionJobLibrary, BatchProgressTotalIsThePictureCount) {
    const qor::test::TempDir temp("job_e2e_progress");
    const std::string dir = temp.path();
    qor::recgen::Options options;
    options.frameCount = 60;
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/sixty.mp4", &info, &error)) << error;
    // A set keeps each distinct total the progress callback was given. It must hold only 60, so no
    // call ever reported another total such as 59.
    std::set<int32_t> totals;
    // The callback ignores the done count and records only the total.
    const vidorra::ConversionResult result =
        vidorra::ConvertRecording(dir + "/sixty.mp4", dir + "/sixty.avi", vidorra::ConversionSettings::ForQualityLevel(2),
                                  [&](int32_t, int32_t total) { totals.insert(total); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result.pictures, 60);
    EXPECT_EQ(totals, std::set<int32_t>{60});
}

// 700 junk bytes lead the file. The conversion must still succeed, decode cleanly and keep all 50
// pictures.
TEST(ConversionJobLibrary, BytesBeforeTheFileHeaderDoNotStopTheConversion) {
    const qor::test::TempDir temp("job_e2e_garbage");
    const std::string dir = temp.path();
    qor::recgen::Options options;
    options.frameCount = 50;
    options.leadingGarbage = 700;  // the first 1024 bytes hold no whole header
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/cut.mp4", &info, &error)) << error;
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(2),
                               vidorra::JobFrontEnd{});
    ASSERT_EQ(job.Run(dir + "/cut.mp4", dir + "/cut.avi").outcome, vidorra::JobOutcome::Succeeded);
    EXPECT_EQ(DecodeErrors(dir + "/cut.avi"), "");
    EXPECT_EQ(ProbeStream(dir + "/cut.avi", "v")["nb_read_frames"], "50");
}

TEST(ConversionJobLibrary, RecordingWithoutSoundBecomesAVideoOnlyAvi) {
    const qor::test::TempDir temp("job_e2e_silent");
    const std::string dir = temp.path();
    qor::recgen::Options options;
    options.frameCount = 60;
    // No sound in the recording: the AVI must decode with 60 pictures and ffprobe must find no
    // audio stream at all.
    options.audio = false;
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/silent.mp4", &info, &error)) << error;
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(2),
                               vidorra::JobFrontEnd{});
    ASSERT_EQ(job.Run(dir + "/silent.mp4", dir + "/silent.avi").outcome, vidorra::JobOutcome::Succeeded);
    EXPECT_EQ(DecodeErrors(dir + "/silent.avi"), "");
    EXPECT_EQ(ProbeStream(dir + "/silent.avi", "v")["nb_read_frames"], "60");
    EXPECT_TRUE(ProbeStream(dir + "/silent.avi", "a").empty());
}

TEST(ConversionJobLibrary, SoundThatNeverComesBecomesSilenceAsLongAsThePictures) {
    // The header promises sound, but no block arrives: an MP3 stream without
    // a single frame is one that readers refuse to open.
    const qor::test::TempDir temp("job_e2e_nosound");
    // 25 pictures, 1 s at 25/1, with a sound duration of 0 ms.
    const std::string dir = temp.path();
    qor::recgen::Options options;
    options.frameCount = 25;
    options.audioDurationMs = 0;
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/mute.mp4", &info, &error)) << error;
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(2),
                               vidorra::JobFrontEnd{});
    ASSERT_EQ(job.Run(dir + "/mute.mp4", dir + "/mute.avi").outcome, vidorra::JobOutcome::Succeeded);
    EXPECT_EQ(DecodeErrors(dir + "/mute.avi"), "");
    auto audio = ProbeStream(dir + "/mute.avi", "a");
    // The silence is checked in 576-sample frames at 16 kHz, about 27.8 frames for 1 s. The
    // tolerance is one picture (0.04 s) plus one MP3 frame (0.036 s) plus 1 ms.
    ASSERT_EQ(audio["codec_name"], "mp3");
    // 1 s of pictures at 16 kHz: 1 s of silence in 576-sample frames.
    EXPECT_NEAR(std::atof(audio["nb_read_frames"].c_str()) * 576 / 16000, 1.0, 0.04 + 0.036 + 0.001);
}

TEST(ConversionJobLibrary, RecordingWithoutOneDecodablePictureFailsAndLeavesNoAvi) {
    const qor::test::TempDir temp("job_e2e_nopicture");
    const std::string dir = temp.path();
    qor::recgen::Options options;
    options.frameCount = 50;
    // undecodableVideo leaves only the sound readable, so the job must fail rather than write a
    // sound-only AVI.
    options.undecodableVideo = true;  // the sound alone decodes
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/broken.mp4", &info, &error)) << error;

    // The window: Status "failed" and the Message, translated like the others.
    vidorra::JobControl control;
    // The front end acts as a dialog whose control is marked converting, as the program's window
    // sets it.
    control.converting = true;
    vidorra::JobResult reported;
    vidorra::JobFrontEnd window;
    window.dialog = true;
    window.control = &control;
    // The report callback copies the result, so the checks below read exactly what the window
    // would be given.
    window.report = [&reported](const vidorra::JobResult& r) { reported = r; };
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(2),
                               window);
    EXPECT_EQ(job.Run(dir + "/broken.mp4", dir + "/broken.avi").outcome, vidorra::JobOutcome::Failed);
    EXPECT_EQ(vidorra::OutcomeStatus(reported.outcome), "failed");
    const std::string_view message = vidorra::FailureMessage(reported.failure);
    EXPECT_EQ(message, "no picture could be converted!");
    // The failure message has a Chinese translation, as the window's other messages do.
    EXPECT_EQ(vidorra::TranslateText(message, vidorra::UiLanguage::Chinese), "没有可以转换的图像！");

    // The program: exit status 1, the reason on its error output, no AVI.
    const std::string out = RunCommand(std::string(VIDORRA_PROGRAM) + " :i '" + dir + "/broken.mp4' :o '" + dir +
                                       "/broken.avi' 2>&1; echo \"exit=$?\"");
    // The command line program's error output is merged into the captured text and its exit status
    // is appended. The reason and exit status 1 must both appear.
    EXPECT_NE(out.find("no picture could be converted!"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=1\n"), std::string::npos) << out;
    // The failed run must leave only the source in the directory.
    EXPECT_EQ(RunCommand("ls '" + dir + "'"), "broken.mp4\n");
}

namespace {

// The job's result plus its produced picture count, read while the job still exists inside
// ConvertWith.
struct Converted {
    vidorra::JobResult result;
    int32_t produced = 0;
};

// Converts at quality level 2 with the number of encoders overridden. It takes the player
// interface as a parameter so a test can pass an altered copy.
Converted ConvertWith(const vidorra::PlayerInterface& player, const std::string& source, const std::string& target,
                      int encoders) {
    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    settings.encoders = encoders;
    // The job uses a plain front end and reports nothing, so only the returned Converted is
    // checked.
    vidorra::ConversionJob job(player, settings, vidorra::JobFrontEnd{});
    Converted c;
    c.result = job.Run(source, target);
    c.produced = job.ProducedFrames();
    return c;
}

// Per video packet: 'K' for a key frame, '_' otherwise.
std::string KeyFlags(const std::string& avi) {
    // ffprobe prints one csv line per packet, whose flags begin with 'K' for a key frame.
    const std::string out = RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" +
                                       avi + "'");
    std::string flags;
    // Splits on newlines. A last line without a newline is still read, and empty lines add
    // nothing.
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) flags += line[0] == 'K' ? 'K' : '_';
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return flags;
}

// Total size of the video packets: atol reads each line's leading digits, and empty output gives
// 0.
long VideoBytes(const std::string& avi) {
    const std::string out =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + avi + "'");
    long total = 0;
    size_t at = 0;
    while (at < out.size()) {
        total += std::atol(out.c_str() + at);
        const size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return total;
}

// What ffmpeg (at warning level), GStreamer's AVI reader and MPlayer say
// about a file that reads cleanly: nothing.
std::string ReaderComplaints(const std::string& avi) {
    // ffmpeg's decode errors, GStreamer's errors and the MPlayer lines matching error, warn,
    // broken or damaged are joined together, so an empty string means no reader complained.
    std::string said = DecodeErrors(avi) + ReadWithGstreamer(avi).errors;
    said += RunCommand("mplayer -really-quiet -nolirc -vo null -ao null -benchmark '" + avi +
                       "' 2>&1 | grep -i -E 'error|warn|broken|damaged'");
    return said;
}

}  // namespace

// Several encoders, each on its own segments, make the file one encoder
// makes: every reader takes it without a word, it holds the same pictures,
// each segment opens with a key frame, and the quality is the same.
TEST(ParallelEncoding, SegmentsJoinIntoTheSingleEncodersFile) {
    const qor::test::TempDir temp("job_parallel");
    const std::string dir = temp.path();
    qor::recgen::Options options;
    // At 25 pictures a segment, 160 pictures make six full segments (150) and one of 10.
    options.frameCount = 160;  // six segments and a short one
    options.quality = 2;
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/rec.mp4", &info, &error)) << error;

    const Converted one = ConvertWith(vidorra::LibraryPlayerInterface(), dir + "/rec.mp4", dir + "/one.avi", 1);
    const Converted three = ConvertWith(vidorra::LibraryPlayerInterface(), dir + "/rec.mp4", dir + "/three.avi", 3);
    ASSERT_EQ(one.result.outcome, vidorra::JobOutcome::Succeeded);
    ASSERT_EQ(three.result.outcome, vidorra::JobOutcome::Succeeded);
    // Splitting the work must not change how many pictures the job produces.
    EXPECT_EQ(three.produced, one.produced);

    EXPECT_EQ(ReaderComplaints(dir + "/three.avi"), "");
    EXPECT_EQ(ReadWithGstreamer(dir + "/three.avi").pictures, 160);
    // The decoded counts of the two files must match, not only the counts the job reports.
    EXPECT_EQ(ProbeStream(dir + "/three.avi", "v")["nb_read_frames"], ProbeStream(dir + "/one.avi", "v")["nb_read_frames"]);
    const std::string flags = KeyFlags(dir + "/three.avi");
    // One packet per picture; this also guards the indexing below.
    ASSERT_EQ(flags.size(), 160u);
    // Key frames must sit at 0, 25, 50, 75, 100, 125 and 150, seven checks.
    for (size_t start = 0; start < flags.size(); start += 25) EXPECT_EQ(flags[start], 'K') << "segment at " << start;

    const double psnrOne = LumaPsnr(dir + "/one.avi", 352, 352, 288, 160);
    const double psnrThree = LumaPsnr(dir + "/three.avi", 352, 352, 288, 160);
    std::printf("luma PSNR: one encoder %.2f dB, three %.2f dB; video bytes %ld and %ld\n", psnrOne, psnrThree,
                VideoBytes(dir + "/one.avi"), VideoBytes(dir + "/three.avi"));
    // Three encoders may lose at most 0.3 dB of luma PSNR against one.
    EXPECT_GT(psnrThree, psnrOne - 0.3);

    // Each segment has its own encoder whatever the threads' timing, so a
    // second conversion writes the same file.
    const Converted again = ConvertWith(vidorra::LibraryPlayerInterface(), dir + "/rec.mp4", dir + "/again.avi", 3);
    ASSERT_EQ(again.result.outcome, vidorra::JobOutcome::Succeeded);
    // Both files are read whole into strings and compared byte for byte.
    std::ifstream first(dir + "/three.avi", std::ios::binary), second(dir + "/again.avi", std::ios::binary);
    const std::string firstBytes((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    const std::string secondBytes((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(firstBytes == secondBytes) << "the same recording converted to different files";
}

namespace {

// The player's pictures held back 50 ms each before they reach the job, as a
// slow decoder would deliver them.
VideoDecodeCallBack g_jobVideoCallBack = nullptr;

// Runs on the player's video thread. It delays each picture 50 ms, so 40 pictures add at least 2
// s, then passes it on to the job's callback unchanged.
void SlowVideo(uint32_t player, const VideoDecodeFrameInfo* info) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_jobVideoCallBack(player, info);
}

// Replaces one interface entry. It keeps the job's callback in the global and registers SlowVideo
// with the real library in its place. The global holds one callback, so only one slowed conversion
// can run at a time.
int32_t RegisterSlowVideo(uint32_t player, VideoDecodeCallBack callBack, uint32_t user) {
    g_jobVideoCallBack = callBack;
    return QORPLAYER_RegisterVideoDecodeCallBack(player, SlowVideo, user);
}

}  // namespace

TEST(EndOfInput, SlowDecoderLosesNoPictureAndNoSound) {
    const qor::test::TempDir temp("job_slow");
    const std::string dir = temp.path();
    qor::recgen::Options options;
    options.frameCount = 40;
    qor::recgen::Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, dir + "/rec.mp4", &info, &error)) << error;
    // A copy of the library interface with only the video registration swapped.
    vidorra::PlayerInterface slow = vidorra::LibraryPlayerInterface();
    slow.RegisterVideoDecodeCallBack = RegisterSlowVideo;

    // The unslowed conversion of the same recording is the reference for the sound block count.
    const Converted fast = ConvertWith(vidorra::LibraryPlayerInterface(), dir + "/rec.mp4", dir + "/fast.avi", 2);
    const Converted slowed = ConvertWith(slow, dir + "/rec.mp4", dir + "/slow.avi", 2);
    ASSERT_EQ(fast.result.outcome, vidorra::JobOutcome::Succeeded);
    ASSERT_EQ(slowed.result.outcome, vidorra::JobOutcome::Succeeded);
    // The job must wait out the slow pictures and keep all 40.
    EXPECT_EQ(slowed.produced, 40);
    EXPECT_EQ(DecodeErrors(dir + "/slow.avi"), "");
    EXPECT_EQ(ProbeStream(dir + "/slow.avi", "v")["nb_read_frames"], "40");
    const std::string audioBlocks = ProbeStream(dir + "/slow.avi", "a")["nb_read_frames"];
    // Slowing the pictures must not lose a sound block: the count must equal the fast
    // conversion's.
    EXPECT_EQ(audioBlocks, ProbeStream(dir + "/fast.avi", "a")["nb_read_frames"]);
    // 576 samples at 16 kHz per MP3 frame: the sound lasts as long as the pictures.
    EXPECT_NEAR(Number(audioBlocks) * 576 / 16000.0, 40 * 0.04, 0.1);
}
