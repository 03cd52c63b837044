#include "converter/export/h264_encoder.h"

#include <algorithm>
#include <cmath>

#include "converter/export/av_error_text.h"
#include "platform/debug_output.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace vidorra {

namespace {

// Level 4.0 holds 1080p at 30 and every recorder size at its rate, and every
// phone of the last decade decodes it; a larger picture gets x264's choice.
constexpr int kPhoneLevel = 40;
constexpr int kPhoneLevelMacroblocks = 8192;

}  // namespace

H264Encoder::~H264Encoder() {
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
}

bool H264Encoder::Open(const H264EncoderSetup& setup, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        *error = "no H.264 encoder (libx264)";
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    if (m_context == nullptr || m_packet == nullptr) {
        *error = "no memory for the H.264 encoder";
        return false;
    }
    const ShareQualityRow& row = kShareQualityTable[std::clamp(setup.qualityLevel, 0, 4)];
    m_context->width = setup.width;
    m_context->height = setup.height;
    m_context->pix_fmt = AV_PIX_FMT_YUV420P;
    m_context->time_base = AVRational{1, 1000};
    m_context->framerate = setup.frameRate;
    m_context->sample_aspect_ratio = setup.sampleAspect;
    const double fps = setup.frameRate.num > 0 && setup.frameRate.den > 0 ? av_q2d(setup.frameRate) : 25.0;
    m_context->gop_size = std::max(1, static_cast<int>(std::floor(fps * kShareKeyIntervalMs / 1000.0)));
    m_context->profile = FF_PROFILE_H264_HIGH;
    const int macroblocks = ((setup.width + 15) / 16) * ((setup.height + 15) / 16);
    if (macroblocks <= kPhoneLevelMacroblocks) m_context->level = kPhoneLevel;
    m_context->thread_count = 0;  // x264's own threads, one and a half per processor
    // MP4 keeps the parameter sets in its sample description.
    m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m_context->priv_data, "preset", std::string(row.preset).c_str(), 0);
    av_opt_set_double(m_context->priv_data, "crf", row.crf, 0);
    av_opt_set(m_context->priv_data, "profile", "high", 0);
    // A key picture the time rule asks for must be one a seek can start at.
    av_opt_set_int(m_context->priv_data, "forced-idr", 1, 0);
    const int opened = avcodec_open2(m_context, codec, nullptr);
    if (opened < 0) {
        *error = "the H.264 encoder refuses " + std::to_string(setup.width) + "x" + std::to_string(setup.height) +
                 ": " + AvErrorText(opened);
        return false;
    }
    return true;
}

bool H264Encoder::Encode(AVFrame* picture, int64_t ptsMs, const Sink& sink) {
    if (m_context == nullptr) return false;
    picture->pts = ptsMs;
    // The picture count between key pictures does not bound their time at a
    // variable rate; the clock does.
    const bool due = !m_anyPicture || ptsMs - m_lastKeyMs >= kShareKeyIntervalMs;
    picture->pict_type = due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (due) m_lastKeyMs = ptsMs;
    m_anyPicture = true;
    const int sent = avcodec_send_frame(m_context, picture);
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    if (sent < 0) {
        qor::DebugOutput("[H264]encoding failed: %s\n", AvErrorText(sent).c_str());
        return false;
    }
    return Drain(sink);
}

bool H264Encoder::Drain(const Sink& sink) {
    for (;;) {
        const int received = avcodec_receive_packet(m_context, m_packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received < 0) {
            qor::DebugOutput("[H264]encoding failed: %s\n", AvErrorText(received).c_str());
            return false;
        }
        if (!sink(m_packet)) return false;
        av_packet_unref(m_packet);
    }
}

bool H264Encoder::Finish(const Sink& sink) {
    if (m_context == nullptr) return false;
    const int sent = avcodec_send_frame(m_context, nullptr);
    if (sent < 0 && sent != AVERROR_EOF) return false;
    return Drain(sink);
}

}  // namespace vidorra
