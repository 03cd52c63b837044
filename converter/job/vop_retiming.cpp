/*
 * Rewrites the time stamp in the picture header of one encoded MPEG-4 Part 2 frame. VopTimeOf
 * turns a frame number into whole seconds and ticks, and TimeIncrementBits gives the width of the
 * tick field. RetimeFrame finds the picture with FindVop, parses its header with BitReader and,
 * when the stamp differs, rebuilds the frame with BitWriter: the bytes up to the start code are
 * copied, the new time fields are written, the rest of the picture is shifted bit by bit behind
 * them and fresh stuffing is added. Changing the length of the seconds field moves every later
 * bit, so the tail is copied at bit granularity.
 */
#include "converter/job/vop_retiming.h"

namespace vidorra {

namespace {

constexpr uint8_t kVopStartCode = 0xB6;

// Reads bits from a byte array, most significant first.
class BitReader {
public:
    // bits is the limit in bits and at the bit to start from; Get does not check Has itself, so
    // callers ask Has first.
    BitReader(const uint8_t* data, size_t bits, size_t at) : m_data(data), m_bits(bits), m_at(at) {}
    bool Has(size_t n) const { return m_at + n <= m_bits; }
    uint32_t Get(int n) {
        uint32_t v = 0;
        // Bit m_at lies in byte m_at / 8 at position 7 - m_at % 8, so bit 0 is the top bit of byte
        // 0.
        for (int i = 0; i < n; ++i, ++m_at) v = (v << 1) | ((m_data[m_at >> 3] >> (7 - (m_at & 7))) & 1u);
        return v;
    }
    size_t At() const { return m_at; }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_at;
};

// Gathers bits most significant first in m_acc and appends each byte to the vector as soon as
// eight are in.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>* out) : m_out(out) {}
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            m_acc = static_cast<uint8_t>((m_acc << 1) | ((value >> i) & 1u));
            if (++m_fill == 8) {
                m_out->push_back(m_acc);
                m_acc = 0;
                m_fill = 0;
            }
        }
    }
    // Eight bits at once: the whole picture passes through here.
    void PutByte(unsigned v) {
        if (m_fill == 0) {
            m_out->push_back(static_cast<uint8_t>(v));
            return;
        }
        // Example with m_fill 3, m_acc 0b101 and v 0xFF: the byte written is 0b10111111 and m_acc
        // keeps 0b111, so three bits are still pending.
        m_out->push_back(static_cast<uint8_t>((m_acc << (8 - m_fill)) | (v >> m_fill)));
        m_acc = static_cast<uint8_t>(v & ((1u << m_fill) - 1));
    }
    // count bits of data from bit position from, a byte at a time.
    void Copy(const uint8_t* data, size_t from, size_t count) {
        const unsigned shift = from & 7;
        size_t byte = from >> 3;
        for (; count >= 8; count -= 8, ++byte) {
            // With shift 3, each output byte is the low five bits of one source byte followed by
            // the top three bits of the next.
            const unsigned v = shift == 0 ? data[byte] : ((data[byte] << shift) | (data[byte + 1] >> (8 - shift))) & 0xFFu;
            PutByte(v);
        }
        // The reader's limit ends exactly at from + count, and fewer than eight bits are left to
        // put one by one.
        BitReader rest(data, (byte << 3) + shift + count, (byte << 3) + shift);
        if (count > 0) Put(rest.Get(static_cast<int>(count)), static_cast<int>(count));
    }
    bool Aligned() const { return m_fill == 0; }

private:
    std::vector<uint8_t>* m_out;
    uint8_t m_acc = 0;
    int m_fill = 0;
};

}  // namespace

VopTime VopTimeOf(uint64_t frame, int fincr, int fbase) {
    // A zero or negative rate gives frame 0's time, all zero.
    if (fincr <= 0 || fbase <= 0) return {};
    // Example with fincr 1001, fbase 30000 and frame 30: stamp 30030 gives increment 30, and the
    // previous stamp is 29029; 30030 / 30000 - 29029 / 30000 = 1 - 0, so one second since the
    // previous picture.
    const uint64_t stamp = frame * static_cast<uint64_t>(fincr);
    VopTime time;
    time.increment = static_cast<uint32_t>(stamp % static_cast<uint64_t>(fbase));
    if (frame > 0) {
        const uint64_t previous = (frame - 1) * static_cast<uint64_t>(fincr);
        time.secondsSincePrevious = static_cast<uint32_t>(stamp / fbase - previous / fbase);
    }
    return time;
}

