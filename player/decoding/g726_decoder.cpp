/*
 * Decodes 4-bit G.726 ADPCM codes one at a time into mu-law bytes. Decode forms a prediction from
 * six past quantised differences and two past reconstructed samples, and picks a step size from a
 * fast and a slow scale factor. It turns the code into a difference, adds that difference to the
 * prediction, and passes the results to Update, which adapts the scale factors, coefficients,
 * histories and speed control. The state therefore carries from each call to the next, and Reset
 * returns it to its starting values. The history entries are kept in a small floating form, an
 * exponent from bit 6 up above a 6-bit mantissa, which FMult multiplies by the coefficients.
 */
#include "player/decoding/g726_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "player/decoding/g711.h"

namespace qor {

namespace {

constexpr int16_t kQuantizerTable[7] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int16_t kDqlnTable[16] = {-2048, 4, 135, 213, 273, 323, 373, 425,
                                    425, 373, 323, 273, 213, 135, 4, -2048};
constexpr int16_t kWiTable[16] = {-12, 18, 41, 64, 112, 198, 355, 1122,
                                  1122, 355, 198, 112, 64, 41, 18, -12};
constexpr int16_t kFiTable[16] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00,
                                  0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

// Counts the leading table entries not above val, so the table must ascend. Example: val 100 in
// kQuantizerTable passes -124 and 80 and stops at 178, giving 2.
int Quan(int val, const int16_t* table, int size) {
    int i = 0;
    while (i < size && val >= table[i]) ++i;
    return i;
}

// Power2Index(val) without the search: the number of entries of
// kPower2 not above val is val's bit length, at most 15. It runs several
// times for every sample.
int Power2Index(int val) {
    // Example: 5 has bit length 3; 0 and negative values give 0.
    return val < 1 ? 0 : std::min(15, static_cast<int>(std::bit_width(static_cast<unsigned>(val))));
}

// Multiplies a predictor coefficient by a value in the floating point form.
int FMult(int an, int srn) {
    // The coefficient is reduced to a 6-bit mantissa and an exponent. srn holds its exponent in
    // bits 6 to 9 and its mantissa in bits 0 to 5, and the product's exponent is rebased by 13
    // before the mantissa is shifted back.
    const int16_t anmag = static_cast<int16_t>(an > 0 ? an : ((-an) & 0x1FFF));
    const int16_t anexp = static_cast<int16_t>(Power2Index(anmag) - 6);
    const int16_t anmant = static_cast<int16_t>(anmag == 0 ? 32 : (anexp >= 0 ? anmag >> anexp : anmag << -anexp));
    const int16_t wanexp = static_cast<int16_t>(anexp + ((srn >> 6) & 0xF) - 13);
    const int16_t wanmant = static_cast<int16_t>((anmant * (srn & 077) + 0x30) >> 4);
    const int16_t retval = static_cast<int16_t>(wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp));
    // The sign of the product follows the XOR of both signs.
    return ((an ^ srn) < 0) ? -retval : retval;
}

int Reconstruct(bool sign, int dqln, int y) {
    // dqln is a log-domain magnitude for the code; adding y >> 2 scales it by the step size. A
    // negative sum means a zero magnitude.
    const int16_t dql = static_cast<int16_t>(dqln + (y >> 2));
    if (dql < 0) return sign ? -0x8000 : 0;
    const int16_t dex = static_cast<int16_t>((dql >> 7) & 15);
    const int16_t dqt = static_cast<int16_t>(128 + (dql & 127));
    // Antilog, with dqt carrying the 7-bit fraction under its leading 1. Example: dql 0 gives dex
    // 0, dqt 128 and (128 << 7) >> 14 = 1.
    const int16_t dq = static_cast<int16_t>((dqt << 7) >> (14 - dex));
    // A negative result comes back as the magnitude minus 0x8000, and Decode reads the magnitude
    // back with dq & 0x3FFF.
    return sign ? dq - 0x8000 : dq;
}

// Works the opposite way to Reconstruct and is used only for the tandem check. It takes the log of
// |d|, subtracts the step size and looks the result up; a positive d in the lowest interval maps
// to 15, and a negative d maps to 15 - i.
int Quantize(int d, int y) {
    const int16_t dqm = static_cast<int16_t>(std::abs(d));
    const int16_t exp = static_cast<int16_t>(Power2Index(dqm >> 1));
    const int16_t mant = static_cast<int16_t>(((dqm << 7) >> exp) & 0x7F);
    const int16_t dl = static_cast<int16_t>((exp << 7) + mant);
    const int16_t dln = static_cast<int16_t>(dl - (y >> 2));
    const int i = Quan(dln, kQuantizerTable, 7);
    if (d < 0) return 15 - i;
    if (i == 0) return 15;
    return i;
}

// Synchronous coding adjustment: nudges the mu-law output by one step when
// re-encoding it would not give back the received code, so that tandem
// codings do not drift.
uint8_t TandemAdjustMuLaw(int sr, int se, int y, int i) {
    if (sr <= -32768) sr = 0;
    // sr is at a quarter of the linear scale, hence the shift up before compression and the shift
    // down after expansion.
    const uint8_t sp = LinearToMuLaw(sr << 2);
    const int16_t dx = static_cast<int16_t>((MuLawToLinear(sp) >> 2) - se);
    const int id = Quantize(dx, y);
    if (id == i) return sp;
    const int im = i ^ 8;  // two's complement code to biased unsigned
    const int imx = id ^ 8;
    // The re-quantised code came out too high, so the output moves one mu-law step lower in level.
    // At the ends of the range it either steps across zero to the other sign or stays put.
    if (imx > im) {
        if (sp & 0x80) return sp == 0xFF ? 0x7E : static_cast<uint8_t>(sp + 1);
        return sp == 0 ? 0 : static_cast<uint8_t>(sp - 1);
    }
    if (sp & 0x80) return sp == 0x80 ? 0x80 : static_cast<uint8_t>(sp - 1);
    return sp == 0x7F ? 0xFE : static_cast<uint8_t>(sp + 1);
}

int16_t ToFloatForm(int value) {
    // Example: 5 has exponent 3 and mantissa (5 << 6) >> 3 = 40, giving 192 + 40 = 232. Negative
    // values subtract 0x400, and 0 gives 0x20.
    if (value == 0) return 0x20;
    if (value > 0) {
        const int exp = Power2Index(value);
        return static_cast<int16_t>((exp << 6) + ((value << 6) >> exp));
    }
    if (value > -32768) {
        const int mag = -value;
        const int exp = Power2Index(mag);
        return static_cast<int16_t>((exp << 6) + ((mag << 6) >> exp) - 0x400);
    }
    return static_cast<int16_t>(0xFC20);
}

}  // namespace

