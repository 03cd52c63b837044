// The window around a batch: Start and Delete on an empty list, File refusing
// what is no recording, the progress over the whole batch and the summary
// at its end, and the Filter choice reaching the conversion.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include "converter/app/window/batch_summary.h"
#include "converter/app/window/options_dialog.h"
#include "converter/app/window/path_elide.h"
#include "recording_generator.h"
#include "window_test_support.h"

using vidorra::MainWindow;
using vidorra::UiLanguage;
using windowtest::CellText;
using windowtest::Enabled;
using windowtest::WidgetText;

namespace {

constexpr int kBatchTimeoutMs = 60000;

class BatchWindowTest : public windowtest::WindowTest {
protected:
    // Every AVI into one folder of its own.
    void TargetFolder(MainWindow& window, const QString& folder) {
        QDir().mkpath(folder);
        window.findChild<QCheckBox*>("useSourcePathBox")->setChecked(false);
        prompts.folders.push_back(folder);
        window.OnPath();
    }

    // Runs Start and waits for the batch to end; the batch line seen on the way.
    QStringList RunBatch(MainWindow& window) {
        QStringList seen;
        window.OnStart();
        EXPECT_TRUE(window.Control().converting.load());
        const bool ended = QTest::qWaitFor(
            [&] {
                const QString text = WidgetText(window, "batchText");
                if (!text.isEmpty() && (seen.isEmpty() || seen.back() != text)) seen.push_back(text);
                return !window.Control().converting.load() && Enabled(window, "startButton");
            },
            kBatchTimeoutMs);
        EXPECT_TRUE(ended);
        QCoreApplication::processEvents();
        return seen;
    }

    windowtest::Recordings recordings;
};

TEST_F(BatchWindowTest, StartAndDeleteOnlyWithSomethingListed) {
    auto window = Make();
    EXPECT_FALSE(Enabled(*window, "startButton"));
    EXPECT_FALSE(Enabled(*window, "deleteButton"));
    window->AddSourceFiles({"/rec/a.mpg", "/rec/b.mpg"});
    EXPECT_TRUE(Enabled(*window, "startButton"));
    EXPECT_TRUE(Enabled(*window, "deleteButton"));
    window->List()->selectAll();
    window->OnDelete();
    EXPECT_EQ(window->List()->rowCount(), 0);
    EXPECT_FALSE(Enabled(*window, "startButton"));
    EXPECT_FALSE(Enabled(*window, "deleteButton"));
    EXPECT_TRUE(Enabled(*window, "fileButton"));
}

TEST_F(BatchWindowTest, FileRefusesWhatIsNoRecordingAsADropDoes) {
    const QString recording = recordings.Small("cam1.mpg");
    const QString notes = recordings.NotARecording("notes.txt");
    QDir(recordings.Folder()).mkpath("day");
    const QString inFolder = recordings.Small("day/cam2.mpg");
    auto window = Make();
    prompts.files.push_back({notes, recording, recordings.Folder() + "/day"});
    window->OnFile();
    ASSERT_EQ(window->List()->rowCount(), 2);
    EXPECT_EQ(CellText(*window, 0, MainWindow::kPathColumn), QFileInfo(recording).absoluteFilePath());
    EXPECT_EQ(CellText(*window, 1, MainWindow::kPathColumn), QFileInfo(inFolder).absoluteFilePath());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0], "These files are not recordings and are not added:\n" + notes);
}

// Two recordings and one file that fails: the batch line counts files and
// percent while it runs, the status area sums the outcomes at the end.
TEST_F(BatchWindowTest, BatchProgressWhileRunningAndSummaryAtTheEnd) {
    const QString first = recordings.Large("first.mpg");
    const QString bad = recordings.NotARecording("bad.mpg");
    const QString last = recordings.Small("last.mpg");
    auto window = Make();
    TargetFolder(*window, recordings.Folder() + "/summary");
    window->AddSourceFiles({first, bad, last});
    EXPECT_EQ(WidgetText(*window, "summaryText"), "");
    const QStringList seen = RunBatch(*window);

    ASSERT_FALSE(seen.isEmpty());
    const QRegularExpression line("^file ([1-3]) of 3, (\\d+)% of the batch(, \\d+:\\d\\d left)?$");
    int lastFile = 0;
    int lastPercent = 0;
    for (const QString& text : seen) {
        const QRegularExpressionMatch match = line.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const int file = match.captured(1).toInt();
        const int percent = match.captured(2).toInt();
        EXPECT_GE(file, lastFile) << text.toStdString();
        EXPECT_GE(percent, lastPercent) << text.toStdString();
        EXPECT_LE(percent, 100);
        lastFile = file;
        lastPercent = percent;
    }
    EXPECT_EQ(WidgetText(*window, "summaryText"), "3 files: 2 converted, 1 failed");
    EXPECT_EQ(window->findChild<QProgressBar*>("batchProgressBar")->value(), 100);
    EXPECT_EQ(WidgetText(*window, "batchText"), "");

    // A second Start with nothing left to convert past the question: all skipped.
    for (int row = 0; row < 3; ++row) window->List()->item(row, MainWindow::kNumberColumn)->setCheckState(Qt::Checked);
    window->List()->item(1, MainWindow::kNumberColumn)->setCheckState(Qt::Unchecked);
    prompts.answers.push_back(MainWindow::kSkipAll);
    window->OnStart();
    EXPECT_FALSE(window->Control().converting.load());
    EXPECT_EQ(WidgetText(*window, "summaryText"), "2 files: 0 converted, 0 failed, 2 skipped");
}

