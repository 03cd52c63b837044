/*
 * A main window that keeps source recordings in a four-column table, gathers them into a
 * WorkerBatch on Start and hands it to a ConversionWorker running on its own thread. The worker
 * reports back through the WorkerListener overrides, and each of them posts its work to the
 * window's thread with a queued invokeMethod, so widgets and m_batchCounts change only there. A
 * timer polls the worker's atomic frame and file counters to drive both progress bars and the
 * paused status of the running row. The JobControl flags converting, paused and exit link the
 * buttons to the worker; Start stores converting only after SetBatch, and Shutdown sets exit and
 * joins before the window goes.
 */
#include "converter/app/window/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "converter/app/output_path.h"
#include "converter/app/translate_text.h"
#include "converter/app/window/about_dialog.h"
#include "converter/app/window/cancel_dialog.h"
#include "converter/app/window/options_dialog.h"
#include "converter/app/window/path_elide.h"
#include "converter/app/window/source_files.h"
#include "converter/app/window/window_art.h"
#include "converter/app/window/window_language.h"
#include "converter/app/window/window_prompts.h"
#include "converter/job/output_format.h"
#include "converter/job/conversion_settings.h"
#include "platform/debug_output.h"

namespace vidorra {

namespace {

// 464 x 297 dialog units at the usual 1.5 x 1.625 pixels per unit.
constexpr int kWindowWidth = 696;
constexpr int kWindowHeight = 483;
constexpr int kBannerHeight = 56;

// Below this the Message column would be too narrow to read a reason.
constexpr int kMessageMinWidth = 200;
// The path column's floor; FitColumns applies it even when that leaves Message narrower than
// kMessageMinWidth.
constexpr int kPathMinWidth = 120;

// The banner drawn for the width the window has now.
class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent) : QWidget(parent) {}

protected:
    // The pixmap is rebuilt only when the widget's size differs from the cached one; the empty
    // initial pixmap never matches the 56-pixel-high widget, so the first paint always builds it.
    void paintEvent(QPaintEvent*) override {
        if (m_picture.width() != width() || m_picture.height() != height()) m_picture = BannerPixmap(width(), height());
        QPainter(this).drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
};

// Without ItemIsEditable or ItemIsUserCheckable these cells can be neither edited nor ticked; only
// the number cell made in AddSourceFiles carries a check box.
QTableWidgetItem* NewCell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QPushButton* MakeButton(std::string_view english, const char* name, QWidget* parent, UiLanguage language) {
    auto* button = new QPushButton(WindowText(english, language), parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

// The widgets are built before anything that refers to them, and the worker is made last.
MainWindow::MainWindow(UiLanguage language, WindowPrompts& prompts, const PlayerInterface& player,
                       JobTiming timing, QWidget* parent)
    : QMainWindow(parent), m_language(language), m_prompts(prompts) {
    setWindowTitle(Text("Brennix Vidorra"));
    setWindowIcon(ApplicationIcon());
    // Not every desktop offers a window menu; the menu bar always shows.
    QAction* about = menuBar()->addAction(Text("About Vidorra"));
    about->setObjectName("aboutAction");
    connect(about, &QAction::triggered, this, [this] { OnAbout(); });
    BuildControls();
    RefreshChoiceTexts();
    SetTargetPath(QString());
    RefreshListButtons();
    // Path is disabled because use-source-path starts ticked; Pause and Cancel apply only while a
    // batch runs.
    m_pathButton->setEnabled(false);
    m_pauseButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    setAcceptDrops(true);
    m_fileButton->setFocus();

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_timer->start(kTimerPeriodMs);
    // The worker's thread starts with this window as its listener, so it comes after every widget
    // its queued callbacks touch; Tick first runs from the event loop, after the constructor has
    // set m_worker.
    m_worker = std::make_unique<ConversionWorker>(m_control, *this, player, timing);
}

// Does nothing more if closeEvent has already run Shutdown, since m_shutDown is then set.
MainWindow::~MainWindow() { Shutdown(); }

QString MainWindow::Text(std::string_view english) const { return WindowText(english, m_language); }

QString MainWindow::MessageText(std::string_view message) const {
    // A failure is a text of the table, maybe followed by its reason
    // " (path: why)", which names files and the system's words and so stays
    // as it is.
    const size_t open = message.find(" (");
    if (m_language == UiLanguage::English || open == std::string_view::npos || message.back() != ')' ||
        TranslateText(message, m_language) != "???") {
        return Text(message);
    }
    const std::string_view reason = message.substr(open);
    return Text(message.substr(0, open)) + QString::fromUtf8(reason.data(), static_cast<int>(reason.size()));
}

// Queued like EntryStatus, so this increment runs before the status call the worker makes after
// it.
void MainWindow::EntryHadLosses(int) {
    QMetaObject::invokeMethod(this, [this] { NoteRowWithLosses(); }, Qt::QueuedConnection);
}

void MainWindow::BuildControls() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 8);

    m_banner = new Banner(central);
    m_banner->setObjectName("banner");
    m_banner->setFixedHeight(kBannerHeight);
    m_banner->setMinimumWidth(1);
    layout->addWidget(m_banner);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 0, 10, 0);
    layout->addLayout(body);