void G726Decoder::Reset() {
    // m_yl is kept at 64 times a scale factor (StepSize reads m_yl >> 6), so 34816 pairs with the
    // fast factor's floor of 544. The value 32 used below is the floating form of 0.
    m_yl = 34816;
    m_yu = 544;
    m_dms = 0;
    m_dml = 0;
    m_ap = 0;
    for (int i = 0; i < 2; ++i) {
        m_a[i] = 0;
        m_pk[i] = 0;
        m_sr[i] = 32;
    }
    for (int i = 0; i < 6; ++i) {
        m_b[i] = 0;
        m_dq[i] = 32;
    }
    m_td = 0;
}

int G726Decoder::PredictorZero() const {
    int sezi = 0;
    for (int i = 0; i < 6; ++i) sezi += FMult(m_b[i] >> 2, m_dq[i]);
    return sezi;
}

int G726Decoder::PredictorPole() const {
    return FMult(m_a[1] >> 2, m_sr[1]) + FMult(m_a[0] >> 2, m_sr[0]);
}

int G726Decoder::StepSize() const {
    // When the speed control is 256 or more, only the fast factor is used. Below that, the factors
    // mix by m_ap >> 2 parts in 64, so m_ap 128 weighs each factor by half. The negative branch
    // adds 63 before the arithmetic shift.
    if (m_ap >= 256) return m_yu;
    int y = m_yl >> 6;
    const int dif = m_yu - y;
    const int al = m_ap >> 2;
    if (dif > 0)
        y += (dif * al) >> 6;
    else if (dif < 0)
        y += (dif * al + 0x3F) >> 6;
    return y;
}

uint8_t G726Decoder::Decode(int iCode) {
    const int i = iCode & 0x0F;
    const int16_t sezi = static_cast<int16_t>(PredictorZero());
    // Both predictions come at double scale and are halved here. sez is kept because dqsez, the
    // input to the pole adaptation, needs it.
    const int16_t sez = static_cast<int16_t>(sezi >> 1);
    const int16_t sei = static_cast<int16_t>(sezi + PredictorPole());
    const int16_t se = static_cast<int16_t>(sei >> 1);
    const int16_t y = static_cast<int16_t>(StepSize());
    const int16_t dq = static_cast<int16_t>(Reconstruct((i & 0x08) != 0, kDqlnTable[i], y));
    // dq is sign-magnitude, so a negative difference subtracts its 14-bit magnitude from the
    // prediction.
    const int16_t sr = static_cast<int16_t>(dq < 0 ? se - (dq & 0x3FFF) : se + dq);
    const int16_t dqsez = static_cast<int16_t>(sr - se + sez);
    // Update must run before the next Decode reads the predictors; wi is shifted up by 5 onto y's
    // scale.
    Update(y, kWiTable[i] << 5, kFiTable[i], dq, sr, dqsez);
    return TandemAdjustMuLaw(sr, se, y, i);
}