TEST_F(BatchWindowTest, SummaryAndProgressTexts) {
    struct SummaryCase {
        vidorra::WindowBatchCounts counts;
        const char* english;
        const char* chinese;
    } const summaries[] = {
        {{12, 1, 1, 0, 0}, "13 files: 11 converted, 1 with losses, 1 failed", "13 个文件：11 个转换成功，1 个有损失，1 个失败"},
        {{10, 0, 1, 0, 0}, "11 files: 10 converted, 1 failed", "11 个文件：10 个转换成功，1 个失败"},
        {{0, 0, 0, 2, 1}, "3 files: 0 converted, 0 failed, 2 cancelled, 1 skipped",
         "3 个文件：0 个转换成功，0 个失败，2 个已取消，1 个已跳过"},
    };
    for (const SummaryCase& c : summaries) {
        EXPECT_EQ(vidorra::BatchSummaryText(c.counts, UiLanguage::English), c.english);
        EXPECT_EQ(vidorra::BatchSummaryText(c.counts, UiLanguage::Chinese), QString::fromUtf8(c.chinese));
    }
    EXPECT_EQ(vidorra::BatchProgressText(3, 12, 41, 80, UiLanguage::English), "file 3 of 12, 41% of the batch, 1:20 left");
    EXPECT_EQ(vidorra::BatchProgressText(1, 2, 0, -1, UiLanguage::English), "file 1 of 2, 0% of the batch");
    EXPECT_EQ(vidorra::BatchProgressText(3, 12, 41, 3723, UiLanguage::Chinese),
              QString::fromUtf8("第 3 个文件，共 12 个，全部完成 41%，剩余 1:02:03"));
    // Whole files before the current one, and its share; repeats past the total count as done.
    EXPECT_DOUBLE_EQ(vidorra::BatchFraction(3, 4, 25, 100), 0.5625);
    EXPECT_DOUBLE_EQ(vidorra::BatchFraction(4, 4, 120, 100), 1.0);
    EXPECT_DOUBLE_EQ(vidorra::BatchFraction(0, 4, 0, 1), 0.0);
    EXPECT_EQ(vidorra::SecondsLeft(0.25, 30.0), 90);
    EXPECT_EQ(vidorra::SecondsLeft(0.001, 30.0), -1);  // too early to tell
    EXPECT_EQ(vidorra::SecondsLeft(0.5, 0.2), -1);

    // A row with losses, as the batch reports it, is counted apart.
    auto window = Make();
    window->NoteRowWithLosses();
    EXPECT_EQ(window->BatchCounts().withLosses, 1);
}

// The Filter choice becomes the decoder's post filter: on blocky pictures
// "advanced" gives another AVI than "no filter", which gives the same AVI
// every time.
TEST_F(BatchWindowTest, FilterChoiceChangesTheConvertedPictures) {
    qor::recgen::Options options;
    options.frameCount = 25;
    options.quality = 31;  // the coarsest quantiser: blocks a deblocking filter smooths
    std::string error;
    const QString source = recordings.Folder() + "/blocky.mpg";
    ASSERT_TRUE(qor::recgen::WriteRecording(options, source.toStdString(), nullptr, &error)) << error;

    QByteArray converted[3];
    const int filters[3] = {0, 2, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto window = Make();
        const QString folder = recordings.Folder() + "/filter" + QString::number(i);
        TargetFolder(*window, folder);
        prompts.options = [&](vidorra::OptionsDialog& dialog) {
            dialog.SetChoices(2, filters[i]);
            return true;
        };
        window->OnOptions();
        EXPECT_EQ(window->CurrentSettings().postFilterLevel, filters[i]);
        window->AddSourceFiles({source});
        RunBatch(*window);
        ASSERT_EQ(CellText(*window, 0, MainWindow::kStatusColumn), "succeeded");
        QFile avi(folder + "/blocky.avi");
        ASSERT_TRUE(avi.open(QIODevice::ReadOnly));
        converted[i] = avi.readAll();
        EXPECT_GT(converted[i].size(), 1000);
    }
    EXPECT_EQ(converted[0], converted[2]);
    EXPECT_NE(converted[0], converted[1]);
}

// Long paths in the list and the target line keep their file name whole.
TEST_F(BatchWindowTest, LongPathsKeepTheirFileName) {
    const QFontMetrics metrics(QApplication::font());
    const QString path = "/recordings/2024-05-01/camera-entrance-north-gate/0800-0900.mpg";
    const struct {
        int width;
        QString expected;
    } cases[] = {
        {metrics.horizontalAdvance(path), path},
        {metrics.horizontalAdvance(path) / 2, ""},
        {metrics.horizontalAdvance("0800-0900.mpg") + 4, ""},
    };
    for (const auto& c : cases) {
        const QString shown = vidorra::ElidePathKeepingName(path, metrics, c.width);
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("0800-0900.mpg")) << shown.toStdString();
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(shown, c.expected);
        }
        if (shown != path && shown != "0800-0900.mpg") {
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        }
    }
    // A name wider than the room itself is all that can give way.
    EXPECT_TRUE(vidorra::ElidePathKeepingName(path, metrics, 30).contains(QChar(0x2026)));
}

}  // namespace