int TimeIncrementBits(int fbase) {
    int bits = 0;
    // Counts the bits of fbase - 1, the largest tick value: fbase 30000 needs 15 bits; fbase 1 or
    // less gives 0 bits, raised to 1.
    for (unsigned v = fbase > 1 ? static_cast<unsigned>(fbase - 1) : 0u; v != 0; v >>= 1) ++bits;
    return bits < 1 ? 1 : bits;
}

size_t FindVop(const uint8_t* data, size_t length) {
    for (size_t i = 0; i + 4 <= length; ++i) {
        // Returns the first 00 00 01 followed by kVopStartCode; earlier start codes such as stream
        // headers are passed over.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == kVopStartCode) return i;
    }
    return length;
}

bool RetimeFrame(const uint8_t* data, size_t length, int incrementBits, VopTime time, std::vector<uint8_t>* out) {
    const size_t vop = FindVop(data, length);
    // modulo_time_base is written as one bit per second, so more than 1000 seconds is refused.
    if (vop >= length || incrementBits < 1 || incrementBits > 16 || time.secondsSincePrevious > 1000) return false;
    // The picture ends in stuffing: a 0 and then 1s up to the byte boundary,
    // so its last 0 bit is where the stuffing starts.
    const uint8_t last = data[length - 1];
    if (last == 0xFF) return false;
    int ones = 0;
    while ((last >> ones) & 1u) ++ones;
    // Bit index of the last 0 bit: a last byte 0x7F has seven trailing ones, so stuffing starts at
    // that byte's first bit; 0x80 has none, and the stuffing is its last bit alone.
    const size_t stuffing = length * 8 - static_cast<size_t>(ones) - 1;

    const size_t headerStart = (vop + 4) * 8;
    BitReader in(data, stuffing, headerStart);
    if (!in.Has(2)) return false;
    // Header bits in order: two of coding type, one 1 per second ended by a 0, a marker 1, then
    // incrementBits of ticks.
    const uint32_t codingType = in.Get(2);
    uint32_t seconds = 0;
    for (;; ++seconds) {
        if (!in.Has(1)) return false;
        if (in.Get(1) == 0) break;
    }
    // The two extra bits are the marker before the ticks and the one after them; the second stays
    // part of the copied tail.
    if (!in.Has(static_cast<size_t>(incrementBits) + 2) || in.Get(1) != 1) return false;
    const uint32_t increment = in.Get(incrementBits);
    const size_t rest = in.At();  // the marker after the increment and all that follows
    // A tick value too wide for the field could not be written back.
    if (time.increment >= (1u << incrementBits)) return false;
    if (seconds == time.secondsSincePrevious && increment == time.increment) {
        // Segments start on whole seconds as a rule, so most pictures
        // already carry their time.
        out->assign(data, data + length);
        return true;
    }

    std::vector<uint8_t> result;
    result.reserve(length + 8);
    // Everything up to and including the start code is kept byte for byte.
    result.insert(result.end(), data, data + vop + 4);
    BitWriter writer(&result);
    writer.Put(codingType, 2);
    for (uint32_t s = 0; s < time.secondsSincePrevious; ++s) writer.Put(1, 1);
    writer.Put(0, 1);
    writer.Put(1, 1);
    writer.Put(time.increment, incrementBits);
    // The tail runs from the marker after the ticks up to, but not including, the old stuffing.
    writer.Copy(data, rest, stuffing - rest);
    // New stuffing is a 0 and then 1s up to the byte boundary, as the parse above expects; a tail
    // that ends on a boundary gets a whole 0x7F byte.
    writer.Put(0, 1);
    while (!writer.Aligned()) writer.Put(1, 1);
    out->swap(result);
    return true;
}

}  // namespace vidorra
