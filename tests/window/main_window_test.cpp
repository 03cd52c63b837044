// The main window's commands and texts without a conversion running.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "converter/app/window/about_dialog.h"
#include "converter/app/window/options_dialog.h"
#include "converter/app/window/window_language.h"
#include "window_test_support.h"

using vidorra::MainWindow;
using vidorra::UiLanguage;
using windowtest::CellText;
using windowtest::Enabled;
using windowtest::WidgetText;

namespace {

using MainWindowTest = windowtest::WindowTest;

// A file the list takes for a recording (it starts with a file header's
// start code); folders on the way are made.
QString RecordingStub(const QTemporaryDir& dir, const QString& relative) {
    // The stub is placed under the temporary folder, so it goes away when that folder does.
    const QString path = dir.filePath(relative);
    // The parent folders, such as "rec" or "other", are made first, since opening a file in a
    // missing folder fails.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // EXPECT rather than ASSERT because the function returns a value; a failed open is reported
    // and the path is still returned, so the later list checks show the effect.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Four leading bytes and 1020 zero bytes, 1024 in all. The explicit length 4 matters: the
    // literal starts with NUL bytes, and without it the array would stop at the first one and be
    // empty.
    file.write(QByteArray("\x00\x00\x01\xB2", 4) + QByteArray(1020, '\0'));
    // Absolute, because the list shows absolute paths and tests compare its cells with this value.
    return QFileInfo(path).absoluteFilePath();
}

// Header labels in column order, so a whole header row is checked with one list comparison; an
// extra or missing column fails it.
QStringList HeaderTexts(const MainWindow& window) {
    QStringList texts;
    for (int column = 0; column < window.List()->columnCount(); ++column) {
        texts.push_back(window.List()->horizontalHeaderItem(column)->text());
    }
    return texts;
}

}  // namespace

TEST_F(MainWindowTest, StartsIdleWithTheGoodRow) {
    auto window = Make();
    EXPECT_EQ(window->windowTitle(), "Brennix Vidorra");
    EXPECT_EQ(WidgetText(*window, "filterText"), "Filter: no filter");
    EXPECT_EQ(WidgetText(*window, "qualityText"), "Video Quality: good");
    EXPECT_EQ(WidgetText(*window, "targetText"), "Target Path: next to each recording");
    // A fresh window shows a percent of "0" before any progress.
    EXPECT_EQ(WidgetText(*window, "percentText"), "0");
    // The comparison is exact, so the trailing space is part of the expected label.
    EXPECT_EQ(WidgetText(*window, "cancelButton"), "Cancel ");
    EXPECT_EQ(HeaderTexts(*window), (QStringList{"File NO", "Status", "File Path", "Message"}));
    EXPECT_TRUE(window->findChild<QCheckBox*>("useSourcePathBox")->isChecked());
    // Only these two commands need no list entries, so only they start enabled.
    for (const char* name : {"fileButton", "optionsButton"}) EXPECT_TRUE(Enabled(*window, name)) << name;
    // Start and Delete have nothing to work on yet.
    for (const char* name : {"pathButton", "pauseButton", "cancelButton", "startButton", "deleteButton"}) {
        EXPECT_FALSE(Enabled(*window, name)) << name;
    }
    // The job must get the row the window shows, not a hidden other one.
    const vidorra::ConversionSettings settings = window->CurrentSettings();
    // Quality level 2 goes with bitrate factor 1.0 and preset index 4; level 4 gives 1.5 and 6, as
    // the options test below shows.
    EXPECT_EQ(settings.qualityLevel, 2);
    EXPECT_FLOAT_EQ(settings.bitrateFactor, 1.0f);
    EXPECT_EQ(settings.presetIndex, 4);
    EXPECT_EQ(settings.postFilterLevel, 0);
}

