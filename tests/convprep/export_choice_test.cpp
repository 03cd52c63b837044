// The export choices from the command line and list lines to the settings
// and target each conversion gets: switches and their values, the container
// and route rule, list-line words, and what the batch hands the runner.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "converter/app/batch_conversion.h"
#include "converter/app/export_request.h"
#include "converter/app/list_file.h"
#include "tests/support/temp_dir.h"

namespace vidorra {
namespace {

using qor::test::TempDir;

// Prepends the program name and passes an existence check that always says no, so an unknown word
// after a path is reported rather than kept in the path.
CommandLine Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "Vidorra");
    return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                            [](const std::string&) { return false; });
}

// --format takes avi, mp4 or mkv in any case, as "--format x" or "--format=x". Times in
// [[hh:]mm:]ss[.mmm] become milliseconds: 12:30 is 750 s = 750000, and 1:00:00.5 is 3600 s plus
// 500 ms = 3600500. A value is missing at the end, before another switch or option, or after an
// empty "=". Clashing values are kept but reported: --share with --format avi still stores Avi,
// and --to 10 after --from 20 keeps both.
TEST(ExportSwitches, ValuesAreReadAndBadOnesNamed) {
    struct Case {
        std::vector<const char*> argv;
        std::optional<Container> format;
        int64_t fromMs, toMs;
        std::vector<std::string> notUnderstood;
    } const cases[] = {
        {{":i", "a.mpg", "--format", "mp4"}, Container::Mp4, kNoClipTime, kNoClipTime, {}},
        {{"--format=MKV", ":i", "a.mpg"}, Container::Mkv, kNoClipTime, kNoClipTime, {}},
        {{":i", "a.mpg", "--from", "12:30", "--to", "17:30"}, std::nullopt, 750000, 1050000, {}},
        {{":i", "a.mpg", "--from=1:00:00.5"}, std::nullopt, 3600500, kNoClipTime, {}},
        {{":i", "a.mpg", "--to", "90"}, std::nullopt, kNoClipTime, 90000, {}},
        {{":i", "a.mpg", "--format", "mov"}, std::nullopt, kNoClipTime, kNoClipTime,
         {"--format mov: not a container (avi, mp4 or mkv)"}},
        {{":i", "a.mpg", "--from", "1:75"}, std::nullopt, kNoClipTime, kNoClipTime,
         {"--from 1:75: not a time ([[hh:]mm:]ss[.mmm])"}},
        {{":i", "a.mpg", "--to"}, std::nullopt, kNoClipTime, kNoClipTime,
         {"--to: needs a value ([[hh:]mm:]ss[.mmm])"}},
        // A switch or an option where the value should be: the value is missing.
        {{"--format", "--copy", ":i", "a.mpg"}, std::nullopt, kNoClipTime, kNoClipTime,
         {"--format: needs a value (avi, mp4 or mkv)"}},
        {{"--from", ":i", "a.mpg"}, std::nullopt, kNoClipTime, kNoClipTime,
         {"--from: needs a value ([[hh:]mm:]ss[.mmm])"}},
        {{":i", "a.mpg", "--from=", "--hash"}, std::nullopt, kNoClipTime, kNoClipTime,
         {"--from: needs a value ([[hh:]mm:]ss[.mmm])"}},
        {{":i", "a.mpg", "--copy", "--share"}, std::nullopt, kNoClipTime, kNoClipTime,
         {"--copy and --share exclude each other (--share re-encodes the video)"}},
        {{":i", "a.mpg", "--share", "--format", "avi"}, Container::Avi, kNoClipTime, kNoClipTime,
         {"--format avi: --share writes MP4"}},
        {{":i", "a.mpg", "--from", "20", "--to", "10"}, std::nullopt, 20000, 10000,
         {"--to 00:10.000 is not after --from 00:20.000"}},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = Parse(c.argv);
        // The label is the last two arguments, where most cases put the switch under test.
        const std::string label = std::string(c.argv[c.argv.size() - 2]) + " " + c.argv.back();
        EXPECT_EQ(parsed.format, c.format) << label;
        EXPECT_EQ(parsed.fromMs, c.fromMs) << label;
        EXPECT_EQ(parsed.toMs, c.toMs) << label;
        EXPECT_EQ(parsed.notUnderstood, c.notUnderstood) << label;
        EXPECT_EQ(DecideStart(parsed), c.notUnderstood.empty() ? StartMode::Batch : StartMode::NotUnderstood) << label;
        // The values never end up in an option's value.
        EXPECT_EQ(parsed.source, "a.mpg") << label;
    }
}

