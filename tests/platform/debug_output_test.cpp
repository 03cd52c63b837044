/*
 * Tests how DebugOutput formats and routes lines. A sink set with SetDebugSink receives each
 * formatted line whole, and passing nullptr returns output to the default stderr channel. With no
 * sink, lines reach stderr only when the environment variable is set to something other than empty
 * or "0". CapturedLines and DebugEnvironment are scoped helpers that undo their change when
 * destroyed, so the process-wide sink and environment do not leak from one test into the next.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The constructor installs a sink that appends every line to the vector, and the destructor
// restores the default channel.
struct CapturedLines {
    std::vector<std::string> lines;
    CapturedLines() {
        qor::SetDebugSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLines() { qor::SetDebugSink(nullptr); }
};

TEST(DebugOutput, SinkReceivesFormattedLineExactly) {
    CapturedLines captured;
    // The printf-style arguments must be expanded and delivered in a single call, newline
    // included.
    qor::DebugOutput("[QOR]QORPLAYER_Play() uPlayerId=%d error.\n", 512);
    ASSERT_EQ(captured.lines.size(), 1u);
    EXPECT_EQ(captured.lines[0], "[QOR]QORPLAYER_Play() uPlayerId=512 error.\n");
}

TEST(DebugOutput, LongLinesAreNotCut) {
    CapturedLines captured;
    // A 3000-character argument checks that a long line still arrives whole as one line.
    const std::string path(3000, 'a');
    qor::DebugOutput("open %s\n", path.c_str());
    ASSERT_EQ(captured.lines.size(), 1u);
    EXPECT_EQ(captured.lines[0], "open " + path + "\n");
}

// Sets the environment variable for one scope and puts the old value back.
class DebugEnvironment {
public:
    // The old value is saved before anything changes, and a null value unsets the variable instead
    // of setting it to an empty string.
    explicit DebugEnvironment(const char* value) {
        if (const char* old = std::getenv(qor::kDebugEnvironmentVariable)) m_old = old;
        if (value != nullptr) {
            ::setenv(qor::kDebugEnvironmentVariable, value, 1);
        } else {
            ::unsetenv(qor::kDebugEnvironmentVariable);
        }
    }
    ~DebugEnvironment() {
        if (m_old) {
            ::setenv(qor::kDebugEnvironmentVariable, m_old->c_str(), 1);
        } else {
            ::unsetenv(qor::kDebugEnvironmentVariable);
        }
    }

private:
    // An empty optional means the variable was unset, which is distinct from a variable set to "".
    std::optional<std::string> m_old;
};

TEST(DebugOutput, DefaultChannelWritesOnlyWhenTheEnvironmentAsks) {
    const struct {
        const char* value;
        bool written;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        // The helper is created inside the loop, so each case restores the environment before the
        // next case begins.
        DebugEnvironment environment(c.value);
        testing::internal::CaptureStderr();
        qor::DebugOutput("[QOR]DllMain()'s DLL_PROCESS_DETACH.\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.written ? "[QOR]DllMain()'s DLL_PROCESS_DETACH.\n" : "")
            << (c.value != nullptr ? c.value : "unset");
    }
}

TEST(DebugOutput, RestoringDefaultStopsCapture) {
    DebugEnvironment environment("1");
    std::vector<std::string> lines;
    qor::SetDebugSink([&](std::string_view line) { lines.emplace_back(line); });
    qor::DebugOutput("first\n");
    // After the reset, "second" must reach stderr only and not the vector, because the variable is
    // "1".
    qor::SetDebugSink(nullptr);
    testing::internal::CaptureStderr();
    qor::DebugOutput("second\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "second\n");
    EXPECT_EQ(lines, std::vector<std::string>{"first\n"});
}

TEST(DebugOutput, LinesFromManyThreadsArriveWhole) {
    CapturedLines captured;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            // Four threads write 250 lines each; every line arriving with its prefix and final
            // newline shows that no two lines were interleaved.
            for (int i = 0; i < 250; ++i) qor::DebugOutput("[AVI]thread %d line %d.\n", t, i);
        });
    }
    for (auto& w : writers) w.join();
    // The total of 1000 also shows that no line from any thread was lost.
    ASSERT_EQ(captured.lines.size(), 1000u);
    for (const auto& line : captured.lines) {
        EXPECT_EQ(line.rfind("[AVI]thread ", 0), 0u);
        EXPECT_EQ(line.back(), '\n');
    }
}

}  // namespace
