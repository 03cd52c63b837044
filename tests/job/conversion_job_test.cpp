// The job driven by a scripted player: the sequence of library calls, the AVI
// it writes (read back with ffprobe), gap filling, every failure row, and the
// window's cancel.
#include "converter/job/conversion_job.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/debug_capture.h"
#include "tests/support/temp_dir.h"
#include "fake_player.h"
#include "media_probe.h"

using qor::test::DebugCapture;
using vidorra::ConversionJob;
using vidorra::ConversionSettings;
using vidorra::JobFailure;
using vidorra::JobFrontEnd;
using vidorra::JobOutcome;
using vidorra::JobResult;

namespace {

// The drain waits about a second of quiet in the product; a tenth is plenty
// against the scripted player.
constexpr vidorra::JobTiming kFastTiming{1, 2, 20, 200};

// The window's front end over control, storing the job's reported end in
// *reported when given.
JobFrontEnd WindowFrontEnd(vidorra::JobControl* control, JobResult* reported = nullptr, bool converting = true) {
    // Set before the job ever sees control; false makes the job's callbacks drop every picture, as
    // the not-converting test relies on.
    control->converting = converting;
    JobFrontEnd frontEnd;
    frontEnd.dialog = true;
    frontEnd.control = control;
    // The lambda keeps only the pointer, so *reported must outlive the job.
    if (reported != nullptr) frontEnd.report = [reported](const JobResult& r) { *reported = r; };
    return frontEnd;
}

class ConversionJobTest : public ::testing::Test {
protected:
    // Each test gets a fresh scratch directory; only the paths are kept.
    void SetUp() override {
        m_dir = m_temp.path();
        m_source = m_dir + "/rec.mp4";
        // The scripted player ignores the bytes; the job needs a file of
        // them: a header and a bit more than one 1 MiB piece.
        std::ofstream(m_source, std::ios::binary) << std::string(1024 + 1200000, '\x5a');
        m_output = m_dir + "/rec.avi";
    }
    // The script must be loaded before the job is built, because the job reaches the scripted
    // player only through fakeplayer::Interface(). The produced-frame count and target bitrate are
    // read after Run so tests can check them. encoders = 0 leaves the settings' own choice in
    // place.
    JobResult Convert(const fakeplayer::Script& script, JobFrontEnd frontEnd = {}, int level = 2, int encoders = 0) {
        fakeplayer::Load(script);
        ConversionSettings settings = ConversionSettings::ForQualityLevel(level);
        settings.encoders = encoders;
        ConversionJob job(fakeplayer::Interface(), settings, std::move(frontEnd), kFastTiming);
        const JobResult result = job.Run(m_source, m_output);
        m_produced = job.ProducedFrames();
        m_bitrate = job.TargetBitrate();
        return result;
    }

    bool OutputExists() const {
        // Only the final name counts; a leftover ".part" file does not make this true.
        struct stat st {};
        return stat(m_output.c_str(), &st) == 0;
    }

    qor::test::TempDir m_temp{"job_conv"};
    std::string m_dir, m_source, m_output;
    int32_t m_produced = 0;
    int32_t m_bitrate = 0;
};

}  // namespace

