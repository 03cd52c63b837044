// Batch conversion without a window: one source named on the command line,
// then every line of a list file. Failures are debug lines; each
// conversion's outcome goes to the hooks, in list order, and the tally
// decides the exit status.
//
// Threading: runs on the caller's thread, and so do the hooks. With
// parallel 1 the runner runs there too, one conversion after another; with
// more, up to that many conversions run at once, each on a thread of its
// own, and a conversion that would write or read the file another one
// writes waits for it. stopRequested may be set from a signal handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "converter/app/command_line.h"
#include "converter/app/export_request.h"
#include "converter/job/conversion_job.h"
#include "converter/job/conversion_settings.h"

namespace vidorra {

// Exit status of the program.
constexpr int kExitAllSucceeded = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitNothingUsable = 2;  // nothing named, no named source found, or the list unreadable
// Stopped by a signal: 128 plus its number, as shells report it.
constexpr int kExitInterrupted = 130;  // SIGINT
constexpr int kExitTerminated = 143;   // SIGTERM

// The message of an entry skipped because its AVI exists (--no-overwrite);
// one skipped for --skip-newer has none.
constexpr std::string_view kKeptExistingMessage = "exists and is left alone (--no-overwrite)";

// Converts source into target with the settings (settings.encoders says
// how many of the processors are this conversion's). number is the entry's,
// as the starting hook had it. The conversion job plugs in here.
using ConversionRunner = std::function<ConversionResult(const std::string& source, const std::string& target,
                                                        const ConversionSettings& settings, int number)>;

enum class EntryStatus { Succeeded, Failed, Skipped, Interrupted };

// The outcome of one named source, for the line on standard error and the
// JSON line.
struct ConversionRecord {
    int number = 0;  // the entry's, as the starting hook had it
    std::string source;
    std::string target;  // empty when none could be derived
    EntryStatus status = EntryStatus::Failed;
    std::string message;  // the Message text of a failure
    // The file an interrupted or refused conversion left under the
    // unfinished name; empty otherwise.
    std::string unfinished;
    int32_t pictures = 0;
    double durationSeconds = 0.0;  // of the AVI written: pictures at its frame rate
    int64_t bytes = 0;             // size of the AVI (skipped: of the one kept; unfinished: of that file)
    double wallSeconds = 0.0;      // time the conversion took
    // What the recording held that the AVI does not (a conversion that ran
    // to its end, whether it then succeeded or was refused for it).
    ConversionLosses losses{};
};

struct BatchHooks {
    // Convert a source only when its AVI is missing or older than it.
    bool skipNewer = false;
    // Convert a source only when its AVI is missing (-n, --no-overwrite).
    bool noOverwrite = false;
    // A conversion with losses (pictures lost, a hole closed, a recording
    // cut short) fails; what it wrote stays under the unfinished name.
    bool strict = false;
    // A named source is about to be looked at (number counts from 1).
    std::function<void(int number)> starting;
    std::function<void(const ConversionRecord& record)> finished;
    // A list that cannot be read or names nothing, and lines without a source.
    std::function<void(std::string_view text)> notice;
    // Set once the user interrupted: no further conversion starts.
    const std::atomic<bool>* stopRequested = nullptr;
    // Conversions at once (the processors to share out); 1 runs them one
    // after another on the caller's thread.
    int parallel = 1;
};

struct BatchTally {
    int listed = 0;      // conversions the batch names, those never started included
    int named = 0;       // entries that named a source and were looked at
    int usable = 0;      // of those, sources that exist
    int succeeded = 0;
    int withLosses = 0;  // of those succeeded, conversions with losses
    int failed = 0;      // named entries that did not succeed
    int skipped = 0;     // AVI already newer than the source
    int interrupted = 0;
    int listsUnreadable = 0;
};

// One conversion: checks the source, resolves the target (creating a new
// output directory when the rules ask for one) and runs the runner. quality
// outside 0 to 4 means 2; fourth is accepted and not used. skipNewer adds to
// the hooks' choice for this entry, and so does strict. request decides the
// settings' output choice and the target's extension (DecideOutput); what
// it refuses fails the entry.
bool VidorraConvertCmdLine(const std::optional<std::string>& source, const std::optional<std::string>& output,
                           int quality, int fourth, const ConversionRunner& runner, BatchTally* tally = nullptr,
                           const BatchHooks* hooks = nullptr, bool skipNewer = false, bool strict = false,
                           const ExportRequest& request = {});

// Every conversion line of the list through VidorraConvertCmdLine, whatever
// the result of each; a line with words not understood is named (notice),
// not converted, and counts as failed. False only when the list cannot be
// opened.
bool VidorraConvertIniFile(const std::string& listPath, const ConversionRunner& runner, BatchTally* tally = nullptr,
                           const BatchHooks* hooks = nullptr);

// The batch of a parsed command line: the ":i" conversion first, then the
// list, each line with its own export words added to the command line's.
BatchTally RunBatch(const CommandLine& commandLine, const ConversionRunner& runner, const BatchHooks& hooks = {});

int ExitStatusFor(const BatchTally& tally);

// How many conversions RunBatch will attempt: the ":i" source and every list
// line that names a source (for "file n of m").
int CountNamedConversions(const CommandLine& commandLine);

// True when target exists as a file and is not older than source.
bool TargetIsNewer(const std::string& source, const std::string& target);

}  // namespace vidorra
