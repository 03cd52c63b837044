/*
 * Formats a debug line and, under one mutex, hands it to the installed sink, or to standard error
 * when no sink is installed and the environment asks for output; otherwise the line is dropped.
 */
#include "platform/debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qor {
namespace {

std::mutex sinkLock;
DebugSink currentSink;

}  // namespace

void DebugOutput(const char* format, ...) {
    char stackBuffer[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf consumes a va_list, so a copy is kept for the second pass when the line outgrows
    // the stack buffer.
    va_copy(copy, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    std::string line;
    // A formatting error drops the line.
    if (needed < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        line.assign(stackBuffer, static_cast<size_t>(needed));
    } else {
        // One extra byte for the terminating NUL that vsnprintf writes, trimmed off afterwards.
        line.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(line.data(), line.size(), format, copy);
        line.resize(static_cast<size_t>(needed));
    }
    va_end(copy);

    std::lock_guard<std::mutex> guard(sinkLock);
    if (currentSink) {
        currentSink(line);
    } else if (DebugRequestedByEnvironment()) {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

bool DebugRequestedByEnvironment() {
    const char* value = std::getenv(kDebugEnvironmentVariable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> guard(sinkLock);
    DebugSink previous = std::move(currentSink);
    currentSink = std::move(sink);
    return previous;
}

}  // namespace qor
