// Raises the sample rate of 16-bit interleaved PCM by a whole factor with a
// windowed-sinc low-pass (polyphase FIR), so that the recorders' 8 kHz sound
// reaches a rate every AAC decoder takes without the images a plain repeat
// of samples would add above the old band.
//
// The filter's delay is taken out: output sample i*factor lines up with
// input sample i, and Finish ends the output at exactly factor times the
// input's length.
//
// Threading: one upsampler belongs to one thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vidorra {

class PolyphaseUpsampler {
public:
    // factor 1 passes the sound through unchanged.
    PolyphaseUpsampler(int factor, int channels);

    int Factor() const { return m_factor; }
    // Appends the output for samples (per channel) of input to *out.
    void Push(const int16_t* pcm, int64_t samples, std::vector<int16_t>* out);
    // Appends the rest of the output, up to factor times the input's length.
    void Finish(std::vector<int16_t>* out);

    // Taps per phase: the filter spans this many input samples.
    static constexpr int kTapsPerPhase = 32;

private:
    void Emit(std::vector<int16_t>* out);

    const int m_factor;
    const int m_channels;
    std::vector<float> m_taps;     // kTapsPerPhase * factor, the last one zero (odd length, whole delay)
    std::vector<float> m_history;  // per channel, the last kTapsPerPhase inputs, newest last
    int64_t m_delay = 0;           // output samples still to drop
    int64_t m_inputs = 0;
    int64_t m_outputs = 0;  // written to out
};

}  // namespace vidorra
