/*
 * Builds the options dialog from two radio groups for quality and filter, an output combo box with
 * a hash check box and two clip fields, a hidden label for clip problems, and OK and Cancel. The
 * caller seeds it with SetChoices and SetOutput before running it and reads Quality, Filter,
 * Output, Hash and the clip texts afterwards. accept checks the clip fields with ClipFieldsProblem
 * and keeps the dialog open, with the translated reason shown, until they make a clip.
 * OutputChoiceOf turns a listed kind into the route and container of an OutputChoice.
 */
#include "converter/app/window/options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "converter/app/window/dialog_parts.h"
#include "converter/app/window/window_language.h"
#include "converter/job/output_format.h"
#include "converter/job/conversion_settings.h"

namespace vidorra {

namespace {

// The names must stay in OutputKind's order, because SetOutput and Output cast between the combo
// box index and OutputKind directly.
constexpr std::string_view kOutputNames[kOutputKindCount] = {
    "AVI (MPEG-4, MP3)", "AVI, video copied", "MP4, video copied", "MKV, video copied", "MP4 to share (H.264, AAC)"};

// The button whose id equals id is checked and every other one unchecked, so an id with no button,
// such as -1, leaves the group with nothing checked.
void Check(QButtonGroup* group, int id) {
    // "Nothing selected" needs exclusivity off for a moment.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons()) button->setChecked(group->id(button) == id);
    group->setExclusive(true);
}

// An unset time shows as an empty field, which ClipFieldsProblem reads back as kNoClipTime.
QString TimeField(int64_t ms) { return ms == kNoClipTime ? QString() : QString::fromStdString(ClipTimeText(ms)); }

}  // namespace

// Plain returns the default choice untouched, and AviCopy changes only the route, so both keep the
// default container.
OutputChoice OutputChoiceOf(OutputKind kind) {
    OutputChoice choice;
    switch (kind) {
        case OutputKind::Plain:
            break;
        case OutputKind::AviCopy:
            choice.route = VideoRoute::Copy;
            break;
        case OutputKind::Mp4Copy:
            choice.route = VideoRoute::Copy;
            choice.container = Container::Mp4;
            break;
        case OutputKind::MkvCopy:
            choice.route = VideoRoute::Copy;
            choice.container = Container::Mkv;
            break;
        case OutputKind::Mp4Share:
            choice.route = VideoRoute::Share;
            choice.container = Container::Mp4;
            break;
    }
    return choice;
}

std::string ClipFieldsProblem(const QString& from, const QString& to, int64_t* fromMs, int64_t* toMs) {
    *fromMs = kNoClipTime;
    *toMs = kNoClipTime;
    // Each pair binds a trimmed field text to its output pointer; an empty field stays
    // kNoClipTime, and the first unreadable field returns at once.
    for (const auto& [text, ms] : {std::pair{from.trimmed(), fromMs}, std::pair{to.trimmed(), toMs}}) {
        if (text.isEmpty()) continue;
        const std::optional<int64_t> value = ParseClipTime(text.toStdString());
        // The returned texts are English keys that the dialog passes to WindowText, so they must
        // match the translation table exactly, including the trailing line end.
        if (!value) return "The clip time is not a time ([[hh:]mm:]ss[.mmm])!\n";
        *ms = *value;
    }
    // A missing start counts as 0, so an end of 0 alone is refused; with a start of 60000 ms, an
    // end of 30000 or 60000 ms is refused too, because the end must lie after the start.
    if (*toMs != kNoClipTime && *toMs <= (*fromMs == kNoClipTime ? 0 : *fromMs)) {
        return "The clip ends before it starts!\n";
    }
    return "";
}

OptionsDialog::OptionsDialog(UiLanguage language, QWidget* parent) : QDialog(parent), m_language(language) {
    setWindowTitle(WindowText("Options", language));
    // The radio buttons take their names from kQualityTable, in the table's order.
    std::string_view qualityNames[kQualityLevelCount];
    for (int i = 0; i < kQualityLevelCount; ++i) qualityNames[i] = kQualityTable[i].name;

    auto* qualityBox = new QGroupBox(WindowText("Video Quality", language), this);
    qualityBox->setObjectName("qualityGroup");
    m_quality = AddRadioGroup(qualityBox, qualityNames, language);
    auto* filterBox = new QGroupBox(WindowText("Video Filter", language), this);
    filterBox->setObjectName("filterGroup");
    m_filter = AddRadioGroup(filterBox, kFilterNames, language);

    auto* outputBox = new QGroupBox(WindowText("Output", language), this);
    outputBox->setObjectName("outputGroup");
    m_output = new QComboBox(outputBox);
    m_output->setObjectName("outputChoice");
    for (const std::string_view name : kOutputNames) m_output->addItem(WindowText(name, language));
    m_hash = new QCheckBox(WindowText("Hash (SHA-256)", language), outputBox);
    m_hash->setObjectName("hashBox");
    m_clipFrom = new QLineEdit(outputBox);
    m_clipFrom->setObjectName("clipFrom");
    m_clipTo = new QLineEdit(outputBox);
    m_clipTo->setObjectName("clipTo");
    for (QLineEdit* field : {m_clipFrom, m_clipTo}) field->setPlaceholderText("mm:ss");
    m_clipProblem = new QLabel(outputBox);
    m_clipProblem->setObjectName("clipProblem");
    m_clipProblem->setWordWrap(true);
    // The label stays hidden until accept finds a problem.
    m_clipProblem->hide();
    auto* outputLayout = new QGridLayout(outputBox);
    outputLayout->addWidget(m_output, 0, 0, 1, 4);
    outputLayout->addWidget(m_hash, 1, 0, 1, 4);
    outputLayout->addWidget(new QLabel(WindowText("Clip from", language), outputBox), 2, 0);
    outputLayout->addWidget(m_clipFrom, 2, 1);
    outputLayout->addWidget(new QLabel(WindowText("to", language), outputBox), 2, 2);
    outputLayout->addWidget(m_clipTo, 2, 3);
    outputLayout->addWidget(m_clipProblem, 3, 0, 1, 4);

    const DialogButtons buttons = MakeOkCancelButtons(this, language);
    m_ok = buttons.ok;
    m_cancel = buttons.cancel;

    auto* right = new QVBoxLayout;
    right->addWidget(filterBox);
    right->addStretch(1);
    right->addWidget(m_ok);
    right->addWidget(m_cancel);
    auto* top = new QHBoxLayout;
    top->addWidget(qualityBox);
    top->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(outputBox);
    resize(300, 400);
}

// A value that matches no button leaves its group unchecked, and Quality or Filter then report -1.
void OptionsDialog::SetChoices(int quality, int filter) {
    Check(m_quality, quality);
    Check(m_filter, filter);
}

int OptionsDialog::Quality() const { return m_quality->checkedId(); }
int OptionsDialog::Filter() const { return m_filter->checkedId(); }

void OptionsDialog::SetOutput(OutputKind kind, bool hash, int64_t fromMs, int64_t toMs) {
    // The kind is cast straight to a combo box index, relying on kOutputNames following
    // OutputKind's order.
    m_output->setCurrentIndex(static_cast<int>(kind));
    m_hash->setChecked(hash);
    m_clipFrom->setText(TimeField(fromMs));
    m_clipTo->setText(TimeField(toMs));
}

OutputKind OptionsDialog::Output() const {
    const int index = m_output->currentIndex();
    // An index outside the list, such as -1 for no current item, falls back to Plain.
    return index >= 0 && index < kOutputKindCount ? static_cast<OutputKind>(index) : OutputKind::Plain;
}

bool OptionsDialog::Hash() const { return m_hash->isChecked(); }
QString OptionsDialog::ClipFromText() const { return m_clipFrom->text(); }
QString OptionsDialog::ClipToText() const { return m_clipTo->text(); }

void OptionsDialog::accept() {
    int64_t fromMs = kNoClipTime;
    int64_t toMs = kNoClipTime;
    // The parsed times serve only this check; the dialog keeps none, and callers get the field
    // texts.
    const std::string problem = ClipFieldsProblem(m_clipFrom->text(), m_clipTo->text(), &fromMs, &toMs);
    if (!problem.empty()) {
        // Trimming drops the line end that the message keys carry, so the label shows no empty
        // last line.
        m_clipProblem->setText(WindowText(problem, m_language).trimmed());
        m_clipProblem->show();
        return;
    }
    m_clipProblem->hide();
    // Only clip fields that make a clip reach QDialog::accept, so exec reports Accepted only then.
    QDialog::accept();
}

}  // namespace vidorra