    // In a narrow window the labels wrap rather than being cut; the check
    // box shares its line only with the target, whose path gives way.
    auto* choices = new QHBoxLayout;
    m_filterText = new QLabel(central);
    m_filterText->setObjectName("filterText");
    m_filterText->setWordWrap(true);
    m_qualityText = new QLabel(central);
    m_qualityText->setObjectName("qualityText");
    m_qualityText->setWordWrap(true);
    choices->addWidget(m_filterText, 1);
    choices->addWidget(m_qualityText, 1);
    body->addLayout(choices);

    auto* target = new QHBoxLayout;
    m_useSourceBox = new QCheckBox(Text("Target path use the source path"), central);
    m_useSourceBox->setObjectName("useSourcePathBox");
    m_useSourceBox->setChecked(true);
    m_targetText = new PathLabel(central);
    m_targetText->setObjectName("targetText");
    target->addWidget(m_useSourceBox);
    target->addSpacing(16);
    target->addWidget(m_targetText, 1);
    body->addLayout(target);

    // Columns are addressed by kNumberColumn, kStatusColumn, kPathColumn and kMessageColumn, never
    // by literal index.
    m_list = new QTableWidget(0, 4, central);
    m_list->setObjectName("fileList");
    m_list->setHorizontalHeaderLabels({Text("File NO"), Text("Status"), Text("File Path"), Text("Message")});
    const bool chinese = m_language == UiLanguage::Chinese;
    m_list->setColumnWidth(kNumberColumn, chinese ? 50 : 60);
    m_list->setColumnWidth(kStatusColumn, 80);
    m_list->setColumnWidth(kPathColumn, chinese ? 450 : 420);
    m_list->setColumnWidth(kMessageColumn, kMessageMinWidth);
    m_list->horizontalHeader()->setStretchLastSection(true);
    // Long paths keep their file name in view; other texts lose their middle.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setItemDelegateForColumn(kPathColumn, new PathElideDelegate(m_list));
    m_list->verticalHeader()->hide();
    // Rows are the font's height plus 8 pixels.
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 8);
    m_list->setWordWrap(false);
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->horizontalHeader()->setHighlightSections(false);
    // Drops go to the window, which adds them like File does.
    m_list->setAcceptDrops(false);
    m_list->viewport()->setAcceptDrops(false);
    // With this filter FitColumns runs on every resize of the viewport.
    m_list->viewport()->installEventFilter(this);
    // Scoped to the list and its children, so Delete typed elsewhere in the window does nothing
    // here.
    auto* deleteKey = new QShortcut(QKeySequence::Delete, m_list, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] {
        // Rows are the worker's entries while a batch runs.
        if (m_deleteButton->isEnabled()) OnDelete();
    });
    // itemChanged fires for any cell change; only the check box in the number column goes to the
    // worker. Programmatic unchecking in CollectBatch and EntryStatus reaches SetChecked this way
    // too.
    connect(m_list, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == kNumberColumn) m_worker->SetChecked(item->row(), item->checkState() == Qt::Checked);
    });
    body->addWidget(m_list, 1);
    // While a batch runs RefreshListButtons returns at once, so row changes then leave Start and
    // Delete disabled.
    connect(m_list->model(), &QAbstractItemModel::rowsInserted, this, [this] { RefreshListButtons(); });
    connect(m_list->model(), &QAbstractItemModel::rowsRemoved, this, [this] { RefreshListButtons(); });

    // The current file's progress, and under it the whole batch's.
    auto* progressRows = new QGridLayout;
    m_progress = new QProgressBar(central);
    m_progress->setObjectName("progressBar");
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_percentText = new QLabel(QStringLiteral("0"), central);
    m_percentText->setObjectName("percentText");
    m_percentText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percentText->setMinimumWidth(36);
    auto* percentRow = new QHBoxLayout;
    percentRow->addWidget(m_percentText);
    percentRow->addWidget(new QLabel(QStringLiteral("%"), central));
    percentRow->addStretch(1);
    m_batchProgress = new QProgressBar(central);
    m_batchProgress->setObjectName("batchProgressBar");
    m_batchProgress->setRange(0, 100);
    m_batchProgress->setValue(0);
    m_batchProgress->setTextVisible(false);
    m_batchText = new QLabel(central);
    m_batchText->setObjectName("batchText");
    m_batchText->setWordWrap(true);
    progressRows->addWidget(m_progress, 0, 0);
    progressRows->addLayout(percentRow, 0, 1);
    progressRows->addWidget(m_batchProgress, 1, 0);
    progressRows->addWidget(m_batchText, 1, 1);
    // The bars get three fifths of the width and the percent and batch texts get two fifths.
    progressRows->setColumnStretch(0, 3);
    progressRows->setColumnStretch(1, 2);
    body->addLayout(progressRows);

    auto* buttons = new QHBoxLayout;
    m_fileButton = MakeButton("File", "fileButton", central, m_language);
    m_fileButton->setDefault(true);
    m_pathButton = MakeButton("Path", "pathButton", central, m_language);
    m_startButton = MakeButton("Start", "startButton", central, m_language);
    m_pauseButton = MakeButton("Pause", "pauseButton", central, m_language);
    m_cancelButton = MakeButton("Cancel ", "cancelButton", central, m_language);
    m_deleteButton = MakeButton("Delete", "deleteButton", central, m_language);
    m_optionsButton = MakeButton("Options", "optionsButton", central, m_language);
    // Each button's click calls its member through the pointer; the init-capture is needed because
    // a structured binding cannot be captured directly in C++17.
    const std::pair<QPushButton*, void (MainWindow::*)()> commands[] = {
        {m_fileButton, &MainWindow::OnFile},     {m_pathButton, &MainWindow::OnPath},
        {m_startButton, &MainWindow::OnStart},   {m_pauseButton, &MainWindow::OnPause},
        {m_cancelButton, &MainWindow::OnCancel}, {m_deleteButton, &MainWindow::OnDelete},
        {m_optionsButton, &MainWindow::OnOptions},
    };
    for (const auto& [button, command] : commands) {
        connect(button, &QPushButton::clicked, this, [this, command = command] { (this->*command)(); });
        buttons->addWidget(button);
    }
    body->addLayout(buttons);

    // Path can be chosen only when the box is cleared and no batch runs.
    connect(m_useSourceBox, &QCheckBox::toggled, this, [this](bool on) {
        m_useSourcePath = on;
        m_pathButton->setEnabled(!on && !m_control.converting.load());
        RefreshTargetText();
    });

    // The outcome of the last batch.
    m_summaryText = new QLabel(this);
    m_summaryText->setObjectName("summaryText");
    m_summaryText->setWordWrap(true);
    m_summaryText->setContentsMargins(8, 0, 0, 0);  // in line with the controls above
    statusBar()->addWidget(m_summaryText, 1);
    statusBar()->setSizeGripEnabled(false);

    setCentralWidget(central);
    resize(kWindowWidth, kWindowHeight);
}

