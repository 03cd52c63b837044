/*
 * Supplies what every window test shares. It creates one QApplication for the process, on first
 * use. It provides prompts that answer from queues the test fills and record every title, message
 * and question shown. It also writes recordings and non-recordings into a temporary folder, and
 * reads table cells and widget states. Tests fill the queues before the window action that
 * consumes them.
 */
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <cstdlib>

#include "recording_generator.h"

namespace windowtest {

void EnsureApplication(Platform platform) {
    // The application is created once and never deleted; later calls return at once, whatever
    // platform they ask for.
    static QApplication* application = nullptr;
    if (application != nullptr) return;
    const char* display = std::getenv("DISPLAY");
    // The X11 platform is used only when the caller asks for a display and DISPLAY is set and not
    // empty; otherwise drawing goes offscreen.
    const bool useDisplay = platform == Platform::DisplayWhenAvailable && display != nullptr && display[0] != '\0';
    // The platform has to be set in the environment before the QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", useDisplay ? "xcb" : "offscreen");
    // argc and argv are static because QApplication keeps referring to them for as long as it
    // exists.
    static int argc = 1;
    static char name[] = "test_window";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
}

std::optional<QStringList> ScriptedPrompts::ChooseSourceFiles(QWidget*, const QString& title, const QString&) {
    fileDialogTitles.push_back(title);
    // An exhausted queue and an empty list queued on purpose both read as a cancelled file dialog.
    if (files.empty()) return std::nullopt;
    const QStringList chosen = files.front();
    files.pop_front();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

QString ScriptedPrompts::ChooseFolder(QWidget*) {
    ++folderDialogs;
    // An empty queue answers with an empty path, the same as a cancelled folder dialog.
    if (folders.empty()) return QString();
    QString folder = folders.front();
    folders.pop_front();
    return folder;
}

void ScriptedPrompts::ShowMessage(QWidget*, const QString&, const QString& text) { messages.push_back(text); }

int ScriptedPrompts::Ask(QWidget*, const QString&, const QString& text, const QStringList&) {
    questions.push_back(text);
    // With no answer left, -1 reports the box as closed.
    if (answers.empty()) return -1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

// With no callback set, the options dialog counts as cancelled.
bool ScriptedPrompts::RunOptions(vidorra::OptionsDialog& dialog) { return options ? options(dialog) : false; }

bool ScriptedPrompts::RunCancel(vidorra::CancelDialog& dialog) { return cancel ? cancel(dialog) : false; }

void ScriptedPrompts::RunAbout(vidorra::AboutDialog& dialog) {
    ++aboutShown;
    if (about) about(dialog);
}

Recordings::Recordings() { EXPECT_TRUE(m_dir.isValid()); }

namespace {

// Returns the path even when writing failed; the failure is recorded by the EXPECT with the
// generator's error.
QString Write(const QString& path, const qor::recgen::Options& options) {
    std::string error;
    qor::recgen::Recording info;
    EXPECT_TRUE(qor::recgen::WriteRecording(options, path.toStdString(), &info, &error)) << error;
    return path;
}

}  // namespace

QString Recordings::Small(const QString& name) {
    qor::recgen::Options options;
    // Only the frame count is set; every other generator option keeps its default.
    options.frameCount = 50;
    return Write(m_dir.filePath(name), options);
}

QString Recordings::Large(const QString& name) {
    qor::recgen::Options options;
    options.width = 704;
    options.height = 576;
    options.frameCount = 200;
    options.keyInterval = 5;
    options.quality = 1;
    return Write(m_dir.filePath(name), options);
}

// 4096 bytes of 'x', which the converter reports as having no file header in its first 4096 bytes.
QString Recordings::NotARecording(const QString& name) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    return path;
}

QString Recordings::OutputFolder() {
    const QString path = m_dir.filePath("out");
    QDir().mkpath(path);
    return path;
}

QString CellText(const vidorra::MainWindow& window, int row, int column) {
    const QTableWidgetItem* item = window.List()->item(row, column);
    return item == nullptr ? QString("<none>") : item->text();
}

QString WidgetText(const vidorra::MainWindow& window, const char* objectName) {
    // Labels are looked up before buttons; a name found as neither records a failure and returns
    // empty text.
    if (auto* label = window.findChild<QLabel*>(objectName)) return label->text();
    if (auto* button = window.findChild<QAbstractButton*>(objectName)) return button->text();
    ADD_FAILURE() << "no widget " << objectName;
    return {};
}

// A missing widget records a failure and counts as disabled.
bool Enabled(const vidorra::MainWindow& window, const char* objectName) {
    auto* widget = window.findChild<QWidget*>(objectName);
    EXPECT_NE(widget, nullptr) << objectName;
    return widget != nullptr && widget->isEnabled();
}

}  // namespace windowtest

// Fontconfig keeps its caches until the process ends; under the leak checker
// that shows up as a leak in every test that draws text.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
