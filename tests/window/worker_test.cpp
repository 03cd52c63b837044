// Batches converted from the window through the player library, with
// generated recordings, and the worker's stop on close.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <mutex>
#include <thread>

#include "converter/app/window/cancel_dialog.h"
#include "platform/debug_output.h"
#include "tools/mkrec/recording_generator.h"
#include "window_test_support.h"

using vidorra::MainWindow;
using vidorra::UiLanguage;
using windowtest::CellText;
using windowtest::Enabled;
using windowtest::WidgetText;

namespace {

// Upper bound, in milliseconds, for each wait on a batch end or a row status.
constexpr int kBatchTimeoutMs = 30000;

// Captures the debug lines while the object lives by installing its own sink, and puts the earlier
// sink back on destruction. The mutex guards the list, since lines can be added while the test
// thread counts them.
class DebugLines {
public:
    DebugLines() {
        m_previous = qor::SetDebugSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.emplace_back(line);
        });
    }
    ~DebugLines() { qor::SetDebugSink(m_previous); }
    // Counts only exact matches, trailing newline included.
    int Count(std::string_view line) {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line));
    }

private:
    qor::DebugSink m_previous;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Hides the base Make: every window it builds has the source-path box off and the output folder
// chosen through OnPath, which uses up the folder queued here.
class WorkerTest : public windowtest::WindowTest {
protected:
    // Every AVI into the output folder.
    std::unique_ptr<MainWindow> Make(const vidorra::PlayerInterface& player = vidorra::LibraryPlayerInterface()) {
        auto window = std::make_unique<MainWindow>(UiLanguage::English, prompts, player);
        window->findChild<QCheckBox*>("useSourcePathBox")->setChecked(false);
        prompts.folders.push_back(recordings.OutputFolder());
        window->OnPath();
        return window;
    }

    // completeBaseName drops only the last suffix, so "cam.day.mpg" maps to "cam.day.avi" in the
    // output folder.
    QString Avi(const QString& source) {
        return QDir(recordings.OutputFolder()).filePath(QFileInfo(source).completeBaseName() + ".avi");
    }

    // Start is enabled again only when the batch is over.
    static bool WaitForBatchEnd(MainWindow& window) {
        return QTest::qWaitFor([&] { return Enabled(window, "startButton"); }, kBatchTimeoutMs);
    }

    static bool WaitForStatus(MainWindow& window, int row, const QString& status) {
        return QTest::qWaitFor([&] { return CellText(window, row, MainWindow::kStatusColumn) == status; },
                               kBatchTimeoutMs);
    }

    windowtest::Recordings recordings;
};

// User plus system CPU time of the whole process, all threads included.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Returns an empty array when the file cannot be opened.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A well-formed AVI whose sizes were written at close.
void ExpectClosedAvi(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray head = file.read(12);
    ASSERT_EQ(head.size(), 12);
    EXPECT_EQ(head.left(4), "RIFF");
    EXPECT_EQ(head.mid(8, 4), "AVI ");
    // The RIFF size is little-endian in bytes 4 to 7. For example, 10 27 00 00 gives 0x2710 =
    // 10000. The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more
    // does not overflow int.
    const uint32_t riffSize = static_cast<uint8_t>(head[4]) | static_cast<uint8_t>(head[5]) << 8 |
                              static_cast<uint8_t>(head[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(head[7])) << 24;
    EXPECT_GT(riffSize, 4u);
    // The size excludes the 8-byte RIFF header, so size + 8 cannot exceed the file length.
    EXPECT_LE(static_cast<qint64>(riffSize) + 8, file.size());
    const QByteArray all = file.readAll();
    EXPECT_TRUE(all.contains("idx1")) << "no legacy index in " << path.toStdString();
}

}  // namespace