// The rows agree with this rule: the number of repeats is the gap measured in picture intervals,
// rounded, minus one. It applies only when the gap is over one and a half intervals and under 600
// ms, otherwise nothing is filled. For example, 1000 to 1120 at 40 ms is 3 intervals, giving 2
// repeats, while 1060 is exactly 1.5 intervals and gives none.
TEST(GapFill, RepeatsFillGapsUnder600MillisecondsAtThePictureInterval) {
    constexpr vidorra::AviFrameRate kPal{1, 25};
    constexpr vidorra::AviFrameRate kNtsc{1001, 30000};
    struct Case {
        uint32_t last, time;
        vidorra::AviFrameRate rate;
        int repeats;
    };
    const Case cases[] = {
        {1000, 1040, kPal, 0},
        {1000, 1060, kPal, 0},
        {1000, 1061, kPal, 1},
        {1000, 1120, kPal, 2},
        {1000, 1200, kPal, 4},
        {1000, 1599, kPal, 14},
        {1000, 1600, kPal, 0},
        {1000, 5000, kPal, 0},
        {1000, 900, kPal, 0},
        {1000, 1000, kPal, 0},
        // Across the wrap of the 32-bit clock.
        {0xFFFFFFF0u, 0x68u, kPal, 2},
        // NTSC steps by 1001/30 ms: one and a half intervals is 50.05 ms, and
        // 500 ms hold 15 intervals (40 ms steps would give 11).
        {1000, 1034, kNtsc, 0},
        {1000, 1050, kNtsc, 0},
        {1000, 1051, kNtsc, 1},
        {1000, 1100, kNtsc, 2},
        {1000, 1500, kNtsc, 14},
        {1000, 1600, kNtsc, 0},
    };
    // The wrap row is a 120 ms gap: 0x10 before the wrap plus 0x68 after it.
    for (const Case& c : cases) {
        EXPECT_EQ(vidorra::GapFillRepeats(c.last, c.time, c.rate), c.repeats)
            << c.last << " -> " << c.time << " at " << c.rate.rate << "/" << c.rate.scale;
    }
}

TEST_F(ConversionJobTest, CallsThePlayerInTheConvertersOrder) {
    ASSERT_EQ(Convert(fakeplayer::RegularScript(10)).outcome, JobOutcome::Succeeded);
    const fakeplayer::Stats stats = fakeplayer::Snapshot();
    // A first player is opened on the file only for its totals and released. A second player then
    // takes the stream, and its callbacks are registered before StreamOpen.
    const std::vector<std::string> expectedStart = {
        "CreatePlayer",
        "DisableCreateIndexTable",
        "FileOpen",
        "FileGetTotalFrame",
        "FileGetTotalTime",
        "ReleasePlayer",
        "CreatePlayer",
        "RegisterVideoDecodeCallBack",
        "RegisterAudioDecodeCallBack",
        "StreamOpen",
        "DisableSynchronize",
        "StreamEnableDataDriven",
        "SetPostFilter",
        "GetPictureSize",
        "GetPixelAspect",  // the picture's shape, for the encoder and the AVI header
        "GetAudioWaveOutInfo",
    };
    // Only the first calls are fixed; what follows depends on how the pictures arrive, apart from
    // the final release.
    ASSERT_GE(stats.calls.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(stats.calls.begin(), stats.calls.begin() + expectedStart.size()), expectedStart);
    EXPECT_EQ(stats.calls.back(), "ReleasePlayer");
    EXPECT_EQ(stats.created, 2);
    EXPECT_EQ(stats.released, 2);
    // The source is 1024 + 1,200,000 bytes, so a 1 MiB piece leaves one more.
    EXPECT_EQ(stats.writes, 2);  // two pieces: 1 MiB and the rest
    EXPECT_EQ(stats.dataDriven, 1);
    EXPECT_EQ(stats.postFilter, 0);
    EXPECT_EQ(stats.audioLeadTime, 1000);
}

TEST_F(ConversionJobTest, WritesAnAviThatAnIndependentReaderDecodes) {
    ASSERT_EQ(Convert(fakeplayer::RegularScript(50)).outcome, JobOutcome::Succeeded);
    EXPECT_EQ(m_produced, 50);
    auto video = ProbeStream(m_output, "v");
    EXPECT_EQ(video["codec_name"], "mpeg4");
    EXPECT_EQ(video["codec_tag_string"], "xvid");
    EXPECT_EQ(video["width"], "352");
    EXPECT_EQ(video["height"], "288");
    EXPECT_EQ(video["avg_frame_rate"], "25/1");
    EXPECT_EQ(video["nb_read_frames"], "50");
    auto audio = ProbeStream(m_output, "a");
    EXPECT_EQ(audio["codec_name"], "mp3");
    EXPECT_EQ(audio["sample_rate"], "16000");
    EXPECT_EQ(audio["channels"], "1");
    EXPECT_EQ(DecodeErrors(m_output), "");
}

