// The window's worker: a thread created with the window that converts the
// checked entries of a batch one after another, one ConversionJob each for
// the plain conversion (over the window's player), ConvertByRoute for the
// other output routes.
//
// Threading: the worker never touches widgets. It tells its listener about
// entries and the batch end on the worker thread; the listener posts that to
// its own thread. SetBatch, SetChecked, the counters and the JobControl flags
// may be used from any thread. The owner stops the worker by setting exit and
// joining (WaitForEnd, Join, or the destructor).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/job/conversion_job.h"
#include "converter/job/conversion_settings.h"
#include "converter/job/player_interface.h"

namespace vidorra {

struct WorkerEntry {
    std::string source;
    std::string target;  // the file to write (its extension the container's)
    bool checked = true;
};

// What Start hands over: the list as it stands and the window's choices.
struct WorkerBatch {
    std::vector<WorkerEntry> entries;
    ConversionSettings settings;
};

// Called on the worker thread; implementations must not block on the
// thread that owns the worker (it may be waiting for the worker to end).
class WorkerListener {
public:
    virtual ~WorkerListener() = default;
    // The worker moved to entry row (previousRow -1 for the first).
    virtual void EntrySelected(int row, int previousRow) = 0;
    // Status and Message columns, in English (the listener translates).
    virtual void EntryStatus(int row, std::string_view status, std::string_view message) = 0;
    // Row succeeded but its recording lost pictures or time; said just before
    // its EntryStatus.
    virtual void EntryHadLosses(int /*row*/) {}
    // Show "File converting failed!" and set dismissed once the user closed it.
    virtual void ConversionFailedNotice(std::shared_ptr<std::atomic<bool>> dismissed) = 0;
    // Buttons back to idle; completed: show the percent "100".
    virtual void BatchEnded(bool completed) = 0;
};

class ConversionWorker {
public:
    ConversionWorker(JobControl& control, WorkerListener& listener, const PlayerInterface& player,
                     JobTiming timing = {});
    ~ConversionWorker();
    ConversionWorker(const ConversionWorker&) = delete;
    ConversionWorker& operator=(const ConversionWorker&) = delete;

    // The next batch; takes effect when converting is set after it.
    void SetBatch(WorkerBatch batch);
    // The user ticked or cleared an entry while a batch runs.
    void SetChecked(int row, bool checked);

    // The entry whose job runs now, -1 between jobs.
    int RunningRow() const;
    // Cancels the job of row if it still runs; a dialog held open while
    // that job ended must not cancel the next one. True when it took effect.
    bool CancelEntry(int row);
    // Cancels the running job and every entry not yet started.
    void CancelAll();

    // True once the thread has ended (exit must be set); waits up to ms.
    bool WaitForEnd(int ms);
    void Join();

    // Where the batch stands: the running entry's place among the entries the
    // batch converts (from 1; 0 before the first), and how many those are.
    int FileNumber() const { return m_fileNumber.load(); }
    int FileCount() const { return m_fileCount.load(); }

    int32_t ProducedFrames() const { return m_producedFrames.load(); }
    int32_t TotalFrames() const { return m_totalFrames.load(); }
    // For the window's own tests of the percent display.
    void SetCountersForTest(int32_t produced, int32_t total);

private:
    void Run();
    void RunBatch();
    bool EntryAt(size_t row, WorkerEntry* entry);
    // Checked entries after row, as the batch stands now.
    int CheckedAfter(size_t row);

    JobControl& m_control;
    WorkerListener& m_listener;
    const PlayerInterface& m_player;
    const JobTiming m_timing;

    std::atomic<int32_t> m_producedFrames{0};
    std::atomic<int32_t> m_totalFrames{1};
    std::atomic<int> m_fileNumber{0};
    std::atomic<int> m_fileCount{0};

    std::mutex m_batchLock;  // guards m_batch
    WorkerBatch m_batch;

    // Guards m_runningRow and, with it, setting cancel current file: a
    // cancel meant for one row is set only while that row's job runs.
    mutable std::mutex m_runningLock;
    int m_runningRow = -1;
    // The job clears the cancel flags as it starts; these survive that and
    // are put back at its next piece of input.
    std::atomic<int> m_cancelRow{-1};
    std::atomic<bool> m_cancelAll{false};

    std::mutex m_endLock;  // guards m_ended
    std::condition_variable m_endSignal;
    bool m_ended = false;

    std::thread m_thread;
};

}  // namespace vidorra
