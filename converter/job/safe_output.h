// Safe outputs: a conversion writes "name.avi.part" next to where "name.avi"
// belongs and renames it only when the job has ended well, so a failed,
// interrupted or killed conversion never leaves a file under the final name
// that looks finished.
//
// Threading: no state; called on the job's thread.
#pragma once

#include <string>
#include <string_view>

namespace vidorra {

constexpr std::string_view kUnfinishedSuffix = ".part";

// What becomes of the file of a job that was cancelled or stopped.
enum class CancelledOutput {
    // The window keeps what was written up to the cancel, a closed and
    // readable AVI, under the final name.
    KeepUnderFinalName,
    // The command line leaves it unfinished, so a rerun converts it again.
    LeaveUnfinished,
};

std::string UnfinishedPath(std::string_view target);

// True unless target is something other than a regular file (a device, a
// pipe): such a target is written directly, since renaming onto it would
// replace it rather than write into it.
bool UsesUnfinishedName(const std::string& target);

// Removes an unfinished file a dead run left behind, so that a job that
// fails before creating its own does not seem to have written one.
void RemoveStaleUnfinished(const std::string& target);

// Moves the finished file to target, replacing what was there, after its
// contents reached the disk. False when the rename failed (the unfinished
// file then stays).
bool PromoteUnfinished(const std::string& target);

}  // namespace vidorra