// With this script's 352x240 pictures and 44100 Hz stereo sound, the AVI is expected at the NTSC
// rate and the sound at its own rate.
TEST_F(ConversionJobTest, StereoAt44100IsEncodedWithoutResampling) {
    fakeplayer::Script script = fakeplayer::RegularScript(25, 352, 240, 44100, 2);
    ASSERT_EQ(Convert(script).outcome, JobOutcome::Succeeded);
    auto audio = ProbeStream(m_output, "a");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "2");
    // The encoder is told the NTSC rate too, so the stream's own rate
    // (r_frame_rate, from the bitstream) agrees with the AVI header's.
    auto video = ProbeStream(m_output, "v");
    EXPECT_EQ(video["avg_frame_rate"], "30000/1001");
    EXPECT_EQ(video["r_frame_rate"], "30000/1001");
    EXPECT_EQ(video["time_base"], "1001/30000");
}

TEST_F(ConversionJobTest, GapsAreFilledWithRepeatsOfTheNewPicture) {
    fakeplayer::Script script = fakeplayer::RegularScript(0);
    // 40 ms steps, then 120 ms (picture plus two repeats), then 600 ms (one).
    for (uint32_t t : {0u, 40u, 80u, 200u, 800u, 840u}) script.pictures.push_back({t, 352, 288});
    // Sound blocks every 20 ms over the whole 840 ms, so the pictures are not held back waiting
    // for sound.
    for (uint32_t t = 0; t <= 840; t += 20) script.audio.push_back({t, 320});
    ASSERT_EQ(Convert(script).outcome, JobOutcome::Succeeded);
    // Six pictures plus the two repeats in the 120 ms gap make 8. The 600 ms gap adds none,
    // because it is not under 600 ms.
    EXPECT_EQ(m_produced, 8);
    EXPECT_EQ(ProbeStream(m_output, "v")["nb_read_frames"], "8");
}

TEST_F(ConversionJobTest, Widens528PicturesTo704) {
    ASSERT_EQ(Convert(fakeplayer::RegularScript(10, 528, 576)).outcome, JobOutcome::Succeeded);
    auto video = ProbeStream(m_output, "v");
    EXPECT_EQ(video["width"], "704");
    EXPECT_EQ(video["height"], "576");
    EXPECT_EQ(video["nb_read_frames"], "10");
}

// The second half of the pictures changes size mid-stream. The AVI keeps the first picture's
// width, so every frame must be rescaled rather than refused.
TEST_F(ConversionJobTest, PictureOfAnotherSizeIsScaledToTheEncodersSize) {
    fakeplayer::Script script = fakeplayer::RegularScript(10);
    for (int i = 5; i < 10; ++i) {
        script.pictures[i].width = 704;
        script.pictures[i].height = 576;
    }
    ASSERT_EQ(Convert(script).outcome, JobOutcome::Succeeded);
    auto video = ProbeStream(m_output, "v");
    EXPECT_EQ(video["width"], "352");
    EXPECT_EQ(video["nb_read_frames"], "10");
    EXPECT_EQ(DecodeErrors(m_output), "");
}

TEST_F(ConversionJobTest, BitrateFollowsTheSourceAndFallsBackUnderOneSecond) {
    fakeplayer::Script script = fakeplayer::RegularScript(5);
    script.totalTimeMs = 10000;
    ASSERT_EQ(Convert(script).outcome, JobOutcome::Succeeded);
    // 1,201,024 bytes over 10 s at factor 1.0.
    EXPECT_EQ(m_bitrate, 960819);

    DebugCapture capture;
    // A total under one second is treated as unusable: the bitrate falls back to 768000 and the
    // error line is logged once.
    script.totalTimeMs = 999;
    ASSERT_EQ(Convert(script).outcome, JobOutcome::Succeeded);
    EXPECT_EQ(m_bitrate, 768000);
    EXPECT_EQ(capture.Count("[QOR]QORPLAYER_FileGetTotalTime() return value error!\n"), 1);

    // A negative total must take the same fallback instead of being read as a very long recording.
    script.totalTimeMs = -40;  // read as unsigned it would be 49 days
    ASSERT_EQ(Convert(script).outcome, JobOutcome::Succeeded);
    EXPECT_EQ(m_bitrate, 768000);
}

