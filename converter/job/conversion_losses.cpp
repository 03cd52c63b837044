/*
 * Works out what a conversion lost by setting the time stamps of the delivered pictures against a
 * scan of the recording's intact frames and damaged byte stretches. FindLosses turns every time
 * into a signed distance from one origin. It then judges each gap: before the first picture,
 * between neighbouring pictures, after the last, and a cut-off end. A gap with intact frames or
 * damaged bytes inside is Damage; otherwise it is a closed or filled hole. FindClipLosses first
 * trims the scan to the clip, then runs FindLosses and moves its spans back to recording time.
 */
#include "converter/job/conversion_losses.h"

#include <algorithm>
#include <cmath>

#include "converter/job/conversion_job.h"
#include "player/container/format.h"

namespace vidorra {

namespace {

// Gaps of this many milliseconds or more are closed holes, whatever GapFillRepeats would say.
constexpr int64_t kLongestFilledGapMs = 600;

// Time stamps as signed distances from the first picture, so that a clock
// passing 2^32 ms inside a recording does not look like a jump back.
int64_t Since(uint32_t origin, uint32_t time) { return static_cast<int32_t>(time - origin); }

}  // namespace

ConversionLosses FindLosses(const RecordingScan& walked, const std::vector<uint32_t>& decodedTimes,
                            AviFrameRate frameRate, std::optional<uint32_t> givenOrigin) {
    ConversionLosses losses;
    const RecordingScan nothingKnown;
    // An unusable scan counts as an empty one: no intact frames and no damage are known, so every
    // jump between pictures becomes a hole.
    const RecordingScan& scan = walked.usable ? walked : nothingKnown;
    std::vector<uint32_t> decoded;
    for (uint32_t time : decodedTimes) {
        if (!qor::IsUnsetTimeStamp(time)) decoded.push_back(time);
    }
    // Unset time stamps are dropped first; with none left, or a zero rate that would make the
    // interval divide by zero, nothing is reported.
    if (decoded.empty() || frameRate.rate == 0) return losses;
    // Milliseconds per picture: {1, 25} gives 40, {1001, 30000} gives about 33.37.
    const double interval = 1000.0 * frameRate.scale / frameRate.rate;
    // A given origin wins; otherwise the first intact frame is used when it lies before the first
    // delivered picture, so loss at the start is timed from the earlier of the two.
    const uint32_t origin = givenOrigin ? *givenOrigin
        : scan.usable && !scan.videoTimes.empty() && Since(decoded.front(), scan.videoTimes.front()) < 0
            ? scan.videoTimes.front()
            : decoded.front();

    // The intact video frames of the recording, as distances, sorted.
    std::vector<int64_t> intact;
    intact.reserve(scan.videoTimes.size());
    for (uint32_t time : scan.videoTimes) intact.push_back(Since(origin, time));
    std::sort(intact.begin(), intact.end());
    const auto intactBetween = [&](int64_t from, int64_t to) {  // strictly inside
        // Counts the frames strictly between from and to. With intact {0, 40, 80, 120}, from 0 and
        // to 120, upper_bound gives index 1 and lower_bound gives index 3, so 2.
        return static_cast<int32_t>(std::lower_bound(intact.begin(), intact.end(), to) -
                                    std::upper_bound(intact.begin(), intact.end(), from));
    };
    // Overwritten bytes that lie between two delivered pictures (or before
    // the first, or after the last, when from or to is open).
    const auto damagedBetween = [&](int64_t from, int64_t to, bool openStart, bool openEnd) {
        for (const DamagedStretch& stretch : scan.damage) {
            // A missing neighbour frame becomes an infinite bound, so such a stretch only matches
            // an interval whose matching end is open.
            const int64_t before = stretch.hasBefore ? Since(origin, stretch.beforeMs) : INT64_MIN;
            const int64_t after = stretch.hasAfter ? Since(origin, stretch.afterMs) : INT64_MAX;
            const bool startsInside = openStart ? before < to : before >= from && before < to;
            const bool endsInside = openEnd ? after > from : after > from && after <= to;
            if (startsInside || endsInside) return true;
        }
        return false;
    };
    // Pictures the damaged bytes at an open end held, at the byte rate of
    // the intact part.
    const auto estimatedPictures = [&](bool atStart) {
        // Scales the damaged bytes at the open end by the intact part's byte rate. Intact frames
        // from 0 to 3960 ms take 4000 ms over 1,000,000 bytes; 50,000 damaged bytes then give
        // 50000 * 4000 / 1000000 / 40 = 5 pictures.
        if (intact.size() < 2 || scan.intactBytes <= 0) return int32_t{0};
        const double intactMs = static_cast<double>(intact.back() - intact.front()) + interval;
        int64_t bytes = 0;
        for (const DamagedStretch& stretch : scan.damage) {
            if (atStart ? !stretch.hasBefore : !stretch.hasAfter) bytes += stretch.bytes;
        }
        return static_cast<int32_t>(std::lround(bytes * intactMs / scan.intactBytes / interval));
    };
    const auto addDamage = [&](int64_t start, int64_t end, int32_t pictures, bool estimated = false) {
        // A negative length is clamped to 0; each call adds one span, its pictures and one damaged
        // stretch.
        losses.spans.push_back({LossKind::Damage, start, std::max<int64_t>(0, end - start), pictures, estimated});
        losses.lostPictures += pictures;
        ++losses.damagedStretches;
    };

    const AviFrameRate rate = frameRate;
    const int64_t first = Since(origin, decoded.front());
    if (first > 0) {
        // From -1, so that an intact frame at distance 0 counts as lost before the first picture.
        const int32_t inside = intactBetween(-1, first);
        if (inside > 0 || damagedBetween(0, first, true, false)) {
            // The loss is the larger of the frames seen and the gap in intervals: a first picture
            // at 200 ms with 40 ms pictures expects 5.
            const int32_t expected = static_cast<int32_t>(std::lround(first / interval));
            addDamage(0, first, std::max(inside, expected));
        }
    }
    // Damaged bytes before the first intact frame: their time is unknown,
    // so they are counted from their size, before the first picture.
    bool damagedAtStart = false;
    for (const DamagedStretch& stretch : scan.damage) damagedAtStart |= !stretch.hasBefore && stretch.bytes > 0;
    if (damagedAtStart) {
        const int32_t pictures = estimatedPictures(true);
        // Estimated start damage joins a span already at 0 rather than adding a second stretch;
        // otherwise it gets its own span.
        if (!losses.spans.empty() && losses.spans.front().startMs == 0) {
            losses.lostPictures += pictures;
            losses.spans.front().pictures += pictures;
            losses.spans.front().estimated = true;
        } else {
            addDamage(0, first, pictures, true);
        }
    }
    for (size_t i = 1; i < decoded.size(); ++i) {
        const int64_t from = Since(origin, decoded[i - 1]);
        const int64_t to = Since(origin, decoded[i]);
        const int64_t gap = to - from;
        // Gaps up to one and a half intervals are ordinary spacing, not loss.
        if (gap <= 1.5 * interval) continue;
        const int32_t inside = intactBetween(from, to);
        const int64_t start = static_cast<int64_t>(std::lround(from + interval));
        if (inside > 0 || damagedBetween(from, to, false, false)) {
            // Pictures missing between the two: from 0 to 200 ms at 40 ms gives 5 - 1 = 4, and the
            // span starts one interval later, at 40.
            const int32_t expected = static_cast<int32_t>(std::lround(gap / interval)) - 1;
            addDamage(start, to, std::max(inside, expected));
            continue;
        }
        const int64_t missing = std::max<int64_t>(0, to - start);
        // At 25/1 a 120 ms gap is filled with repeats; a gap of 600 ms or more, or one that gets
        // no repeat, is closed.
        if (gap >= kLongestFilledGapMs || GapFillRepeats(decoded[i - 1], decoded[i], rate) == 0) {
            losses.spans.push_back({LossKind::HoleClosed, start, missing, 0});
            ++losses.holesClosed;
            losses.closedSeconds += missing / 1000.0;
        } else {
            losses.spans.push_back({LossKind::HoleFilled, start, missing, 0});
            ++losses.holesFilled;
            losses.filledSeconds += missing / 1000.0;
        }
    }
    const int64_t last = Since(origin, decoded.back());
    const int32_t after = static_cast<int32_t>(intact.end() - std::upper_bound(intact.begin(), intact.end(), last));
    bool damagedAtEnd = false;
    for (const DamagedStretch& stretch : scan.damage) {
        // Damage counts at the end when it has no frame after it and either no frame before it or
        // a frame before it that is not earlier than the last picture.
        damagedAtEnd |=
            !stretch.hasAfter && stretch.bytes > 0 && (!stretch.hasBefore || Since(origin, stretch.beforeMs) >= last);
    }
    if (after > 0 || damagedAtEnd) {
        // The span runs from one interval past the last picture to one interval past the later of
        // that picture and the last intact frame.
        const int64_t end = intact.empty() ? last : std::max(last, intact.back());
        const int32_t estimate = damagedAtEnd ? estimatedPictures(false) : 0;
        addDamage(static_cast<int64_t>(std::lround(last + interval)), end + static_cast<int64_t>(std::lround(interval)),
                  after + estimate, damagedAtEnd);
    }
    if (scan.cutShort) {
        losses.cutShort = true;
        // A cut inside a frame is a zero-length span that costs a picture only when that frame was
        // video.
        const int32_t pictures = scan.cutFrameIsVideo ? 1 : 0;
        losses.spans.push_back({LossKind::CutShort, Since(origin, scan.cutMs), 0, pictures});
        losses.lostPictures += pictures;
    }
    return losses;
}

ConversionLosses FindClipLosses(const RecordingScan& scan, const std::vector<uint32_t>& decodedTimes,
                                AviFrameRate frameRate, uint32_t recordingStart, int64_t fromMs, int64_t toMs) {
    const bool hasFrom = fromMs != kNoClipTime;
    const bool hasTo = toMs != kNoClipTime;
    const int64_t from = hasFrom ? fromMs : INT64_MIN;
    const int64_t to = hasTo ? toMs : INT64_MAX;
    // The clip's ends as recording times, wrapping with the clock as Since expects; an open end's
    // value is never read.
    const uint32_t fromTime = recordingStart + static_cast<uint32_t>(hasFrom ? fromMs : 0);
    const uint32_t toTime = recordingStart + static_cast<uint32_t>(hasTo ? toMs : 0);
    const auto inside = [&](uint32_t time) {
        const int64_t at = Since(recordingStart, time);
        return at >= from && at < to;
    };
    RecordingScan clipped;
    // The whole recording's intact byte count is kept, so estimates inside the clip use the
    // recording's own byte rate.
    clipped.usable = scan.usable;
    clipped.intactBytes = scan.intactBytes;
    for (const uint32_t time : scan.videoTimes) {
        if (inside(time)) clipped.videoTimes.push_back(time);
    }
    for (DamagedStretch stretch : scan.damage) {
        const int64_t before = stretch.hasBefore ? Since(recordingStart, stretch.beforeMs) : INT64_MIN;
        const int64_t after = stretch.hasAfter ? Since(recordingStart, stretch.afterMs) : INT64_MAX;
        // Stretches wholly before the clip's start or from its end onward are dropped; those
        // reaching over an end take that end as their neighbour frame.
        if (after <= from || before >= to) continue;
        // Reaching over an end of the clip: what lies inside counts from there.
        if (hasFrom && before < from) {
            stretch.hasBefore = true;
            stretch.beforeMs = fromTime;
        }
        if (hasTo && after > to) {
            stretch.hasAfter = true;
            stretch.afterMs = toTime;
        }
        clipped.damage.push_back(stretch);
    }
    if (scan.cutShort && inside(scan.cutMs)) {
        clipped.cutShort = true;
        clipped.cutFrameIsVideo = scan.cutFrameIsVideo;
        clipped.cutMs = scan.cutMs;
    }
    // Timed from the clip's start, then moved to the recording's time.
    ConversionLosses losses =
        FindLosses(clipped, decodedTimes, frameRate, hasFrom ? std::optional<uint32_t>(fromTime) : std::nullopt);
    // FindLosses timed the spans from fromTime, so adding fromMs puts them back on
    // recordingStart's time.
    if (hasFrom) {
        for (LossSpan& span : losses.spans) span.startMs += fromMs;
    }
    return losses;
}

}  // namespace vidorra