TEST_F(MainWindowTest, ChineseTextsAreTranslatedPartByPart) {
    auto window = Make(UiLanguage::Chinese);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Brennix Vidorra 录像转换"));
    EXPECT_EQ(HeaderTexts(*window), (QStringList{QString::fromUtf8("序号"), QString::fromUtf8("状态"),
                                                 QString::fromUtf8("录像文件路径"), QString::fromUtf8("信息")}));
    EXPECT_EQ(WidgetText(*window, "cancelButton"), QString::fromUtf8("取消转换"));
    EXPECT_EQ(WidgetText(*window, "filterText"), QString::fromUtf8("滤波：不滤波"));
    EXPECT_EQ(WidgetText(*window, "qualityText"), QString::fromUtf8("图像质量：良好"));
    // Column widths are fixed pixel counts in the Chinese layout: 50 for the number, 450 for the
    // path.
    EXPECT_EQ(window->List()->columnWidth(MainWindow::kNumberColumn), 50);
    EXPECT_EQ(window->List()->columnWidth(MainWindow::kPathColumn), 450);
    // The path is appended as it is; alone through the table it would be "???".
    window->AddSourceFiles({"/rec/day1/cam1.mpg"});
    EXPECT_EQ(WidgetText(*window, "targetText"), QString::fromUtf8("目标路径：各录像文件所在的文件夹"));
    // With the box off, the target becomes the folder of the added file, "/rec/day1", shown after
    // the translated label.
    window->findChild<QCheckBox*>("useSourcePathBox")->setChecked(false);
    EXPECT_EQ(WidgetText(*window, "targetText"), QString::fromUtf8("目标路径：/rec/day1"));
    EXPECT_EQ(vidorra::WindowText("/rec/day1", UiLanguage::Chinese), "???");
    EXPECT_EQ(window->menuBar()->actions().front()->text(), QString::fromUtf8("关于 Vidorra"));
}