// Four entries: one converts, one is unchecked, one is not a recording, and one is deleted after
// being listed. Each must end with its own status and message.
TEST_F(WorkerTest, ConvertsCheckedEntriesAndMarksEachOutcome) {
    const QString good = recordings.Small("good.mpg");
    const QString skipped = recordings.Small("skipped.mpg");
    const QString bad = recordings.NotARecording("bad.mpg");
    const QString gone = recordings.Small("gone.mpg");
    auto window = Make();
    // A folder given with its trailing separator must not double it.
    prompts.folders.push_back(recordings.OutputFolder() + "/");
    window->OnPath();
    window->AddSourceFiles({good, skipped, bad, gone});
    // Deleted after it was listed.
    ASSERT_TRUE(QFile::remove(gone));
    // An unchecked row is not converted and its status stays empty.
    window->List()->item(1, MainWindow::kNumberColumn)->setCheckState(Qt::Unchecked);
    window->OnStart();
    EXPECT_TRUE(window->Control().converting.load());
    // While the batch runs, every button that changes the list or the options is disabled; only
    // Pause and Cancel work.
    for (const char* name : {"startButton", "optionsButton", "fileButton", "pathButton", "deleteButton"}) {
        EXPECT_FALSE(Enabled(*window, name)) << name;
    }
    EXPECT_TRUE(Enabled(*window, "pauseButton"));
    EXPECT_TRUE(Enabled(*window, "cancelButton"));
    ASSERT_TRUE(WaitForBatchEnd(*window));

    EXPECT_EQ(CellText(*window, 0, MainWindow::kStatusColumn), "succeeded");
    // The small recording has 50 pictures over 2.0 s; the rest of the message holds the size.
    EXPECT_TRUE(CellText(*window, 0, MainWindow::kMessageColumn).startsWith("50 pictures, 2.0 s, "));
    EXPECT_EQ(CellText(*window, 1, MainWindow::kStatusColumn), "");
    EXPECT_EQ(CellText(*window, 2, MainWindow::kStatusColumn), "failed");
    EXPECT_EQ(CellText(*window, 2, MainWindow::kMessageColumn),
              "the source file format is unknown! (" + bad +
                  ": is not a recording (no file header found in the first 4096 bytes))");
    EXPECT_EQ(CellText(*window, 3, MainWindow::kStatusColumn), "failed");
    EXPECT_EQ(CellText(*window, 3, MainWindow::kMessageColumn),
              "cannot open the source file, ensure it is not occupied by other applications! (" + gone +
                  ": No such file or directory)");
    // What succeeded leaves the next Start; failures stay for another try.
    const Qt::CheckState checks[] = {Qt::Unchecked, Qt::Unchecked, Qt::Checked, Qt::Checked};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(window->List()->item(row, MainWindow::kNumberColumn)->checkState(), checks[row]) << row;
    }
    ExpectClosedAvi(Avi(good));
    EXPECT_FALSE(QFile::exists(Avi(skipped)));
    // The progress text shows 100 once the batch ends.
    EXPECT_EQ(WidgetText(*window, "percentText"), "100");
    EXPECT_FALSE(window->Control().converting.load());
    EXPECT_TRUE(Enabled(*window, "pathButton"));
    EXPECT_FALSE(Enabled(*window, "pauseButton"));
    EXPECT_TRUE(prompts.messages.empty());
}

// The check is read when the batch reaches a row, so unchecking the second row while the first
// converts skips it.
TEST_F(WorkerTest, UncheckingALaterEntryDuringTheBatchSkipsIt) {
    const QStringList sources{recordings.Small("first.mpg"), recordings.Small("second.mpg")};
    auto window = Make();
    window->AddSourceFiles(sources);
    window->OnStart();
    ASSERT_TRUE(WaitForStatus(*window, 0, "converting"));
    window->List()->item(1, MainWindow::kNumberColumn)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(WaitForBatchEnd(*window));
    EXPECT_EQ(CellText(*window, 0, MainWindow::kStatusColumn), "succeeded");
    EXPECT_EQ(CellText(*window, 1, MainWindow::kStatusColumn), "");
    EXPECT_FALSE(QFile::exists(Avi(sources[1])));
}