TEST(ExportSwitches, FlagsAndRepeatedValues) {
    // A repeated --from keeps the first value, 5 s = 5000 ms, and adds a notice rather than a
    // not-understood entry.
    const CommandLine parsed = Parse({":i", "a.mpg", "--share", "--hash", "--from", "5", "--from", "7"});
    EXPECT_TRUE(parsed.share);
    EXPECT_TRUE(parsed.hash);
    EXPECT_FALSE(parsed.copy);
    EXPECT_EQ(parsed.fromMs, 5000);
    EXPECT_EQ(parsed.notices, std::vector<std::string>{"--from given twice; using '5', not '7'"});
    EXPECT_TRUE(parsed.notUnderstood.empty());
}

// The container and route a request and an output give, in a folder with
// an existing directory "dir" and an existing file "old.avi".
TEST(ExportRule, ContainerAndRoute) {
    // The folder holds a directory and two files, so existing and new output names can be
    // compared.
    TempDir dir("rule");
    dir.MakeDir("dir");
    dir.WriteFile("old.avi", "x");
    dir.WriteFile("plain", "x");
    // Three requests with one choice each: copy, share, or an explicit mkv format.
    ExportRequest copy;
    copy.copy = true;
    ExportRequest share;
    share.share = true;
    ExportRequest mkv;
    mkv.format = Container::Mkv;
    // problem is written relative to the folder and compared after the folder's path is put in
    // front.
    struct Case {
        ExportRequest request;
        std::optional<std::string> output;
        VideoRoute route;
        Container container;
        std::string problem;  // with the folder's path in front of a name
    } const cases[] = {
        {{}, std::nullopt, VideoRoute::Encode, Container::Avi, ""},
        {{}, "dir", VideoRoute::Encode, Container::Avi, ""},
        {{}, "old.avi", VideoRoute::Encode, Container::Avi, ""},
        {{}, "plain", VideoRoute::Encode, Container::Avi, ""},  // an existing file without extension
        {{}, "new", VideoRoute::Encode, Container::Avi, ""},    // a new directory
        {{}, "clip.mp4", VideoRoute::Copy, Container::Mp4, ""},
        {{}, "clip.MKV", VideoRoute::Copy, Container::Mkv, ""},
        {copy, "clip.avi", VideoRoute::Copy, Container::Avi, ""},
        {copy, std::nullopt, VideoRoute::Copy, Container::Avi, ""},
        {mkv, "dir", VideoRoute::Copy, Container::Mkv, ""},
        {mkv, "clip.avi", VideoRoute::Copy, Container::Mkv, ""},  // --format decides
        {share, std::nullopt, VideoRoute::Share, Container::Mp4, ""},
        {share, "dir", VideoRoute::Share, Container::Mp4, ""},
        {share, "clip.mp4", VideoRoute::Share, Container::Mp4, ""},
        {share, "clip.mkv", VideoRoute::Encode, Container::Avi, "clip.mkv: --share writes MP4"},
        {{}, "clip.mov", VideoRoute::Encode, Container::Avi, "clip.mov: Vidorra writes .avi, .mp4 or .mkv files"},
        {copy, "a.b/clip.txt", VideoRoute::Encode, Container::Avi,
         "a.b/clip.txt: Vidorra writes .avi, .mp4 or .mkv files"},
    };
    // With no choice, a directory, an existing file or a name without extension gets Encode to
    // AVI, and a .mp4 or .mkv name in any case gets Copy into that container. --format overrides
    // the name. --share means Share to MP4 and refuses any other extension. Other extensions are
    // refused even with --copy, and a dot in a folder name is not read as one.
    for (const Case& c : cases) {
        // Output names are placed in the temporary folder; no output stays nullopt.
        const std::optional<std::string> output = c.output ? std::optional<std::string>(dir / *c.output) : std::nullopt;
        const OutputDecision decision = DecideOutput(c.request, output);
        const std::string label = c.output.value_or("(none)");
        EXPECT_EQ(decision.problem, c.problem.empty() ? "" : dir / c.problem) << label;
        // Route and container are compared only when no problem is reported.
        if (!c.problem.empty()) continue;
        EXPECT_EQ(decision.choice.route, c.route) << label;
        EXPECT_EQ(decision.choice.container, c.container) << label;
    }
}

