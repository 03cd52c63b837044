// The converter's main window: a list of source recordings with check
// boxes, the target folder, the quality and filter choices, progress, and
// the commands File, Path, Start, Pause, Cancel, Delete and Options. A worker
// created with the window converts the checked entries of a started batch.
//
// Threading: GUI thread only. The worker reports through WorkerListener on
// its own thread; every report is posted back to this window's thread before
// it touches a widget. Closing the window during a batch asks first; then it
// sets exit and waits for the worker, whose job stops at its next piece of
// input and closes its AVI file.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <memory>
#include <string>

#include "converter/app/translate_text.h"
#include "converter/app/window/batch_summary.h"
#include "converter/app/window/conversion_worker.h"
#include "converter/app/window/options_dialog.h"
#include "converter/job/conversion_job.h"
#include "converter/job/player_interface.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace vidorra {

class PathLabel;
class WindowPrompts;

class MainWindow : public QMainWindow, public WorkerListener {
public:
    enum Column { kNumberColumn = 0, kStatusColumn = 1, kPathColumn = 2, kMessageColumn = 3 };
    static constexpr int kTimerPeriodMs = 100;
    static constexpr int kWorkerExitWaitMs = 1000;

    MainWindow(UiLanguage language, WindowPrompts& prompts, const PlayerInterface& player,
               JobTiming timing = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The commands, as their buttons run them.
    void OnFile();
    void OnPath();
    void OnStart();
    void OnPause();
    void OnCancel();
    void OnDelete();
    void OnOptions();
    void OnAbout();

    // Appends entries as File does with the chosen files; a file already
    // listed is passed over.
    void AddSourceFiles(const QStringList& files);
    // Files chosen or dropped: recordings are added, folders give the
    // recordings inside them, other files are refused with a message.
    void AddChosenSources(const QStringList& paths);
    // A row of the running batch lost pictures or time; the batch summary
    // counts it apart from the clean conversions.
    void NoteRowWithLosses();
    const WindowBatchCounts& BatchCounts() const { return m_batchCounts; }
    // One timer period: percent from the worker's counters.
    void Tick();
    // Sets exit and waits for the worker; idempotent. Closing calls it.
    void Shutdown();

    // What Start hands the worker: the quality level and its encoder values,
    // and the output choice.
    ConversionSettings CurrentSettings() const;

    QTableWidget* List() const { return m_list; }
    QString TargetPath() const { return m_targetPath; }
    JobControl& Control() { return m_control; }
    ConversionWorker& Worker() { return *m_worker; }
    UiLanguage Language() const { return m_language; }

    // The answers of the overwrite question, in the order of its buttons.
    enum OverwriteAnswer { kOverwrite = 0, kOverwriteAll, kSkip, kSkipAll, kCancelStart };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    // Path and Message share the room the list has; Message takes the rest.
    void FitColumns();
    bool IsListed(const QString& path) const;
    // Fills the batch; false when the user stopped the start at a question.
    bool CollectBatch(WorkerBatch* batch);
    void ShowPausedState();
    void RefreshChoiceTexts();
    void SetTargetPath(const QString& path);
    void RefreshTargetText();
    void SetIdleButtons();
    // Start and Delete have nothing to work on in an empty list.
    void RefreshListButtons();
    void ShowBatchProgress();
    void Message(std::string_view english);
    QString Text(std::string_view english) const;
    // A Message column text: a failure's reason stays untranslated.
    QString MessageText(std::string_view message) const;

    // WorkerListener, on the worker thread.
    void EntrySelected(int row, int previousRow) override;
    void EntryStatus(int row, std::string_view status, std::string_view message) override;
    void EntryHadLosses(int row) override;
    void ConversionFailedNotice(std::shared_ptr<std::atomic<bool>> dismissed) override;
    void BatchEnded(bool completed) override;

    const UiLanguage m_language;
    WindowPrompts& m_prompts;

    QString m_targetPath;
    bool m_useSourcePath = true;
    int m_filterChoice = 0;
    int m_qualityChoice = 2;
    // The row the window shows until the options are first confirmed.
    float m_bitrateFactor = 1.0f;
    int m_presetIndex = 4;
    // The output choice and its clip (kNoClipTime: the whole recording).
    OutputKind m_outputKind = OutputKind::Plain;
    bool m_hash = false;
    int64_t m_clipFromMs = kNoClipTime;
    int64_t m_clipToMs = kNoClipTime;

    QWidget* m_banner = nullptr;
    QLabel* m_filterText = nullptr;
    QLabel* m_qualityText = nullptr;
    QCheckBox* m_useSourceBox = nullptr;
    PathLabel* m_targetText = nullptr;
    QTableWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_percentText = nullptr;
    QProgressBar* m_batchProgress = nullptr;
    QLabel* m_batchText = nullptr;
    QLabel* m_summaryText = nullptr;
    QPushButton* m_fileButton = nullptr;
    QPushButton* m_pathButton = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_optionsButton = nullptr;
    QTimer* m_timer = nullptr;

    // The running batch: its clock (for the time left) and its rows' outcomes.
    QElapsedTimer m_batchClock;
    WindowBatchCounts m_batchCounts;

    JobControl m_control;
    std::unique_ptr<ConversionWorker> m_worker;
    bool m_shutDown = false;
};

}  // namespace vidorra