// Cancel is pressed while the second of three files converts. Cancelling the current file lets the
// third run; cancelling all files stops it; declining the dialog lets all three finish.
TEST_F(WorkerTest, CancelDuringTheSecondOfThreeEntries) {
    struct Case {
        const char* name;
        int choice;
        bool confirmed;
        QStringList statuses;
        bool thirdWritten;
    };
    const Case cases[] = {
        {"current file", vidorra::CancelDialog::kCancelCurrentFile, true, {"succeeded", "cancelled", "succeeded"}, true},
        {"all files", vidorra::CancelDialog::kCancelAllFiles, true, {"succeeded", "cancelled", "cancelled"}, false},
        {"dialog cancelled", vidorra::CancelDialog::kCancelAllFiles, false, {"succeeded", "succeeded", "succeeded"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the answers and callbacks of the previous case; Make queues a new output folder.
        prompts = {};
        const QString prefix = QString::fromUtf8(c.name).replace(' ', '_');
        const QStringList sources{recordings.Small(prefix + "1.mpg"), recordings.Small(prefix + "2.mpg"),
                                  recordings.Small(prefix + "3.mpg")};
        auto window = Make();
        window->AddSourceFiles(sources);
        // Stays -2 if the cancel dialog never opened.
        int offered = -2;
        prompts.cancel = [&](vidorra::CancelDialog& dialog) {
            offered = dialog.Choice();
            dialog.SetChoice(c.choice);
            return c.confirmed;
        };
        window->OnStart();
        ASSERT_TRUE(WaitForStatus(*window, 1, "converting"));
        QTest::mouseClick(window->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        // The dialog opens with "cancel all files" chosen.
        EXPECT_EQ(offered, vidorra::CancelDialog::kCancelAllFiles);
        ASSERT_TRUE(WaitForBatchEnd(*window));
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(CellText(*window, row, MainWindow::kStatusColumn), c.statuses[row]) << row;
        }
        // A cancelled job still leaves a closed file behind.
        ExpectClosedAvi(Avi(sources[1]));
        EXPECT_EQ(QFile::exists(Avi(sources[2])), c.thirdWritten);
    }
}

// The large recording has several pieces of input, so a pause can take hold between them.
TEST_F(WorkerTest, PauseHoldsTheJobAndCancelEndsItWithoutResuming) {
    const QString large = recordings.Large();
    auto window = Make();
    window->AddSourceFiles({large});
    window->OnStart();
    // Pause once the job runs (a job start clears paused).
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Worker().ProducedFrames() > 0; }, kBatchTimeoutMs));
    window->OnPause();
    EXPECT_TRUE(window->Control().paused.load());
    EXPECT_EQ(WidgetText(*window, "pauseButton"), "Continue");
    ASSERT_TRUE(WaitForStatus(*window, 0, "paused"));
    // Gives the job time to reach its hold before the frame count is taken.
    QTest::qWait(1500);
    const int32_t held = window->Worker().ProducedFrames();
    // Held means idle, not spinning: a waiting loop would take a whole core.
    // What remains is polling (the player's 1 ms timer and its picture and
    // sound threads); a busy machine only lowers the share.
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    QTest::qWait(1000);
    // CPU seconds over wall seconds. For example, 0.1 s of CPU in 1.0 s gives 0.1, under the 0.25
    // limit; a thread spinning while it waits would give about 1.0.
    const double cpuShare = (ProcessCpuSeconds() - cpuBefore) /
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpuShare, 0.25);
    EXPECT_EQ(window->Worker().ProducedFrames(), held);
    EXPECT_LT(held, window->Worker().TotalFrames());
    EXPECT_EQ(CellText(*window, 0, MainWindow::kStatusColumn), "paused");

    // Neither the options nor a second start while the batch runs.
    bool optionsOpened = false;
    // The assignment yields true, so the callback would also accept the dialog if it ever ran.
    prompts.options = [&](vidorra::OptionsDialog&) { return optionsOpened = true; };
    window->OnOptions();
    window->OnStart();
    EXPECT_FALSE(optionsOpened);
    // Both refusals arrive as messages, in the order of the calls.
    EXPECT_EQ(prompts.messages, (std::vector<QString>{"Files are converting, cannot change the options!\n",
                                                      "Files are converting, cannot complete the operation!\n"}));

    prompts.cancel = [](vidorra::CancelDialog& dialog) {
        dialog.SetChoice(vidorra::CancelDialog::kCancelCurrentFile);
        return true;
    };
    window->OnCancel();
    ASSERT_TRUE(WaitForBatchEnd(*window));
    EXPECT_EQ(CellText(*window, 0, MainWindow::kStatusColumn), "cancelled");
    EXPECT_EQ(WidgetText(*window, "pauseButton"), "Pause");
    ExpectClosedAvi(Avi(large));
}

// Closing during a conversion asks first. Answer 1 keeps the window open with the batch running;
// answer 0 sets exit and closes.
TEST_F(WorkerTest, ClosingDuringAConversionWaitsForTheJobAndKeepsTheFile) {
    DebugLines lines;
    const QString large = recordings.Large();
    auto window = Make();
    window->AddSourceFiles({large});
    window->show();
    window->OnStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Worker().ProducedFrames() > 0; }, kBatchTimeoutMs));
    // The question comes first; declining it leaves the batch running.
    prompts.answers = {1};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(prompts.questions,
              std::vector<QString>{"Files are converting, stop the conversion and close the window?\n"});
    EXPECT_FALSE(window->Control().exit.load());
    EXPECT_TRUE(window->Control().converting.load());
    prompts.answers = {0};
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window->Control().exit.load());
    // The worker has ended: its thread is joined and the file is complete.
    ExpectClosedAvi(Avi(large));
    // The job ended within the close's wait, so no kill line was written.
    EXPECT_EQ(lines.Count("[AVI]kill convert thread.\n"), 0);
}

