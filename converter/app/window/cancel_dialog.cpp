/*
 * Builds the cancel dialog: an optional line naming the file being converted, a group of two radio
 * choices and OK/Cancel buttons, all parented to the dialog. The caller sets the choice and the
 * file line before showing it and reads Choice afterwards.
 */
#include "converter/app/window/cancel_dialog.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QLabel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "converter/app/window/dialog_parts.h"
#include "converter/app/window/window_language.h"

namespace vidorra {

CancelDialog::CancelDialog(UiLanguage language, QWidget* parent) : QDialog(parent), m_language(language) {
    setWindowTitle(WindowText("Cancel", language));
    m_file = new QLabel(this);
    m_file->setObjectName("convertingFileText");
    // Hidden until SetConvertingFile gets a path, so otherwise the dialog shows only the choices.
    m_file->hide();
    auto* box = new QGroupBox(this);
    const std::string_view names[] = {"Cancel current file", "Cancel all files"};
    m_choice = AddRadioGroup(box, names, language);
    const DialogButtons dialogButtons = MakeOkCancelButtons(this, language);
    m_ok = dialogButtons.ok;
    m_cancel = dialogButtons.cancel;

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_file);
    layout->addWidget(box);
    layout->addLayout(buttons);
    resize(249, 141);
}

void CancelDialog::SetChoice(int choice) {
    // An exclusive group keeps its checked button checked, so exclusivity is lifted while setting;
    // a choice matching no button then leaves none checked and Choice returns -1.
    m_choice->setExclusive(false);
    for (QAbstractButton* button : m_choice->buttons()) button->setChecked(m_choice->id(button) == choice);
    m_choice->setExclusive(true);
}

void CancelDialog::SetConvertingFile(const QString& path) {
    if (path.isEmpty()) {
        m_file->clear();
        m_file->hide();
        return;
    }
    // The name alone fits the small box; the folder is in the tooltip.
    const QString name = QFileInfo(path).fileName();
    m_file->setText(WindowText("Converting: ", m_language) + name);
    m_file->setToolTip(path);
    m_file->show();
}

// Empty after SetConvertingFile was given an empty path.
QString CancelDialog::ConvertingText() const { return m_file->text(); }

int CancelDialog::Choice() const { return m_choice->checkedId(); }

}  // namespace vidorra