TEST_F(ConversionJobTest, OnlyTheWindowComplainsAboutAMissingFrameTotal) {
    // With no frame total, a batch run stays silent, while the window logs the error line once.
    fakeplayer::Script script = fakeplayer::RegularScript(3);
    script.totalFrames = 0;
    const std::string line = "[QOR]QORPLAYER_FileGetTotalFrame() return value error!\n";
    {
        DebugCapture capture;
        ASSERT_EQ(Convert(script).outcome, JobOutcome::Succeeded);
        EXPECT_EQ(capture.Count(line), 0);
    }
    vidorra::JobControl control;
    JobFrontEnd dialog = WindowFrontEnd(&control);
    DebugCapture capture;
    ASSERT_EQ(Convert(script, dialog).outcome, JobOutcome::Succeeded);
    EXPECT_EQ(capture.Count(line), 1);
}

namespace {

// setUp breaks one thing in a regular script or in the paths. lines lists the debug lines expected
// exactly once each. fileCreated tells whether a ".part" file must remain.
struct FailureCase {
    const char* name;
    void (*setUp)(fakeplayer::Script&, std::string& source, std::string& output);
    JobFailure failure;
    std::vector<std::string> lines;
    bool fileCreated;
};

// Only the write refusal happens after the target was created, so it is the only row with
// fileCreated true.
const FailureCase kFailureCases[] = {
    {"unknown format",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.fileOpens = false; },
     JobFailure::UnknownFormat,
     {"[QOR]call QORPLAYER_FileOpen() error.\n"},
     false},
    {"unreadable source",
     [](fakeplayer::Script&, std::string& source, std::string&) { source += ".missing"; },
     JobFailure::CannotOpenSource,
     {"[QOR]open source file error.\n"},
     false},
    {"stream open refused",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.streamOpenResult = 0; },
     JobFailure::StreamOpen,
     {"[QOR]call QORPLAYER_StreamOpen() error.\n"},
     false},
    {"stream open -1",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.streamOpenResult = -1; },
     JobFailure::StreamOpen,
     {"[QOR]call QORPLAYER_StreamOpen() error.\n"},
     false},
    {"stream takes no bytes",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.refuseWrites = true; },
     JobFailure::StreamWrite,
     {"[QOR]call QORPLAYER_StreamWriteToBuf() error.\n"},
     true},
    {"no picture size",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.reportedWidth = 0; },
     JobFailure::VideoEncoder,
     {"[QOR]call enc_init() error.\n"},
     false},
    {"no audio format",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.hasAudio = false; },
     JobFailure::NoAudioFormat,
     {"[QOR]call QORPLAYER_GetAudioWaveOutInfo() error.\n"},
     false},
    {"22050 Hz",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.wave.nSamplesPerSec = 22050; },
     JobFailure::AudioSettings,
     {"[QOR]out wave format error!\n", "[QOR]call SetAviAudioStream() error.\n"},
     false},
    {"three channels",
     [](fakeplayer::Script& s, std::string&, std::string&) { s.wave.nChannels = 3; },
     JobFailure::AudioSettings,
     {"[QOR]call SetAviAudioStream() error.\n"},
     false},
    {"target directory missing",
     [](fakeplayer::Script&, std::string&, std::string& output) { output += ".d/missing/out.avi"; },
     JobFailure::CannotCreateTarget,
     {},
     false},
};

}  // namespace

