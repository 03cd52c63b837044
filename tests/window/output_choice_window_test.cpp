// The Output choice of the options dialog: its texts in both languages, the
// clip fields refused when they make no clip, and the choice reaching the
// conversion (route and the target's extension).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "converter/app/window/options_dialog.h"
#include "tests/convprep/program_support.h"
#include "window_test_support.h"

using vidorra::MainWindow;
using vidorra::OutputKind;
using vidorra::UiLanguage;
using windowtest::CellText;
using windowtest::Enabled;

namespace {

// One minute for each batch to finish before the wait gives up.
constexpr int kBatchTimeoutMs = 60000;

// Returns an empty list when no combo box named outputChoice exists, so the comparisons below fail
// instead of dereferencing null.
QStringList ComboTexts(const vidorra::OptionsDialog& dialog) {
    QStringList texts;
    const auto* combo = dialog.findChild<QComboBox*>("outputChoice");
    for (int i = 0; combo != nullptr && i < combo->count(); ++i) texts.push_back(combo->itemText(i));
    return texts;
}

// The combo box lists five outputs in this order in either language, and the hash box has its own
// label. In Chinese only the second and fifth entries are compared word for word.
TEST(OutputChoiceDialog, ChoicesInBothLanguages) {
    windowtest::EnsureApplication();
    vidorra::OptionsDialog english(UiLanguage::English);
    EXPECT_EQ(ComboTexts(english), (QStringList{"AVI (MPEG-4, MP3)", "AVI, video copied", "MP4, video copied",
                                                "MKV, video copied", "MP4 to share (H.264, AAC)"}));
    EXPECT_EQ(english.findChild<QCheckBox*>("hashBox")->text(), "Hash (SHA-256)");
    vidorra::OptionsDialog chinese(UiLanguage::Chinese);
    const QStringList texts = ComboTexts(chinese);
    ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts[1], QString::fromUtf8("AVI，视频直接复制"));
    EXPECT_EQ(texts[4], QString::fromUtf8("MP4 分享版（H.264，AAC）"));
    EXPECT_FALSE(texts.contains("???"));
    EXPECT_EQ(chinese.findChild<QCheckBox*>("hashBox")->text(), QString::fromUtf8("校验值（SHA-256）"));
}

// Each case types a From and a To field and presses OK. Empty fields (no clip) and an ordered pair
// of times are accepted. A malformed time, a word, an end before its start (20 to 10) and an end
// of 0 are refused.
TEST(OutputChoiceDialog, ClipFieldsAreCheckedWhenConfirmed) {
    windowtest::EnsureApplication();
    const struct {
        const char* from;
        const char* to;
        bool accepted;
    } cases[] = {
        {"", "", true},        {"12:30", "17:30", true}, {"1:75", "", false},
        {"", "abc", false},    {"20", "10", false},      {"", "0", false},
    };
    // A new dialog for each case, so a refused case leaves nothing behind for the next one.
    for (const auto& c : cases) {
        const std::string label = std::string(c.from) + " - " + c.to;
        vidorra::OptionsDialog dialog(UiLanguage::English);
        dialog.SetOutput(OutputKind::Mp4Copy, true, vidorra::kNoClipTime, vidorra::kNoClipTime);
        dialog.findChild<QLineEdit*>("clipFrom")->setText(c.from);
        dialog.findChild<QLineEdit*>("clipTo")->setText(c.to);
        dialog.show();
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        // A refused OK keeps the dialog open, does not set the Accepted result and shows the
        // clipProblem label. Either way, the output and hash chosen through SetOutput stay as they
        // were.
        EXPECT_EQ(dialog.isVisible(), !c.accepted) << label;
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << label;
        EXPECT_EQ(dialog.findChild<QLabel*>("clipProblem")->isVisible(), !c.accepted) << label;
        EXPECT_EQ(dialog.Output(), OutputKind::Mp4Copy) << label;
        EXPECT_TRUE(dialog.Hash()) << label;
        dialog.hide();
    }
}

class OutputChoiceWindowTest : public windowtest::WindowTest {
protected:
    // Queues what the window's options dialog will be given and runs it at once. The lambda
    // captures by copy because prompts keeps it after Choose returns; captured references to from
    // and to would dangle.
    void Choose(MainWindow& window, OutputKind kind, const QString& from = {}, const QString& to = {},
                bool hash = false) {
        prompts.options = [=](vidorra::OptionsDialog& dialog) {
            dialog.SetOutput(kind, hash, vidorra::kNoClipTime, vidorra::kNoClipTime);
            dialog.findChild<QLineEdit*>("clipFrom")->setText(from);
            dialog.findChild<QLineEdit*>("clipTo")->setText(to);
            return true;
        };
        window.OnOptions();
    }
    // The batch counts as over only when the converting flag is down and Start is enabled again.
    // The last processEvents handles events still pending, so the rows are up to date when the
    // test reads them.
    void RunBatch(MainWindow& window) {
        window.OnStart();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !window.Control().converting.load() && Enabled(window, "startButton"); }, kBatchTimeoutMs));
        QCoreApplication::processEvents();
    }
    windowtest::Recordings recordings;
};