// Words after the fourth field may come in any order; format, from and to take name=value, and an
// empty last word is ignored. Unknown words, a flag given a value such as "copy=yes", and bad
// values are reported in the list's own spelling. An empty "to=" counts as not a time here. The
// source is read even when words are wrong.
TEST(ExportListWords, WordsAfterTheFourthField) {
    struct Case {
        const char* line;
        ExportRequest request;
        std::vector<std::string> problems;
        bool strict;
    };
    // The request the second line should give: 12:30 and 17:30 are 750000 and 1050000 ms.
    ExportRequest all;
    all.copy = true;
    all.hash = true;
    all.format = Container::Mkv;
    all.fromMs = 750000;
    all.toMs = 1050000;
    ExportRequest share;
    share.share = true;
    const Case cases[] = {
        {"/rec/a.mpg,/out,2,0", {}, {}, false},
        {"/rec/a.mpg,/out,2,0,to=17:30,hash,strict,format=MKV,copy,from=12:30", all, {}, true},
        {"/rec/a.mpg,,,,share,", share, {}, false},
        {"/rec/a.mpg,/out,2,0,bogus,copy", {}, {"'bogus' not understood"}, false},
        {"/rec/a.mpg,/out,2,0,format=mov", {}, {"format=mov: not a container (avi, mp4 or mkv)"}, false},
        {"/rec/a.mpg,/out,2,0,from=1:75,to=", {},
         {"from=1:75: not a time ([[hh:]mm:]ss[.mmm])", "to=: not a time ([[hh:]mm:]ss[.mmm])"}, false},
        {"/rec/a.mpg,/out,2,0,copy=yes", {}, {"'copy=yes' not understood"}, false},
    };
    for (const Case& c : cases) {
        const ListEntry entry = ParseListLine(c.line);
        EXPECT_EQ(entry.source, "/rec/a.mpg") << c.line;
        EXPECT_EQ(entry.problems, c.problems) << c.line;
        EXPECT_EQ(entry.strict, c.strict) << c.line;
        // The request is compared only when the line has no problems.
        if (!c.problems.empty()) continue;
        EXPECT_EQ(entry.request.copy, c.request.copy) << c.line;
        EXPECT_EQ(entry.request.share, c.request.share) << c.line;
        EXPECT_EQ(entry.request.hash, c.request.hash) << c.line;
        EXPECT_EQ(entry.request.format, c.request.format) << c.line;
        EXPECT_EQ(entry.request.fromMs, c.request.fromMs) << c.line;
        EXPECT_EQ(entry.request.toMs, c.request.toMs) << c.line;
    }
}

// 5000 unknown words give three named ones and a count of the other 5000 - 3 = 4997, so the report
// stays short however long the line.
TEST(ExportListWords, ALineOfBadWordsNamesAFewAndCountsTheRest) {
    std::string line = "/rec/a.mpg,/out,2,0";
    for (int i = 0; i < 5000; ++i) line += ",x" + std::to_string(i);
    const ListEntry entry = ParseListLine(line);
    EXPECT_EQ(entry.problems, (std::vector<std::string>{"'x0' not understood", "'x1' not understood",
                                                         "'x2' not understood", "4997 more words not understood"}));
}

