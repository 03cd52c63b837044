/*
 * Implements the desktop prompts with Qt's modal dialogs: file and folder pickers, an error box, a
 * question whose answers the caller lists, and running the options, cancel and about dialogs. Each
 * call blocks until the user closes its dialog.
 */
#include "converter/app/window/window_prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "converter/app/window/about_dialog.h"
#include "converter/app/window/cancel_dialog.h"
#include "converter/app/window/options_dialog.h"

namespace vidorra {

std::optional<QStringList> DesktopPrompts::ChooseSourceFiles(QWidget* parent, const QString& title,
                                                             const QString& filter) {
    const QStringList files = QFileDialog::getOpenFileNames(parent, title, QString(), filter);
    // Cancelling the picker returns no files, which the caller receives as nullopt.
    if (files.isEmpty()) return std::nullopt;
    return files;
}

// Cancelling returns an empty string.
QString DesktopPrompts::ChooseFolder(QWidget* parent) { return QFileDialog::getExistingDirectory(parent); }

void DesktopPrompts::ShowMessage(QWidget* parent, const QString& caption, const QString& text) {
    // The texts end in a line end that a box would show as an empty line.
    QMessageBox::critical(parent, caption, text.trimmed());
}

int DesktopPrompts::Ask(QWidget* parent, const QString& caption, const QString& text, const QStringList& answers) {
    QMessageBox box(QMessageBox::Question, caption, text.trimmed(), QMessageBox::NoButton, parent);
    QList<QAbstractButton*> buttons;
    // Every answer gets its own button, and a button's position in the list is its answer number,
    // in the order the caller gave them.
    for (const QString& answer : answers) buttons.push_back(box.addButton(answer, QMessageBox::AcceptRole));
    if (!buttons.isEmpty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box.exec();
    // A clickedButton that is not in the list gives -1.
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

// True only for an accepted dialog, which an OptionsDialog allows only with clip fields that make
// a clip.
bool DesktopPrompts::RunOptions(OptionsDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

bool DesktopPrompts::RunCancel(CancelDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

void DesktopPrompts::RunAbout(AboutDialog& dialog) { dialog.exec(); }

}  // namespace vidorra