// The dialog reads the file named when Cancel is pressed (row 0). While it is open, the batch
// moves on to row 1. Cancelling the current file then refers to row 0, which has already finished,
// so all three succeed.
TEST_F(WorkerTest, CancelCurrentFileCancelsTheFileNamedWhenPressedEvenIfTheBatchMovedOn) {
    const QStringList sources{recordings.Large("held1.mpg"), recordings.Small("held2.mpg"),
                              recordings.Small("held3.mpg")};
    auto window = Make();
    window->AddSourceFiles(sources);
    QString named;
    prompts.cancel = [&](vidorra::CancelDialog& dialog) {
        named = dialog.ConvertingText();
        // The user reads the box while the batch goes on to the next file.
        EXPECT_TRUE(WaitForStatus(*window, 1, "converting"));
        dialog.SetChoice(vidorra::CancelDialog::kCancelCurrentFile);
        return true;
    };
    window->OnStart();
    // The large first file makes sure row 0 is still running when OnCancel is called.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Worker().ProducedFrames() > 0; }, kBatchTimeoutMs));
    ASSERT_EQ(window->Worker().RunningRow(), 0);
    window->OnCancel();
    EXPECT_EQ(named, "Converting: held1.mpg");
    ASSERT_TRUE(WaitForBatchEnd(*window));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(CellText(*window, row, MainWindow::kStatusColumn), "succeeded") << row;
}

// Two targets exist already from an "earlier run". The third source, from another folder, shares
// the first source's target name. The first case shows a question for each of the three. Any "all"
// answer or Cancel ends the asking after one question. A box closed with no answer left (-1)
// starts nothing.
TEST_F(WorkerTest, ExistingTargetsAreWrittenOverOnlyWhenTheUserSaysSo) {
    using W = MainWindow;
    struct Case {
        const char* name;
        std::deque<int> answers;
        int questions;
        QStringList statuses;  // after the batch; "" when nothing started
        bool started;
    };
    // Two sources whose AVI files are there already, and a third whose AVI
    // the first writes in this batch (same name from another folder).
    const Case cases[] = {
        {"skip one, overwrite one", {W::kSkip, W::kOverwrite, W::kSkip}, 3, {"skipped", "succeeded", "skipped"}, true},
        {"overwrite all", {W::kOverwriteAll}, 1, {"succeeded", "succeeded", "succeeded"}, true},
        {"skip all", {W::kSkipAll}, 1, {"skipped", "skipped", "skipped"}, false},
        {"cancel", {W::kCancelStart}, 1, {"", "", ""}, false},
        {"box closed", {}, 1, {"", "", ""}, false},
    };
    const QDir folder(recordings.Folder());
    folder.mkpath("other");
    const QStringList sources{recordings.Small("old1.mpg"), recordings.Small("old2.mpg"),
                              recordings.Small("other/old1.mpg")};
    const QByteArray previous("an AVI file of an earlier run");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts = {};
        // Rewrites the earlier-run bytes before each case, since a previous case may have written
        // over them.
        for (int i = 0; i < 2; ++i) {
            QFile old(Avi(sources[i]));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write(previous);
        }
        auto window = Make();
        window->AddSourceFiles(sources);
        prompts.answers = c.answers;
        window->OnStart();
        EXPECT_EQ(static_cast<int>(prompts.questions.size()), c.questions);
        if (!prompts.questions.empty()) {
            EXPECT_EQ(prompts.questions[0], "The target file already exists, write over it?\n" + Avi(sources[0]));
        }
        EXPECT_EQ(window->Control().converting.load(), c.started);
        if (c.started) {
            ASSERT_TRUE(WaitForBatchEnd(*window));
        }
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(CellText(*window, row, MainWindow::kStatusColumn), c.statuses[row]) << row;
            if (c.statuses[row] == "skipped") {
                EXPECT_EQ(window->List()->item(row, MainWindow::kNumberColumn)->checkState(), Qt::Unchecked);
            }
        }
        // Sources 0 and 2 share one target, so a success of either one writes it.
        const bool firstWritten = c.statuses[0] == "succeeded" || c.statuses[2] == "succeeded";
        if (firstWritten) {
            ExpectClosedAvi(Avi(sources[0]));
        } else {
            EXPECT_EQ(FileBytes(Avi(sources[0])), previous);
        }
        if (c.statuses[1] == "succeeded") {
            ExpectClosedAvi(Avi(sources[1]));
        } else {
            EXPECT_EQ(FileBytes(Avi(sources[1])), previous);
        }
    }
}

