// Cuts the MP3 encoder's output into whole frames. The encoder hands back
// whatever bytes it has finished, which may end inside a frame; an AVI audio
// chunk that starts inside a frame cannot be decoded after a seek, so the
// unfinished bytes wait for the next call.
//
// Threading: not locked; the job's audio lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vidorra {

// Length in bytes of the MPEG audio layer III frame whose 4-byte header is at
// header (padding included); 0 when the bytes are no such header.
size_t Mp3FrameLength(const uint8_t* header);

class Mp3FrameSplitter {
public:
    using FrameSink = std::function<void(const uint8_t* frame, size_t length)>;

    // Appends encoder output and hands every completed frame to sink. Bytes
    // in front of a frame header (none from a sound encoder) are dropped.
    void Add(const uint8_t* data, size_t length, const FrameSink& sink);
    // Bytes of an unfinished frame still held.
    size_t Pending() const { return m_pending.size(); }
    void Clear() { m_pending.clear(); }

private:
    std::vector<uint8_t> m_pending;
};

}  // namespace vidorra