void G726Decoder::Update(int y, int wi, int fi, int dq, int sr, int dqsez) {
    const int16_t pk0 = dqsez < 0 ? 1 : 0;
    int16_t mag = static_cast<int16_t>(dq & 0x7FFF);

    // Transition detector: a large step while a tone is detected means data, not voice.
    const int ylint = m_yl >> 15;
    const int ylfrac = (m_yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    // Detection can only fire while m_td was set by the previous sample's tone test.
    const bool tr = m_td != 0 && mag > dqthr;

    // The fast factor moves 1/32 of the way toward wi and is clamped to 544..5120. The slow one
    // then moves 1/64 of the way toward 64 times the fast factor.
    m_yu = static_cast<int16_t>(y + ((wi - y) >> 5));
    if (m_yu < 544)
        m_yu = 544;
    else if (m_yu > 5120)
        m_yu = 5120;
    m_yl += m_yu + ((-m_yl) >> 6);

    int16_t a2p = 0;
    // On a transition every predictor coefficient is cleared and a2p stays 0, so m_td is cleared
    // below.
    if (tr) {
        m_a[0] = m_a[1] = 0;
        for (int16_t& b : m_b) b = 0;
    } else {
        const int pks1 = pk0 ^ m_pk[0];
        // a2 leaks by 1/128 each sample. With a non-zero dqsez it also moves by a clipped share of
        // a1, and by 0x80 according to whether the signs two samples apart agree, and is then held
        // within plus or minus 12288.
        a2p = static_cast<int16_t>(m_a[1] - (m_a[1] >> 7));
        if (dqsez != 0) {
            const int fa1 = pks1 ? m_a[0] : -m_a[0];
            if (fa1 < -8191)
                a2p = static_cast<int16_t>(a2p - 0x100);
            else if (fa1 > 8191)
                a2p = static_cast<int16_t>(a2p + 0xFF);
            else
                a2p = static_cast<int16_t>(a2p + (fa1 >> 5));

            if (pk0 ^ m_pk[1]) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p = static_cast<int16_t>(a2p - 0x80);
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p = static_cast<int16_t>(a2p + 0x80);
            }
        }
        m_a[1] = a2p;

        m_a[0] = static_cast<int16_t>(m_a[0] - (m_a[0] >> 8));
        if (dqsez != 0) m_a[0] = static_cast<int16_t>(pks1 == 0 ? m_a[0] + 192 : m_a[0] - 192);
        // a1 is bounded by 15360 minus the new a2, so a larger a2 leaves a1 less room.
        const int a1ul = 15360 - a2p;
        if (m_a[0] < -a1ul)
            m_a[0] = static_cast<int16_t>(-a1ul);
        else if (m_a[0] > a1ul)
            m_a[0] = static_cast<int16_t>(a1ul);

        // Each zero coefficient leaks by 1/256. For a non-zero difference it also moves by 128
        // according to whether the new and old difference signs match.
        for (int cnt = 0; cnt < 6; ++cnt) {
            m_b[cnt] = static_cast<int16_t>(m_b[cnt] - (m_b[cnt] >> 8));
            if (dq & 0x7FFF) m_b[cnt] = static_cast<int16_t>((dq ^ m_dq[cnt]) >= 0 ? m_b[cnt] + 128 : m_b[cnt] - 128);
        }
    }

    // The difference history shifts one place, and the new entry takes the same floating form that
    // ToFloatForm produces.
    for (int cnt = 5; cnt > 0; --cnt) m_dq[cnt] = m_dq[cnt - 1];
    if (mag == 0) {
        m_dq[0] = static_cast<int16_t>(dq >= 0 ? 0x20 : 0xFC20);
    } else {
        const int exp = Power2Index(mag);
        const int value = (exp << 6) + ((mag << 6) >> exp);
        m_dq[0] = static_cast<int16_t>(dq >= 0 ? value : value - 0x400);
    }

    m_sr[1] = m_sr[0];
    m_sr[0] = ToFloatForm(sr);

    m_pk[1] = m_pk[0];
    m_pk[0] = pk0;

    // A strongly negative a2 marks a tone, which the next sample's transition test depends on.
    if (tr)
        m_td = 0;
    else if (a2p < -11776)
        m_td = 1;
    else
        m_td = 0;

    // These are short and long averages of fi, at 1/32 and 1/128. The long one holds fi times 4,
    // so the two compare at the same scale.
    m_dms = static_cast<int16_t>(m_dms + ((fi - m_dms) >> 5));
    m_dml = static_cast<int16_t>(m_dml + (((fi << 2) - m_dml) >> 7));

    // A transition forces 256, which makes StepSize use the fast factor alone. Otherwise m_ap
    // moves 1/16 toward 512 when the scale is small, a tone is present or the averages differ by
    // an eighth of the long one; in any other case it decays toward 0.
    if (tr)
        m_ap = 256;
    else if (y < 1536 || m_td == 1 || std::abs((m_dms << 2) - m_dml) >= (m_dml >> 3))
        m_ap = static_cast<int16_t>(m_ap + ((0x200 - m_ap) >> 4));
    else
        m_ap = static_cast<int16_t>(m_ap + ((-m_ap) >> 4));
}

}  // namespace qor