// Built without WorkerTest::Make, so the source-path box keeps its opening state (checked) and
// each AVI lands beside its source.
TEST_F(WorkerTest, SourcePathModeWritesEachFileNextToItsSourceAndLeavesNothingToRedo) {
    const QDir folder(recordings.Folder());
    folder.mkpath("day1");
    folder.mkpath("day2");
    const QStringList sources{recordings.Small("day1/cam.mpg"), recordings.Small("day2/cam.mpg")};
    auto window = std::make_unique<MainWindow>(UiLanguage::English, prompts, vidorra::LibraryPlayerInterface());
    window->AddSourceFiles({sources[0]});
    window->AddSourceFiles({sources[1]});
    ASSERT_TRUE(window->findChild<QCheckBox*>("useSourcePathBox")->isChecked());
    window->OnStart();
    ASSERT_TRUE(WaitForBatchEnd(*window));
    EXPECT_TRUE(prompts.questions.empty());
    for (const QString& source : sources) {
        ExpectClosedAvi(QFileInfo(source).absolutePath() + "/cam.avi");
    }
    // The output folder stays untouched in this mode.
    EXPECT_FALSE(QFile::exists(recordings.OutputFolder() + "/cam.avi"));

    // Start again: every entry is done, so nothing is converted or asked.
    window->OnStart();
    EXPECT_FALSE(window->Control().converting.load());
    EXPECT_EQ(prompts.messages, std::vector<QString>{"No files are selected to convert!\n"});
    EXPECT_TRUE(prompts.questions.empty());
}

// A player whose stream takes a long time over one piece, to see the window
// wait past 1,000 ms without killing anything.
namespace slowplayer {

// Set when the job enters Write, so the test knows it is inside the slow call.
std::atomic<bool> g_writing{false};
// What Wave reports as the sample rate. It is shared by the tests below, which reset it.
std::atomic<uint32_t> g_sampleRate{8000};

// A fixed handle of 7; One answers 1 to the two table entries that use it.
int32_t Create(int32_t, int32_t) { return 7; }
void Release(uint32_t) {}
int32_t One(uint32_t) { return 1; }
int32_t Open(uint32_t, const char*, int32_t) { return 1; }
int32_t TotalFrames(uint32_t) { return 50; }
int32_t TotalTime(uint32_t) { return 2000; }
int32_t RegisterVideo(uint32_t, VideoDecodeCallBack, uint32_t) { return 1; }
int32_t RegisterAudio(uint32_t, AudioDecodeCallBack, int32_t, uint32_t) { return 1; }
int32_t StreamOpen(uint32_t, const uint8_t*, int32_t, int32_t) { return 1; }
void DataDriven(uint32_t, int32_t) {}
int32_t PostFilter(uint32_t, int32_t) { return 1; }
int32_t PictureSize(uint32_t, int32_t* width, int32_t* height) {
    *width = 352;
    *height = 288;
    return 1;
}
int32_t Wave(uint32_t, QorWaveFormat* format) {
    const uint32_t rate = g_sampleRate.load();
    *format = QorWaveFormat{1, 1, rate, rate * 2, 2, 16, 0};
    return 1;
}
// Each call sleeps 2 s and then reports the whole length as taken, so a close during it has to
// wait longer than 1,000 ms.
int32_t Write(uint32_t, const uint8_t*, int32_t length, int32_t, int32_t, int32_t) {
    g_writing.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    return length;
}
int32_t Buffered(uint32_t) { return 0; }
int32_t MediaStreamType(uint32_t) { return 0; }

// The functions are listed in the order of PlayerInterface's members, with One used twice and the
// last three left null.
const vidorra::PlayerInterface kPlayer = {Create,     Release,       One,         Open,       TotalFrames,
                                          TotalTime,  RegisterVideo, RegisterAudio, StreamOpen, One,
                                          DataDriven, PostFilter,    PictureSize, Wave,       Write,
                                          Buffered,   MediaStreamType, nullptr,     nullptr, nullptr};

}  // namespace slowplayer

