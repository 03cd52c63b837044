// The checks a side file's table must pass before it is trusted: it covers
// the recording from the first key frame to the sentinel, in order, with
// possible lengths; and its size stays within what the recording could need.
#include <gtest/gtest.h>

#include "player/container/mpeg_parser.h"

namespace qor {
namespace {

IndexRecordLimits Limits() {
    IndexRecordLimits limits;
    limits.iFirstKeyFramePosition = 1024;
    limits.iHeaderPosition = 0;
    limits.iFileSize = 100000;
    limits.uFirstTime = 1000;
    limits.iLastTimeLimit = 4040;
    limits.iLastKeyFramePosition = 70000;
    return limits;
}

TEST(IndexEntryChecks, TablesThatDoNotDescribeTheRecordingAreRefused) {
    const std::vector<IndexEntry> good = {
        {1000, 1024, 5000}, {2000, 30000, 4000}, {3000, 70000, 3000}, {4040, 100000, 0}};
    auto with = [&](size_t i, IndexEntry e) {
        std::vector<IndexEntry> t = good;
        t[i] = e;
        return t;
    };
    std::vector<IndexEntry> reversed(good.rbegin() + 1, good.rend());
    reversed.push_back(good.back());
    struct Case {
        const char* name;
        std::vector<IndexEntry> table;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"reversed", reversed, false},
        {"zero length", with(1, {2000, 30000, 0}), false},
        {"length below a frame header", with(1, {2000, 30000, 20}), false},
        {"length beyond any frame", with(1, {2000, 30000, 600000}), false},
        {"same time twice", with(1, {1000, 30000, 4000}), false},
        {"frame running into the next", with(0, {1000, 1024, 29000}), false},
        {"first entry not the first key frame", with(0, {1000, 2048, 5000}), false},
        {"last key frame missing", {good[0], good[1], good[3]}, false},
        {"no sentinel", {good[0], good[1], good[2]}, false},
        {"sentinel short of the end", with(3, {4040, 99999, 0}), false},
        {"sentinel only", {good[3]}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IndexEntriesCoverRecording(c.table, Limits()), c.ok) << c.name;
}

TEST(IndexEntryChecks, RecordBytesAreBoundedByTheRecordingsSizeAndLength) {
    // An hour of a 2 GB recording: at most one key frame per 10 ms.
    IndexRecordLimits hour;
    hour.iFileSize = 2000000000;
    hour.uFirstTime = 5000;
    hour.iLastTimeLimit = 5000 + 3600 * 1000;
    EXPECT_LT(MaxIndexRecordBytes(hour), int64_t(16) << 20);
    // A short recording of 100 kB with a long time span: bounded by its bytes.
    IndexRecordLimits small = Limits();
    small.iLastTimeLimit = int64_t(small.uFirstTime) + 1000000;
    EXPECT_LT(MaxIndexRecordBytes(small), 100000);
    // What the builders write for a recording always fits.
    const IndexRecordLimits limits = Limits();
    const int64_t keys = (limits.iLastTimeLimit - limits.uFirstTime) / 40 + 1;
    const int64_t headers = limits.iFileSize / 1024;
    EXPECT_GE(MaxIndexRecordBytes(limits), (keys + 1) * 16 + headers * 8);
}

}  // namespace
}  // namespace qor