TEST_F(ConversionJobTest, EachFailureEndsTheJobWithItsLineAndMessage) {
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        fakeplayer::Script script = fakeplayer::RegularScript(5);
        std::string source = m_source;
        std::string output = m_dir + "/out.avi";
        c.setUp(script, source, output);
        // Clears any output a previous row might have left under the final name.
        std::remove(output.c_str());
        fakeplayer::Load(script);
        vidorra::JobControl control;
        JobResult reported;
        JobFrontEnd dialog = WindowFrontEnd(&control, &reported);
        DebugCapture capture;
        // Built here rather than through Convert, because source and output differ from the
        // fixture's paths in some rows.
        ConversionJob job(fakeplayer::Interface(), ConversionSettings::ForQualityLevel(2), dialog, kFastTiming);
        const JobResult result = job.Run(source, output);
        EXPECT_EQ(result.outcome, JobOutcome::Failed);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(reported.failure, c.failure);
        EXPECT_EQ(vidorra::OutcomeStatus(reported.outcome), "failed");
        EXPECT_FALSE(vidorra::FailureMessage(c.failure).empty());
        for (const std::string& line : c.lines) EXPECT_EQ(capture.Count(line), 1) << line;
        // A failed job never leaves a file under the final name; what it wrote
        // stays under the unfinished one.
        struct stat st {};
        EXPECT_NE(stat(output.c_str(), &st), 0);
        EXPECT_EQ(stat((output + ".part").c_str(), &st) == 0, c.fileCreated);
        const fakeplayer::Stats stats = fakeplayer::Snapshot();
        // Every player created is released, however early the job failed.
        EXPECT_EQ(stats.created, stats.released);
    }
}

TEST(ConversionJobMessages, MessageTextsAreTheWindowsTexts) {
    const std::pair<JobFailure, std::string_view> rows[] = {
        {JobFailure::UnknownFormat, "the source file format is unknown!"},
        {JobFailure::CannotOpenSource, "cannot open the source file, ensure it is not occupied by other applications!"},
        {JobFailure::StreamOpen, "reading the source file failed!"},
        {JobFailure::StreamWrite, "reading the source file failed!"},
        {JobFailure::VideoEncoder, "video compress error, please contact the developper!"},
        {JobFailure::NoAudioFormat, "cannot get the audio data format, please contact the developper!"},
        {JobFailure::AudioSettings, "setting audio compress option error, please contact the developper!"},
        {JobFailure::CannotCreateTarget, "cannot create the target file!"},
        {JobFailure::WriteFailed, "writing the target file failed!"},
    };
    for (const auto& [failure, text] : rows) EXPECT_EQ(vidorra::FailureMessage(failure), text);
}

// The window is told about the refused rate through audioFormatRefused exactly once before the job
// fails, and nothing is written under the final name.
TEST_F(ConversionJobTest, WindowShowsTheBoxBeforeRefusingTheSampleRate) {
    fakeplayer::Script script = fakeplayer::RegularScript(5);
    script.wave.nSamplesPerSec = 22050;
    vidorra::JobControl control;
    JobFrontEnd dialog = WindowFrontEnd(&control);
    int boxes = 0;
    dialog.audioFormatRefused = [&] { ++boxes; };
    EXPECT_EQ(Convert(script, dialog).failure, JobFailure::AudioSettings);
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(OutputExists());
}

TEST_F(ConversionJobTest, WriteErrorFailsTheJobAndStopsFeeding) {
    // Every write to /dev/full fails as on a full disk.
    m_output = "/dev/full";
    vidorra::JobControl control;
    JobResult reported;
    JobFrontEnd dialog = WindowFrontEnd(&control, &reported);
    DebugCapture capture;
    const JobResult result = Convert(fakeplayer::RegularScript(25), dialog);
    EXPECT_EQ(result.outcome, JobOutcome::Failed);
    EXPECT_EQ(result.failure, JobFailure::WriteFailed);
    EXPECT_EQ(vidorra::OutcomeStatus(reported.outcome), "failed");
    EXPECT_EQ(vidorra::FailureMessage(reported.failure), "writing the target file failed!");
    // The second piece of the source is not pushed once writing failed.
    EXPECT_EQ(fakeplayer::Snapshot().writes, 1);
}