TEST_F(WorkerTest, SlowJobOnCloseIsReportedAndAwaitedNotKilled) {
    DebugLines lines;
    // Resets the shared globals, since an earlier test may have changed them.
    slowplayer::g_writing.store(false);
    slowplayer::g_sampleRate.store(8000);
    const QString source = recordings.Small();
    auto window = Make(slowplayer::kPlayer);
    window->AddSourceFiles({source});
    window->OnStart();
    // Shutdown starts only once the job is inside the 2 s Write.
    ASSERT_TRUE(QTest::qWaitFor([] { return slowplayer::g_writing.load(); }, kBatchTimeoutMs));
    const auto before = std::chrono::steady_clock::now();
    window->Shutdown();
    const auto waited = std::chrono::steady_clock::now() - before;
    // The slow job writes the kill line once; Shutdown still waits at least 1,000 ms for it, and
    // the AVI is closed properly.
    EXPECT_EQ(lines.Count("[AVI]kill convert thread.\n"), 1);
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    ExpectClosedAvi(Avi(source));
}

// With 11025 the audio setup fails: a message box comes first, then the row fails with the audio
// error.
TEST_F(WorkerTest, UnconvertedSampleRateShowsFailureBeforeTheEntryFails) {
    slowplayer::g_sampleRate.store(11025);
    const QString source = recordings.Small();
    auto window = Make(slowplayer::kPlayer);
    window->AddSourceFiles({source});
    window->OnStart();
    ASSERT_TRUE(WaitForBatchEnd(*window));
    // Puts the default rate back for the tests that follow.
    slowplayer::g_sampleRate.store(8000);
    EXPECT_EQ(prompts.messages, std::vector<QString>{"File converting failed!\n"});
    EXPECT_EQ(CellText(*window, 0, MainWindow::kStatusColumn), "failed");
    EXPECT_EQ(CellText(*window, 0, MainWindow::kMessageColumn),
              "setting audio compress option error, please contact the developper!");
}

// A succeeded row's Message says what the command line's outcome line says:
// pictures, length, size, and the losses of a recording that has any; in
// Chinese too, since the facts are numbers and times.
TEST_F(WorkerTest, SucceededRowsShowTheFactsAndTheLosses) {
    // A clean recording and one with a gap are converted in each language, and the Message must
    // list pictures, length, size and losses.
    const QString clean = recordings.Small("clean.mpg");
    qor::recgen::Options options;
    options.frameCount = 50;
    // A 5000 ms gap after picture 25. At 2.0 s for 50 pictures, each picture lasts 40 ms, so 25 ×
    // 40 = 1000 ms gives "a 5.0 s hole at 00:01.0".
    options.timeGaps.emplace_back(25, 5000);
    const QString gap = QDir(recordings.Folder()).filePath("gap.mpg");
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, gap.toStdString(), nullptr, &error)) << error;
    for (const UiLanguage language : {UiLanguage::English, UiLanguage::Chinese}) {
        SCOPED_TRACE(language == UiLanguage::English ? "English" : "Chinese");
        auto window = std::make_unique<MainWindow>(language, prompts, vidorra::LibraryPlayerInterface());
        window->findChild<QCheckBox*>("useSourcePathBox")->setChecked(false);
        prompts.folders.push_back(recordings.OutputFolder());
        window->OnPath();
        // Removes the AVIs of the previous language's run. Existing targets would raise the
        // overwrite question, and with no answers queued Ask returns -1 and nothing would start.
        QFile::remove(Avi(clean));
        QFile::remove(Avi(gap));
        window->AddSourceFiles({clean, gap});
        window->OnStart();
        ASSERT_TRUE(WaitForBatchEnd(*window));
        const struct {
            QString source;
            QString losses;
        } rows[] = {{clean, ""}, {gap, "; a 5.0 s hole at 00:01.0 closed"}};
        for (int row = 0; row < 2; ++row) {
            // Bytes over 1000 with one decimal; 123456 bytes reads "123.5 kB".
            const QString size = QString::number(QFileInfo(Avi(rows[row].source)).size() / 1e3, 'f', 1) + " kB";
            const QString message = "50 pictures, 2.0 s, " + size + rows[row].losses;
            EXPECT_EQ(CellText(*window, row, MainWindow::kMessageColumn), message) << row;
            // The tooltip repeats the Message, so text cut off in a narrow column can still be
            // read in full.
            EXPECT_EQ(window->List()->item(row, MainWindow::kMessageColumn)->toolTip(), message) << row;
        }
    }
}
