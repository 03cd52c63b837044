/*
 * Reads MPEG audio layer III frame headers to learn each frame's length, and uses those lengths to
 * cut a byte stream into whole frames. Bytes of a frame that is not yet complete stay in m_pending
 * and are joined by the next Add call.
 */
#include "converter/job/mp3_framing.h"

#include <algorithm>

namespace vidorra {

size_t Mp3FrameLength(const uint8_t* h) {
    // The first 11 bits of a header are the sync pattern, all ones.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Rejects the reserved version, any layer but III, the free and invalid bitrate indexes, and
    // the reserved rate index.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const int kMpeg1Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kMpeg1Rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it. For MPEG-1 at 128 kbit/s and 44100
    // Hz without padding, the length is 144000 * 128 / 44100 = 417 bytes.
    const int rate = kMpeg1Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    // 1152 samples per MPEG-1 frame, 576 for MPEG-2 and 2.5.
    return static_cast<size_t>((mpeg1 ? 144000 : 72000) * kbps / rate + padding);
}

void Mp3FrameSplitter::Add(const uint8_t* data, size_t length, const FrameSink& sink) {
    m_pending.insert(m_pending.end(), data, data + length);
    size_t at = 0;
    // At least a whole four-byte header must be present before it is read.
    while (m_pending.size() - at >= 4) {
        const size_t frame = Mp3FrameLength(m_pending.data() + at);
        if (frame == 0) {
            ++at;  // resynchronise on the next header
            continue;
        }
        // The frame is not complete yet; it stays pending from its header on.
        if (m_pending.size() - at < frame) break;
        sink(m_pending.data() + at, frame);
        at += frame;
    }
    // Everything handed to the sink or skipped is erased in one step.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace vidorra