TEST_F(ConversionJobTest, FileSizeLimitLeavesAReadablePartialFileAndFails) {
    // The threadsafe style re-runs the test binary for the child, which is needed because the job
    // starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child gets a 30 KB file-size limit, like a nearly full disk; the
    // 2-second conversion needs about twice that.
    auto convertWithLimit = [this] {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {30000, 30000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // std::exit skips the fixture's destructor, so the child removes its
        // own scratch directory.
        auto leave = [this](int code) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            std::exit(code);
        };
        const JobResult result = Convert(fakeplayer::RegularScript(50));
        // Exit codes 2, 4 and 3 tell which check failed, since only exit code 0 passes.
        if (result.failure != JobFailure::WriteFailed) leave(2);
        if (OutputExists()) leave(4);
        // The partial file must still be an AVI that ffprobe reads as MPEG-4 video.
        auto video = ProbeStream(m_output + ".part", "v");
        leave(video["codec_name"] == "mpeg4" ? 0 : 3);
    };
    EXPECT_EXIT(convertWithLimit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConversionJobTest, CancelledOrExitedWindowJobKeepsAReadableFile) {
    // Cancel and exit both end as Cancelled, and the window keeps the file under its final name.
    for (const bool exitInstead : {false, true}) {
        SCOPED_TRACE(exitInstead ? "exit" : "cancel current file");
        vidorra::JobControl control;
        JobResult reported;
        JobFrontEnd dialog = WindowFrontEnd(&control, &reported);
        // Stop once a piece has been flushed with pictures in it (on a busy
        // machine the first may not yet hold one).
        int writesWhenStopped = -1;
        dialog.progress = [&](int32_t produced, int32_t) {
            // Runs the stop only once, on the first progress that has pictures; later calls return
            // at once.
            if (produced == 0 || writesWhenStopped >= 0) return;
            (exitInstead ? control.exit : control.cancelCurrentFile) = true;
            writesWhenStopped = fakeplayer::Snapshot().writes;
        };
        const JobResult result = Convert(fakeplayer::RegularScript(50), dialog);
        EXPECT_EQ(result.outcome, JobOutcome::Cancelled);
        EXPECT_EQ(vidorra::OutcomeStatus(reported.outcome), "cancelled");
        // The job clears the cancel flag when it ends, so the same control can drive another file.
        EXPECT_FALSE(control.cancelCurrentFile.load());
        ASSERT_TRUE(OutputExists());
        EXPECT_EQ(DecodeErrors(m_output), "");
        // No piece is pushed after the one during which the stop was asked.
        EXPECT_EQ(fakeplayer::Snapshot().writes, writesWhenStopped);  // nothing written after the stop
    }
}

TEST_F(ConversionJobTest, CallbacksIgnorePicturesWhileTheWindowIsNotConverting) {
    vidorra::JobControl control;
    JobFrontEnd dialog = WindowFrontEnd(&control, nullptr, /*converting=*/false);
    int32_t produced = -1;
    dialog.progress = [&](int32_t frames, int32_t) { produced = std::max(produced, frames); };
    // With every picture ignored there is nothing to convert.
    const JobResult result = Convert(fakeplayer::RegularScript(10), dialog);
    EXPECT_EQ(result.outcome, JobOutcome::Failed);
    EXPECT_EQ(result.failure, JobFailure::NoPicture);
    EXPECT_FALSE(OutputExists());
    // Progress is still reported, but it never counts a picture.
    EXPECT_EQ(produced, 0);
}

TEST_F(ConversionJobTest, PausedWindowJobWaitsBetweenPiecesUntilResumed) {
    vidorra::JobControl control;
    JobFrontEnd dialog = WindowFrontEnd(&control);
    std::thread resume;
    int progressCalls = 0;
    // The first progress call pauses the job, and a second thread resumes it 200 ms later. resume
    // is captured by reference, so it is joined only after Convert returns.
    dialog.progress = [&](int32_t, int32_t) {
        if (++progressCalls != 1) return;
        control.paused = true;
        resume = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            control.paused = false;
        });
    };
    const auto start = std::chrono::steady_clock::now();
    const JobResult result = Convert(fakeplayer::RegularScript(10), dialog);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    resume.join();
    EXPECT_EQ(result.outcome, JobOutcome::Succeeded);
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    // Pausing delays the pieces but drops none.
    EXPECT_EQ(fakeplayer::Snapshot().writes, 2);
}

