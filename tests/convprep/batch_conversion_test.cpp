/*
 * Drives RunBatch, VidorraConvertCmdLine and VidorraConvertIniFile with a fake runner that records
 * each requested conversion instead of converting anything. Each test then checks the recorded
 * calls, the captured debug lines, what the hooks received and the exit status the tally maps to.
 * Before each test the BatchTest fixture makes a temporary rec folder holding two recordings, and
 * Parse turns option text into a CommandLine. The first group covers a direct conversion named by
 * :i, :o and :l. The second covers the comma-separated list named by :f, including skip-newer,
 * numbering, two conversions at once, notices and stop requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/app/batch_conversion.h"
#include "tests/support/debug_capture.h"
#include "tests/support/temp_dir.h"

namespace vidorra {
namespace {

using qor::test::DebugCapture;
using qor::test::TempDir;
using Lines = std::vector<std::string>;

// One recorded request: both paths plus the three ConversionSettings fields the tests compare,
// copied from the settings the runner was handed.
struct Call {
    std::string source;
    std::string target;
    int level;
    float factor;
    int preset;
};

// Records every conversion asked for; succeeds unless told otherwise.
struct FakeJob {
    // Appended in call order, so index 0 is the first conversion the batch asked for; tests that
    // reuse the fixture's job clear it between runs.
    std::vector<Call> calls;
    // When true each call reports Succeeded, failure None, 50 pictures and 2.0 seconds; when false
    // it reports Failed with the failure below and zeros for pictures and seconds.
    bool result = true;
    JobFailure failure = JobFailure::UnknownFormat;
    // The returned runner captures this, so it writes into the same FakeJob the test later
    // inspects and must not be used after the fixture is gone.
    ConversionRunner Runner() {
        // The trailing int is the conversion's number, which this fake ignores.
        return [this](const std::string& source, const std::string& target, const ConversionSettings& s, int) {
            calls.push_back({source, target, s.qualityLevel, s.bitrateFactor, s.presetIndex});
            ConversionResult r;
            r.job.outcome = result ? JobOutcome::Succeeded : JobOutcome::Failed;
            r.job.failure = result ? JobFailure::None : failure;
            r.pictures = result ? 50 : 0;
            r.seconds = result ? 2.0 : 0.0;
            return r;
        };
    }
};

class BatchTest : public ::testing::Test {
protected:
    // Runs before every test: rec is the folder path and a and b the recordings' paths, used both
    // in option text and in expected targets.
    void SetUp() override {
        rec = dir.MakeDir("rec");
        a = dir.WriteFile("rec/a.mpg", "recording a");
        // The extra dot in b.x.mpg shows that only the last extension is replaced, giving b.x.avi
        // as the target.
        b = dir.WriteFile("rec/b.x.mpg", "recording b");
    }
    // Puts the program name in front so the options follow it as they would on a real command
    // line.
    CommandLine Parse(const std::string& arguments) { return ParseCommandLineText("Vidorra " + arguments); }

    TempDir dir;
    std::string rec, a, b;
    FakeJob job;
};

using CommandLineBatch = BatchTest;
using ListFileBatch = BatchTest;

// With :i alone the target is the source's folder plus its base name with .avi, at level 0 and
// bitrate factor 0.5, and nothing is written to the debug output.
TEST_F(CommandLineBatch, SourceAloneWritesNextToItAtLevelZero) {
    DebugCapture capture;
    const BatchTally tally = RunBatch(Parse(":i " + a), job.Runner());
    ASSERT_EQ(job.calls.size(), 1u);
    EXPECT_EQ(job.calls[0].source, a);
    EXPECT_EQ(job.calls[0].target, rec + "/a.avi");
    EXPECT_EQ(job.calls[0].level, 0);
    EXPECT_EQ(job.calls[0].factor, 0.5f);
    EXPECT_EQ(ExitStatusFor(tally), kExitAllSucceeded);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(CommandLineBatch, QualityOptionSelectsTheRow) {
    // Each pair is option text and the level expected: 3 and 4 pass through whatever the letter's
    // case, while 7 and -1 fall back to 2 instead of being clamped, and :q is accepted without
    // effect.
    const std::pair<const char*, int> cases[] = {{":l 3", 3}, {":L 4", 4}, {":l 7", 2}, {":l -1", 2}, {":l 1 :q 99", 1}};
    for (const auto& [option, level] : cases) {
        // The fixture's job is shared by all cases, so its record is emptied before each run.
        job.calls.clear();
        RunBatch(Parse(":i " + a + " " + option), job.Runner());
        ASSERT_EQ(job.calls.size(), 1u) << option;
        EXPECT_EQ(job.calls[0].level, level) << option;
        EXPECT_EQ(job.calls[0].target, rec + "/a.avi") << option;  // :q changes nothing
    }
}

TEST_F(CommandLineBatch, UpperCaseAndRepeatedOptions) {
    RunBatch(Parse(":I " + a + " :i " + b), job.Runner());
    RunBatch(Parse(":I " + a + " :I " + b + " :O " + dir.path()), job.Runner());
    ASSERT_EQ(job.calls.size(), 2u);
    EXPECT_EQ(job.calls[0].source, b);  // lower case found first
    EXPECT_EQ(job.calls[0].target, rec + "/b.x.avi");
    EXPECT_EQ(job.calls[1].source, a);  // first upper-case occurrence
    EXPECT_EQ(job.calls[1].target, dir / "a.avi");
}

TEST_F(CommandLineBatch, MissingOutputDirectoryIsCreatedAndMissingParentRefused) {
    {
        DebugCapture capture;
        // An output naming a missing folder whose parent exists makes that folder and writes a.avi
        // inside it without any debug line.
        RunBatch(Parse(":i " + a + " :o " + dir / "out"), job.Runner());
        ASSERT_EQ(job.calls.size(), 1u);
        EXPECT_EQ(job.calls[0].target, dir / "out/a.avi");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));
        EXPECT_TRUE(capture.Lines().empty());
    }
    {
        DebugCapture capture;
        // An output ending in a file name inside an existing folder is used as the target exactly
        // as given.
        RunBatch(Parse(":i " + a + " :o " + dir / "out/b.avi"), job.Runner());
        ASSERT_EQ(job.calls.size(), 2u);
        EXPECT_EQ(job.calls[1].target, dir / "out/b.avi");
    }
    {
        DebugCapture capture;
        // A target whose folder is missing is refused before the runner is called, and the tally
        // counts it as a partial failure rather than as nothing usable.
        const BatchTally tally = RunBatch(Parse(":i " + a + " :o " + dir / "nowhere/b.avi"), job.Runner());
        EXPECT_EQ(job.calls.size(), 2u);
        EXPECT_EQ(capture.Lines(), Lines{"[AAA]VidorraConvertCmdLine() output path error.\n"});
        EXPECT_EQ(ExitStatusFor(tally), kExitSomeFailed);
    }
    {
        DebugCapture capture;
        // A 300-character folder name cannot be created, so the CreateDirectory line is written
        // and the runner is not called.
        RunBatch(Parse(":i " + a + " :o " + dir / std::string(300, 'd')), job.Runner());
        EXPECT_EQ(job.calls.size(), 2u);
        EXPECT_EQ(capture.Lines(), Lines{"[AAA]VidorraConvertCmdLine() call CreateDirectory() error.\n"});
    }
}

TEST_F(CommandLineBatch, MissingSourceIsReportedAndNothingRuns) {
    DebugCapture capture;
    // A path that does not exist and a path to a folder both give the input path line and no call;
    // with no usable source each run exits with kExitNothingUsable.
    const BatchTally missing = RunBatch(Parse(":i " + dir / "nope.mpg"), job.Runner());
    const BatchTally directory = RunBatch(Parse(":i " + rec), job.Runner());
    EXPECT_TRUE(job.calls.empty());
    EXPECT_EQ(capture.Lines(), (Lines{"[AAA]VidorraConvertCmdLine() input file path error.\n",
                                      "[AAA]VidorraConvertCmdLine() input file path error.\n"}));
    EXPECT_EQ(ExitStatusFor(missing), kExitNothingUsable);
    EXPECT_EQ(ExitStatusFor(directory), kExitNothingUsable);
}

TEST_F(CommandLineBatch, NoSourceGivesTheNullSourceLine) {
    DebugCapture capture;
    // The entry point is called with neither source nor output; it returns false and writes the
    // null-source line, and the two ints are passed as they stand.
    EXPECT_FALSE(VidorraConvertCmdLine(std::nullopt, std::nullopt, 2, 0, job.Runner()));
    EXPECT_EQ(capture.Lines(), Lines{"[AAA]VidorraConvertCmdLine() NULL pSrcFile error.\n"});
}

TEST_F(CommandLineBatch, FailedJobMakesExitStatusOne) {
    // The fake reports failure, so the single conversion still runs but the tally maps to
    // kExitSomeFailed.
    job.result = false;
    const BatchTally tally = RunBatch(Parse(":i " + a), job.Runner());
    EXPECT_EQ(job.calls.size(), 1u);
    EXPECT_EQ(ExitStatusFor(tally), kExitSomeFailed);
}

TEST_F(CommandLineBatch, DirectConversionRunsBeforeTheList) {
    const std::string list = dir.WriteFile("list.txt", b + "\n");
    // :f comes before :i in the text, yet the direct conversion of a runs first at level 0, and
    // the list line, which has no level field, gets 2.
    const BatchTally tally = RunBatch(Parse(":f " + list + " :i " + a), job.Runner());
    ASSERT_EQ(job.calls.size(), 2u);
    EXPECT_EQ(job.calls[0].source, a);
    EXPECT_EQ(job.calls[0].level, 0);
    EXPECT_EQ(job.calls[1].source, b);
    EXPECT_EQ(job.calls[1].level, 2);  // the list's default differs from the option's
    EXPECT_EQ(ExitStatusFor(tally), kExitAllSucceeded);
}

TEST_F(ListFileBatch, BlanksAroundFieldsAreTrimmed) {
    const std::string out = dir.MakeDir("out");
    // Spaces and a tab around each comma and the trailing CR LF are stripped. The fields are
    // source, output folder, level 4 and 17, and the 17 reaches the runner as preset 6.
    const std::string list = dir.WriteFile("list.txt", "  " + a + " ,\t" + out + " ,  4 , 17\r\n");
    DebugCapture capture;
    EXPECT_TRUE(VidorraConvertIniFile(list, job.Runner()));
    ASSERT_EQ(job.calls.size(), 1u);
    EXPECT_EQ(job.calls[0].source, a);
    EXPECT_EQ(job.calls[0].target, out + "/a.avi");
    EXPECT_EQ(job.calls[0].level, 4);
    EXPECT_EQ(job.calls[0].preset, 6);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(ListFileBatch, EveryLineRunsWhateverTheOneBeforeDid) {
    // Five lines. a with level 1 runs and fails. gone.mpg is missing and gives the input path
    // line. A line with output and level but no source and a bare comma each give the null-source
    // line. b with level 9 runs at the fallback level 2.
    const std::string list = dir.WriteFile("list.txt", a + ",,1\n" + dir / "gone.mpg" + "\n,/out,3\n,\n" + b + ",,9\n");
    job.result = false;
    DebugCapture capture;
    BatchTally tally;
    // Returns true although every conversion fails, since the list itself was read; the tally
    // comes back through the optional pointer.
    EXPECT_TRUE(VidorraConvertIniFile(list, job.Runner(), &tally));
    ASSERT_EQ(job.calls.size(), 2u);
    EXPECT_EQ(job.calls[0].level, 1);
    EXPECT_EQ(job.calls[1].source, b);
    EXPECT_EQ(job.calls[1].level, 2);
    EXPECT_EQ(capture.Lines(), (Lines{"[AAA]VidorraConvertCmdLine() input file path error.\n",
                                      "[AAA]VidorraConvertCmdLine() NULL pSrcFile error.\n",
                                      "[AAA]VidorraConvertCmdLine() NULL pSrcFile error.\n"}));
    // Only lines naming a source count: a, gone.mpg and b are named, a and b are usable, and all
    // three fail, while the two sourceless lines add to neither count.
    EXPECT_EQ(tally.named, 3);
    EXPECT_EQ(tally.usable, 2);
    EXPECT_EQ(tally.failed, 3);
    EXPECT_EQ(ExitStatusFor(tally), kExitSomeFailed);
}

TEST_F(ListFileBatch, BlankAndCommentLinesAreSkippedSilently) {
    // Blank lines, whitespace-only lines and lines whose first non-blank character is # are
    // skipped without a debug line or notice, so only a is named.
    const std::string list = dir.WriteFile("list.txt", "\n# tonight's cameras\n" + a + "\n   \n  #" + b + "\n");
    DebugCapture capture;
    std::vector<std::string> notices;
    BatchHooks hooks;
    hooks.notice = [&](std::string_view text) { notices.emplace_back(text); };
    const BatchTally tally = RunBatch(Parse(":f " + list), job.Runner(), hooks);
    ASSERT_EQ(job.calls.size(), 1u);
    EXPECT_EQ(job.calls[0].source, a);
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(tally.named, 1);
    EXPECT_EQ(ExitStatusFor(tally), kExitAllSucceeded);
}

TEST_F(ListFileBatch, UnreadableOrEmptyListNamesNothingUsable) {
    DebugCapture capture;
    // A list that cannot be opened makes the call return false and writes the fopen line.
    EXPECT_FALSE(VidorraConvertIniFile(dir / "missing.txt", job.Runner()));
    EXPECT_EQ(capture.Lines(), Lines{"[QOR] VidorraConvertIniFile() call fopen error.\n"});
    // Through RunBatch, a missing list and an empty list both give kExitNothingUsable because
    // neither names a conversion.
    EXPECT_EQ(ExitStatusFor(RunBatch(Parse(":f " + dir / "missing.txt"), job.Runner())), kExitNothingUsable);
    EXPECT_EQ(ExitStatusFor(RunBatch(Parse(":f " + dir.WriteFile("empty.txt", "")), job.Runner())),
              kExitNothingUsable);
    // A good direct conversion with an unreadable list is still a partial failure.
    EXPECT_EQ(ExitStatusFor(RunBatch(Parse(":i " + a + " :f " + dir / "missing.txt"), job.Runner())),
              kExitSomeFailed);
    // Across the three runs, only the direct conversion of a in the last one reached the runner.
    EXPECT_EQ(job.calls.size(), 1u);
}

}  // namespace
}  // namespace vidorra

namespace vidorra {
namespace {

// Sets a file's modification time to now plus offsetSeconds.
void Touch(const std::string& path, int offsetSeconds) {
    // Adding the offset to the file clock's current time orders the AVI against its source without
    // the test having to wait.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() +
                                               std::chrono::seconds(offsetSeconds));
}

// Both ways of asking must give the same result: hooks.skipNewer set to true, or a fifth list
// field reading skip-newer, with or without a blank before it.
TEST_F(ListFileBatch, SkipNewerLeavesOnlyAvisNewerThanTheirSource) {
    // a: AVI newer (skipped); b: AVI older than the source (converted again);
    // c: no AVI yet (converted).
    const std::string c = dir.WriteFile("rec/c.mpg", "recording c");
    // "finished a" is 10 bytes, which is the size the skipped record reports in bytes.
    dir.WriteFile("rec/a.avi", "finished a");
    dir.WriteFile("rec/b.x.avi", "finished b before the source changed");
    Touch(rec + "/a.avi", 60);
    Touch(rec + "/b.x.avi", -60);
    const struct {
        const char* name;
        std::string list;
        bool option;
    } forms[] = {
        {"command-line switch", a + "\n" + b + "\n" + c + "\n", true},
        {"list field", a + ",,2,0,skip-newer\n" + b + ",,2,0, skip-newer\n" + c + ",,2,0,skip-newer\n", false},
    };
    // list.txt is rewritten on each pass and job.calls is cleared, so index 0 is b in both forms.
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        job.calls.clear();
        std::vector<ConversionRecord> records;
        BatchHooks hooks;
        hooks.skipNewer = form.option;
        hooks.finished = [&](const ConversionRecord& r) { records.push_back(r); };
        const BatchTally tally = RunBatch(Parse(":f " + dir.WriteFile("list.txt", form.list)), job.Runner(), hooks);
        ASSERT_EQ(job.calls.size(), 2u);
        EXPECT_EQ(job.calls[0].source, b);
        EXPECT_EQ(job.calls[1].source, c);
        // All three entries reach finished, while only b and c reach the runner. The skip comes
        // first and carries the existing AVI's path and size.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].status, EntryStatus::Skipped);
        EXPECT_EQ(records[0].target, rec + "/a.avi");
        EXPECT_EQ(records[0].bytes, 10);
        EXPECT_EQ(tally.skipped, 1);
        EXPECT_EQ(tally.succeeded, 2);
        // A skip counts as neither failed nor partial, so the batch still exits with
        // kExitAllSucceeded.
        EXPECT_EQ(ExitStatusFor(tally), kExitAllSucceeded);
    }
    // Without the switch the default stays: every AVI is written over.
    job.calls.clear();
    RunBatch(Parse(":f " + dir.WriteFile("list.txt", a + "\n" + b + "\n")), job.Runner());
    // a is converted again although its AVI is newer.
    EXPECT_EQ(job.calls.size(), 2u);
}

TEST_F(ListFileBatch, EveryConversionLineIsNumberedAndReported) {
    // A comment, a, the missing gone.mpg, a blank line, a aimed at a missing folder, and b make
    // four conversion lines, so the comment and blank line take no number.
    const std::string list = dir.WriteFile("list.txt", "# comment\n" + a + "\n" + dir / "gone.mpg" + "\n\n" + a + "," +
                                                           dir / "nowhere/x.avi" + "\n" + b + "\n");
    std::vector<int> numbers;
    std::vector<ConversionRecord> records;
    BatchHooks hooks;
    hooks.starting = [&](int number) { numbers.push_back(number); };
    hooks.finished = [&](const ConversionRecord& r) { records.push_back(r); };
    job.result = true;
    const CommandLine commandLine = Parse(":f " + list);
    // Counting the list ahead of the run gives the same 4 that the starting hook's numbers end at.
    EXPECT_EQ(CountNamedConversions(commandLine), 4);
    const BatchTally tally = RunBatch(commandLine, job.Runner(), hooks);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(records.size(), 4u);
    const struct {
        EntryStatus status;
        std::string message;
    } expected[] = {
        {EntryStatus::Succeeded, ""},
        {EntryStatus::Failed, "cannot open the source file, ensure it is not occupied by other applications! (" +
                                  dir / "gone.mpg" + ": No such file or directory)"},
        {EntryStatus::Failed, "cannot create the target file! (the folder " + dir / "nowhere" + " does not exist)"},
        {EntryStatus::Succeeded, ""},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].status, expected[i].status) << i;
        EXPECT_EQ(records[i].message, expected[i].message) << i;
    }
    // The fake's 50 pictures and 2.0 seconds reach the record as pictures and durationSeconds.
    EXPECT_EQ(records[0].pictures, 50);
    EXPECT_DOUBLE_EQ(records[0].durationSeconds, 2.0);
    EXPECT_EQ(tally.failed, 2);
}

// Two conversions at once: the outcomes still come in list order on the
// caller's thread, and a conversion never runs beside one writing its file.
TEST_F(ListFileBatch, ConversionsAtOnceReportInListOrderAndNeverShareAFile) {
    const std::string c = dir.WriteFile("rec/c.mpg", "recording c");
    // Five lines: a, b, a missing source, a again and c, so the two entries for a write the same
    // target and must never overlap.
    const std::string list = dir.WriteFile("list.txt", a + "\n" + b + "\n" + dir / "gone.mpg" + "\n" + a + "\n" + c + "\n");
    std::mutex lock;  // guards everything the runner records
    std::condition_variable changed;
    std::set<std::string> writing;
    std::vector<std::string> sameFileAtOnce;
    std::vector<int> encoders;
    int atOnce = 0;
    int mostAtOnce = 0;
    bool secondStarted = false;
    // Runs on the batch's worker threads and records under lock the targets being written, how
    // many run at once and the encoders each receives.
    const ConversionRunner runner = [&](const std::string&, const std::string& target, const ConversionSettings& s,
                                        int number) {
        std::unique_lock<std::mutex> guard(lock);
        // insert fails when another run already holds the same target, which records the clash.
        if (!writing.insert(target).second) sameFileAtOnce.push_back(target);
        encoders.push_back(s.encoders);
        mostAtOnce = std::max(mostAtOnce, ++atOnce);
        if (number == 2) secondStarted = true;
        changed.notify_all();
        // The first waits for the second to start, so both surely overlap.
        if (number == 1) changed.wait_for(guard, std::chrono::seconds(10), [&] { return secondStarted; });
        // The lock is released during the sleep so the other conversion can start and end; the
        // first sleeps longer, so the second ends first, and the reports must still come in list
        // order.
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(number == 1 ? 100 : 10));
        guard.lock();
        writing.erase(target);
        --atOnce;
        ConversionResult r;
        r.job.outcome = JobOutcome::Succeeded;
        r.pictures = number;
        return r;
    };
    std::vector<int> reported;
    std::vector<EntryStatus> statuses;
    bool otherThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    BatchHooks hooks;
    // Lets up to two conversions run at once.
    hooks.parallel = 2;
    hooks.finished = [&](const ConversionRecord& r) {
        // Becomes true if any report is delivered on a thread other than the one that called
        // RunBatch.
        otherThread = otherThread || std::this_thread::get_id() != caller;
        reported.push_back(r.number);
        statuses.push_back(r.status);
    };
    const BatchTally tally = RunBatch(Parse(":f " + list), runner, hooks);

    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(statuses, (std::vector<EntryStatus>{EntryStatus::Succeeded, EntryStatus::Succeeded, EntryStatus::Failed,
                                                  EntryStatus::Succeeded, EntryStatus::Succeeded}));
    EXPECT_FALSE(otherThread);
    // If the set is not empty, the message names the first target that was written twice at once.
    EXPECT_TRUE(sameFileAtOnce.empty()) << sameFileAtOnce.front();
    EXPECT_EQ(mostAtOnce, 2);
    // One processor each while others may follow; never none.
    ASSERT_EQ(encoders.size(), 4u);
    for (int e : encoders) EXPECT_GE(e, 1);
    // The first conversion, started while more remain to run, gets exactly one encoder.
    EXPECT_EQ(encoders[0], 1);
    EXPECT_EQ(tally.succeeded, 4);
    EXPECT_EQ(tally.failed, 1);
}

TEST_F(ListFileBatch, UnreadableEmptyOrSourcelessListsSaySoWithThePath) {
    const std::string empty = dir.WriteFile("empty.txt", "\n# nothing yet\n");
    const std::string sourceless = dir.WriteFile("sourceless.txt", a + "\n,/out,3\n");
    const struct {
        std::string list;
        std::string notice;
    } cases[] = {
        {dir / "missing.txt", "cannot read the list file " + dir / "missing.txt"},
        {empty, "the list file " + empty + " names no recording"},
        {sourceless, sourceless + ", line 2: no source named"},
    };
    // Each case runs alone and expects exactly one notice, carrying the list's path.
    for (const auto& c : cases) {
        std::vector<std::string> notices;
        BatchHooks hooks;
        hooks.notice = [&](std::string_view text) { notices.emplace_back(text); };
        RunBatch(Parse(":f " + c.list), job.Runner(), hooks);
        EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    }
}

TEST_F(ListFileBatch, StopRequestEndsTheListAfterTheCurrentConversion) {
    std::atomic<bool> stop{false};
    BatchHooks hooks;
    hooks.stopRequested = &stop;
    // Sets the stop flag during the first conversion it is given and reports that conversion as
    // cancelled.
    const ConversionRunner stopping = [&](const std::string&, const std::string&, const ConversionSettings&, int) {
        stop = true;
        ConversionResult r;
        r.job.outcome = JobOutcome::Cancelled;
        return r;
    };
    const BatchTally tally =
        RunBatch(Parse(":i " + a + " :f " + dir.WriteFile("list.txt", b + "\n" + a + "\n")), stopping, hooks);
    EXPECT_EQ(tally.named, 1);
    EXPECT_EQ(tally.interrupted, 1);
}

}  // namespace
}  // namespace vidorra