// The event is always passed on; the filter only watches for resizes and never consumes one.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) FitColumns();
    return QMainWindow::eventFilter(watched, event);
}

// Example: viewport 676, number 60, status 80 gives room 536; min(294, 336) is 294, which lies
// within [120, 420], and Message stretches into the remaining 242. With a viewport of 400, room is
// 260 and min(143, 60) is 60, which clamps up to 120, leaving Message 140.
void MainWindow::FitColumns() {
    const bool chinese = m_language == UiLanguage::Chinese;
    const int pathWidth = chinese ? 450 : 420;
    const int room = m_list->viewport()->width() - m_list->columnWidth(kNumberColumn) -
                     m_list->columnWidth(kStatusColumn);
    // A little over half for the path (its middle is elided, the tooltip has
    // it whole), never so much that Message drops below its minimum.
    const int path = std::min(room * 55 / 100, room - kMessageMinWidth);
    m_list->setColumnWidth(kPathColumn, std::clamp(path, kPathMinWidth, pathWidth));
}

// The lookups rely on OnOptions, which assigns filter choices only from 0 to 2 and quality levels
// only through NormalizeQualityLevel.
void MainWindow::RefreshChoiceTexts() {
    // Composed texts are translated part by part.
    m_filterText->setText(Text("Filter: ") + Text(kFilterNames[m_filterChoice]));
    m_qualityText->setText(Text("Video Quality: ") + Text(kQualityTable[m_qualityChoice].name));
}