// What a conversion is handed: the target and the output choice in the settings.
struct Handed {
    std::string source;
    std::string target;
    // The part of the settings that carries route, container, clip times and hash.
    OutputChoice output;
};

// Runs RunBatch with a fake runner, so each test sees what every conversion is handed and how the
// batch counts it, without converting anything.
class ExportBatch : public ::testing::Test {
protected:
    // Creates two recordings and an output directory, plus hooks that collect every notice and
    // finished record.
    void SetUp() override {
        a = dir.WriteFile("a.mpg", "recording a");
        b = dir.WriteFile("b.mpg", "recording b");
        out = dir.MakeDir("out");
        hooks.notice = [this](std::string_view text) { notices.emplace_back(text); };
        hooks.finished = [this](const ConversionRecord& record) { records.push_back(record); };
    }
    ConversionRunner Runner() {
        // Records its arguments and reports success with 10 pictures. It writes no file, so tests
        // that need a target to exist write it themselves. The int argument is ignored.
        return [this](const std::string& source, const std::string& target, const ConversionSettings& settings, int) {
            handed.push_back({source, target, settings.output});
            ConversionResult result;
            result.job.outcome = JobOutcome::Succeeded;
            result.pictures = 10;
            return result;
        };
    }
    // Each call parses fresh arguments but reuses hooks, so a flag set on hooks stays for later
    // runs. handed, notices and records grow until cleared.
    BatchTally Run(std::vector<const char*> arguments) { return RunBatch(Parse(arguments), Runner(), hooks); }

    TempDir dir{"export"};
    std::string a, b, out;
    BatchHooks hooks;
    std::vector<std::string> notices;
    std::vector<ConversionRecord> records;
    std::vector<Handed> handed;
};

TEST_F(ExportBatch, SingleSourceGetsTheChoicesAndTheContainersName) {
    const BatchTally tally = Run({":i", a.c_str(), ":o", out.c_str(), "--format", "mkv", "--from", "1:00", "--hash"});
    EXPECT_EQ(ExitStatusFor(tally), kExitAllSucceeded);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].target, out + "/a.mkv");
    EXPECT_EQ(handed[0].output.route, VideoRoute::Copy);
    EXPECT_EQ(handed[0].output.container, Container::Mkv);
    EXPECT_EQ(handed[0].output.fromMs, 60000);
    EXPECT_EQ(handed[0].output.toMs, kNoClipTime);
    EXPECT_TRUE(handed[0].output.hash);

    // Next to the source, as MP4 for --share.
    handed.clear();
    // Without :o the target sits next to the source.
    Run({":i", a.c_str(), "--share"});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].target, dir / "a.mp4");
    EXPECT_EQ(handed[0].output.route, VideoRoute::Share);

    // The plain conversion is as it always was.
    handed.clear();
    Run({":i", a.c_str()});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].target, dir / "a.avi");
    EXPECT_EQ(handed[0].output.route, VideoRoute::Encode);
    EXPECT_EQ(handed[0].output.container, Container::Avi);
}

// A refused output name fails the entry before the runner is called, so the directory "new" in the
// path is never created. The exit status reports some failed.
TEST_F(ExportBatch, RefusedOutputNameConvertsNothing) {
    const std::string clip = dir / "new/clip.mov";
    const BatchTally tally = Run({":i", a.c_str(), ":o", clip.c_str()});
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(ExitStatusFor(tally), kExitSomeFailed);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, EntryStatus::Failed);
    EXPECT_NE(records[0].message.find(clip + ": Vidorra writes .avi, .mp4 or .mkv files"), std::string::npos)
        << records[0].message;
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// With noOverwrite, an existing out/a.avi does not block, since the target is out/a.mp4. Once that
// file exists, the second run skips the entry and handed stays at one.
TEST_F(ExportBatch, NoOverwriteLooksAtTheRealTarget) {
    dir.WriteFile("out/a.avi", "an older conversion");
    hooks.noOverwrite = true;
    Run({":i", a.c_str(), ":o", out.c_str(), "--format", "mp4"});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].target, out + "/a.mp4");
    dir.WriteFile("out/a.mp4", "the copy");
    records.clear();
    Run({":i", a.c_str(), ":o", out.c_str(), "--format", "mp4"});
    EXPECT_EQ(handed.size(), 1u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, EntryStatus::Skipped);
    EXPECT_EQ(records[0].target, out + "/a.mp4");
}

