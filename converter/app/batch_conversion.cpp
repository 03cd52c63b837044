#include "converter/app/batch_conversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/app/batch_report.h"
#include "converter/app/list_file.h"
#include "converter/app/output_path.h"
#include "converter/job/output_format.h"
#include "converter/job/safe_output.h"
#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/source_file.h"

namespace vidorra {

namespace {

bool StopRequested(const BatchHooks* hooks) {
    return hooks != nullptr && hooks->stopRequested != nullptr && hooks->stopRequested->load();
}

void Report(const BatchHooks* hooks, ConversionRecord record) {
    if (hooks != nullptr && hooks->finished) hooks->finished(record);
}

ConversionRecord FailedRecord(const std::string& source, std::string target, JobFailure failure,
                              std::string_view reason = {}) {
    ConversionRecord record;
    record.source = source;
    record.target = std::move(target);
    record.status = EntryStatus::Failed;
    record.message = FailureText(failure, reason);
    return record;
}

int64_t ModifiedNanoseconds(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool TargetIsNewer(const std::string& source, const std::string& target) {
    struct stat s {};
    struct stat t {};
    if (::stat(source.c_str(), &s) != 0 || ::stat(target.c_str(), &t) != 0 || !S_ISREG(t.st_mode)) return false;
    // File times advance in clock ticks of several milliseconds, so an AVI
    // finished in the tick its source was last written shows the same time;
    // it was still written after the source was read.
    return ModifiedNanoseconds(t) >= ModifiedNanoseconds(s);
}

namespace {

// The entries of a batch in list order. Each is looked at in turn on the
// caller's thread; its conversion runs there too (parallel 1) or on a thread
// of its own, up to parallel at once. Outcomes are tallied and reported in
// list order whatever order the conversions end in.
class BatchRun {
public:
    BatchRun(const ConversionRunner& runner, BatchTally& counts, const BatchHooks* hooks, int conversionsLeft)
        : m_runner(runner),
          m_counts(counts),
          m_hooks(hooks),
          m_parallel(hooks != nullptr && hooks->parallel > 1 ? hooks->parallel : 1),
          m_left(conversionsLeft) {}
    ~BatchRun() { Finish(); }
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    void Add(const std::optional<std::string>& source, const std::optional<std::string>& output, int quality,
             bool skipNewer, bool strict, const ExportRequest& request);
    // Waits for every conversion and reports what is left.
    void Finish();
    // True when every entry reported so far succeeded or was skipped.
    bool AllWent() const { return m_allWent; }

private:
    struct Entry {
        int number = 0;
        ConversionRecord record;  // complete unless a conversion runs
        std::string source;
        std::string target;
        std::string sameSource;  // the paths normalised, to compare with other entries'
        std::string sameTarget;
        ConversionSettings settings;
        ConversionResult result;
        bool strict = false;
        bool refusedForLosses = false;  // strict, and the conversion had losses
        bool converting = false;
        bool done = false;  // the conversion returned; guarded by m_doneLock
        std::thread thread;
    };

    void Ready(std::unique_ptr<Entry> entry);
    void Start(std::unique_ptr<Entry> entry);
    static void Convert(const ConversionRunner& runner, Entry& entry);
    void Conclude(Entry& entry);
    // Reports the finished entries at the front (lock held on entry and exit).
    void ReportFinished(std::unique_lock<std::mutex>& lock);
    // Reports what finishes until condition holds (checked under m_doneLock).
    template <typename Condition>
    void WaitUntil(Condition condition);
    // A running conversion writes this one's target or source, or reads its target.
    bool Conflicts(const Entry& entry) const;

    const ConversionRunner& m_runner;
    BatchTally& m_counts;
    const BatchHooks* m_hooks;
    const int m_parallel;
    int m_left;  // named conversions after the one being looked at
    bool m_allWent = true;

    // Guards m_running and each entry's done flag; the entries themselves
    // are added and removed on the caller's thread only, under it as well.
    std::mutex m_doneLock;
    std::condition_variable m_doneChanged;
    std::deque<std::unique_ptr<Entry>> m_entries;  // not reported yet, in list order
    int m_running = 0;
};

std::string Normal(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

void BatchRun::Add(const std::optional<std::string>& source, const std::optional<std::string>& output, int quality,
                   bool skipNewer, bool strict, const ExportRequest& request) {
    if (!source || source->empty()) {
        qor::DebugOutput("[AAA]VidorraConvertCmdLine() NULL pSrcFile error.\n");
        return;
    }
    --m_left;
    // An entry is looked at once it could start at once; one the user
    // interrupted meanwhile is left alone, as if the list ended before it.
    WaitUntil([&] { return m_running < m_parallel; });
    if (StopRequested(m_hooks)) return;
    auto entry = std::make_unique<Entry>();
    entry->source = *source;
    entry->settings = ConversionSettings::ForQualityLevel(quality);
    entry->strict = strict || (m_hooks != nullptr && m_hooks->strict);
    entry->settings.refuseLosses = entry->strict;
    const OutputDecision decision = DecideOutput(request, output);
    entry->settings.output = decision.choice;

    // A directory, a device or a pipe is no recording; refusing it here
    // keeps the tally honest and never waits on it.
    const std::string problem = qor::SourceFileProblem(*source);
    const bool found = problem.empty();
    TargetResolution target;
    if (found && !decision.problem.empty()) {
        // Refused before any directory is made for it.
        target.status = TargetStatus::OutputPathError;
        target.reason = decision.problem;
    } else if (found) {
        target = ResolveBatchTarget(*source, output, ExtensionOf(decision.choice.container));
        entry->target = target.path;
        entry->sameSource = Normal(entry->source);
        entry->sameTarget = Normal(entry->target);
        // Until a conversion that writes this target or reads this source is
        // over, this one may not start, nor decide that its AVI is up to date.
        if (target.status == TargetStatus::Ok) {
            WaitUntil([&] { return !Conflicts(*entry); });
            if (StopRequested(m_hooks)) return;
        }
    }

    ++m_counts.named;
    entry->number = m_counts.named;
    if (m_hooks != nullptr && m_hooks->starting) m_hooks->starting(entry->number);
    if (!found) {
        qor::DebugOutput("[AAA]VidorraConvertCmdLine() input file path error.\n");
        entry->record = FailedRecord(*source, "", JobFailure::CannotOpenSource);
        entry->record.message = FailureText(JobFailure::CannotOpenSource, *source + ": " + problem);
        // One that exists was named usably and failed (exit 1); only a
        // missing source or a folder counts as naming nothing.
        if (qor::PathExists(*source) && !qor::IsDirectory(*source)) ++m_counts.usable;
        return Ready(std::move(entry));
    }
    ++m_counts.usable;
    switch (target.status) {
        case TargetStatus::Ok:
            break;
        case TargetStatus::OutputPathError:
            qor::DebugOutput("[AAA]VidorraConvertCmdLine() output path error.\n");
            entry->record = FailedRecord(*source, output.value_or(""), JobFailure::CannotCreateTarget, target.reason);
            return Ready(std::move(entry));
        case TargetStatus::CreateDirectoryError:
            qor::DebugOutput("[AAA]VidorraConvertCmdLine() call CreateDirectory() error.\n");
            entry->record = FailedRecord(*source, output.value_or(""), JobFailure::CannotCreateTarget, target.reason);
            return Ready(std::move(entry));
    }
    // An output asked to be hashed is up to date only with its hash file.
    const bool keepNewer = (skipNewer || (m_hooks != nullptr && m_hooks->skipNewer)) &&
                           TargetIsNewer(*source, target.path) &&
                           (!entry->settings.output.hash || TargetIsNewer(target.path, target.path + ".sha256"));
    const bool keepExisting = !keepNewer && m_hooks != nullptr && m_hooks->noOverwrite &&
                              qor::PathExists(target.path) && !qor::IsDirectory(target.path);
    if (keepNewer || keepExisting) {
        entry->record.source = *source;
        entry->record.target = target.path;
        entry->record.status = EntryStatus::Skipped;
        entry->record.bytes = qor::FileSize(target.path);
        if (keepExisting) entry->record.message = kKeptExistingMessage;
        return Ready(std::move(entry));
    }
    Start(std::move(entry));
}

template <typename Condition>
void BatchRun::WaitUntil(Condition condition) {
    std::unique_lock<std::mutex> lock(m_doneLock);
    for (;;) {
        ReportFinished(lock);
        if (condition()) return;
        m_doneChanged.wait(lock);
    }
}

bool BatchRun::Conflicts(const Entry& entry) const {
    for (const auto& other : m_entries) {
        if (!other->converting || other->done) continue;
        if (other->sameTarget == entry.sameTarget || other->sameTarget == entry.sameSource ||
            other->sameSource == entry.sameTarget) {
            return true;
        }
    }
    return false;
}

void BatchRun::Ready(std::unique_ptr<Entry> entry) {
    std::unique_lock<std::mutex> lock(m_doneLock);
    entry->done = true;
    m_entries.push_back(std::move(entry));
    ReportFinished(lock);
}

void BatchRun::Convert(const ConversionRunner& runner, Entry& entry) {
    const auto started = std::chrono::steady_clock::now();
    if (runner) entry.result = runner(entry.source, entry.target, entry.settings, entry.number);
    if (entry.strict && entry.result.job.outcome == JobOutcome::Succeeded && entry.result.job.losses.Any()) {
        // The job left it under its unfinished name, so it never stood
        // under the final one as if it were whole.
        entry.refusedForLosses = true;
        // (A device or pipe was written directly.)
        entry.record.unfinished =
            entry.result.job.unfinishedPath.empty() ? entry.target : entry.result.job.unfinishedPath;
    }
    entry.record.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BatchRun::Start(std::unique_ptr<Entry> entry) {
    entry->converting = true;
    if (m_parallel == 1) {
        entry->settings.encoders = 0;
        Convert(m_runner, *entry);
        return Ready(std::move(entry));
    }
    // The processors are shared out among the conversions; the last one,
    // with nothing left to start after it, takes those the others leave.
    std::unique_lock<std::mutex> lock(m_doneLock);
    const int share = m_parallel / std::max(1, std::min(m_parallel, m_running + 1 + m_left));
    entry->settings.encoders = std::max(1, m_left == 0 ? m_parallel - m_running : share);
    ++m_running;
    Entry& running = *entry;
    m_entries.push_back(std::move(entry));
    running.thread = std::thread([this, &running] {
        Convert(m_runner, running);
        std::lock_guard<std::mutex> done(m_doneLock);
        running.done = true;
        --m_running;
        m_doneChanged.notify_all();
    });
}

void BatchRun::ReportFinished(std::unique_lock<std::mutex>& lock) {
    while (!m_entries.empty() && m_entries.front()->done) {
        std::unique_ptr<Entry> entry = std::move(m_entries.front());
        m_entries.pop_front();
        lock.unlock();
        if (entry->thread.joinable()) entry->thread.join();
        Conclude(*entry);
        lock.lock();
    }
}

void BatchRun::Conclude(Entry& entry) {
    ConversionRecord& record = entry.record;
    record.number = entry.number;
    if (entry.converting) {
        record.source = entry.source;
        record.target = entry.target;
        record.pictures = entry.result.pictures;
        record.durationSeconds = entry.result.seconds;
        record.losses = entry.result.job.losses;
        record.clipStartMs = entry.result.job.clipStartMs;
        record.clipEndMs = entry.result.job.clipEndMs;
        record.outputSha256 = entry.result.job.outputSha256;
        record.sourceSha256 = entry.result.job.sourceSha256;
        record.hashFile = entry.result.job.hashFile;
        switch (entry.result.job.outcome) {
            case JobOutcome::Succeeded:
                if (entry.refusedForLosses) {
                    record.status = EntryStatus::Failed;
                    record.bytes = qor::FileSize(record.unfinished);
                    record.message = RefusedForLossesMessage(record);
                    break;
                }
                record.status = EntryStatus::Succeeded;
                record.bytes = qor::FileSize(entry.target);
                if (record.losses.Any()) ++m_counts.withLosses;
                break;
            case JobOutcome::Cancelled:
                record.status = EntryStatus::Interrupted;
                record.unfinished = entry.result.job.unfinishedPath;
                record.bytes = record.unfinished.empty() ? 0 : std::max<int64_t>(0, qor::FileSize(record.unfinished));
                break;
            case JobOutcome::Failed:
                record.status = EntryStatus::Failed;
                record.message = FailureText(entry.result.job.failure, entry.result.job.reason);
                break;
        }
    }
    switch (record.status) {
        case EntryStatus::Succeeded:
            ++m_counts.succeeded;
            break;
        case EntryStatus::Skipped:
            ++m_counts.skipped;
            break;
        case EntryStatus::Interrupted:
            ++m_counts.interrupted;
            m_allWent = false;
            break;
        case EntryStatus::Failed:
            ++m_counts.failed;
            m_allWent = false;
            break;
    }
    Report(m_hooks, std::move(record));
}

void BatchRun::Finish() {
    WaitUntil([this] { return m_entries.empty(); });
}

}  // namespace

bool VidorraConvertCmdLine(const std::optional<std::string>& source, const std::optional<std::string>& output,
                           int quality, [[maybe_unused]] int fourth, const ConversionRunner& runner,
                           BatchTally* tally, const BatchHooks* hooks, bool skipNewer, bool strict,
                           const ExportRequest& request) {
    BatchTally ignored;
    BatchTally& counts = tally != nullptr ? *tally : ignored;
    const int before = counts.named;
    BatchRun run(runner, counts, hooks, 1);
    run.Add(source, output, quality, skipNewer, strict, request);
    run.Finish();
    return counts.named > before && run.AllWent();
}

namespace {

// Why a list line, with the command line's switches (base) beside its own,
// is not converted; empty when it is.
std::vector<std::string> LineProblems(const ListEntry& entry, const ExportRequest& base) {
    std::vector<std::string> problems = entry.problems;
    if (std::string problem = RequestProblem(Combined(base, entry.request)); !problem.empty()) {
        problems.push_back(std::move(problem));
    }
    return problems;
}

// The list's entries into run; false when the list cannot be read.
bool AddListFile(const std::string& listPath, BatchRun& run, BatchTally* tally, const BatchHooks* hooks,
                 const std::optional<std::vector<ListEntry>>& entries, const ExportRequest& base) {
    const auto notice = [hooks](const std::string& text) {
        if (hooks != nullptr && hooks->notice) hooks->notice(text);
    };
    if (!entries) {
        qor::DebugOutput("[QOR] VidorraConvertIniFile() call fopen error.\n");
        if (tally != nullptr) ++tally->listsUnreadable;
        notice("cannot read the list file " + listPath);
        return false;
    }
    if (entries->empty()) notice("the list file " + listPath + " names no recording");
    for (const ListEntry& entry : *entries) {
        if (StopRequested(hooks)) break;
        const std::string where = listPath + ", line " + std::to_string(entry.lineNumber) + ": ";
        if (!entry.source) notice(where + "no source named");
        const std::vector<std::string> problems = LineProblems(entry, base);
        if (!problems.empty()) {
            // Converting the line without what it asks for would hand over
            // something other than what was wanted.
            for (const std::string& problem : problems) notice(where + problem + "; the line is not converted");
            if (entry.source && tally != nullptr) {
                ++tally->listed;
                ++tally->failed;
            }
            continue;
        }
        run.Add(entry.source, entry.output, entry.quality, entry.skipNewer, entry.strict,
                Combined(base, entry.request));
    }
    return true;
}

// The lines that will be converted; the refused ones AddListFile counts itself.
int NamedIn(const std::optional<std::vector<ListEntry>>& entries, const ExportRequest& base) {
    int count = 0;
    if (entries) {
        for (const ListEntry& entry : *entries) count += entry.source && LineProblems(entry, base).empty() ? 1 : 0;
    }
    return count;
}

}  // namespace

bool VidorraConvertIniFile(const std::string& listPath, const ConversionRunner& runner, BatchTally* tally,
                           const BatchHooks* hooks) {
    BatchTally ignored;
    const std::optional<std::vector<ListEntry>> entries = ReadListFile(listPath);
    if (tally != nullptr) tally->listed += NamedIn(entries, ExportRequest{});
    BatchRun run(runner, tally != nullptr ? *tally : ignored, hooks, NamedIn(entries, ExportRequest{}));
    return AddListFile(listPath, run, tally, hooks, entries, ExportRequest{});
}

BatchTally RunBatch(const CommandLine& commandLine, const ConversionRunner& runner, const BatchHooks& hooks) {
    BatchTally tally;
    std::optional<std::vector<ListEntry>> entries;
    if (commandLine.listFile) entries = ReadListFile(*commandLine.listFile);
    const ExportRequest request = RequestOf(commandLine);
    // Counted before anything starts: an interrupt still accounts for every line.
    tally.listed = (commandLine.source ? 1 : 0) + NamedIn(entries, request);
    {
        BatchRun run(runner, tally, &hooks, (commandLine.source ? 1 : 0) + NamedIn(entries, request));
        if (commandLine.source) {
            run.Add(commandLine.source, commandLine.output, commandLine.quality, false, false, request);
        }
        // Only the single source has a use for it; say so rather than let the
        // user look for AVIs where they were never written.
        if (!commandLine.source && commandLine.listFile && commandLine.output && !commandLine.output->empty() &&
            hooks.notice) {
            hooks.notice(":o is for the recording of :i; the lines of " + *commandLine.listFile +
                         " name their own outputs, so " + *commandLine.output + " is not used");
        }
        if (commandLine.listFile && !StopRequested(&hooks)) {
            AddListFile(*commandLine.listFile, run, &tally, &hooks, entries, request);
        }
    }
    return tally;
}

int CountNamedConversions(const CommandLine& commandLine) {
    int count = commandLine.source ? 1 : 0;
    if (commandLine.listFile) {
        if (const auto entries = ReadListFile(*commandLine.listFile)) {
            count += NamedIn(entries, RequestOf(commandLine));
        }
    }
    return count;
}

int ExitStatusFor(const BatchTally& tally) {
    if (tally.usable == 0) return kExitNothingUsable;
    if (tally.failed > 0 || tally.listsUnreadable > 0) return kExitSomeFailed;
    return kExitAllSucceeded;
}

}  // namespace vidorra
