/*
 * Turns 16-bit interleaved PCM into AAC packets through libavcodec. Open sets up the codec
 * context, one reusable planar-float frame and one packet. Encode gathers input in m_waiting until
 * whole frames exist, then converts each to planes and sends it. Finish sends the last partial
 * frame padded with silence, then flushes. Every frame and the flush go through EncodeFrame, which
 * stamps times in samples, and then Drain. Drain hands each packet the encoder yields to the sink
 * and releases it afterwards, so the sink must take what it needs before it returns.
 */
#include "converter/export/aac_encoder.h"

#include <algorithm>

#include "converter/export/av_error_text.h"
#include "platform/debug_output.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace vidorra {

// Also runs after a failed Open: whatever Open allocated before it failed is freed here.
AacEncoder::~AacEncoder() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool AacEncoder::Open(int sampleRate, int channels, int64_t bitRate, std::string* error, Options chosen) {
    if (sampleRate <= 0 || channels <= 0) {
        *error = "no sound to encode";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        *error = "no AAC encoder";
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_context == nullptr || m_frame == nullptr || m_packet == nullptr) {
        *error = "no memory for the AAC encoder";
        return false;
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_context->sample_rate = sampleRate;
    av_channel_layout_default(&m_context->ch_layout, channels);
    // An AAC frame carries at most 6144 bits per channel: at the recorders'
    // 8000 Hz that is less than the rates asked for, and the encoder would
    // clamp with a warning on the console.
    m_context->bit_rate = std::min<int64_t>(bitRate, int64_t{6144} * channels * sampleRate / 1024);
    if (chosen.cutoffHz > 0) m_context->cutoff = chosen.cutoffHz;
    m_context->time_base = AVRational{1, sampleRate};
    // MP4 keeps the configuration in its sample description.
    m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (chosen.fastSearch) av_dict_set(&options, "aac_coder", "fast", 0);
    const int opened = avcodec_open2(m_context, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        *error = "the AAC encoder refuses " + std::to_string(sampleRate) + " Hz, " + std::to_string(channels) +
                 " channels: " + AvErrorText(opened);
        return false;
    }
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    // The frame size is known only once the encoder is open, so the frame is shaped after
    // avcodec_open2.
    m_frame->nb_samples = m_context->frame_size;
    m_frame->sample_rate = sampleRate;
    if (av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout) < 0 || av_frame_get_buffer(m_frame, 0) < 0) {
        *error = "no memory for the AAC encoder";
        return false;
    }
    return true;
}

bool AacEncoder::Encode(const int16_t* pcm, int64_t samples, const Sink& sink) {
    if (m_context == nullptr) return false;
    // Values per frame over all channels: with a 1024-sample frame and 2 channels, 2048.
    const size_t frameValues = static_cast<size_t>(m_context->frame_size) * m_channels;
    m_waiting.insert(m_waiting.end(), pcm, pcm + samples * m_channels);
    size_t used = 0;
    // Whole frames are taken from the front and counted in used, so one erase at the end moves the
    // remainder once. For example, 3000 waiting values at 2048 per frame give one frame and keep
    // 952.
    while (m_waiting.size() - used >= frameValues) {
        // The encoder may still hold the buffers from the previous send; this gives the frame
        // buffers of its own before they are overwritten.
        if (av_frame_make_writable(m_frame) < 0) return false;
        for (int c = 0; c < m_channels; ++c) {
            float* plane = reinterpret_cast<float*>(m_frame->data[c]);
            for (int i = 0; i < m_context->frame_size; ++i) {
                // De-interleaves channel c and scales by 1/32768, so -32768 maps to -1.0.
                plane[i] = m_waiting[used + static_cast<size_t>(i) * m_channels + c] / 32768.0f;
            }
        }
        m_frame->nb_samples = m_context->frame_size;
        used += frameValues;
        if (!EncodeFrame(sink, false)) return false;
    }
    m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

bool AacEncoder::EncodeFrame(const Sink& sink, bool flush) {
    // Only a real frame advances the sample clock, by its own length, so a short last frame moves
    // it only as far as it reaches.
    if (!flush) {
        m_frame->pts = m_nextPts;
        m_nextPts += m_frame->nb_samples;
    }
    const int sent = avcodec_send_frame(m_context, flush ? nullptr : m_frame);
    if (sent < 0) {
        qor::DebugOutput("[AAC]encoding failed: %s\n", AvErrorText(sent).c_str());
        return false;
    }
    return Drain(sink);
}

bool AacEncoder::Drain(const Sink& sink) {
    for (;;) {
        const int received = avcodec_receive_packet(m_context, m_packet);
        // EAGAIN means the encoder wants more input, and EOF means the flush is drained; neither
        // is a failure.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received < 0) return false;
        if (!sink(m_packet)) return false;
        // The sink only borrows the packet; unref readies it for the next receive.
        av_packet_unref(m_packet);
    }
}

bool AacEncoder::Finish(const Sink& sink) {
    if (m_context == nullptr) return false;
    if (!m_waiting.empty()) {
        // The last partial frame, with silence after it; its length says where it ends.
        if (av_frame_make_writable(m_frame) < 0) return false;
        // Whole samples left, fewer than one frame, since Encode always leaves less than a frame
        // waiting.
        const int samples = static_cast<int>(m_waiting.size() / m_channels);
        for (int c = 0; c < m_channels; ++c) {
            float* plane = reinterpret_cast<float*>(m_frame->data[c]);
            for (int i = 0; i < m_context->frame_size; ++i) {
                plane[i] = i < samples ? m_waiting[static_cast<size_t>(i) * m_channels + c] / 32768.0f : 0.0f;
            }
        }
        m_frame->nb_samples = samples;
        m_waiting.clear();
        if (!EncodeFrame(sink, false)) return false;
    }
    // A null frame starts the flush; Drain then receives the packets the encoder delayed, until
    // EOF.
    return EncodeFrame(sink, true);
}

}  // namespace vidorra