// Clip times reach the settings in milliseconds: "1:00" gives 60000 and "2:30.5" gives 2·60000 +
// 30500 = 150500.
TEST_F(OutputChoiceWindowTest, ChoiceIsKeptAndBadClipTimesChangeNothing) {
    auto window = Make();
    Choose(*window, OutputKind::MkvCopy, "1:00", "2:30.5");
    vidorra::ConversionSettings settings = window->CurrentSettings();
    EXPECT_EQ(settings.output.route, vidorra::VideoRoute::Copy);
    EXPECT_EQ(settings.output.container, vidorra::Container::Mkv);
    EXPECT_EQ(settings.output.fromMs, 60000);
    EXPECT_EQ(settings.output.toMs, 150500);

    // The dialog opens with what the window keeps.
    OutputKind opened = OutputKind::Plain;
    QString openedFrom;
    // Reopening shows the kept MKV choice and From time. The callback then asks for an MP4 to
    // share with hash, but leaves "soon" in the To field.
    prompts.options = [&](vidorra::OptionsDialog& dialog) {
        opened = dialog.Output();
        openedFrom = dialog.ClipFromText();
        dialog.findChild<QLineEdit*>("clipTo")->setText("soon");
        dialog.SetOutput(OutputKind::Mp4Share, true, vidorra::kNoClipTime, vidorra::kNoClipTime);
        dialog.findChild<QLineEdit*>("clipTo")->setText("soon");
        return true;
    };
    window->OnOptions();
    EXPECT_EQ(opened, OutputKind::MkvCopy);
    // The kept From time comes back formatted as mm:ss.mmm.
    EXPECT_EQ(openedFrom, "01:00.000");
    // The unreadable To time is reported through the prompts, and the whole change is dropped: the
    // container stays MKV and the hash stays off.
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_EQ(prompts.messages.back(), "The clip time is not a time ([[hh:]mm:]ss[.mmm])!\n");
    settings = window->CurrentSettings();
    EXPECT_EQ(settings.output.container, vidorra::Container::Mkv);
    EXPECT_FALSE(settings.output.hash);
}

// "AVI, video copied" writes the recording's own pictures (FMP4), the plain
// choice re-encodes them (XVID); a container's files get its extension; the
// hash box adds NAME.EXT.sha256 and says so in the row.
TEST_F(OutputChoiceWindowTest, ChoiceReachesTheConversion) {
    // One small recording serves as the source for every case. Each case gets its own window and
    // output folder.
    const QString source = recordings.Small("cam.mpg");
    const struct {
        OutputKind kind;
        const char* name;
        std::string tag;  // "" where only the name is checked
        bool hash = false;
    } cases[] = {
        {OutputKind::Plain, "cam.avi", "XVID"},
        {OutputKind::AviCopy, "cam.avi", "FMP4"},
        {OutputKind::MkvCopy, "cam.mkv", ""},
        {OutputKind::Plain, "cam.avi", "XVID", true},
        {OutputKind::Mp4Copy, "cam.mp4", "", true},
        {OutputKind::Mp4Share, "cam.mp4", ""},
    };
    // Counts the cases to name out0, out1 and so on, so that the file count for a case sees only
    // that case's output.
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = Make();
        const QString folder = recordings.Folder() + "/out" + QString::number(i++);
        QDir().mkpath(folder);
        // With the source-path box off, OnPath takes the queued folder as the target folder.
        window->findChild<QCheckBox*>("useSourcePathBox")->setChecked(false);
        prompts.folders.push_back(folder);
        window->OnPath();
        Choose(*window, c.kind, {}, {}, c.hash);
        window->AddSourceFiles({source});
        RunBatch(*window);
        EXPECT_EQ(CellText(*window, 0, MainWindow::kStatusColumn), "succeeded");
        const QString target = folder + "/" + c.name;
        EXPECT_TRUE(QFileInfo::exists(target)) << target.toStdString();
        // One file, or two when the hash box is on: the target and NAME.EXT.sha256.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), c.hash ? 2 : 1);
        if (c.hash) {
            EXPECT_TRUE(QFileInfo::exists(target + ".sha256"));
            EXPECT_TRUE(CellText(*window, 0, MainWindow::kMessageColumn).contains(QString("SHA-256 in ") + c.name + ".sha256"))
                << CellText(*window, 0, MainWindow::kMessageColumn).toStdString();
        }
        // Cases with an empty tag check only the file's name, not its video format.
        if (!c.tag.empty()) {
            EXPECT_EQ(vidorra::test::VideoFourcc(target.toStdString()), c.tag);
        }
    }
}

}  // namespace
