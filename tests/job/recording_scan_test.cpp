// The walk over a recording's frames, on generated recordings held in memory:
// what it finds intact, where bytes are no frames, and an end cut short.
#include "converter/job/recording_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "tools/mkrec/recording_generator.h"

namespace vidorra {
namespace {

// The same count drives the generator's frame count and the frame totals the cases expect.
constexpr int kFrames = 100;
constexpr int64_t kDataStart = 1024;

// Gives ScanRecordingBytes a reader over the in-memory bytes: an offset outside the vector reads 0
// bytes, and a read near the end returns fewer than count bytes instead of reading past the
// vector.
RecordingScan Scan(const std::vector<uint8_t>& bytes) {
    return ScanRecordingBytes(
        [&bytes](uint8_t* buffer, size_t count, int64_t offset) -> int64_t {
            if (offset < 0 || offset >= static_cast<int64_t>(bytes.size())) return 0;
            const size_t n = std::min(count, bytes.size() - static_cast<size_t>(offset));
            std::memcpy(buffer, bytes.data() + offset, n);
            return static_cast<int64_t>(n);
        },
        static_cast<int64_t>(bytes.size()), kDataStart);
}

// In each case, an empty options or damage function leaves the generated recording as it is, and a
// videoFrames of 0 means only "fewer than kFrames".
TEST(RecordingScan, FindsIntactFramesDamageAndACutEnd) {
    const struct {
        const char* name;
        std::function<void(qor::recgen::Options&)> options;
        std::function<void(std::vector<uint8_t>&)> damage;  // applied to the bytes written
        size_t videoFrames;
        size_t stretches;
        bool cutShort;
    } cases[] = {
        {"clean", {}, {}, kFrames, 0, false},
        {"time that jumps is no damage", [](auto& o) { o.timeGaps.emplace_back(50, 5000); }, {}, kFrames, 0, false},
        {"header copies and start codes inside frames are no damage",
         [](auto& o) {
             o.extraHeaders.push_back({40, 352, 288});
             o.falseStartCodes = true;
         },
         {}, kFrames, 0, false},
        {"junk between two frames", [](auto& o) { o.unknownBefore.push_back(30); }, {}, kFrames, 1, false},
        {"overwritten sectors", {},
         [](std::vector<uint8_t>& bytes) { std::fill(bytes.begin() + 100000, bytes.begin() + 120480, 0x5A); },
         0, 1, false},
        {"cut off", [](auto& o) { o.truncateBytes = 1000; }, {}, kFrames - 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qor::recgen::Options options;
        options.frameCount = kFrames;
        if (c.options) c.options(options);
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(qor::recgen::MakeRecording(options, &bytes, nullptr, &error)) << error;
        // Damage is applied to the bytes after the recording is made; the "overwritten sectors"
        // case fills 20480 bytes from offset 100000 with 0x5A, destroying frames in the middle of
        // the recording.
        if (c.damage) c.damage(bytes);
        const RecordingScan scan = Scan(bytes);
        EXPECT_TRUE(scan.usable);
        // Where the damage lands decides how many frames survive, so such cases only check that
        // some frames are missing.
        if (c.videoFrames > 0) {
            EXPECT_EQ(scan.videoTimes.size(), c.videoFrames);
        } else {
            EXPECT_LT(scan.videoTimes.size(), static_cast<size_t>(kFrames));
        }
        // ASSERT here ends the test before the loop if the stretch count is wrong.
        ASSERT_EQ(scan.damage.size(), c.stretches);
        for (const DamagedStretch& stretch : scan.damage) {
            // Frames on both sides tell when it happened.
            EXPECT_TRUE(stretch.hasBefore && stretch.hasAfter);
            EXPECT_LT(stretch.beforeMs, stretch.afterMs);
            EXPECT_GT(stretch.bytes, 0);
        }
        // Truncating 1000 bytes is expected to lose exactly the last frame and to flag the end as
        // cut short.
        EXPECT_EQ(scan.cutShort, c.cutShort);
    }
}

// 70000 bytes of a single repeated value contain no frame at all.
TEST(RecordingScan, BytesThatAreNoRecordingGiveNothingUsable) {
    const std::vector<uint8_t> bytes(70000, 0x11);
    const RecordingScan scan = Scan(bytes);
    EXPECT_FALSE(scan.usable);
    EXPECT_TRUE(scan.videoTimes.empty());
}

}  // namespace
}  // namespace vidorra
