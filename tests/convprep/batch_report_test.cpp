/*
 * Checks the text built for a finished conversion: the one-line outcome, the batch summary, the
 * JSON line with its string escaping, and the loss warnings that all three repeat. Record makes a
 * record for one fixed source and target and fills the figures only for a success, plus a size for
 * a skip. Span makes a single loss span. Several tests build one record and pass it to more than
 * one formatter, so a change to one wording shows up in each place that shares it.
 */
#include "converter/app/batch_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vidorra {
namespace {

ConversionRecord Record(EntryStatus status, std::string message = "") {
    ConversionRecord r;
    r.source = "/rec/cam 1.mpg";
    r.target = "/out/cam 1.avi";
    r.status = status;
    r.message = std::move(message);
    // Only a success carries pictures, duration, size and wall time, so the other lines show none
    // of them.
    if (status == EntryStatus::Succeeded) {
        r.pictures = 1500;
        r.durationSeconds = 60.0;
        r.bytes = 12345678;
        r.wallSeconds = 45.25;
    }
    if (status == EntryStatus::Skipped) r.bytes = 900;
    return r;
}

TEST(BatchReport, OneLineNamesTheFileAndWhatHappened) {
    // 12345678 bytes appears as 12.3 MB and 45.25 s as 45.2 s. The interrupted line names the
    // target with .part added.
    const std::pair<ConversionRecord, std::string> cases[] = {
        {Record(EntryStatus::Succeeded),
         "/rec/cam 1.mpg: converted to /out/cam 1.avi (1500 pictures, 60.0 s, 12.3 MB, took 45.2 s)\n"},
        {Record(EntryStatus::Failed, "the source file format is unknown!"),
         "/rec/cam 1.mpg: failed: the source file format is unknown!\n"},
        {Record(EntryStatus::Skipped), "/rec/cam 1.mpg: skipped, /out/cam 1.avi is newer\n"},
        {Record(EntryStatus::Interrupted),
         "/rec/cam 1.mpg: interrupted; what was written is closed and kept in /out/cam 1.avi.part\n"},
    };
    for (const auto& [record, line] : cases) EXPECT_EQ(ConversionLine(record), line);
}

// A single conversion gives no summary. The interrupted and not-started counts appear only when
// nonzero, while converted, failed and skipped are always shown.
TEST(BatchReport, SummaryOnlyAfterMoreThanOneConversion) {
    BatchTally one;
    one.named = one.succeeded = 1;
    EXPECT_EQ(SummaryLine(one), "");
    BatchTally five;
    five.named = 5;
    five.succeeded = 2;
    five.failed = 2;
    five.skipped = 1;
    EXPECT_EQ(SummaryLine(five), "5 files: 2 converted, 2 failed, 1 skipped\n");
    BatchTally stopped;
    stopped.named = 4;
    stopped.succeeded = 1;
    stopped.interrupted = 1;
    EXPECT_EQ(SummaryLine(stopped), "4 files: 1 converted, 0 failed, 0 skipped, 1 interrupted, 2 not started\n");
}

TEST(BatchReport, JsonLineCarriesEveryField) {
    // Fractional seconds have three decimals, and the loss fields appear as zeros and an empty
    // warnings array for a record without losses.
    EXPECT_EQ(JsonLine(Record(EntryStatus::Succeeded)),
              "{\"source\":\"/rec/cam 1.mpg\",\"target\":\"/out/cam 1.avi\",\"status\":\"succeeded\",\"message\":\"\","
              "\"pictures\":1500,\"duration_seconds\":60.000,\"bytes\":12345678,\"wall_seconds\":45.250,"
              "\"warnings\":[],\"lost_pictures\":0,\"damaged_stretches\":0,\"holes_closed\":0,"
              "\"hole_seconds\":0.000,\"holes_filled\":0}\n");
    // An interrupted record is written with status failed and message interrupted rather than a
    // status of its own.
    EXPECT_NE(JsonLine(Record(EntryStatus::Interrupted)).find("\"status\":\"failed\",\"message\":\"interrupted\""),
              std::string::npos);
    EXPECT_NE(JsonLine(Record(EntryStatus::Skipped)).find("\"status\":\"skipped\""), std::string::npos);
}

// Fields in order: kind, start and length in milliseconds, pictures lost, and whether that count
// is estimated.
LossSpan Span(LossKind kind, int64_t startMs, int64_t lengthMs, int32_t pictures = 0, bool estimated = false) {
    return {kind, startMs, lengthMs, pictures, estimated};
}

// Each kind of loss in its words; a clean recording says nothing.
TEST(BatchReport, LossesInWords) {
    // Times read mm:ss.t, or h:mm:ss.t past an hour, so 3723400 ms is 1:02:03.4. Damage shows
    // start and end, as with 4100 + 5800 = 9900 ms at 00:09.9. Estimated counts read "about", and
    // damage without pictures says only that data was skipped.
    const struct {
        const char* name;
        std::vector<LossSpan> spans;
        std::vector<std::string> warnings;
    } cases[] = {
        {"clean", {}, {}},
        {"damage", {Span(LossKind::Damage, 4100, 5800, 147)}, {"147 pictures lost to damage at 00:04.1\u201300:09.9"}},
        {"one picture", {Span(LossKind::Damage, 61000, 80, 1)}, {"1 picture lost to damage at 01:01.0\u201301:01.1"}},
        {"damage at the start", {Span(LossKind::Damage, 0, 300, 26, true)},
         {"about 26 pictures lost to damage before 00:00.3"}},
        {"damage at the end", {Span(LossKind::Damage, 9500, 520, 10, true)},
         {"about 10 pictures lost to damage from 00:09.5 to the end"}},
        {"no picture in the damage", {Span(LossKind::Damage, 2000, 0, 0)}, {"damaged data skipped at 00:02.0"}},
        {"hole closed", {Span(LossKind::HoleClosed, 5000, 5000)}, {"a 5.0 s hole at 00:05.0 closed"}},
        {"hole filled", {Span(LossKind::HoleFilled, 4000, 200)}, {"a 0.2 s hole at 00:04.0 filled with repeats"}},
        {"cut short", {Span(LossKind::CutShort, 9920, 0, 1)},
         {"the recording is cut off at 00:09.9 (its last picture is incomplete)"}},
        {"past an hour", {Span(LossKind::HoleClosed, 3723400, 61000)}, {"a 61.0 s hole at 1:02:03.4 closed"}},
        {"in time order, kinds mixed",
         {Span(LossKind::HoleClosed, 1000, 2000), Span(LossKind::Damage, 4000, 400, 10)},
         {"a 2.0 s hole at 00:01.0 closed", "10 pictures lost to damage at 00:04.0\u201300:04.4"}},
        {"many holes summed up",
         {Span(LossKind::HoleFilled, 1000, 100), Span(LossKind::HoleFilled, 2000, 100),
          Span(LossKind::HoleFilled, 3000, 100), Span(LossKind::HoleFilled, 4000, 100),
          Span(LossKind::HoleFilled, 5000, 100), Span(LossKind::HoleFilled, 6000, 200),
          Span(LossKind::HoleFilled, 7000, 300)},
         {"a 0.1 s hole at 00:01.0 filled with repeats", "a 0.1 s hole at 00:02.0 filled with repeats",
          "a 0.1 s hole at 00:03.0 filled with repeats", "a 0.1 s hole at 00:04.0 filled with repeats",
          "a 0.1 s hole at 00:05.0 filled with repeats", "2 more holes filled with repeats (0.5 s in all)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionLosses losses;
        losses.spans = c.spans;
        EXPECT_EQ(LossWarnings(losses), c.warnings);
    }
}

// The outcome line, the window's Message and the JSON line say the same
// losses; --strict's refusal names them and the file kept.
TEST(BatchReport, EveryFrontEndTellsTheSameLosses) {
    // One damage span and one closed hole, with the totals that the JSON line copies into its
    // numeric fields.
    ConversionRecord record = Record(EntryStatus::Succeeded);
    record.losses.spans = {Span(LossKind::Damage, 4100, 5800, 147), Span(LossKind::HoleClosed, 12000, 5000)};
    record.losses.lostPictures = 147;
    record.losses.damagedStretches = 1;
    record.losses.holesClosed = 1;
    record.losses.closedSeconds = 5.0;
    const std::string warnings =
        "147 pictures lost to damage at 00:04.1\u201300:09.9; a 5.0 s hole at 00:12.0 closed";
    EXPECT_EQ(ConversionLine(record), "/rec/cam 1.mpg: converted to /out/cam 1.avi (1500 pictures, 60.0 s, 12.3 MB, "
                                      "took 45.2 s); " + warnings + "\n");
    // SucceededMessage is the outcome line's figures without target or wall time; warnings, when
    // present, follow after a semicolon.
    EXPECT_EQ(SucceededMessage(record), "1500 pictures, 60.0 s, 12.3 MB; " + warnings);
    EXPECT_EQ(SucceededMessage(Record(EntryStatus::Succeeded)), "1500 pictures, 60.0 s, 12.3 MB");
    const std::string json = JsonLine(record);
    EXPECT_NE(json.find("\"warnings\":[\"147 pictures lost to damage at 00:04.1\u201300:09.9\","
                        "\"a 5.0 s hole at 00:12.0 closed\"],\"lost_pictures\":147,\"damaged_stretches\":1,"
                        "\"holes_closed\":1,\"hole_seconds\":5.000,\"holes_filled\":0}\n"),
              std::string::npos)
        << json;

    // Turns the same record into a strict refusal. The message repeats the warnings and names the
    // unfinished file, and the JSON line gains an unfinished field at its end.
    record.status = EntryStatus::Failed;
    record.unfinished = "/out/cam 1.avi.part";
    record.message = RefusedForLossesMessage(record);
    EXPECT_EQ(record.message, "the recording has losses and strict conversion refuses them: " + warnings +
                                  "; what was converted is kept in /out/cam 1.avi.part");
    EXPECT_EQ(ConversionLine(record), "/rec/cam 1.mpg: failed: " + record.message + "\n");
    EXPECT_NE(JsonLine(record).find("\"status\":\"failed\""), std::string::npos);
    EXPECT_NE(JsonLine(record).find(",\"unfinished\":\"/out/cam 1.avi.part\"}\n"), std::string::npos);
}

// Every conversion the batch names counts, those never started included;
// conversions with losses are told apart.
TEST(BatchReport, SummaryCountsEveryListedFile) {
    const struct {
        const char* name;
        BatchTally tally;
        std::string line;
    } cases[] = {
        {"interrupted list of four", {.listed = 4, .named = 2, .interrupted = 2},
         "4 files: 0 converted, 0 failed, 0 skipped, 2 interrupted, 2 not started\n"},
        {"with losses", {.listed = 3, .named = 3, .succeeded = 3, .withLosses = 1},
         "3 files: 3 converted (1 with losses), 0 failed, 0 skipped\n"},
        {"one listed, nothing looked at", {.listed = 1}, ""},
        {"stopped before the first", {.listed = 2}, "2 files: 0 converted, 0 failed, 0 skipped, 2 not started\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SummaryLine(c.tally), c.line);
    }
}

TEST(BatchReport, JsonStringsAreAlwaysValid) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"tab\there\nnew", "\"tab\\u0009here\\u000anew\""},
        {"摄像机.mpg", "\"摄像机.mpg\""},
        {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},        // not UTF-8, and a cut sequence
        {"\xc0\xaf\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},  // overlong, surrogate
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

}  // namespace
}  // namespace vidorra
