/*
 * Runs qor::PeriodicTimer on a real clock through Start, Stop, IsRunning and SetIdle. Callbacks
 * record into a vector guarded by a mutex or into an atomic counter, and the test thread reads
 * those only after Stop or through the atomic. The timing bounds are loose because ticks come from
 * a real clock on a machine that may be loaded.
 */
#include "platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(PeriodicTimer, TicksAboutOncePerMillisecondOverOneSecond) {
    qor::PeriodicTimer timer;
    std::mutex ticksLock;
    std::vector<Clock::time_point> ticks;
    // Room for two ticks per millisecond over the second, so push_back under the lock does not
    // reallocate until 2000 ticks.
    ticks.reserve(2000);
    ASSERT_TRUE(timer.Start(1ms, [&] {
        std::lock_guard<std::mutex> g(ticksLock);
        ticks.push_back(Clock::now());
    }));
    std::this_thread::sleep_for(1s);
    timer.Stop();

    std::lock_guard<std::mutex> g(ticksLock);
    // At least 11 ticks give at least 10 gaps, so the divisions by gaps.size() below never divide
    // by zero.
    ASSERT_GT(ticks.size(), 10u);
    std::vector<double> gaps;
    for (size_t i = 1; i < ticks.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
    }
    double mean = 0;
    for (double g2 : gaps) mean += g2;
    mean /= static_cast<double>(gaps.size());
    double var = 0;
    for (double g2 : gaps) var += (g2 - mean) * (g2 - mean);
    // This is the population deviation. For example, gaps of 1, 1 and 2 ms give a mean of 1.333
    // and a deviation of about 0.471 ms.
    const double stddev = std::sqrt(var / static_cast<double>(gaps.size()));
    std::printf("ticks=%zu mean=%.3f ms stddev=%.3f ms max=%.3f ms\n", ticks.size(), mean, stddev,
                *std::max_element(gaps.begin(), gaps.end()));
    // Measured, not held to the millisecond: a loaded 2-core machine may skip ticks,
    // but absolute deadlines keep the count from drifting far above one per ms.
    EXPECT_LE(ticks.size(), 1010u);
    EXPECT_GE(ticks.size(), 100u);
    EXPECT_GE(mean, 0.9);
}

TEST(PeriodicTimer, StopJoinsAndNoTickRunsAfterwards) {
    qor::PeriodicTimer timer;
    std::atomic<int> count{0};
    ASSERT_TRUE(timer.Start(1ms, [&] { count.fetch_add(1); }));
    std::this_thread::sleep_for(20ms);
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    // Taken after Stop returns, so any later rise in the count would be a tick that ran after
    // Stop.
    const int atStop = count.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count.load(), atStop);
}

// Idle: no tick at all, and a prompt stop; busy again: ticks resume.
TEST(PeriodicTimer, IdleTimerDoesNotTickUntilBusyAgain) {
    qor::PeriodicTimer timer;
    std::atomic<int> count{0};
    timer.SetIdle(true);
    ASSERT_TRUE(timer.Start(1ms, [&] { count.fetch_add(1); }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(count.load(), 0);
    timer.SetIdle(false);
    // Polls for up to 5 s instead of sleeping a fixed time, so a slow machine still sees the first
    // tick after idle ends.
    const auto resumed = Clock::now();
    while (count.load() == 0 && Clock::now() - resumed < 5s) std::this_thread::sleep_for(1ms);
    EXPECT_GT(count.load(), 0);
    timer.SetIdle(true);
    std::this_thread::sleep_for(5ms);  // a tick under way may still end
    const int idleFrom = count.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(count.load(), idleFrom);
    const auto start = Clock::now();
    timer.Stop();
    EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(PeriodicTimer, StopIsPromptEvenWithLongPeriod) {
    qor::PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(10s, [] {}));
    const auto start = Clock::now();
    timer.Stop();
    // Stop has to end the wait early instead of sleeping out the 10 s period, and 500 ms leaves
    // room for scheduling.
    EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(PeriodicTimer, RefusesBadStartAndCanRestart) {
    qor::PeriodicTimer timer;
    // Both bad starts are refused without starting, which is why the Start below still succeeds.
    EXPECT_FALSE(timer.Start(0ms, [] {}));
    EXPECT_FALSE(timer.Start(1ms, nullptr));
    std::atomic<int> count{0};
    ASSERT_TRUE(timer.Start(1ms, [&] { ++count; }));
    // A second Start while running is refused, and after Stop the same object starts again.
    EXPECT_FALSE(timer.Start(1ms, [] {}));
    timer.Stop();
    ASSERT_TRUE(timer.Start(1ms, [&] { ++count; }));
    std::this_thread::sleep_for(10ms);
}  // destructor stops the second run

}  // namespace
