// Where a copy's pictures and sound go: one sink per container. The copy run
// (copy_run.h) reads the recording's coded frames, decides which pictures
// go out and when, and decodes the sound; a sink only places them in its
// file. The AVI sink puts each picture into a slot of the file's one rate and
// fills a hole with empty chunks; the MP4 and MKV sink gives each picture its
// own time, so a hole stays a stretch of time with no pictures.
//
// Calls, in this order, all from the run's thread: Picture for each picture
// (the first is a key picture), Sound between them for PCM that belongs to
// pictures already given, then Finish once. After a failed call the run calls
// nothing more but the destructor, which leaves what was written for the
// caller's OutputClaim to keep or remove.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/job/conversion_losses.h"

namespace vidorra {

// A picture's time that tells nothing (a broken stamp): the picture follows
// the one before it.
constexpr int64_t kUntimedPicture = -1;

struct CopiedPicture {
    const uint8_t* data = nullptr;  // as recorded; valid for the call only
    size_t size = 0;
    bool key = false;
    // Milliseconds from the copy's first picture, or kUntimedPicture. A stamp
    // that came early may lie at or before the last picture's time: the sink
    // keeps its times rising.
    int64_t timeMs = 0;
    // Of a key picture without the decoder configuration in it: the
    // configuration in force (a reader starting there needs it); null
    // otherwise.
    const std::vector<uint8_t>* missingConfig = nullptr;
};

class CopySink {
public:
    virtual ~CopySink() = default;

    // False when the write failed. Holes between pictures are told into
    // *losses, at times from the copy's first picture.
    virtual bool Picture(const CopiedPicture& picture, ConversionLosses* losses) = 0;
    // Interleaved 16-bit PCM following what was given before, sample 0 at the
    // copy's first picture.
    virtual bool Sound(const uint8_t* pcm, int64_t samples) = 0;
    // Where the pictures given so far end (the last one shown for its
    // length), in samples at sampleRate: the sound is cut or filled to it.
    virtual int64_t VideoEndSamples(int sampleRate) const = 0;
    // The last picture's time in ms from the first (its slot's, for AVI).
    virtual int64_t LastTimeMs() const = 0;
    // Completes the file; false with *error when that failed.
    virtual bool Finish(std::string* error) = 0;

    // What the file holds: pictures as a reader counts them (held repeats
    // included) and how long they last.
    virtual int32_t Pictures() const = 0;
    virtual double Seconds() const = 0;
};

}  // namespace vidorra
