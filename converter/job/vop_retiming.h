// Pieces of one MPEG-4 Part 2 video encoded apart (each by an encoder of its
// own, each starting with a key frame) are joined into one stream. Every
// encoder counts time from the first picture it was given, so a joined
// stream would step back in time at each join. RetimeFrame gives a picture
// the time stamp it has in the whole stream, so that the joined stream
// carries the time codes one encoder would write. (The stream headers need
// no care: the encoder writes them in front of every key frame.)
//
// Threading: plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidorra {

// A picture's time in the stream: the whole seconds since the previous
// picture's second (modulo_time_base) and the ticks within its second.
struct VopTime {
    uint32_t secondsSincePrevious = 0;
    uint32_t increment = 0;
};

// The time of picture number frame (from 0) of a stream whose pictures are
// fincr ÷ fbase seconds apart.
VopTime VopTimeOf(uint64_t frame, int fincr, int fbase);

// Bits of vop_time_increment for a time base of fbase ticks per second.
int TimeIncrementBits(int fbase);

// Offset of the first picture (VOP start code) in an encoded frame, or
// length when there is none.
size_t FindVop(const uint8_t* data, size_t length);

// Writes the encoded frame to out with its picture's time set to time.
// False (out untouched) when the frame holds no picture header of the
// expected form.
bool RetimeFrame(const uint8_t* data, size_t length, int incrementBits, VopTime time, std::vector<uint8_t>* out);

}  // namespace vidorra
