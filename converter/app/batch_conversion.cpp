#include "converter/app/batch_conversion.h"

#include <sys/stat.h>

#include <chrono>

#include "converter/app/list_file.h"
#include "converter/app/output_path.h"
#include "platform/debug_output.h"
#include "platform/file.h"

namespace vidorra {

namespace {

bool StopRequested(const BatchHooks* hooks) {
    return hooks != nullptr && hooks->stopRequested != nullptr && hooks->stopRequested->load();
}

void Finish(const BatchHooks* hooks, ConversionRecord record) {
    if (hooks != nullptr && hooks->finished) hooks->finished(record);
}

ConversionRecord FailedRecord(const std::string& source, std::string target, JobFailure failure) {
    ConversionRecord record;
    record.source = source;
    record.target = std::move(target);
    record.status = EntryStatus::Failed;
    record.message = FailureMessage(failure);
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

bool VidorraConvertCmdLine(const std::optional<std::string>& source, const std::optional<std::string>& output,
                           int quality, [[maybe_unused]] int fourth, const ConversionRunner& runner,
                           BatchTally* tally, const BatchHooks* hooks, bool skipNewer) {
    BatchTally ignored;
    BatchTally& counts = tally != nullptr ? *tally : ignored;
    if (!source || source->empty()) {
        qor::DebugOutput("[AAA]VidorraConvertCmdLine() NULL pSrcFile error.\n");
        return false;
    }
    ++counts.named;
    if (hooks != nullptr && hooks->starting) hooks->starting(counts.named);
    const ConversionSettings settings = ConversionSettings::ForQualityLevel(quality);

    // A directory is no recording; refusing it here keeps the tally honest.
    if (!qor::PathExists(*source) || qor::IsDirectory(*source)) {
        qor::DebugOutput("[AAA]VidorraConvertCmdLine() input file path error.\n");
        ++counts.failed;
        Finish(hooks, FailedRecord(*source, "", JobFailure::CannotOpenSource));
        return false;
    }
    ++counts.usable;

    const TargetResolution target = ResolveBatchTarget(*source, output);
    switch (target.status) {
        case TargetStatus::Ok:
            break;
        case TargetStatus::OutputPathError:
            qor::DebugOutput("[AAA]VidorraConvertCmdLine() output path error.\n");
            ++counts.failed;
            Finish(hooks, FailedRecord(*source, output.value_or(""), JobFailure::CannotCreateTarget));
            return false;
        case TargetStatus::CreateDirectoryError:
            qor::DebugOutput("[AAA]VidorraConvertCmdLine() call CreateDirectory() error.\n");
            ++counts.failed;
            Finish(hooks, FailedRecord(*source, output.value_or(""), JobFailure::CannotCreateTarget));
            return false;
    }

    if ((skipNewer || (hooks != nullptr && hooks->skipNewer)) && TargetIsNewer(*source, target.path)) {
        ++counts.skipped;
        ConversionRecord record;
        record.source = *source;
        record.target = target.path;
        record.status = EntryStatus::Skipped;
        record.bytes = qor::FileSize(target.path);
        Finish(hooks, std::move(record));
        return true;
    }

    const auto started = std::chrono::steady_clock::now();
    const ConversionResult result = runner ? runner(*source, target.path, settings) : ConversionResult{};
    ConversionRecord record;
    record.source = *source;
    record.target = target.path;
    record.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    record.pictures = result.pictures;
    record.durationSeconds = settings.frameRate > 0 ? result.pictures / static_cast<double>(settings.frameRate) : 0.0;
    switch (result.job.outcome) {
        case JobOutcome::Succeeded:
            ++counts.succeeded;
            record.status = EntryStatus::Succeeded;
            record.bytes = qor::FileSize(target.path);
            break;
        case JobOutcome::Cancelled:
            ++counts.interrupted;
            record.status = EntryStatus::Interrupted;
            break;
        case JobOutcome::Failed:
            ++counts.failed;
            record.status = EntryStatus::Failed;
            record.message = FailureMessage(result.job.failure);
            break;
    }
    Finish(hooks, std::move(record));
    return result.job.outcome == JobOutcome::Succeeded;
}

bool VidorraConvertIniFile(const std::string& listPath, const ConversionRunner& runner, BatchTally* tally,
                           const BatchHooks* hooks) {
    const auto notice = [hooks](const std::string& text) {
        if (hooks != nullptr && hooks->notice) hooks->notice(text);
    };
    const std::optional<std::vector<ListEntry>> entries = ReadListFile(listPath);
    if (!entries) {
        qor::DebugOutput("[QOR] VidorraConvertIniFile() call fopen error.\n");
        if (tally != nullptr) ++tally->listsUnreadable;
        notice("cannot read the list file " + listPath);
        return false;
    }
    if (entries->empty()) notice("the list file " + listPath + " names no recording");
    for (const ListEntry& entry : *entries) {
        if (StopRequested(hooks)) break;
        if (!entry.source) notice(listPath + ", line " + std::to_string(entry.lineNumber) + ": no source named");
        VidorraConvertCmdLine(entry.source, entry.output, entry.quality, entry.fourth, runner, tally, hooks,
                              entry.skipNewer);
    }
    return true;
}

BatchTally RunBatch(const CommandLine& commandLine, const ConversionRunner& runner, const BatchHooks& hooks) {
    BatchTally tally;
    if (commandLine.source) {
        VidorraConvertCmdLine(commandLine.source, commandLine.output, commandLine.quality, commandLine.fourth, runner,
                              &tally, &hooks);
    }
    if (commandLine.listFile && !StopRequested(&hooks)) {
        VidorraConvertIniFile(*commandLine.listFile, runner, &tally, &hooks);
    }
    return tally;
}

int CountNamedConversions(const CommandLine& commandLine) {
    int count = commandLine.source ? 1 : 0;
    if (commandLine.listFile) {
        if (const auto entries = ReadListFile(*commandLine.listFile)) {
            for (const ListEntry& entry : *entries) count += entry.source ? 1 : 0;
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
