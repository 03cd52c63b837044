// Runs a piece of work in a child process so that its time and peak memory
// are its own, apart from the benchmark's and from earlier runs.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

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

}  // namespace bench