// The window's pause holds the job between pieces and its cancel ends it with
// a readable file, whichever number of encoders is at work.
TEST_F(ConversionJobTest, PauseAndCancelWorkWithSeveralEncoders) {
    for (const int encoders : {1, 3}) {
        SCOPED_TRACE(encoders);
        vidorra::JobControl control;
        JobFrontEnd dialog = WindowFrontEnd(&control);
        std::thread resume;
        dialog.progress = [&](int32_t produced, int32_t) {
            // joinable() makes sure only one pause happens per conversion.
            if (produced == 0 || resume.joinable()) return;
            control.paused = true;
            resume = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                control.paused = false;
            });
        };
        EXPECT_EQ(Convert(fakeplayer::RegularScript(80), dialog, 2, encoders).outcome, JobOutcome::Succeeded);
        resume.join();
        EXPECT_EQ(ProbeStream(m_output, "v")["nb_read_frames"], "80");

        JobResult reported;
        JobFrontEnd cancelling = WindowFrontEnd(&control, &reported);
        // The same control is reused: the resume thread has already cleared paused, and the cancel
        // stops the run after the first pictures.
        cancelling.progress = [&](int32_t produced, int32_t) {
            if (produced > 0) control.cancelCurrentFile = true;
        };
        EXPECT_EQ(Convert(fakeplayer::RegularScript(80), cancelling, 2, encoders).outcome, JobOutcome::Cancelled);
        EXPECT_EQ(vidorra::OutcomeStatus(reported.outcome), "cancelled");
        EXPECT_EQ(DecodeErrors(m_output), "");
    }
}

// Called directly on the static callbacks, with no job running, three malformed video records are
// refused: an empty one, one with a pointer but no size, and a null one.
TEST(ConversionJobCallbacks, MalformedRecordsAreRefusedWithTheirLines) {
    DebugCapture capture;
    VideoDecodeFrameInfo video{};
    ConversionJob::VideoDecCallBack(0, &video);
    video.pY = reinterpret_cast<uint8_t*>(uintptr_t{0xCDCDCDCD});
    ConversionJob::VideoDecCallBack(0, &video);
    ConversionJob::VideoDecCallBack(0, nullptr);
    EXPECT_EQ(capture.Count("[QOR]wrong video frame data.\n"), 3);

    uint8_t pcm[16] = {};
    AudioDecodeFrameInfo audio{};
    ConversionJob::AudioDecCallBack(0, &audio);
    audio.pData = pcm;
    // 16385 bytes is over the length the callback accepts, so this record is refused like the
    // empty one.
    audio.uLength = 16385;
    ConversionJob::AudioDecCallBack(0, &audio);
    EXPECT_EQ(capture.Count("[QOR]wrong audio frame data.\n"), 2);
}