TEST_F(MainWindowTest, StartRefusals) {
    struct Case {
        const char* name;
        QStringList files;
        bool uncheckAll;
        bool useSourcePath;
        std::vector<QString> expectedMessages;
        int expectedFolderDialogs;
    };
    const Case cases[] = {
        // Start is disabled: the click does nothing at all.
        {"empty list", {}, false, true, {}, 0},
        {"nothing checked", {"/rec/a.mpg", "/rec/b.mpg"}, true, true, {"No files are selected to convert!\n"}, 0},
        {"no target, folder dialog cancelled", {"/rec/a.mpg"}, false, false,
         {"Please select the destination path!\n"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prompts are reset for each case, so messages and folder dialog counts from the previous
        // case do not carry over.
        prompts = {};
        auto window = Make();
        window->findChild<QCheckBox*>("useSourcePathBox")->setChecked(c.useSourcePath);
        window->AddSourceFiles(c.files);
        if (c.uncheckAll) {
            for (int row = 0; row < window->List()->rowCount(); ++row) {
                window->List()->item(row, MainWindow::kNumberColumn)->setCheckState(Qt::Unchecked);
            }
        }
        // A real click rather than a direct OnStart call, so the disabled button of the empty case
        // gives no message at all.
        QTest::mouseClick(window->findChild<QPushButton*>("startButton"), Qt::LeftButton);
        EXPECT_EQ(prompts.messages, c.expectedMessages);
        // Only the no-target case opens the folder dialog, once; it is answered as cancelled and
        // the destination message follows.
        EXPECT_EQ(prompts.folderDialogs, c.expectedFolderDialogs);
        EXPECT_FALSE(window->Control().converting.load());
        // A refusal leaves Start enabled whenever rows exist.
        EXPECT_EQ(Enabled(*window, "startButton"), !c.files.isEmpty());
    }
}

TEST_F(MainWindowTest, NumbersNewEntriesFromTheCountBefore) {
    auto window = Make();
    QTemporaryDir dir;
    QStringList paths;
    for (const char* name : {"rec/a.mpg", "rec/b.mpg", "other/c.mpg", "other/d.mpg", "other/e.mpg"}) {
        paths.push_back(RecordingStub(dir, name));
    }
    // One queued answer per OnFile call, taken in order: first a and b, then c, d and e.
    prompts.files.push_back(paths.mid(0, 2));
    prompts.files.push_back(paths.mid(2));
    window->OnFile();
    window->OnFile();
    ASSERT_EQ(window->List()->rowCount(), 5);
    // Numbering continues from the row count before each add: 0 and 1, then 2, 3 and 4.
    const QStringList numbers{"0", "1", "2", "3", "4"};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(CellText(*window, row, MainWindow::kNumberColumn), numbers[row]);
        EXPECT_EQ(CellText(*window, row, MainWindow::kPathColumn), paths[row]);
        EXPECT_EQ(window->List()->item(row, MainWindow::kNumberColumn)->checkState(), Qt::Checked);
        // New rows are checked and have no status yet.
        EXPECT_EQ(CellText(*window, row, MainWindow::kStatusColumn), "");
    }
    EXPECT_EQ(prompts.fileDialogTitles.front(), "Open Source File...");
    // With the source path in use, the last files chosen decide the target.
    EXPECT_EQ(window->TargetPath(), dir.filePath("other"));
}

TEST_F(MainWindowTest, CancelledFileDialogAddsNothing) {
    auto window = Make();
    // No file answer is queued, so the dialog counts as cancelled and neither the list nor the
    // target changes.
    window->OnFile();
    EXPECT_EQ(window->List()->rowCount(), 0);
    EXPECT_EQ(window->TargetPath(), "");
}

TEST_F(MainWindowTest, UseSourcePathBoxControlsThePathButton) {
    auto window = Make();
    QTemporaryDir dir;
    prompts.files.push_back(QStringList{RecordingStub(dir, "rec/a.mpg")});
    window->OnFile();
    auto* box = window->findChild<QCheckBox*>("useSourcePathBox");
    // Unchecking the box enables the path button and keeps the folder of the file added so far,
    // "rec", as the target.
    box->setChecked(false);
    EXPECT_TRUE(Enabled(*window, "pathButton"));
    EXPECT_EQ(window->TargetPath(), dir.filePath("rec"));
    EXPECT_EQ(WidgetText(*window, "targetText"), "Target Path: " + dir.filePath("rec"));
    // With the box off new files leave the target alone.
    prompts.files.push_back(QStringList{RecordingStub(dir, "other/b.mpg")});
    window->OnFile();
    EXPECT_EQ(window->TargetPath(), dir.filePath("rec"));
    prompts.folders.push_back("/avi");
    // The click takes the queued "/avi" as the folder answer.
    QTest::mouseClick(window->findChild<QPushButton*>("pathButton"), Qt::LeftButton);
    EXPECT_EQ(window->TargetPath(), "/avi");
    EXPECT_EQ(WidgetText(*window, "targetText"), "Target Path: /avi");
    // A cancelled folder dialog empties the target.
    window->OnPath();
    EXPECT_EQ(window->TargetPath(), "");
    // Checking the box again disables the path button and restores the default text, even though
    // the target is now empty.
    box->setChecked(true);
    EXPECT_FALSE(Enabled(*window, "pathButton"));
    EXPECT_EQ(WidgetText(*window, "targetText"), "Target Path: next to each recording");
}

TEST_F(MainWindowTest, DeleteRemovesTheSelectedEntryAndKeepsNumbers) {
    auto window = Make();
    window->AddSourceFiles({"/rec/a.mpg", "/rec/b.mpg", "/rec/c.mpg"});
    // With no selection, Delete removes nothing.
    window->OnDelete();  // nothing selected
    EXPECT_EQ(window->List()->rowCount(), 3);
    window->List()->selectRow(1);
    window->OnDelete();
    ASSERT_EQ(window->List()->rowCount(), 2);
    // Numbers are not recounted after a removal: the remaining rows keep 0 and 2.
    EXPECT_EQ(CellText(*window, 0, MainWindow::kNumberColumn), "0");
    EXPECT_EQ(CellText(*window, 1, MainWindow::kNumberColumn), "2");
    EXPECT_EQ(CellText(*window, 1, MainWindow::kPathColumn), "/rec/c.mpg");
}

TEST_F(MainWindowTest, OptionsConfirmedChangeTextsAndSettings) {
    auto window = Make();
    // The value -2 shows whether the callback ran; if the dialog never opened, the checks on the
    // opened values fail.
    int openedQuality = -2;
    int openedFilter = -2;
    prompts.options = [&](vidorra::OptionsDialog& dialog) {
        openedQuality = dialog.Quality();
        openedFilter = dialog.Filter();
        // Quality 4 shows as "best" and filter 1 as "simple" once confirmed.
        dialog.SetChoices(4, 1);
        return true;
    };
    QTest::mouseClick(window->findChild<QPushButton*>("optionsButton"), Qt::LeftButton);
    // The dialog opens on the current choices, quality 2 and no filter.
    EXPECT_EQ(openedQuality, 2);
    EXPECT_EQ(openedFilter, 0);
    EXPECT_EQ(WidgetText(*window, "qualityText"), "Video Quality: best");
    EXPECT_EQ(WidgetText(*window, "filterText"), "Filter: simple");
    // Quality level 4 maps to bitrate factor 1.5 and preset index 6.
    EXPECT_FLOAT_EQ(window->CurrentSettings().bitrateFactor, 1.5f);
    EXPECT_EQ(window->CurrentSettings().presetIndex, 6);

    // Cancel keeps everything.
    prompts.options = [](vidorra::OptionsDialog& dialog) {
        // These choices are made inside the dialog but dropped, because the callback returns
        // false, which counts as cancel.
        dialog.SetChoices(0, 2);
        return false;
    };
    window->OnOptions();
    EXPECT_EQ(WidgetText(*window, "qualityText"), "Video Quality: best");
    EXPECT_EQ(window->CurrentSettings().qualityLevel, 4);
}

TEST_F(MainWindowTest, PercentAboveHundredIsShown) {
    auto window = Make();
    // 52 of 50 gives 104 percent: the text shows the true value while the bar is capped at 100.
    window->Worker().SetCountersForTest(52, 50);
    window->Tick();
    EXPECT_EQ(WidgetText(*window, "percentText"), "104");
    EXPECT_EQ(window->findChild<QProgressBar*>("progressBar")->value(), 100);
    // 17 of 50 gives 34.
    window->Worker().SetCountersForTest(17, 50);
    window->Tick();
    EXPECT_EQ(WidgetText(*window, "percentText"), "34");
    // No total: the display stays.
    window->Worker().SetCountersForTest(5, 0);
    window->Tick();
    EXPECT_EQ(WidgetText(*window, "percentText"), "34");
}

namespace {

// Builds a drop of local file URLs and sends the enter and drop events straight to the window,
// with no drag loop.
void Drop(MainWindow& window, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls.push_back(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    // The window must accept the enter event, as a real drag would end there otherwise.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
}

}  // namespace

TEST_F(MainWindowTest, DropAddsRecordingsAlsoFromFoldersAndRefusesOtherFiles) {
    windowtest::Recordings recordings;
    const QString single = recordings.Small("single.mpg");
    QDir(recordings.Folder()).mkpath("day/cam2");
    const QString first = recordings.Small("day/cam1.mpg");
    const QString nested = recordings.Small("day/cam2/b.mpg");
    // Inside a dropped folder a non-recording is passed over silently; only notes.txt, dropped by
    // itself, is named in the message.
    recordings.NotARecording("day/cam1.mpg.index");  // a side file in the folder is passed over
    const QString notes = recordings.NotARecording("notes.txt");
    auto window = Make();
    window->AddSourceFiles({"/rec/first.mpg"});
    Drop(*window, {single, recordings.Folder() + "/day", notes});
    // Expected order: the earlier entry, the dropped file, then the folder's contents with
    // cam1.mpg before the nested cam2/b.mpg.
    const QStringList expected{"/rec/first.mpg", single, first, nested};
    ASSERT_EQ(window->List()->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(CellText(*window, row, MainWindow::kPathColumn), QFileInfo(expected[row]).absoluteFilePath());
        EXPECT_EQ(CellText(*window, row, MainWindow::kNumberColumn), QString::number(row));
    }
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0], "These files are not recordings and are not added:\n" + notes);

    // The same drop again adds nothing twice.
    prompts.messages.clear();
    // Every path here is already listed: nothing is added, and no message reports the duplicates.
    Drop(*window, {single, recordings.Folder() + "/day"});
    EXPECT_EQ(window->List()->rowCount(), expected.size());
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(MainWindowTest, ListRefusesFilesAlreadyListed) {
    auto window = Make();
    window->AddSourceFiles({"/rec/a.mpg", "/rec/b.mpg"});
    // b is listed already, "/rec/../rec/a.mpg" resolves to a, and the second c repeats one from
    // the same call, so only one c is added.
    window->AddSourceFiles({"/rec/b.mpg", "/rec/../rec/a.mpg", "/rec/c.mpg", "/rec/c.mpg"});
    ASSERT_EQ(window->List()->rowCount(), 3);
    EXPECT_EQ(CellText(*window, 2, MainWindow::kPathColumn), "/rec/c.mpg");
    // The new row gets number 2, the row count before the add.
    EXPECT_EQ(CellText(*window, 2, MainWindow::kNumberColumn), "2");
}

TEST_F(MainWindowTest, DeleteKeyRemovesEverySelectedRow) {
    auto window = Make();
    window->AddSourceFiles({"/rec/a.mpg", "/rec/b.mpg", "/rec/c.mpg", "/rec/d.mpg"});
    // Key clicks reach the list only in an active window with focus, so the window is shown and
    // activated first.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTableWidget* list = window->List();
    list->setFocus();
    list->selectRow(0);
    // Row 2 is added to the selection with Select|Rows, so row 0 stays selected.
    list->selectionModel()->select(list->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->rowCount(), 2);
    // Rows a and c are removed together, leaving b and d in their order.
    EXPECT_EQ(CellText(*window, 0, MainWindow::kPathColumn), "/rec/b.mpg");
    EXPECT_EQ(CellText(*window, 1, MainWindow::kPathColumn), "/rec/d.mpg");
    // The key does nothing while a batch owns the rows.
    window->Control().converting.store(true);
    window->findChild<QPushButton*>("deleteButton")->setEnabled(false);
    list->selectRow(0);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(list->rowCount(), 2);
    window->Control().converting.store(false);
}

TEST_F(MainWindowTest, ResizingGivesTheRoomToTheListAndTheMessageColumn) {
    constexpr std::string_view reason = "cannot open the source file, ensure it is not occupied by other applications!";
    for (UiLanguage language : {UiLanguage::English, UiLanguage::Chinese}) {
        auto window = Make(language);
        window->AddSourceFiles({"/recordings/2024-05-01/camera-entrance/0800-0900.mpg"});
        // Through the listener interface the window gets a status as the worker would send it,
        // giving row 0 a long failure message.
        static_cast<vidorra::WorkerListener&>(*window).EntryStatus(0, "failed", reason);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTableWidget* list = window->List();
        int lastListHeight = 0;
        int lastMessageWidth = 0;
        // Three growing sizes; each step must widen the message column and heighten the list
        // compared with the one before.
        for (const QSize size : {QSize(696, 483), QSize(1000, 640), QSize(1400, 900)}) {
            SCOPED_TRACE(size.width());
            window->resize(size);
            // A resize is not applied at once, so the test waits until the window reports the new
            // size.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }));
            QCoreApplication::processEvents();
            const QHeaderView* header = list->horizontalHeader();
            // The message column must start inside the viewport and end within its width, so no
            // horizontal scrolling is needed to see it.
            const int messageEnd = header->sectionViewportPosition(MainWindow::kMessageColumn) +
                                   header->sectionSize(MainWindow::kMessageColumn);
            EXPECT_GE(header->sectionViewportPosition(MainWindow::kMessageColumn), 0);
            EXPECT_LE(messageEnd, list->viewport()->width());
            // The message column never drops below 200 pixels, even at the smallest size.
            EXPECT_GE(header->sectionSize(MainWindow::kMessageColumn), 200);
            EXPECT_GT(header->sectionSize(MainWindow::kMessageColumn), lastMessageWidth);
            EXPECT_GT(list->height(), lastListHeight);
            // The banner keeps the full width of the central widget at every size.
            EXPECT_EQ(window->findChild<QWidget*>("banner")->width(), window->centralWidget()->width());
            lastListHeight = list->height();
            lastMessageWidth = header->sectionSize(MainWindow::kMessageColumn);
        }
        // The tooltip carries the whole translated reason, which the cell may not have room to
        // show.
        EXPECT_EQ(list->item(0, MainWindow::kMessageColumn)->toolTip(), vidorra::WindowText(reason, language));
    }
}

TEST_F(MainWindowTest, AboutEntryOpensTheAboutBox) {
    auto window = Make();
    QString title;
    // The callback records the dialog's title while it is shown.
    prompts.about = [&](vidorra::AboutDialog& dialog) { title = dialog.windowTitle(); };
    window->findChild<QAction*>("aboutAction")->trigger();
    // Triggering the action shows the about box exactly once.
    EXPECT_EQ(prompts.aboutShown, 1);
    EXPECT_EQ(title, "About Vidorra");
}
