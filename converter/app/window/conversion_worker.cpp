#include "converter/app/window/conversion_worker.h"

#include <chrono>
#include <filesystem>

#include "converter/app/batch_report.h"
#include "converter/app/output_path.h"
#include "converter/export/conversion_route.h"
#include "platform/source_file.h"
#include "platform/file.h"

namespace vidorra {

namespace {

constexpr int kIdlePollMs = 10;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The Message column of a finished row: for a success what the command
// line's outcome line says (pictures, length, size, losses), from the same
// record and formatter; for a failure its reason.
std::string RowMessage(const JobResult& result, const std::string& target) {
    if (result.outcome != JobOutcome::Succeeded) return FailureText(result.failure, result.reason);
    ConversionRecord record;
    record.status = EntryStatus::Succeeded;
    record.target = target;
    record.pictures = result.pictures;
    record.durationSeconds = result.seconds;
    record.bytes = qor::FileSize(target);
    record.losses = result.losses;
    return SucceededMessage(record);
}

}  // namespace

ConversionWorker::ConversionWorker(JobControl& control, WorkerListener& listener, const PlayerInterface& player,
                                   JobTiming timing)
    : m_control(control), m_listener(listener), m_player(player), m_timing(timing) {
    m_thread = std::thread([this] { Run(); });
}

ConversionWorker::~ConversionWorker() {
    m_control.exit.store(true);
    Join();
}

void ConversionWorker::SetBatch(WorkerBatch batch) {
    // The window must not show the last batch's place until this one starts.
    m_fileNumber.store(0);
    m_fileCount.store(0);
    std::lock_guard<std::mutex> lock(m_batchLock);
    m_batch = std::move(batch);
}

void ConversionWorker::SetChecked(int row, bool checked) {
    std::lock_guard<std::mutex> lock(m_batchLock);
    if (row >= 0 && static_cast<size_t>(row) < m_batch.entries.size()) m_batch.entries[row].checked = checked;
}

bool ConversionWorker::WaitForEnd(int ms) {
    std::unique_lock<std::mutex> lock(m_endLock);
    return m_endSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
}

void ConversionWorker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void ConversionWorker::SetCountersForTest(int32_t produced, int32_t total) {
    m_producedFrames.store(produced);
    m_totalFrames.store(total);
}

void ConversionWorker::Run() {
    while (!m_control.exit.load()) {
        if (!m_control.converting.load()) {
            SleepMs(kIdlePollMs);
            continue;
        }
        RunBatch();
    }
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_ended = true;
    }
    m_endSignal.notify_all();
}

bool ConversionWorker::EntryAt(size_t row, WorkerEntry* entry) {
    std::lock_guard<std::mutex> lock(m_batchLock);
    if (row >= m_batch.entries.size()) return false;
    *entry = m_batch.entries[row];
    return true;
}

int ConversionWorker::CheckedAfter(size_t row) {
    std::lock_guard<std::mutex> lock(m_batchLock);
    int checked = 0;
    for (size_t later = row + 1; later < m_batch.entries.size(); ++later) checked += m_batch.entries[later].checked;
    return checked;
}

int ConversionWorker::RunningRow() const {
    std::lock_guard<std::mutex> lock(m_runningLock);
    return m_runningRow;
}

bool ConversionWorker::CancelEntry(int row) {
    std::lock_guard<std::mutex> lock(m_runningLock);
    if (row < 0 || row != m_runningRow) return false;
    m_cancelRow.store(row);
    m_control.cancelCurrentFile.store(true);
    return true;
}

void ConversionWorker::CancelAll() {
    // All-files first, so the worker never sees the current job stop
    // without knowing whether the rest goes too.
    m_cancelAll.store(true);
    m_control.cancelAllFiles.store(true);
    std::lock_guard<std::mutex> lock(m_runningLock);
    if (m_runningRow >= 0) m_control.cancelCurrentFile.store(true);
}