void MainWindow::SetTargetPath(const QString& path) {
    m_targetPath = path;
    RefreshTargetText();
}

void MainWindow::RefreshTargetText() {
    // While each AVI goes next to its recording no one folder is the target;
    // the path itself is never translated.
    m_targetText->SetParts(Text("Target Path: "), m_useSourcePath ? Text("next to each recording") : m_targetPath);
}

// Start and Delete are enabled exactly when the list has rows, and only while no batch runs.
void MainWindow::RefreshListButtons() {
    if (m_control.converting.load()) return;
    const bool any = m_list->rowCount() > 0;
    m_startButton->setEnabled(any);
    m_deleteButton->setEnabled(any);
}

void MainWindow::Message(std::string_view english) { m_prompts.ShowMessage(this, windowTitle(), Text(english)); }

// A linear scan with exact string comparison against the cleaned absolute paths stored in the path
// column.
bool MainWindow::IsListed(const QString& path) const {
    for (int row = 0; row < m_list->rowCount(); ++row) {
        if (m_list->item(row, kPathColumn)->text() == path) return true;
    }
    return false;
}

// Labels continue from the current row count and a skipped duplicate takes none: three new files
// in an empty list show 0, 1 and 2.
void MainWindow::AddSourceFiles(const QStringList& files) {
    if (files.isEmpty()) return;
    int number = m_list->rowCount();
    // New check states are not reported through itemChanged, so rows outside the worker's batch
    // never reach SetChecked.
    const QSignalBlocker noCheckReports(m_list);
    for (const QString& file : files) {
        const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        if (IsListed(path)) continue;
        const int row = m_list->rowCount();
        m_list->insertRow(row);
        auto* numberItem = new QTableWidgetItem(QString::number(number++));
        numberItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        numberItem->setCheckState(Qt::Checked);
        m_list->setItem(row, kNumberColumn, numberItem);
        m_list->setItem(row, kStatusColumn, NewCell(QString()));
        QTableWidgetItem* pathItem = NewCell(path);
        pathItem->setToolTip(path);
        m_list->setItem(row, kPathColumn, pathItem);
        m_list->setItem(row, kMessageColumn, NewCell(QString()));
    }
    // Uses the first file given even if it was a duplicate; the stored folder becomes the target
    // when the user later clears the box.
    if (m_useSourcePath) SetTargetPath(QFileInfo(files.front()).absolutePath());
}

void MainWindow::OnFile() {
    const std::optional<QStringList> files =
        m_prompts.ChooseSourceFiles(this, QStringLiteral("Open Source File..."), QStringLiteral("Video Files (*)"));
    if (files) AddChosenSources(*files);
}

