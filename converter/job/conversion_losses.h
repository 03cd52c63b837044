// What a conversion could not carry over from its recording: pictures lost
// to damage, holes in time closed (the AVI then runs shorter than the
// recording) or filled with repeats, and a recording cut off inside its last
// frame. The job finds these after converting, from the time stamps of the
// pictures the decoder delivered and a walk over the recording's frames.
//
// How a hole is told from damage: between two delivered pictures whose time
// stamps jump, the recording either holds frames that did not decode, or
// bytes that are no frame (overwritten), and then the pictures are lost to
// damage; or its frames follow each other intact, and then the recorder
// simply wrote nothing for that time (a hole). When the walk finds no frame
// at all (a container it does not know), every jump counts as a hole.
//
// Threading: plain data and a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "converter/job/conversion_settings.h"
#include "converter/job/recording_scan.h"

namespace vidorra {

enum class LossKind {
    Damage,      // pictures lost: overwritten bytes or frames that did not decode
    HoleClosed,  // 600 ms or more without pictures; the AVI runs on without it
    HoleFilled,  // a shorter hole, filled with repeats of the picture before it
    CutShort,    // the recording ends inside a frame
    HoleKept,    // a hole in a file whose pictures keep their own times (MP4, MKV): no repeats, no loss
};

struct LossSpan {
    LossKind kind = LossKind::Damage;
    int64_t startMs = 0;   // from the recording's first picture
    int64_t lengthMs = 0;  // Damage: up to where pictures resume; holes: the time without pictures
    int32_t pictures = 0;  // pictures lost (Damage, CutShort)
    // Damage at the start or the end of the recording, where no picture
    // after (or before) it tells the time: pictures is then estimated from
    // the damaged bytes at the recording's own byte rate.
    bool estimated = false;
};

struct ConversionLosses {
    int32_t lostPictures = 0;
    int32_t damagedStretches = 0;
    int32_t holesClosed = 0;
    double closedSeconds = 0.0;
    int32_t holesFilled = 0;
    double filledSeconds = 0.0;
    bool cutShort = false;
    std::vector<LossSpan> spans;  // in time order

    // A loss of pictures or of time: what --strict refuses. A hole filled with
    // repeats keeps every picture at its time, so it is told but is no loss.
    bool Any() const { return lostPictures > 0 || damagedStretches > 0 || holesClosed > 0 || cutShort; }
    // Anything worth telling, filled holes included.
    bool AnyToTell() const { return Any() || holesFilled > 0; }
};

// decodedTimes: the time stamps of the pictures delivered, in order.
// Spans are timed from origin when given, else from the recording's first
// picture (the earlier of the first intact frame and the first delivered).
ConversionLosses FindLosses(const RecordingScan& scan, const std::vector<uint32_t>& decodedTimes,
                            AviFrameRate frameRate, std::optional<uint32_t> origin = std::nullopt);

// The losses of a clip from fromMs to toMs after recordingStart (the
// recording's first picture; either end kNoClipTime: open): only what lies
// inside the clip counts, damage reaching over its start or end counts from
// there, and the spans are timed from recordingStart, as the clip is.
ConversionLosses FindClipLosses(const RecordingScan& scan, const std::vector<uint32_t>& decodedTimes,
                                AviFrameRate frameRate, uint32_t recordingStart, int64_t fromMs, int64_t toMs);

}  // namespace vidorra
