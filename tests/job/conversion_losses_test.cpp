// Telling holes from damage: the pictures delivered against the walk over
// the recording's frames.
#include "converter/job/conversion_losses.h"

#include <gtest/gtest.h>

#include <vector>

namespace vidorra {
namespace {

// Checks FindLosses, which sets the time stamps of the pictures that actually decoded against the
// RecordingScan of the recording's frames. It sorts each gap into a closed hole, a filled hole,
// damage or a cut-short end. Each table row builds a scan with the helpers below and runs
// FindLosses at 25 pictures a second (kPal). It then compares every span field in order, along
// with lostPictures and Any(). At this rate a picture lasts 40 ms, so Times steps by 40 and a
// two-second loss is 50 pictures.
constexpr AviFrameRate kPal{1, 25};

// Time stamps every 40 ms from `from` up to (not including) `to`.
std::vector<uint32_t> Times(uint32_t from, uint32_t to) {
    std::vector<uint32_t> times;
    // The range is half-open, so Times(0, 5000) gives 125 stamps, 0 through 4960, and joining
    // Times(10000, ...) leaves a 5040 ms jump between neighbours.
    for (uint32_t t = from; t < to; t += 40) times.push_back(t);
    return times;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Marks the scan usable and credits 1000 intact bytes per video frame. For example, the nine
// seconds of Times(1000, 10000) hold 225 frames and give 225000 bytes.
RecordingScan Walked(std::vector<uint32_t> videoTimes, std::vector<DamagedStretch> damage = {}) {
    RecordingScan scan;
    scan.usable = true;
    scan.videoTimes = std::move(videoTimes);
    scan.damage = std::move(damage);
    scan.intactBytes = static_cast<int64_t>(scan.videoTimes.size()) * 1000;
    return scan;
}

// Only the size and the neighbouring frame times vary; the offset is fixed. hasBefore false, as in
// the start-damage case, means no frame lies before the stretch.
DamagedStretch Stretch(int64_t bytes, bool hasBefore, uint32_t before, bool hasAfter, uint32_t after) {
    DamagedStretch stretch;
    stretch.offset = 100000;
    stretch.bytes = bytes;
    stretch.hasBefore = hasBefore;
    stretch.beforeMs = before;
    stretch.hasAfter = hasAfter;
    stretch.afterMs = after;
    return stretch;
}

TEST(ConversionLosses, HolesAreToldFromDamage) {
    const std::vector<uint32_t> tenSeconds = Times(0, 10000);
    const std::vector<uint32_t> withHole = Join(Times(0, 5000), Times(10000, 15000));
    // The two seconds from 2000 to 3960 are missing, which is 50 pictures at 40 ms each.
    const std::vector<uint32_t> withoutTwoSeconds = Join(Times(0, 2000), Times(4000, 10000));
    // The walk ends at 9960, cut inside a video frame that starts there. The expected CutShort
    // span has zero length and one lost picture.
    RecordingScan cut = Walked(Times(0, 9960));
    cut.cutShort = true;
    cut.cutFrameIsVideo = true;
    cut.cutMs = 9960;
    const struct {
        const char* name;
        RecordingScan scan;
        std::vector<uint32_t> decoded;
        std::vector<LossSpan> spans;  // kind, start, length, pictures, estimated
        int32_t lostPictures;
        bool any;
    } cases[] = {
        {"clean", Walked(tenSeconds), tenSeconds, {}, 0, false},
        {"5-s hole: frames follow each other, only time jumps", Walked(withHole), withHole,
         {{LossKind::HoleClosed, 5000, 5000, 0, false}}, 0, true},
        {"short hole filled with repeats", Walked(Join(Times(0, 2000), Times(2200, 4000))),
         Join(Times(0, 2000), Times(2200, 4000)), {{LossKind::HoleFilled, 2000, 200, 0, false}}, 0, false},
        {"overwritten bytes where two seconds were",
         Walked(withoutTwoSeconds, {Stretch(200000, true, 1960, true, 4000)}), withoutTwoSeconds,
         {{LossKind::Damage, 2000, 2000, 50, false}}, 50, true},
        {"intact frames that did not decode", Walked(tenSeconds), withoutTwoSeconds,
         {{LossKind::Damage, 2000, 2000, 50, false}}, 50, true},
        {"junk between frames that costs no picture", Walked(tenSeconds, {Stretch(48, true, 1960, true, 2000)}),
         tenSeconds, {}, 0, false},
        {"cut off inside the last picture", cut, Times(0, 9960), {{LossKind::CutShort, 9960, 0, 1, false}}, 1, true},
        {"damage at the start counted from its size",
         Walked(Times(1000, 10000), {Stretch(25000, false, 0, true, 1000)}), Times(1000, 10000),
         {{LossKind::Damage, 0, 0, 25, true}}, 25, true},
        {"a walk that found no frame: jumps count as holes", RecordingScan{}, withHole,
         {{LossKind::HoleClosed, 5000, 5000, 0, false}}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversionLosses losses = FindLosses(c.scan, c.decoded, kPal);
        // ASSERT stops this case at a count mismatch, so the field checks below never index past
        // either vector.
        ASSERT_EQ(losses.spans.size(), c.spans.size());
        for (size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_EQ(losses.spans[i].kind, c.spans[i].kind) << i;
            EXPECT_EQ(losses.spans[i].startMs, c.spans[i].startMs) << i;
            EXPECT_EQ(losses.spans[i].lengthMs, c.spans[i].lengthMs) << i;
            EXPECT_EQ(losses.spans[i].pictures, c.spans[i].pictures) << i;
            EXPECT_EQ(losses.spans[i].estimated, c.spans[i].estimated) << i;
        }
        EXPECT_EQ(losses.lostPictures, c.lostPictures);
        EXPECT_EQ(losses.Any(), c.any);
    }
}

}  // namespace
}  // namespace vidorra
