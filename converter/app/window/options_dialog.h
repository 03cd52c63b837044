// The options dialog: video quality (five levels) and video filter (three
// choices), each -1 until the caller sets it; and the output: the plain
// re-encoded AVI, the recording's own video copied into AVI, MP4 or MKV, or
// the MP4 to share, with a hash beside it and an optional clip. A clip time
// that is no time keeps the dialog open with the reason shown.
//
// Threading: GUI thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "converter/app/translate_text.h"
#include "converter/job/output_choice.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vidorra {

// The Output choices, in the order the dialog lists them.
enum class OutputKind { Plain = 0, AviCopy, Mp4Copy, MkvCopy, Mp4Share };
constexpr int kOutputKindCount = 5;

// The route and container of a kind (the clip, hash and tags left as they
// are by default).
OutputChoice OutputChoiceOf(OutputKind kind);

// "" when from and to (texts of the clip fields, empty: the whole
// recording) make a clip; else the window's message, an English key of the
// translation table. *fromMs and *toMs get the times (kNoClipTime when empty).
std::string ClipFieldsProblem(const QString& from, const QString& to, int64_t* fromMs, int64_t* toMs);

class OptionsDialog : public QDialog {
public:
    explicit OptionsDialog(UiLanguage language, QWidget* parent = nullptr);

    void SetChoices(int quality, int filter);
    // The checked radio buttons, -1 when none is.
    int Quality() const;
    int Filter() const;

    // The output choice and its fields as the window keeps them; times in
    // milliseconds, kNoClipTime for an empty field.
    void SetOutput(OutputKind kind, bool hash, int64_t fromMs, int64_t toMs);
    OutputKind Output() const;
    bool Hash() const;
    QString ClipFromText() const;
    QString ClipToText() const;

    // OK is refused while the clip fields make no clip.
    void accept() override;

    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    const UiLanguage m_language;
    QButtonGroup* m_quality = nullptr;
    QButtonGroup* m_filter = nullptr;
    QComboBox* m_output = nullptr;
    QCheckBox* m_hash = nullptr;
    QLineEdit* m_clipFrom = nullptr;
    QLineEdit* m_clipTo = nullptr;
    QLabel* m_clipProblem = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace vidorra
