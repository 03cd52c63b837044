#include "converter/export/polyphase_upsampler.h"

#include <algorithm>
#include <cmath>

namespace vidorra {

namespace {

// The zeroth-order modified Bessel function, for the Kaiser window.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

// About 70 dB in the stop band: below what the 8-bit-ish G.726 sound holds.
constexpr double kKaiserBeta = 7.0;

}  // namespace

PolyphaseUpsampler::PolyphaseUpsampler(int factor, int channels)
    : m_factor(std::max(1, factor)), m_channels(std::max(1, channels)) {
    m_history.assign(static_cast<size_t>(kTapsPerPhase) * m_channels, 0.0f);
    if (m_factor == 1) return;
    // Odd length, so the delay is a whole number of output samples; the
    // cut-off at the old Nyquist rate, the gain the zeros between samples took.
    const int length = kTapsPerPhase * m_factor - 1;
    const double middle = (length - 1) / 2.0;
    const double cutoff = 0.5 / m_factor;  // of the new rate
    m_taps.assign(static_cast<size_t>(length) + 1, 0.0f);
    const double window = BesselI0(kKaiserBeta);
    for (int n = 0; n < length; ++n) {
        const double t = n - middle;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
        const double ratio = t / middle;
        const double kaiser = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / window;
        m_taps[static_cast<size_t>(n)] = static_cast<float>(m_factor * sinc * kaiser);
    }
    m_delay = static_cast<int64_t>(middle);
}

void PolyphaseUpsampler::Emit(std::vector<int16_t>* out) {
    // One input sample entered the history: factor outputs, phase p from
    // taps p, p + factor, ... against the newest inputs first.
    for (int phase = 0; phase < m_factor; ++phase) {
        if (m_delay > 0) {
            --m_delay;
            continue;
        }
        for (int c = 0; c < m_channels; ++c) {
            const float* history = m_history.data() + static_cast<size_t>(c) * kTapsPerPhase;
            float sum = 0.0f;
            for (int j = 0; j < kTapsPerPhase; ++j) {
                sum += history[kTapsPerPhase - 1 - j] * m_taps[static_cast<size_t>(phase + j * m_factor)];
            }
            out->push_back(static_cast<int16_t>(std::clamp(std::lround(sum), -32768L, 32767L)));
        }
        ++m_outputs;
    }
}

void PolyphaseUpsampler::Push(const int16_t* pcm, int64_t samples, std::vector<int16_t>* out) {
    if (m_factor == 1) {
        out->insert(out->end(), pcm, pcm + samples * m_channels);
        m_inputs += samples;
        m_outputs += samples;
        return;
    }
    out->reserve(out->size() + static_cast<size_t>(samples * m_factor * m_channels));
    for (int64_t i = 0; i < samples; ++i) {
        for (int c = 0; c < m_channels; ++c) {
            float* history = m_history.data() + static_cast<size_t>(c) * kTapsPerPhase;
            std::move(history + 1, history + kTapsPerPhase, history);
            history[kTapsPerPhase - 1] = pcm[i * m_channels + c];
        }
        Emit(out);
    }
    m_inputs += samples;
}

void PolyphaseUpsampler::Finish(std::vector<int16_t>* out) {
    const int64_t wanted = m_inputs * m_factor;
    while (m_outputs < wanted) {
        for (int c = 0; c < m_channels; ++c) {
            float* history = m_history.data() + static_cast<size_t>(c) * kTapsPerPhase;
            std::move(history + 1, history + kTapsPerPhase, history);
            history[kTapsPerPhase - 1] = 0.0f;
        }
        Emit(out);
    }
    if (m_outputs > wanted) {
        out->resize(out->size() - static_cast<size_t>((m_outputs - wanted) * m_channels));
        m_outputs = wanted;
    }
}

}  // namespace vidorra