// An output newer than its recording is up to date for --skip-newer, but
// with --hash only when its hash file is there and not older: adding --hash
// to a rerun hashes what an earlier run converted.
TEST_F(ExportBatch, SkipNewerWithHashWantsTheHashFileToo) {
    struct Case {
        const char* name;
        bool hash;
        bool hashFile;
        bool skipped;
    };
    const Case cases[] = {
        {"no hash asked", false, false, true},
        {"hash asked, no hash file", true, false, false},
        {"hash asked, hash file there", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an output written after the recording, with or without a hash file
        // beside it.
        std::filesystem::remove(out + "/a.avi.sha256");
        dir.WriteFile("out/a.avi", "an earlier conversion, newer than its recording");
        if (c.hashFile) dir.WriteFile("out/a.avi.sha256", "its hashes");
        handed.clear();
        records.clear();
        // Set on the hooks directly, as the parsed --skip-newer would set it.
        hooks.skipNewer = true;  // as the switch --skip-newer sets it
        std::vector<const char*> arguments{":i", a.c_str(), ":o", out.c_str()};
        if (c.hash) arguments.push_back("--hash");
        Run(arguments);
        ASSERT_EQ(records.size(), 1u);
        // The entry is skipped unless --hash is asked and the .sha256 file is missing; then the
        // runner is called again.
        EXPECT_EQ(records[0].status == EntryStatus::Skipped, c.skipped);
        EXPECT_EQ(handed.size(), c.skipped ? 0u : 1u);
    }
}

TEST_F(ExportBatch, ListWordsAddToTheCommandLine) {
    const std::string list = dir.WriteFile("list.txt", a + "," + out + ",2,0,format=mp4,to=30\n" +  //
                                                           b + ",,,,bogus\n" +                          //
                                                           b + "," + out + "\n");
    const BatchTally tally = Run({":f", list.c_str(), "--hash", "--from", "10"});
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].target, out + "/a.mp4");
    EXPECT_EQ(handed[0].output.route, VideoRoute::Copy);
    EXPECT_TRUE(handed[0].output.hash);
    EXPECT_EQ(handed[0].output.fromMs, 10000);
    EXPECT_EQ(handed[0].output.toMs, 30000);
    EXPECT_EQ(handed[1].target, out + "/b.avi");
    EXPECT_EQ(handed[1].output.route, VideoRoute::Encode);
    EXPECT_TRUE(handed[1].output.hash);
    EXPECT_EQ(notices, std::vector<std::string>{list + ", line 2: 'bogus' not understood; the line is not converted"});
    EXPECT_EQ(tally.succeeded, 2);
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(ExitStatusFor(tally), kExitSomeFailed);

    // A line's word that cannot go with the command line's choice.
    handed.clear();
    notices.clear();
    const std::string clash = dir.WriteFile("clash.txt", a + ",,,,copy\n");
    // The line's copy clashes with the command line's --share, so the only line fails and the exit
    // status says nothing was usable.
    const BatchTally clashTally = Run({":f", clash.c_str(), "--share"});
    EXPECT_EQ(ExitStatusFor(clashTally), kExitNothingUsable);
    // Counted once, as failed: not also as a line still to start.
    EXPECT_EQ(clashTally.listed, 1);
    EXPECT_EQ(clashTally.failed, 1);
    // The same clash is seen before any run: no conversion is counted as named.
    EXPECT_EQ(CountNamedConversions(Parse({":f", clash.c_str(), "--share"})), 0);
    EXPECT_TRUE(handed.empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("line 1: --copy and --share exclude each other"), std::string::npos) << notices[0];
}

}  // namespace
}  // namespace vidorra
