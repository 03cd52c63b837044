/*
 * Finds the NAL units of an Annex B buffer by their start codes and reads a few header fields from
 * them. Each unit's payload first loses its emulation prevention bytes, then is read bit by bit
 * and by exp-Golomb codes. FirstSpsFacts stops at the first SPS, and HasBSlice stops at the first
 * B slice. A field read past the payload's end sets a failure flag rather than throwing, and
 * callers check that flag once at the end.
 */
#include "converter/export/h264_stream_facts.h"

#include <algorithm>
#include <vector>

namespace vidorra {

namespace {

// The NAL units of an Annex B buffer: offset of the header byte and length
// up to the next start code.
template <typename Visit>
void ForEachNal(const uint8_t* data, size_t size, Visit visit) {
    size_t start = 0;
    bool inNal = false;
    size_t i = 0;
    // Three bytes are needed to see a start code, so the scan stops two bytes short of the end.
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inNal) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) --end;  // the zero of a 4-byte start code
                if (!visit(start, end - start)) return;
            }
            start = i + 3;
            inNal = true;
            i += 3;
        } else {
            ++i;
        }
    }
    // The last unit has no start code after it, so it runs to the buffer's end.
    if (inNal && start < size) visit(start, size - start);
}

// Reads exp-Golomb coded fields from a NAL unit's payload with its
// emulation prevention bytes removed.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) {
        m_bytes.reserve(size);
        int zeros = 0;
        for (size_t i = 0; i < size; ++i) {
            // 00 00 03 drops the 03 and restarts the zero count, so 00 00 03 01 reads as 00 00 01.
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            m_bytes.push_back(data[i]);
        }
    }
    bool Failed() const { return m_failed; }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
        return value;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0 && !m_failed && zeros < 32) ++zeros;
        if (zeros >= 32) m_failed = true;
        // Leading zeros, then the 1 that ends them, then that many bits: for 00110, zeros is 2 and
        // the bits read 2, so the value is 3 + 2 = 5.
        return m_failed ? 0 : (uint32_t{1} << zeros) - 1 + Bits(zeros);
    }

private:
    uint32_t Bit() {
        // Past the end every bit reads as 0, and the failure sticks for later reads.
        if (m_position >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const uint32_t bit = (m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1;
        ++m_position;
        return bit;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
    bool m_failed = false;
};

// Profiles whose SPS carries chroma format and bit depths.
bool HasChromaFields(int profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
        case 134: case 135:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<H264SpsFacts> FirstSpsFacts(const uint8_t* data, size_t size) {
    std::optional<H264SpsFacts> found;
    ForEachNal(data, size, [&](size_t at, size_t length) {
        // Type 7 is an SPS, and it must hold the header plus the profile, constraint and level
        // bytes.
        if (length < 4 || (data[at] & 0x1F) != 7) return true;
        BitReader bits(data + at + 1, length - 1);
        H264SpsFacts facts;
        facts.profile = static_cast<int>(bits.Bits(8));
        bits.Bits(8);  // constraint flags
        facts.level = static_cast<int>(bits.Bits(8));
        bits.Ue();  // seq_parameter_set_id
        if (HasChromaFields(facts.profile)) {
            facts.chromaFormat = static_cast<int>(bits.Ue());
            if (facts.chromaFormat == 3) bits.Bits(1);  // separate_colour_plane_flag
            facts.lumaBits = 8 + static_cast<int>(bits.Ue());
            facts.chromaBits = 8 + static_cast<int>(bits.Ue());
        }
        if (!bits.Failed()) found = facts;
        // Returning false stops the scan, so an SPS cut short gives nullopt even when a later one
        // is whole.
        return false;
    });
    return found;
}

bool BrowsersDecode(const H264SpsFacts& facts) {
    const bool profile = facts.profile == 66 || facts.profile == 77 || facts.profile == 100;
    return profile && facts.chromaFormat == 1 && facts.lumaBits == 8 && facts.chromaBits == 8;
}

bool HasBSlice(const uint8_t* data, size_t size) {
    bool found = false;
    ForEachNal(data, size, [&](size_t at, size_t length) {
        const int type = data[at] & 0x1F;
        if ((type != 1 && type != 5) || length < 2) return true;
        // Two short exp-Golomb fields fit well within 16 bytes. Slice types 1 and 6 are B slices.
        BitReader bits(data + at + 1, std::min<size_t>(length - 1, 16));
        bits.Ue();  // first_mb_in_slice
        const uint32_t sliceType = bits.Ue();
        if (!bits.Failed() && sliceType % 5 == 1) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace vidorra
