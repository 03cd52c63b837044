// Vidorra's entry: the batch when the command line names a source or a list
// file, otherwise the window.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "converter/app/batch_conversion.h"
#include "converter/app/batch_progress.h"
#include "converter/app/batch_report.h"
#include "converter/app/command_line.h"
#include "converter/app/window/run_window.h"
#include "converter/export/conversion_route.h"
#include "converter/job/conversion_job.h"
#include "converter/job/video_encode_worker.h"
#include "platform/debug_output.h"
#include "player/api/qor_player.h"

namespace {

// Written by the signal handler, read by the batch and the job: lock-free
// atomics only.
vidorra::JobControl g_control;
std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{0};

extern "C" void OnStopSignal(int signalNumber) {
    // The second request means "now": the user no longer waits for the file
    // to be closed.
    if (g_stopRequested.exchange(true)) ::_exit(128 + signalNumber);
    g_stopSignal.store(signalNumber);
    g_control.cancelCurrentFile.store(true);
    g_control.exit.store(true);
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The player library keeps its own debug channel; its lines join ours.
void LibraryLineToProgress(const char* pLine, void* pUser) {
    static_cast<vidorra::BatchProgress*>(pUser)->WriteLine(pLine);
}

void LibraryLineToStandardError(const char* pLine, void*) { std::fputs(pLine, stderr); }

// With --json standard output carries the JSON lines and nothing else:
// anything else that would go there (an encoder's complaint) is sent to
// standard error instead.
std::FILE* TakeStandardOutputForJson() {
    std::fflush(stdout);
    const int fd = ::dup(STDOUT_FILENO);
    if (fd < 0) return stdout;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    std::FILE* json = ::fdopen(fd, "w");
    return json != nullptr ? json : stdout;
}

int RunBatchWithProgress(const vidorra::CommandLine& commandLine) {
    // Progress is for a person watching; logs and pipes get the outcome lines only.
    vidorra::BatchProgress progress(stderr, ::isatty(STDERR_FILENO) == 1);
    const bool debug = commandLine.verbose || qor::DebugRequestedByEnvironment();
    qor::DebugSink previous;
    if (debug) {
        previous = qor::SetDebugSink([&progress](std::string_view line) { progress.WriteLine(line); });
        QORPLAYER_SetDebugOutput(LibraryLineToProgress, &progress);
    }
    std::FILE* json = commandLine.json ? TakeStandardOutputForJson() : nullptr;
    InstallStopHandlers();

    const int count = vidorra::CountNamedConversions(commandLine);
    vidorra::BatchHooks hooks;
    hooks.skipNewer = commandLine.skipNewer;
    hooks.noOverwrite = commandLine.noOverwrite;
    hooks.strict = commandLine.strict;
    hooks.stopRequested = &g_stopRequested;
    hooks.starting = [&](int number) { progress.Begin(number, count); };
    hooks.parallel = vidorra::EncoderCount();
    hooks.finished = [&](const vidorra::ConversionRecord& record) {
        progress.Conclude(vidorra::ConversionLine(record), record.number);
        if (json != nullptr) {
            const std::string line = vidorra::JsonLine(record);
            std::fwrite(line.data(), 1, line.size(), json);
            std::fflush(json);
        }
    };
    hooks.notice = [&](std::string_view text) { progress.WriteLine("Vidorra: " + std::string(text) + "\n"); };
    const auto convert = [&](const std::string& source, const std::string& target,
                             const vidorra::ConversionSettings& settings, int number) {
        auto update = [&progress, number](int32_t produced, int32_t total) {
            progress.Update(number, produced, total);
        };
        // The chain follows the entry's own route (settings.output).
        return vidorra::ConvertByRoute(source, target, settings, std::move(update), &g_control,
                                       [&progress](const std::string& text) {
                                           progress.WriteLine("Vidorra: " + text + "\n");
                                       });
    };
    const vidorra::BatchTally tally = vidorra::RunBatch(commandLine, convert, hooks);
    progress.Conclude(vidorra::SummaryLine(tally));

    if (debug) {
        // The library's last lines (its unload line) still go out, now straight.
        QORPLAYER_SetDebugOutput(LibraryLineToStandardError, nullptr);
        qor::SetDebugSink(previous);
    }
    if (json != nullptr && json != stdout) std::fclose(json);
    if (const int signalNumber = g_stopSignal.load(); signalNumber != 0) {
        std::fprintf(stderr, "Vidorra: stopped by %s; unfinished files keep the name ending in .part\n",
                     signalNumber == SIGINT ? "Ctrl-C" : "SIGTERM");
        return signalNumber == SIGINT ? vidorra::kExitInterrupted : vidorra::kExitTerminated;
    }
    return vidorra::ExitStatusFor(tally);
}

}  // namespace

int main(int argc, char** argv) {
    const vidorra::CommandLine commandLine = vidorra::ParseCommandLine(argc, argv);
    switch (vidorra::DecideStart(commandLine)) {
        case vidorra::StartMode::Help:
            std::fputs(vidorra::UsageText().c_str(), stdout);
            return vidorra::kExitAllSucceeded;
        case vidorra::StartMode::Version:
            std::printf("%.*s\n", static_cast<int>(vidorra::kVidorraVersionLine.size()),
                        vidorra::kVidorraVersionLine.data());
            return vidorra::kExitAllSucceeded;
        case vidorra::StartMode::NotUnderstood:
            for (const std::string& line : commandLine.notUnderstood) {
                std::fprintf(stderr, "Vidorra: %s\n", line.c_str());
            }
            std::fputs("Vidorra: nothing converted; Vidorra --help shows the syntax.\n", stderr);
            return vidorra::kExitNothingUsable;
        case vidorra::StartMode::NothingUsable:
            std::fputs("Vidorra: nothing to convert: name a source with :i or a list file with :f.\n\n", stderr);
            std::fputs(vidorra::UsageText().c_str(), stderr);
            return vidorra::kExitNothingUsable;
        case vidorra::StartMode::Window:
            return vidorra::RunConversionWindow(argc, argv);
        case vidorra::StartMode::Batch:
            break;
    }
    // Said before anything runs, so they are not lost among the outcome lines.
    for (const std::string& line : commandLine.notices) std::fprintf(stderr, "Vidorra: %s\n", line.c_str());
    return RunBatchWithProgress(commandLine);
}