void MainWindow::AddChosenSources(const QStringList& paths) {
    const DroppedSources sorted = SortDroppedSources(paths);
    AddSourceFiles(sorted.recordings);
    if (!sorted.refused.isEmpty()) {
        // The names are shown as they are, after the translated sentence.
        m_prompts.ShowMessage(this, windowTitle(),
                              Text("These files are not recordings and are not added:\n") +
                                  sorted.refused.join('\n'));
    }
}

void MainWindow::NoteRowWithLosses() { ++m_batchCounts.withLosses; }

void MainWindow::OnPath() { SetTargetPath(m_prompts.ChooseFolder(this)); }

// The checks run in order: no batch running, at least one row ticked, a target folder when needed,
// then the overwrite questions.
void MainWindow::OnStart() {
    if (m_control.converting.load()) {
        Message("Files are converting, cannot complete the operation!\n");
        return;
    }
    int checked = 0;
    for (int row = 0; row < m_list->rowCount(); ++row) {
        checked += m_list->item(row, kNumberColumn)->checkState() == Qt::Checked ? 1 : 0;
    }
    if (checked == 0) {
        Message("No files are selected to convert!\n");
        return;
    }
    // Next to each source, no target folder is needed.
    if (!m_useSourcePath) {
        // Asks for the folder once; the second test catches a choice that left it empty.
        if (m_targetPath.isEmpty()) OnPath();
        if (m_targetPath.isEmpty()) {
            Message("Please select the destination path!\n");
            return;
        }
    }
    WorkerBatch batch;
    // Cleared before CollectBatch, which records the skipped count.
    m_batchCounts = {};
    m_summaryText->clear();
    // A Cancel in the overwrite question starts nothing and leaves the table as it was.
    if (!CollectBatch(&batch)) return;
    const bool anyLeft = std::any_of(batch.entries.begin(), batch.entries.end(),
                                     [](const WorkerEntry& entry) { return entry.checked; });
    // When every ticked row was skipped, only the summary with the skips is shown.
    if (!anyLeft) {
        m_summaryText->setText(BatchSummaryText(m_batchCounts, m_language));
        return;
    }
    batch.settings = CurrentSettings();
    m_worker->SetBatch(std::move(batch));

    m_progress->setValue(0);
    m_percentText->setText(QStringLiteral("0"));
    m_batchProgress->setValue(0);
    m_batchText->clear();
    m_batchClock.start();
    for (QPushButton* button : {m_startButton, m_optionsButton, m_fileButton, m_pathButton, m_deleteButton}) {
        button->setEnabled(false);
    }
    m_pauseButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
    m_list->setFocus();
    // Set last, after SetBatch, since the worker takes up a batch only when converting is set
    // after it.
    m_control.converting.store(true);
}