// The AVI file is written under "name.avi.part" and takes its final name only
// when the job ended well, or when the window cancelled it (the window keeps
// what was written then).
TEST_F(ConversionJobTest, OutputTakesItsFinalNameOnlyWhenTheJobEndsWell) {
    struct Case {
        const char* name;
        bool window;
        bool cancel;
        bool staleUnfinished;  // a dead run left a .part behind
        JobOutcome outcome;
        bool finalName;
    };
    // A batch run without a window uses LeaveUnfinished, so its cancelled output stays as ".part".
    // The window's cancel instead promotes the file to its final name.
    const Case cases[] = {
        {"batch succeeds", false, false, false, JobOutcome::Succeeded, true},
        {"batch succeeds over a stale part", false, false, true, JobOutcome::Succeeded, true},
        {"batch interrupted", false, true, true, JobOutcome::Cancelled, false},
        {"window cancels", true, true, false, JobOutcome::Cancelled, true},
    };
    const std::string unfinished = m_output + ".part";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_output.c_str());
        std::remove(unfinished.c_str());
        // Stands in for a ".part" left by a killed run; a successful batch run must replace it.
        if (c.staleUnfinished) std::ofstream(unfinished) << "left by a killed run";
        vidorra::JobControl control;
        JobFrontEnd frontEnd = c.window ? WindowFrontEnd(&control) : JobFrontEnd{};
        if (!c.window) {
            frontEnd.cancelledOutput = vidorra::CancelledOutput::LeaveUnfinished;
            // A batch front end gets a control only when the case cancels it.
            if (c.cancel) frontEnd.control = &control;
        }
        if (c.cancel) {
            frontEnd.progress = [&](int32_t produced, int32_t) {
                if (produced > 0) control.cancelCurrentFile = true;
            };
        }
        EXPECT_EQ(Convert(fakeplayer::RegularScript(50), frontEnd).outcome, c.outcome);
        EXPECT_EQ(OutputExists(), c.finalName);
        const std::string written = c.finalName ? m_output : unfinished;
        // Exactly one of the two names exists when the job ends.
        EXPECT_EQ(std::filesystem::exists(unfinished), !c.finalName);
        // Whichever name it has, the file is closed with its indexes.
        EXPECT_EQ(DecodeErrors(written), "");
    }
}

// A target whose lock another conversion holds is refused at once, in the
// window too, and what that conversion writes is left alone; once the lock
// is gone its leftovers are stale and the next run replaces them.
TEST_F(ConversionJobTest, TargetLockedByAnotherConversionIsRefusedAndLeftAlone) {
    const std::string unfinished = m_output + ".part";
    const std::string lockFile = m_output + ".lock";
    std::ofstream(unfinished) << "being written";
    // flock locks belong to the open file description, so the job's own lock attempt on this file
    // fails even within the same process.
    const int holder = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    vidorra::JobControl control;
    JobResult reported;
    const JobResult result = Convert(fakeplayer::RegularScript(5), WindowFrontEnd(&control, &reported));
    EXPECT_EQ(result.outcome, JobOutcome::Failed);
    EXPECT_EQ(result.failure, JobFailure::CannotCreateTarget);
    EXPECT_EQ(reported.reason, m_output + ": is being written by another conversion");
    EXPECT_EQ(vidorra::FailureText(reported.failure, reported.reason),
              "cannot create the target file! (" + m_output + ": is being written by another conversion)");
    // The refusal comes before any player is created, and the other conversion's ".part" and
    // ".lock" stay untouched.
    EXPECT_EQ(fakeplayer::Snapshot().created, 0);
    std::ifstream in(unfinished);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "being written");
    EXPECT_TRUE(std::filesystem::exists(lockFile));
    EXPECT_FALSE(OutputExists());

    ::close(holder);
    // With the lock released, the leftover ".part" counts as stale: the run replaces it and
    // removes the lock file when done.
    EXPECT_EQ(Convert(fakeplayer::RegularScript(5)).outcome, JobOutcome::Succeeded);
    EXPECT_TRUE(OutputExists());
    EXPECT_FALSE(std::filesystem::exists(unfinished));
    EXPECT_FALSE(std::filesystem::exists(lockFile));
}

// Even a failure before anything is written removes a ".part" left by an earlier run.
TEST_F(ConversionJobTest, FailureBeforeWritingRemovesAStalePart) {
    const std::string unfinished = m_output + ".part";
    std::ofstream(unfinished) << "left by a killed run";
    fakeplayer::Script script = fakeplayer::RegularScript(5);
    script.fileOpens = false;
    EXPECT_EQ(Convert(script).failure, JobFailure::UnknownFormat);
    EXPECT_FALSE(std::filesystem::exists(unfinished));
    EXPECT_FALSE(OutputExists());
}
