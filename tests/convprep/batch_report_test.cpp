#include "converter/app/batch_report.h"

#include <gtest/gtest.h>

#include <string>

namespace vidorra {
namespace {

ConversionRecord Record(EntryStatus status, std::string message = "") {
    ConversionRecord r;
    r.source = "/rec/cam 1.mpg";
    r.target = "/out/cam 1.avi";
    r.status = status;
    r.message = std::move(message);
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
    EXPECT_EQ(JsonLine(Record(EntryStatus::Succeeded)),
              "{\"source\":\"/rec/cam 1.mpg\",\"target\":\"/out/cam 1.avi\",\"status\":\"succeeded\",\"message\":\"\","
              "\"pictures\":1500,\"duration_seconds\":60.000,\"bytes\":12345678,\"wall_seconds\":45.250}\n");
    EXPECT_NE(JsonLine(Record(EntryStatus::Interrupted)).find("\"status\":\"failed\",\"message\":\"interrupted\""),
              std::string::npos);
    EXPECT_NE(JsonLine(Record(EntryStatus::Skipped)).find("\"status\":\"skipped\""), std::string::npos);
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