// Every table row becomes an entry, including unticked ones, so an entry's index always equals its
// table row. A negative answer from Ask is handled like Cancel.
bool MainWindow::CollectBatch(WorkerBatch* batch) {
    // Targets this batch will write, so that two sources of the same name
    // do not silently overwrite each other either.
    std::set<std::string> claimed;
    int answerForAll = -1;
    std::vector<int> skipped;
    for (int row = 0; row < m_list->rowCount(); ++row) {
        WorkerEntry entry;
        entry.checked = m_list->item(row, kNumberColumn)->checkState() == Qt::Checked;
        entry.source = m_list->item(row, kPathColumn)->text().toStdString();
        const QString folder = m_useSourcePath ? QFileInfo(m_list->item(row, kPathColumn)->text()).absolutePath()
                                               : m_targetPath;
        entry.target = TargetPathInDirectory(folder.toStdString(), entry.source,
                                             ExtensionOf(OutputChoiceOf(m_outputKind).container));
        // A target counts as taken when an earlier ticked entry of this batch claimed it or the
        // file already exists on disk.
        if (entry.checked && (claimed.count(entry.target) != 0 || QFileInfo::exists(QString::fromStdString(entry.target)))) {
            int answer = answerForAll;
            if (answer < 0) {
                answer = m_prompts.Ask(this, windowTitle(),
                                       Text("The target file already exists, write over it?\n") +
                                           QString::fromStdString(entry.target),
                                       {Text("Overwrite"), Text("Overwrite all"), Text("Skip"), Text("Skip all"),
                                        Text("Cancel")});
            }
            if (answer < 0 || answer == kCancelStart) return false;
            // Overwrite all and Skip all are stored as the single answers, so later conflicts are
            // settled without asking.
            if (answer == kOverwriteAll) answerForAll = kOverwrite;
            if (answer == kSkipAll) answerForAll = kSkip;
            if (answer == kSkip || answer == kSkipAll) {
                entry.checked = false;
                skipped.push_back(row);
            }
        }
        if (entry.checked) claimed.insert(entry.target);
        batch->entries.push_back(std::move(entry));
    }
    // Rows are marked only after the whole loop finished, so a Cancel part way through leaves no
    // row marked as skipped.
    m_batchCounts.skipped = static_cast<int>(skipped.size());
    for (int row : skipped) {
        m_list->item(row, kNumberColumn)->setCheckState(Qt::Unchecked);
        m_list->item(row, kStatusColumn)->setText(Text("skipped"));
        m_list->item(row, kMessageColumn)->setText(QString());
    }
    return true;
}

ConversionSettings MainWindow::CurrentSettings() const {
    ConversionSettings settings;
    settings.qualityLevel = m_qualityChoice;
    settings.bitrateFactor = m_bitrateFactor;
    settings.presetIndex = m_presetIndex;
    // The decoder removes blocking from low-bitrate pictures before they are encoded.
    settings.postFilterLevel = m_filterChoice;
    settings.output = OutputChoiceOf(m_outputKind);
    settings.output.hash = m_hash;
    settings.output.fromMs = m_clipFromMs;
    settings.output.toMs = m_clipToMs;
    return settings;
}

// Only the shared flag is flipped; the worker reads paused from JobControl itself.
void MainWindow::OnPause() {
    const bool pause = !m_control.paused.load();
    m_control.paused.store(pause);
    m_pauseButton->setText(Text(pause ? "Continue" : "Pause"));
    m_list->setFocus();
}

// RunningRow is -1 between jobs; then no file is shown, and a current-file cancel for -1 is left
// to CancelEntry, whose result is ignored.
void MainWindow::OnCancel() {
    // The file is fixed when the button is pressed: the batch goes on behind
    // the dialog and may have moved to the next file by the time of OK.
    const int row = m_worker->RunningRow();
    CancelDialog dialog(m_language, this);
    dialog.SetChoice(CancelDialog::kCancelAllFiles);
    if (row >= 0 && row < m_list->rowCount()) dialog.SetConvertingFile(m_list->item(row, kPathColumn)->text());
    if (m_prompts.RunCancel(dialog)) {
        if (dialog.Choice() == CancelDialog::kCancelAllFiles) {
            m_worker->CancelAll();
        } else if (dialog.Choice() == CancelDialog::kCancelCurrentFile) {
            m_worker->CancelEntry(row);
        }
    }
    m_list->setFocus();
}

// selectedItems gives one item per selected cell, so the set collapses each row's cells into one
// index, largest first.
void MainWindow::OnDelete() {
    std::set<int, std::greater<int>> rows;
    for (const QTableWidgetItem* item : m_list->selectedItems()) rows.insert(item->row());
    // From the bottom up, so the rows still to go keep their places.
    for (int row : rows) m_list->removeRow(row);
    m_list->setFocus();
}

