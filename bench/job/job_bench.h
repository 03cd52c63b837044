// What the conversion benchmarks share: the generated recording they convert,
// and a child process for each run so that its time and peak memory are its
// own, apart from the benchmark's and from earlier runs.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "recording_generator.h"

namespace bench {

struct Measure {
    double seconds = 0.0;
    double cpuSeconds = 0.0;  // user + system
    long peakKiB = 0;
    int status = -1;
};

// body's result becomes the child's exit status.
inline Measure InChild(const std::function<int()>& body) {
    std::fflush(stdout);  // or the child repeats what is still buffered
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    Measure m;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.cpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return m;
}

// A Marlin recording with G.726 sound at 25 pictures per second.
inline qor::recgen::Options MarlinRecording(double minutes, int width, int height) {
    qor::recgen::Options options;
    options.family = qor::recgen::Family::Marlin;
    options.width = width;
    options.height = height;
    options.frameCount = static_cast<int>(minutes * 60 * 25);
    options.audioType = 0x8000;
    return options;
}

}  // namespace bench
