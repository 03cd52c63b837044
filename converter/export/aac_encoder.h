// AAC sound through libavcodec's own encoder: 16-bit interleaved PCM in, in
// pieces of any length, AAC packets out to a sink with their times in
// samples (time base 1/rate; the encoder's priming makes the first negative).
//
// Threading: one encoder belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vidorra {

class AacEncoder {
public:
    using Sink = std::function<bool(AVPacket* packet)>;

    AacEncoder() = default;
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // False with *error when the encoder refuses the rate or channels.
    // options.cutoffHz: the highest frequency worth coding (0: the
    // encoder's choice), for sound raised from a lower rate that holds
    // nothing above its band. options.fastSearch: libavcodec's quicker
    // quantiser search, about a third of the default's time, for sound where
    // that is plenty (a recorder's speech).
    struct Options {
        int cutoffHz = 0;
        bool fastSearch = false;
    };
    bool Open(int sampleRate, int channels, int64_t bitRate, std::string* error, Options options);
    bool Open(int sampleRate, int channels, int64_t bitRate, std::string* error) {
        return Open(sampleRate, channels, bitRate, error, Options{});
    }
    // The opened encoder, for the muxer's stream parameters.
    const AVCodecContext* Context() const { return m_context; }
    AVRational TimeBase() const { return AVRational{1, m_sampleRate}; }

    // Encodes samples (per channel) of interleaved PCM; complete packets go
    // to sink. False when the encoder or the sink failed.
    bool Encode(const int16_t* pcm, int64_t samples, const Sink& sink);
    // The last partial frame and the encoder's delay.
    bool Finish(const Sink& sink);

private:
    bool EncodeFrame(const Sink& sink, bool flush);
    bool Drain(const Sink& sink);

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::vector<int16_t> m_waiting;  // interleaved, less than one frame
    int64_t m_nextPts = 0;
};

}  // namespace vidorra
