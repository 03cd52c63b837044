// H.264 through libavcodec's libx264 wrapper, as the share export needs it:
// 4:2:0 High profile at a level phones take, a key picture at least every
// two seconds, each picture at its own time (variable rate, times in ms),
// the pixel shape in the stream's VUI, and x264's own threads on every
// processor. The quality levels map to x264 presets and constant-quality
// values (kShareQualityTable).
//
// Threading: one encoder belongs to one thread (x264's own threads are its
// business and end with the encoder).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vidorra {

struct ShareQualityRow {
    std::string_view preset;  // x264 preset
    int crf;                  // constant quality, lower is better
};

// Level 0 fastest, level 4 best; level 2 is the default.
constexpr ShareQualityRow kShareQualityTable[5] = {
    {"veryfast", 28}, {"faster", 26}, {"fast", 23}, {"medium", 21}, {"slow", 19},
};

// Sound bit rate per channel of the share export's AAC.
constexpr int64_t kShareAacBitRatePerChannel = 64000;

// The longest time between two key pictures, so that a seek in a browser
// never decodes more than this.
constexpr int64_t kShareKeyIntervalMs = 2000;

struct H264EncoderSetup {
    int width = 0;
    int height = 0;
    AVRational sampleAspect{1, 1};
    AVRational frameRate{25, 1};  // nominal, for rate control and the level
    int qualityLevel = 2;
};

class H264Encoder {
public:
    using Sink = std::function<bool(AVPacket* packet)>;

    H264Encoder() = default;
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // False with *error when libx264 is missing or refuses the setup.
    bool Open(const H264EncoderSetup& setup, std::string* error);
    const AVCodecContext* Context() const { return m_context; }
    AVRational TimeBase() const { return AVRational{1, 1000}; }

    // One picture (YUV 4:2:0 of the opened size) at ptsMs; finished packets
    // go to sink with times in ms. False when the encoder or sink failed.
    bool Encode(AVFrame* picture, int64_t ptsMs, const Sink& sink);
    // What the encoder still holds.
    bool Finish(const Sink& sink);

private:
    bool Drain(const Sink& sink);

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_lastKeyMs = 0;
    bool m_anyPicture = false;
};

}  // namespace vidorra
