// What the program says about a recording it could not carry over whole:
// the outcome line, the JSON line and the exit status, with and without
// --strict; and the count of an interrupted list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "converter/app/batch_conversion.h"
#include "program_support.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrec/recording_generator.h"

namespace vidorra {
namespace {

using qor::test::TempDir;
using test::MakeRecording;
using test::ReadAll;
using test::SplitLines;
using test::WaitForFile;

constexpr int kFrames = 250;  // 10 s at 25 pictures a second

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome Vidorra(const TempDir& dir, const std::vector<std::string>& arguments) {
    const std::string out = dir / "stdout.txt";
    const std::string err = dir / "stderr.txt";
    const pid_t pid = test::StartProgram(VIDORRA_PROGRAM, arguments, out, err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
}

std::string Recording(const TempDir& dir, const std::string& name,
                      const std::function<void(qor::recgen::Options&)>& change = {}) {
    qor::recgen::Options options;
    options.frameCount = kFrames;
    if (change) change(options);
    std::string error;
    const std::string path = dir / name;
    EXPECT_TRUE(qor::recgen::WriteRecording(options, path, nullptr, &error)) << error;
    return path;
}

// Overwrites sectors of 512 bytes from byte offset with bytes that are no
// frames, as a failing disk or a careless tool leaves them.
void Overwrite(const std::string& path, int64_t offset, int sectors) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    uint32_t noise = 12345;
    for (int i = 0; i < sectors * 512; ++i) {
        noise = noise * 1103515245u + 12345u;
        file.put(static_cast<char>(noise >> 16));
    }
}

// An integer field of a JSON line, -1 when absent.
int64_t JsonNumber(const std::string& line, const std::string& field) {
    const std::string key = "\"" + field + "\":";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size());
}

// Each recording converts; its losses follow the facts on the outcome line,
// in the JSON line's warnings and counts; the exit status stays 0. With
// --strict (or the list word) any loss fails: exit 1, the message says why,
// and what was converted stays under the unfinished name.
TEST(LossesProgram, OutcomeJsonAndStrictForEachKindOfLoss) {
    TempDir dir;
    const std::string damaged = Recording(dir, "damaged.mpg");
    Overwrite(damaged, 204800, 400);
    const struct {
        const char* name;
        std::string source;
        std::string warning;  // the only warning, or its end for damage (its count varies); empty: none
        bool holeClosed;
        bool picturesLost;  // the pictures written and lost make up the recording's
    } cases[] = {
        {"clean", Recording(dir, "clean.mpg"), "", false, false},
        {"5-s hole", Recording(dir, "gap.mpg", [](auto& o) { o.timeGaps.emplace_back(125, 5000); }),
         "a 5.0 s hole at 00:05.0 closed", true, false},
        {"overwritten sectors", damaged, " pictures lost to damage at 00:0", false, true},
        {"truncated", Recording(dir, "cut.mpg", [](auto& o) { o.truncateBytes = 3000; }),
         "the recording is cut off at 00:09.9 (its last picture is incomplete)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = c.source.substr(0, c.source.size() - 4) + ".avi";
        const Outcome run = Vidorra(dir, {":i", c.source, "--json"});
        EXPECT_EQ(run.status, kExitAllSucceeded) << run.err;
        const std::vector<std::string> lines = SplitLines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        const std::string facts = c.source + ": converted to " + target + " (";
        EXPECT_EQ(lines[0].rfind(facts, 0), 0u) << lines[0];
        const size_t factsEnd = lines[0].find(')');
        if (c.warning.empty()) {
            EXPECT_EQ(factsEnd + 1, lines[0].size()) << "a clean recording says nothing more: " << lines[0];
        } else {
            EXPECT_EQ(lines[0].rfind("; "), factsEnd + 1) << lines[0];
            EXPECT_NE(lines[0].find(c.warning, factsEnd), std::string::npos) << lines[0];
        }
        const std::string json = run.out;
        EXPECT_NE(json.find("\"status\":\"succeeded\""), std::string::npos) << json;
        const bool anyWarning = json.find("\"warnings\":[]") == std::string::npos;
        EXPECT_EQ(anyWarning, !c.warning.empty()) << json;
        if (!c.warning.empty()) {
            const size_t warnings = json.find("\"warnings\":[\"");
            ASSERT_NE(warnings, std::string::npos) << json;
            EXPECT_LT(json.find(c.warning, warnings), json.find("\"]", warnings)) << json;
        }
        EXPECT_EQ(JsonNumber(json, "holes_closed"), c.holeClosed ? 1 : 0) << json;
        if (c.holeClosed) {
            EXPECT_NE(json.find("\"hole_seconds\":5.000"), std::string::npos) << json;
        }
        const int64_t pictures = JsonNumber(json, "pictures");
        const int64_t lost = JsonNumber(json, "lost_pictures");
        if (c.picturesLost) {
            EXPECT_EQ(JsonNumber(json, "damaged_stretches"), 1) << json;
            EXPECT_EQ(pictures + lost, kFrames) << json;
        } else if (c.warning.empty()) {
            EXPECT_EQ(lost, 0) << json;
            EXPECT_EQ(pictures, kFrames) << json;
        }

        // The same conversion refused for its losses, from the command line
        // and from a list line whose further fields may come in any order.
        const std::string list = dir.WriteFile("strict.txt", c.source + ",,2,0,skip-newer,strict\n");
        std::filesystem::remove(target);
        for (const auto& arguments : {std::vector<std::string>{":i", c.source, "--strict", "--json"},
                                      std::vector<std::string>{":f", list, "--json"}}) {
            SCOPED_TRACE(arguments[0]);
            std::filesystem::remove(target);
            std::filesystem::remove(target + ".part");
            const Outcome strict = Vidorra(dir, arguments);
            if (c.warning.empty()) {
                EXPECT_EQ(strict.status, kExitAllSucceeded) << strict.err;
                EXPECT_TRUE(std::filesystem::exists(target));
                continue;
            }
            EXPECT_EQ(strict.status, kExitSomeFailed) << strict.err;
            const std::string refused =
                c.source + ": failed: the recording has losses and strict conversion refuses them: ";
            EXPECT_EQ(strict.err.rfind(refused, 0), 0u) << strict.err;
            EXPECT_NE(strict.err.find(c.warning, refused.size()), std::string::npos) << strict.err;
            EXPECT_NE(strict.err.find("; what was converted is kept in " + target + ".part\n"), std::string::npos)
                << strict.err;
            EXPECT_FALSE(std::filesystem::exists(target));
            ASSERT_TRUE(std::filesystem::exists(target + ".part"));
            EXPECT_NE(strict.out.find("\"status\":\"failed\""), std::string::npos) << strict.out;
            EXPECT_NE(strict.out.find("\"unfinished\":\"" + target + ".part\""), std::string::npos) << strict.out;
            EXPECT_EQ(JsonNumber(strict.out, "bytes"),
                      static_cast<int64_t>(std::filesystem::file_size(target + ".part")));
        }
    }
}

// Ctrl-C during a list of four, two converting at once: the summary counts
// the two interrupted and the two never started, and each interrupted JSON
// line names the file it left and that file's size.
TEST(LossesProgram, InterruptedListCountsEveryLine) {
    TempDir dir;
    std::string list;
    for (const char* name : {"a", "b"}) list += MakeRecording(dir, std::string(name) + ".mpg", 2000) + "\n";
    for (const char* name : {"c", "d"}) list += MakeRecording(dir, std::string(name) + ".mpg", 10) + "\n";
    ::setenv("VIDORRA_ENCODERS", "2", 1);
    const pid_t pid = test::StartProgram(VIDORRA_PROGRAM, {":f", dir.WriteFile("list.txt", list), "--json"},
                                         dir / "out.txt", dir / "err.txt");
    ::unsetenv("VIDORRA_ENCODERS");
    ASSERT_TRUE(WaitForFile(dir / "a.avi.part", 32768));
    ASSERT_TRUE(WaitForFile(dir / "b.avi.part", 32768));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);
    const std::string err = ReadAll(dir / "err.txt");
    EXPECT_NE(err.find("4 files: 0 converted, 0 failed, 0 skipped, 2 interrupted, 2 not started\n"), std::string::npos)
        << err;
    const std::vector<std::string> json = SplitLines(ReadAll(dir / "out.txt"));
    ASSERT_EQ(json.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string part = dir / (std::string(1, "ab"[i]) + ".avi.part");
        EXPECT_NE(json[i].find("\"message\":\"interrupted\""), std::string::npos) << json[i];
        EXPECT_NE(json[i].find("\"unfinished\":\"" + part + "\""), std::string::npos) << json[i];
        EXPECT_EQ(JsonNumber(json[i], "bytes"), static_cast<int64_t>(std::filesystem::file_size(part))) << json[i];
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "c.avi.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "d.avi.part"));
}

// A strict conversion refused for its losses stays in the file this run
// wrote, never under a name it did not create: with the recording itself
// named like the unfinished file, the recording is left whole and the run's
// own file keeps what was converted.
TEST(LossesProgram, RefusedConversionNeverTakesTheSourcesName) {
    TempDir dir;
    const std::string source = Recording(dir, "door.avi.part", [](auto& o) { o.timeGaps.emplace_back(125, 5000); });
    const std::string target = dir / "door.avi";
    const auto before = std::filesystem::file_size(source);
    const std::string original = ReadAll(source);
    const Outcome strict = Vidorra(dir, {":i", source, ":o", target, "--strict", "--json"});
    EXPECT_EQ(strict.status, kExitSomeFailed) << strict.err;
    EXPECT_EQ(std::filesystem::file_size(source), before);
    EXPECT_TRUE(ReadAll(source) == original) << "the recording was changed";
    EXPECT_FALSE(std::filesystem::exists(target));
    const std::string keptIn = "; what was converted is kept in ";
    const size_t at = strict.err.find(keptIn + target + ".");
    ASSERT_NE(at, std::string::npos) << strict.err;
    const size_t from = at + keptIn.size();
    const std::string unfinished = strict.err.substr(from, strict.err.find('\n', from) - from);
    EXPECT_NE(unfinished, source);
    EXPECT_TRUE(std::filesystem::exists(unfinished)) << unfinished;
    EXPECT_NE(strict.out.find("\"unfinished\":\"" + unfinished + "\""), std::string::npos) << strict.out;
}

}  // namespace
}  // namespace vidorra
