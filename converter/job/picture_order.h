// Puts encoded pictures back in picture order. Encoders working on different
// segments finish pictures out of order; each finished picture is handed in
// with its place in the sequence and is passed on once every picture before
// it has been.
//
// Threading: not locked; the job's video lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace vidorra {

struct EncodedFrame {
    uint32_t flags = 0;  // 0x10 for a key frame
    std::vector<uint8_t> bytes;
};

// The frames one picture became (itself and its gap-filling repeats).
struct EncodedPicture {
    uint32_t timeStamp = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<EncodedFrame> frames;  // empty when the picture could not be encoded
};

class PictureOrder {
public:
    using Sink = std::function<void(const EncodedPicture& picture)>;

    // Takes picture number sequence (counted from 0 since the last Clear) and
    // passes it and every picture it was holding back that is now due, in
    // order, to sink.
    void Deliver(uint64_t sequence, EncodedPicture picture, const Sink& sink);
    size_t Waiting() const { return m_waiting.size(); }
    void Clear();

private:
    uint64_t m_next = 0;
    std::map<uint64_t, EncodedPicture> m_waiting;
};

}  // namespace vidorra