void MainWindow::OnOptions() {
    if (m_control.converting.load()) {
        Message("Files are converting, cannot change the options!\n");
        return;
    }
    OptionsDialog dialog(m_language, this);
    dialog.SetChoices(m_qualityChoice, m_filterChoice);
    dialog.SetOutput(m_outputKind, m_hash, m_clipFromMs, m_clipToMs);
    if (!m_prompts.RunOptions(dialog)) return;
    // The dialog refuses OK over such fields; a confirmation that got past
    // it still changes nothing.
    int64_t fromMs = kNoClipTime;
    int64_t toMs = kNoClipTime;
    if (const std::string problem = ClipFieldsProblem(dialog.ClipFromText(), dialog.ClipToText(), &fromMs, &toMs);
        !problem.empty()) {
        Message(problem);
        return;
    }
    m_outputKind = dialog.Output();
    m_hash = dialog.Hash();
    m_clipFromMs = fromMs;
    m_clipToMs = toMs;
    // A dialog closed with nothing chosen keeps the current choice.
    if (dialog.Quality() >= 0) m_qualityChoice = NormalizeQualityLevel(dialog.Quality());
    if (dialog.Filter() >= 0 && dialog.Filter() < 3) m_filterChoice = dialog.Filter();
    // Bitrate and preset always follow the quality table entry, even when the quality level did
    // not change.
    m_bitrateFactor = kQualityTable[m_qualityChoice].bitrateFactor;
    m_presetIndex = kQualityTable[m_qualityChoice].presetIndex;
    RefreshChoiceTexts();
}

void MainWindow::OnAbout() {
    AboutDialog dialog(m_language, this);
    m_prompts.RunAbout(dialog);
}

// The product is widened to 64 bits so that produced frames times 100 cannot overflow an int32.
void MainWindow::Tick() {
    const int64_t total = m_worker->TotalFrames();
    if (total > 0) {
        // Repeats that fill time gaps may carry the count past the total;
        // the text shows that, the bar stops at full.
        const int64_t percent = static_cast<int64_t>(m_worker->ProducedFrames()) * 100 / total;
        m_progress->setValue(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
        m_percentText->setText(QString::number(percent));
    }
    if (m_control.converting.load()) ShowBatchProgress();
    // A new job clears paused; the button must not go on offering "Continue".
    if (m_pauseButton->isEnabled()) m_pauseButton->setText(Text(m_control.paused.load() ? "Continue" : "Pause"));
    ShowPausedState();
}

// FileNumber is 0 before the first entry, and then nothing is drawn. min keeps the text from
// showing a number above the count.
void MainWindow::ShowBatchProgress() {
    const int number = m_worker->FileNumber();
    const int count = m_worker->FileCount();
    if (number <= 0 || count <= 0) return;
    const double fraction = BatchFraction(number, count, m_worker->ProducedFrames(), m_worker->TotalFrames());
    const int percent = static_cast<int>(fraction * 100);
    m_batchProgress->setValue(percent);
    const int left = SecondsLeft(fraction, m_batchClock.isValid() ? m_batchClock.elapsed() / 1000.0 : 0.0);
    m_batchText->setText(BatchProgressText(std::min(number, count), count, percent, left, m_language));
}

// The cell holds translated text, so it is compared with translated words.
void MainWindow::ShowPausedState() {
    const int row = m_worker->RunningRow();
    if (row < 0 || row >= m_list->rowCount()) return;
    QTableWidgetItem* status = m_list->item(row, kStatusColumn);
    // Only a running row changes; an outcome already shown stays.
    if (status->text() != Text("converting") && status->text() != Text("paused")) return;
    const QString shown = Text(m_control.paused.load() ? "paused" : "converting");
    if (status->text() != shown) status->setText(shown);
}

// Path follows the check box again, Pause loses a leftover "Continue", and Start and Delete follow
// the row count.
void MainWindow::SetIdleButtons() {
    for (QPushButton* button : {m_optionsButton, m_fileButton}) button->setEnabled(true);
    RefreshListButtons();
    m_pathButton->setEnabled(!m_useSourcePath);
    m_pauseButton->setEnabled(false);
    m_pauseButton->setText(Text("Pause"));
    m_cancelButton->setEnabled(false);
}

// exit is stored before waiting, and the timer is stopped so Tick no longer reads the worker. Join
// runs whether or not the wait succeeded, so a slow stop blocks here.
void MainWindow::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    m_control.exit.store(true);
    if (m_timer != nullptr) m_timer->stop();
    // The job stops at its next piece of input and closes its file; a thread
    // is never killed, so a slow stop is only reported.
    if (!m_worker->WaitForEnd(kWorkerExitWaitMs)) qor::DebugOutput("[AVI]kill convert thread.\n");
    m_worker->Join();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Once Shutdown has run, or when no batch runs, the window closes without asking.
    if (!m_shutDown && m_control.converting.load()) {
        const int answer = m_prompts.Ask(this, windowTitle(),
                                         Text("Files are converting, stop the conversion and close the window?\n"),
                                         {Text("OK"), Text("Cancel")});
        // Index 0 is OK; Cancel or a dismissed question keeps the window open.
        if (answer != 0) {
            event->ignore();
            return;
        }
    }
    Shutdown();
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Drags are refused during a batch; dropEvent checks again because a drag may begin before
    // Start.
    if (event->mimeData()->hasUrls() && !m_control.converting.load()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (m_control.converting.load()) return;
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Non-local URLs are dropped silently.
        if (url.isLocalFile()) paths.push_back(url.toLocalFile());
    }
    event->acceptProposedAction();
    AddChosenSources(paths);
}