void ConversionWorker::RunBatch() {
    m_producedFrames.store(0);
    m_control.paused.store(false);
    m_control.cancelCurrentFile.store(false);
    m_control.cancelAllFiles.store(false);
    m_cancelRow.store(-1);
    m_cancelAll.store(false);
    size_t count = 0;
    ConversionSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_batchLock);
        count = m_batch.entries.size();
        settings = m_batch.settings;
    }

    int started = 0;

    int previousRow = -1;
    int32_t lastTotal = m_totalFrames.load();
    for (size_t row = 0; row < count && !m_control.exit.load(); ++row) {
        WorkerEntry entry;
        if (!EntryAt(row, &entry) || !entry.checked) continue;
        const int thisRow = static_cast<int>(row);
        // Entries ticked or cleared meanwhile change the count still to come.
        ++started;
        m_fileCount.store(started + CheckedAfter(row));
        m_fileNumber.store(started);
        m_listener.EntrySelected(thisRow, previousRow);
        previousRow = thisRow;
        if (m_cancelAll.load() || m_control.cancelAllFiles.load()) {
            m_listener.EntryStatus(thisRow, OutcomeStatus(JobOutcome::Cancelled), "");
            continue;
        }
        // A recording deleted after it was listed cannot be opened; the
        // probe would call it an unknown format. A device or a pipe is
        // refused without waiting on it.
        if (const std::string problem = qor::SourceFileProblem(entry.source); !problem.empty()) {
            m_listener.EntryStatus(thisRow, OutcomeStatus(JobOutcome::Failed),
                                   FailureText(JobFailure::CannotOpenSource, entry.source + ": " + problem));
            continue;
        }
        // A recording named *.avi converted next to itself would be lost.
        if (IsSameFile(entry.source, entry.target)) {
            m_listener.EntryStatus(thisRow, OutcomeStatus(JobOutcome::Failed),
                                   FailureMessage(JobFailure::CannotCreateTarget));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_runningLock);
            m_runningRow = thisRow;
        }
        m_listener.EntryStatus(thisRow, "converting", "");

        JobFrontEnd frontEnd;
        frontEnd.dialog = true;
        frontEnd.control = &m_control;
        frontEnd.progress = [this, thisRow](int32_t produced, int32_t total) {
            m_totalFrames.store(total);
            m_producedFrames.store(produced);
            if (m_cancelRow.load() == thisRow || m_cancelAll.load()) m_control.cancelCurrentFile.store(true);
        };
        frontEnd.audioFormatRefused = [this] {
            // The user learns why before the entry turns "failed"; an exit
            // must not wait for a box nobody will close.
            auto dismissed = std::make_shared<std::atomic<bool>>(false);
            m_listener.ConversionFailedNotice(dismissed);
            while (!dismissed->load() && !m_control.exit.load()) SleepMs(kIdlePollMs);
        };
        // The other routes take the chain the command line takes; notices
        // ("copy not possible: ...") go into the row's message.
        std::string notices;
        JobResult result;
        if (settings.output.route == VideoRoute::Encode) {
            ConversionJob job(m_player, settings, std::move(frontEnd), m_timing);
            result = job.Run(entry.source, entry.target);
        } else {
            const ConversionResult routed = ConvertByRoute(
                entry.source, entry.target, settings, std::move(frontEnd.progress), &m_control,
                [&notices](const std::string& text) { notices += text + "; "; });
            result = routed.job;
            if (result.pictures == 0) result.pictures = routed.pictures;
            if (result.seconds == 0.0) result.seconds = routed.seconds;
        }
        {
            std::lock_guard<std::mutex> lock(m_runningLock);
            m_runningRow = -1;
            m_control.cancelCurrentFile.store(false);
        }
        lastTotal = m_totalFrames.load();
        if (result.outcome == JobOutcome::Succeeded && result.losses.Any()) m_listener.EntryHadLosses(thisRow);
        m_listener.EntryStatus(thisRow, OutcomeStatus(result.outcome),
                               (result.outcome == JobOutcome::Succeeded ? notices : std::string()) +
                                   RowMessage(result, entry.target));
        m_producedFrames.store(0);
    }

    const bool completed = !m_control.exit.load() && !m_cancelAll.load();
    if (completed) m_producedFrames.store(lastTotal);
    // Cleared first: once the window shows the idle buttons, a new Start
    // must find the worker ready for it.
    m_control.converting.store(false);
    m_listener.BatchEnded(completed);
}

}  // namespace vidorra
