/*
 * Feeds copied pictures and PCM sound to an AvMuxer. Open declares a video stream from the stream
 * info and a sound stream: PCM for MKV, or AAC through an AacThread for MP4. Picture holds each
 * picture in m_heldPacket until the next one arrives, because only the next time gives its
 * duration; WriteHeld then stamps and writes it. Finish writes the last held picture with the
 * nominal frame time, drains the sound and finishes the muxer. Sound is timed by a running count
 * of samples.
 */
#include "converter/export/av_copy_sink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "converter/export/coded_config.h"
#include "platform/debug_output.h"
#include "player/container/picture_shape.h"

namespace vidorra {

namespace {

// AAC rates that keep speech and the recorders' stereo clear.
constexpr int64_t kMonoAacBitRate = 64000;
constexpr int64_t kStereoAacBitRate = 128000;

}  // namespace

AvCopySink::AvCopySink(const QorCodedStreamInfo& info) : m_info(info) {
    if (info.iFrameRateNum > 0 && info.iFrameRateDen > 0) {
        // Nominal frame length in rounded milliseconds, at least 1: a rate of 25/1 gives 40, and
        // 30000/1001 gives 33.
        m_frameMs = std::max<int64_t>(1, std::llround(1000.0 * info.iFrameRateDen / info.iFrameRateNum));
    }
    m_extradata = CodedConfig(info);
}

bool AvCopySink::OpenPlan(Container container, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& tags, OutputTrace* trace,
                          std::string* error) {
    // Must come before Open, because Start chooses its byte writer from it.
    m_muxer.SetPlanOnly();
    return Open(container, path, tags, error, trace);
}

bool AvCopySink::Open(Container container, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& tags, std::string* error,
                      OutputTrace* trace) {
    if (!m_muxer.Create(container, path, error)) return false;
    m_muxer.SetTrace(trace);
    AvVideoStream video;
    video.codec = m_info.iCodec == QOR_CODEC_H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
    video.width = m_info.iWidth;
    video.height = m_info.iHeight;
    video.extradata = m_extradata;
    // The recorders' analogue sizes are 4:3 pictures of non-square pixels.
    if (const qor::PixelAspect pixel = qor::PixelAspectOf(m_info.iWidth, m_info.iHeight); !pixel.IsSquare()) {
        video.sampleAspect = AVRational{pixel.width, pixel.height};
    }
    // Milliseconds, the unit of the pictures' times, so this sink passes them on unscaled.
    video.timeBase = AVRational{1, 1000};
    if (m_info.iFrameRateNum > 0 && m_info.iFrameRateDen > 0) {
        video.frameRate = AVRational{m_info.iFrameRateNum, m_info.iFrameRateDen};
    }
    m_videoStream = m_muxer.AddVideo(video);
    if (m_videoStream < 0) {
        *error = "the muxer refused the video stream";
        return false;
    }
    const int rate = m_info.iPcmSampleRate;
    const int channels = m_info.iPcmChannels;
    if (m_info.iMediaStreamType != 1 && rate > 0 && channels > 0) {
        // Bytes per sample frame of 16-bit PCM: 4 for stereo.
        m_blockAlign = static_cast<uint32_t>(2 * channels);
        if (container == Container::Mp4) {
            auto encoder = std::make_unique<AacEncoder>();
            // The quick search: at the recorders' rates the bits asked for
            // leave speech clear either way, and the default search would
            // take longer than the whole copy of the pictures.
            AacEncoder::Options quick;
            quick.fastSearch = true;
            if (!encoder->Open(rate, channels, channels == 1 ? kMonoAacBitRate : kStereoAacBitRate, error, quick)) {
                return false;
            }
            // The stream takes its parameters from the opened encoder before the encoder moves
            // into the thread; from then on only the thread uses it.
            m_audioStream = m_muxer.AddEncodedAudio(encoder->Context(), encoder->TimeBase());
            if (m_audioStream >= 0) m_aac = std::make_unique<AacThread>(std::move(encoder), rate, channels);
        } else {
            m_audioStream = m_muxer.AddPcmAudio(rate, channels);
        }
        if (m_audioStream < 0) {
            *error = "the muxer refused the sound stream";
            return false;
        }
    }
    for (const auto& [name, value] : tags) m_muxer.SetTag(name, value);
    return m_muxer.Start(error);
}

bool AvCopySink::WriteHeld(int64_t next) {
    AVPacket* packet = m_heldPacket.get();
    packet->pts = m_heldTime;
    packet->dts = m_heldTime;
    // Duration is the gap to the next time, at least 1 ms.
    packet->duration = std::max<int64_t>(1, next - m_heldTime);
    if (m_heldKey) packet->flags |= AV_PKT_FLAG_KEY;
    return m_muxer.Write(m_videoStream, packet);
}

bool AvCopySink::Picture(const CopiedPicture& picture, ConversionLosses* losses) {
    // The copy's first picture starts at 0; later pictures take their times from their stamps.
    int64_t time = 0;
    if (m_held) {
        // Times must rise: an early stamp or one that tells nothing follows the picture before.
        time = picture.timeMs == kUntimedPicture ? m_heldTime + m_frameMs : std::max(picture.timeMs, m_heldTime + 1);
        // One frame time or more without a picture: a hole, kept as the time it lasts.
        if (const int64_t missing = time - m_heldTime - m_frameMs; 2 * missing >= m_frameMs) {
            // A hole counts from half a frame beyond the nominal time. With 40 ms frames and a
            // held picture at 1000, a next picture at 1100 gives missing 60, told as a hole from
            // 1040 lasting 60; one at 1050 gives missing 10, which is no hole.
            losses->spans.push_back({LossKind::HoleKept, m_heldTime + m_frameMs, missing, 0});
        }
        // The held picture is written only now, with the gap to this time as its length.
        if (!WriteHeld(time)) return false;
    }
    m_held = true;
    m_heldTime = time;
    m_heldKey = picture.key;
    // The extradata holds the configuration; only one that changed on the
    // way goes in front of the picture.
    const std::vector<uint8_t>* config =
        picture.missingConfig != nullptr && !picture.missingConfig->empty() && *picture.missingConfig != m_extradata
            ? picture.missingConfig
            : nullptr;
    const size_t configSize = config != nullptr ? config->size() : 0;
    AVPacket* packet = m_heldPacket.get();
    if (packet == nullptr) return false;
    // Clears whatever the packet still holds before it is refilled.
    av_packet_unref(packet);
    // One buffer holds the changed configuration, if any, followed by the picture.
    if (av_new_packet(packet, static_cast<int>(configSize + picture.size)) < 0) return false;
    if (configSize > 0) std::memcpy(packet->data, config->data(), configSize);
    if (picture.size > 0) std::memcpy(packet->data + configSize, picture.data, picture.size);
    ++m_pictures;
    return true;
}

bool AvCopySink::Sound(const uint8_t* pcm, int64_t samples) {
    // Without a sound stream or with nothing given there is nothing to do, which is not a failure.
    if (m_audioStream < 0 || samples <= 0) return true;
    // Each piece's time is the number of samples given before it, in the stream's 1/rate time
    // base.
    const int64_t at = m_samples;
    m_samples += samples;
    if (!m_aac) {
        return m_muxer.Write(m_audioStream, pcm, static_cast<size_t>(samples * m_blockAlign), at, at, samples, true);
    }
    // Packets already finished are written right after queueing, so only this thread writes to the
    // muxer.
    return m_aac->Encode(pcm, samples) &&
           m_aac->Collect([this](AVPacket* packet) { return m_muxer.Write(m_audioStream, packet); });
}

int64_t AvCopySink::VideoEndSamples(int sampleRate) const {
    if (!m_held) return 0;
    // The video's end in samples: a last picture at 1000 ms with 40 ms frames at 8000 Hz gives
    // 1040 * 8000 / 1000 = 8320.
    return (m_heldTime + m_frameMs) * sampleRate / 1000;
}

bool AvCopySink::Finish(std::string* error) {
    // The held picture has no next one, so it lasts the nominal frame time.
    bool written = !m_held || WriteHeld(m_heldTime + m_frameMs);
    if (written && m_aac) {
        // The sound comes after the pictures, so the queued blocks and the encoder's delay reach
        // the file before the trailer.
        written = m_aac->Finish([this](AVPacket* packet) { return m_muxer.Write(m_audioStream, packet); });
    }
    if (!written) {
        *error = m_muxer.LastError().empty() ? "encoding the sound failed" : m_muxer.LastError();
        return false;
    }
    return m_muxer.Finish(error);
}

}  // namespace vidorra