// Runs on the worker thread; row indices are checked against the table only when the queued call
// runs on the window's thread.
void MainWindow::EntrySelected(int row, int previousRow) {
    QMetaObject::invokeMethod(
        this,
        [this, row, previousRow] {
            if (previousRow >= 0 && previousRow < m_list->rowCount()) m_list->clearSelection();
            if (row < m_list->rowCount()) {
                m_list->selectRow(row);
                m_list->scrollToItem(m_list->item(row, kNumberColumn));
            }
        },
        Qt::QueuedConnection);
}

// Texts are built on the worker thread before posting, since the string_views may not outlive this
// call.
void MainWindow::EntryStatus(int row, std::string_view status, std::string_view message) {
    // An empty message stays empty: the table has no row for "".
    const QString statusText = Text(status);
    const bool succeeded = status == OutcomeStatus(JobOutcome::Succeeded);
    const bool failed = status == OutcomeStatus(JobOutcome::Failed);
    const bool cancelled = status == OutcomeStatus(JobOutcome::Cancelled);
    // A succeeded row's facts are numbers and times, not a text of the table.
    const QString messageText =
        message.empty() ? QString() : succeeded ? QString::fromUtf8(message.data(), message.size()) : MessageText(message);
    QMetaObject::invokeMethod(
        this,
        [this, row, statusText, messageText, succeeded, failed, cancelled] {
            // Counted even when the row is no longer in the table.
            m_batchCounts.succeeded += succeeded ? 1 : 0;
            m_batchCounts.failed += failed ? 1 : 0;
            m_batchCounts.cancelled += cancelled ? 1 : 0;
            if (row >= m_list->rowCount()) return;
            m_list->item(row, kStatusColumn)->setText(statusText);
            m_list->item(row, kMessageColumn)->setText(messageText);
            m_list->item(row, kMessageColumn)->setToolTip(messageText);
            // Done rows drop out of the next Start, which converts what is left.
            if (succeeded) m_list->item(row, kNumberColumn)->setCheckState(Qt::Unchecked);
        },
        Qt::QueuedConnection);
}

// dismissed is set only after Message returns, once the user has closed the notice.
void MainWindow::ConversionFailedNotice(std::shared_ptr<std::atomic<bool>> dismissed) {
    QMetaObject::invokeMethod(
        this,
        [this, dismissed] {
            Message("File converting failed!\n");
            dismissed->store(true);
        },
        Qt::QueuedConnection);
}

// Idle buttons and the summary come back whether or not the batch completed; only a completed
// batch shows 100 percent.
void MainWindow::BatchEnded(bool completed) {
    QMetaObject::invokeMethod(
        this,
        [this, completed] {
            SetIdleButtons();
            if (completed) {
                m_progress->setValue(100);
                m_percentText->setText(QStringLiteral("100"));
                m_batchProgress->setValue(100);
            }
            m_batchText->clear();
            m_summaryText->setText(BatchSummaryText(m_batchCounts, m_language));
        },
        Qt::QueuedConnection);
}

}  // namespace vidorra
