// The share export's sound rate raiser: the recorders' 8 kHz sound at 48 kHz
// with the same tone, in step with the input, exactly six times as long, and
// no image of the tone above the old band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "converter/export/polyphase_upsampler.h"

namespace {

// The level of a frequency in a signal, by correlation with its sine and cosine.
double Level(const std::vector<int16_t>& signal, int channel, int channels, double rate, double frequency,
             size_t from) {
    double re = 0.0, im = 0.0;
    size_t count = 0;
    for (size_t i = from; i * channels + channel < signal.size(); ++i, ++count) {
        const double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        re += signal[i * channels + channel] * std::cos(phase);
        im += signal[i * channels + channel] * std::sin(phase);
    }
    return count == 0 ? 0.0 : 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

struct RaiseCase {
    int factor;
    int channels;
    double tone;  // Hz at the input's rate
    int inputRate;
};

class RaiseRate : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(RaiseRate, SameToneInStepNoImagesExactLength) {
    const RaiseCase& c = GetParam();
    const int outputRate = c.inputRate * c.factor;
    const int64_t samples = c.inputRate;  // one second, in uneven pieces
    std::vector<int16_t> input(static_cast<size_t>(samples) * c.channels);
    for (int64_t i = 0; i < samples; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
            input[i * c.channels + ch] =
                static_cast<int16_t>(std::lround(10000.0 * std::sin(2.0 * M_PI * c.tone * i / c.inputRate + ch)));
        }
    }
    vidorra::PolyphaseUpsampler upsampler(c.factor, c.channels);
    std::vector<int16_t> output;
    for (int64_t at = 0; at < samples;) {
        const int64_t piece = std::min<int64_t>(samples - at, 37 + at % 300);
        upsampler.Push(input.data() + at * c.channels, piece, &output);
        at += piece;
    }
    upsampler.Finish(&output);
    ASSERT_EQ(output.size(), input.size() * c.factor);

    for (int ch = 0; ch < c.channels; ++ch) {
        // The tone keeps its level, and the first image (rate - tone) is gone.
        const size_t settled = 200 * c.factor;
        EXPECT_NEAR(Level(output, ch, c.channels, outputRate, c.tone, settled), 10000.0, 300.0);
        EXPECT_LT(Level(output, ch, c.channels, outputRate, c.inputRate - c.tone, settled), 10.0);
        // In step: every factor-th output sample is the input sample.
        double worst = 0.0;
        for (int64_t i = 100; i < samples - 100; ++i) {
            worst = std::max(worst, std::abs(double(output[(i * c.factor) * c.channels + ch]) -
                                              input[i * c.channels + ch]));
        }
        EXPECT_LT(worst, 150.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Share, RaiseRate,
                         ::testing::Values(RaiseCase{6, 1, 1000.0, 8000}, RaiseCase{6, 1, 3000.0, 8000},
                                           RaiseCase{3, 2, 440.0, 16000}, RaiseCase{2, 1, 5000.0, 24000}));

TEST(RaiseRate, FactorOnePassesTheSoundUnchanged) {
    const std::vector<int16_t> input = {1, -2, 3, 32767, -32768, 0};
    vidorra::PolyphaseUpsampler upsampler(1, 2);
    std::vector<int16_t> output;
    upsampler.Push(input.data(), 3, &output);
    upsampler.Finish(&output);
    EXPECT_EQ(output, input);
}

}  // namespace
