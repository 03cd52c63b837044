// Safe outputs: a conversion writes "name.avi.part" next to where "name.avi"
// belongs and renames it only when the job has ended well, so a failed,
// interrupted or killed conversion never leaves a file under the final name
// that looks finished.
//
// What a run guarantees through OutputClaim:
// - While it runs it holds an advisory lock (flock) on "name.avi.lock"
//   beside the target; a second run on the same target, in this process or
//   another, is refused at once and touches nothing.
// - It removes only files it created, and a stale unfinished file only while
//   it holds the lock and only when that file is not the source (compared by
//   device and inode), so a recording named "name.avi.part" is never lost.
// - Its unfinished file is created exclusively, never through a symlink. When
//   "name.avi.part" cannot be freed (it is the source, or cannot be removed)
//   the run writes "name.avi.<pid>.part" instead; UnfinishedFile names the
//   file actually written.
// - It renames only the file it created (its inode is checked first), after
//   the file's contents reached the disk.
// - The lock file goes when the run ends, while the lock is still held, and
//   only when it is still the empty file that was locked. One left by a
//   killed run is harmless: the next run locks and removes it.
// Targets that are not regular files (devices, pipes) are written directly,
// without an unfinished name or a lock file.
//
// Threading: an OutputClaim belongs to the job's thread; no shared state.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace vidorra {

constexpr std::string_view kUnfinishedSuffix = ".part";
constexpr std::string_view kLockSuffix = ".lock";

// What becomes of the file of a job that was cancelled or stopped.
enum class CancelledOutput {
    // The window keeps what was written up to the cancel, a closed and
    // readable AVI, under the final name.
    KeepUnderFinalName,
    // The command line leaves it unfinished, so a rerun converts it again.
    LeaveUnfinished,
};

// "name.avi.part": the usual unfinished name of target.
std::string UnfinishedPath(std::string_view target);

// True unless target is something other than a regular file (a device, a
// pipe): such a target is written directly, since renaming onto it would
// replace it rather than write into it.
bool UsesUnfinishedName(const std::string& target);

// Why target could not be created, from the error of the attempt: "the
// folder /x/y does not exist" when its folder is missing, else
// "<target>: <the system's text for error>".
std::string CreateFailureReason(const std::string& target, int error);

// One run's hold on its target's name. Lock first, then CreateUnfinished
// just before writing, then Promote or RemoveUnfinished.
class OutputClaim {
public:
    OutputClaim(std::string target, std::string source);
    ~OutputClaim();  // releases the lock (and the lock file, when still ours)
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    // Takes the lock and clears a stale unfinished file. False only when
    // another conversion holds the target ("<target>: is being written by
    // another conversion" in reason). A lock file that cannot be made is not
    // refused here: CreateUnfinished then fails with the reason, so that a
    // source that cannot be read is told first.
    bool Lock(std::string* reason);

    // Creates the unfinished file exclusively. False with the reason when
    // the target's folder cannot take it.
    bool CreateUnfinished(std::string* reason);

    // The file this run writes; empty before CreateUnfinished succeeded.
    const std::string& UnfinishedFile() const { return m_unfinished; }

    // Moves the finished file to the target, replacing what was there, after
    // its contents reached the disk. False with the reason when the
    // unfinished file is no longer the one created or the rename failed;
    // the unfinished file then stays.
    bool Promote(std::string* reason);

    // Removes the unfinished file when it is still the one this run created.
    void RemoveUnfinished();

    // True while the unfinished file this run created is still under its name.
    bool Left() const { return StillOurs(); }

private:
    bool IsSource(const struct stat& st) const;
    // Removes a file left at path by a dead run, unless it is the source.
    // True when path is free afterwards.
    bool FreeStaleName(const std::string& path) const;
    bool StillOurs() const;
    void Unlock();

    const std::string m_target;
    const std::string m_source;
    std::string m_lockPath;
    int m_lockFd = -1;
    std::string m_lockReason;  // why the lock could not be taken, when it could not
    std::string m_unfinished;
    int m_unfinishedFd = -1;  // kept open so its inode can be checked
    bool m_haveSource = false;
    dev_t m_sourceDevice = 0;
    ino_t m_sourceInode = 0;
};

}  // namespace vidorra
