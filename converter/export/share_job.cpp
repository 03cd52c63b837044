#include "converter/export/share_job.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "converter/export/aac_encoder.h"
#include "converter/export/av_muxer.h"
#include "converter/export/coded_config.h"
#include "converter/export/h264_encoder.h"
#include "converter/export/h264_stream_facts.h"
#include "converter/export/polyphase_upsampler.h"
#include "converter/export/share_source.h"
#include "converter/job/coded_handle.h"
#include "converter/job/output_format.h"
#include "converter/job/safe_output.h"
#include "platform/debug_output.h"
#include "platform/source_file.h"
#include "player/api/qor_player.h"
#include "player/container/picture_shape.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace vidorra {

namespace {

// Why the coded-frame functions could not open source, in the conversion's words.
std::string NotARecordingReason(const std::string& source) {
    constexpr int64_t kHeaderSearchBytes = int64_t{4} << 20;
    constexpr std::string_view kHeaderMarker("\x00\x00\x01\xB2", 4);
    int64_t searched = 0;
    if (qor::FindInFileStart(source, kHeaderMarker, kHeaderSearchBytes, &searched) >= 0) {
        return source + ": cannot be read as a recording";
    }
    if (searched == 0) return source + ": is empty";
    return source + ": is not a recording (no file header found in the first " + std::to_string(searched) + " bytes)";
}

// A longer jump between two pictures is a broken stamp, not a hole.
constexpr int64_t kLongestHoleMs = int64_t{24} * 3600 * 1000;
// Sound before the first picture is kept this long, until the picture tells
// where the output starts.
constexpr int kSoundBeforeStartMs = 3000;

// Whether the recording's own H.264 can go into the MP4 unchanged.
bool CopiesVideo(const QorCodedStreamInfo& info) {
    if (info.iCodec != QOR_CODEC_H264) return false;
    const std::vector<uint8_t> config = CodedConfig(info);
    const std::optional<H264SpsFacts> facts = FirstSpsFacts(config.data(), config.size());
    return facts && BrowsersDecode(*facts);
}

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// One share run over an open handle: the source's items into the encoders
// and the muxer.
class ShareRun {
public:
    enum class End { Done, NotCopyable, Stopped, Failed };

    ShareRun(int32_t handle, const QorCodedStreamInfo& info, const ConversionSettings& settings, bool copy)
        : m_handle(handle), m_info(info), m_settings(settings), m_copy(copy) {
        const double fps = info.iFrameRateNum > 0 && info.iFrameRateDen > 0
                               ? double(info.iFrameRateNum) / info.iFrameRateDen
                               : (info.iFrameRate > 0 ? info.iFrameRate : 25.0);
        m_intervalMs = std::max<int64_t>(1, std::llround(1000.0 / fps));
        m_frameRate = info.iFrameRateNum > 0 && info.iFrameRateDen > 0
                          ? AVRational{info.iFrameRateNum, info.iFrameRateDen}
                          : AVRational{std::max(1, info.iFrameRate > 0 ? info.iFrameRate : 25), 1};
    }

    // Sets up the encoders and the muxer on path; false with the failure.
    bool Open(const std::string& path, JobResult* job);
    End Run(const std::function<void(int32_t, int32_t)>& progress, JobControl* control, std::string* why,
            JobResult* job);

    int32_t Pictures() const { return m_pictures; }
    double Seconds() const { return m_started ? (m_lastPts + m_intervalMs) / 1000.0 : 0.0; }
    int64_t ClipStartMs() const { return m_clipStart; }
    const ConversionLosses& Losses() const { return m_losses; }

private:
    bool Picture(ShareItem& item, std::string* why);
    // The picture's time in the output (ms), or nullopt before the clip starts.
    std::optional<int64_t> OutputTime(uint32_t time);
    bool EncodePicture(AVFrame* frame, int64_t pts);
    bool WriteCoded(ShareItem& item, int64_t pts);
    bool WriteHeldCoded(int64_t duration);
    bool VideoPacket(AVPacket* packet);
    void Sound(ShareItem& item);
    bool WriteSound(const ShareItem& item);
    // Encodes the queued sound beyond ten seconds ahead of the pictures.
    bool SoundFarAhead();
    // Hands the waiting sound on up to sample upTo (per channel, PCM rate).
    bool SoundUpTo(int64_t upTo);
    bool EncodeSound(const int16_t* pcm, int64_t samples);
    bool FinishSound();
    int64_t VideoEndSamples() const;
    void Damage(const ShareItem& item);
    int64_t Offset(uint32_t time) const {
        return std::max<int64_t>(0, int64_t{time} - int64_t{m_info.uFirstTime});
    }

    const int32_t m_handle;
    const QorCodedStreamInfo m_info;
    const ConversionSettings& m_settings;
    const bool m_copy;
    int64_t m_intervalMs = 40;
    AVRational m_frameRate{25, 1};

    AvMuxer m_muxer;
    H264Encoder m_video;
    AacEncoder m_aac;
    std::unique_ptr<PolyphaseUpsampler> m_upsampler;
    std::unique_ptr<SwsContext, SwsFree> m_scaler;
    AvFramePtr m_scaled;
    int m_videoStream = -1;
    int m_audioStream = -1;
    int m_width = 0;
    int m_height = 0;
    std::map<int64_t, int64_t> m_durations;  // pictures handed to the encoder: pts to duration
    bool m_failed = false;

    bool m_started = false;
    int64_t m_clipStart = 0;  // ms from the recording's first picture
    int64_t m_lastPts = 0;
    uint32_t m_lastTime = 0;
    int32_t m_pictures = 0;
    ShareItem m_heldCoded;  // copy: a picture waits for the next to know its duration
    bool m_holding = false;
    int64_t m_heldPts = 0;

    int m_channels = 0;
    int m_pcmRate = 0;
    std::deque<ShareItem> m_soundBeforeStart;
    int64_t m_soundBeforeSamples = 0;
    std::vector<int16_t> m_pending;  // sound not yet encoded: it waits for its pictures
    int64_t m_soundDone = 0;         // samples per channel handed to the encoder
    std::vector<int16_t> m_raised;
    ConversionLosses m_losses;
};

bool ShareRun::Open(const std::string& path, JobResult* job) {
    std::string error;
    m_width = m_info.iWidth;
    m_height = m_info.iHeight;
    // The recorders' analogue sizes are 4:3 pictures of non-square pixels.
    const qor::PixelAspect pixel = qor::PixelAspectOf(m_width, m_height);
    const AVRational aspect{pixel.width, pixel.height};
    AvVideoStream video;
    video.codec = AV_CODEC_ID_H264;
    video.width = m_width;
    video.height = m_height;
    video.sampleAspect = aspect;
    video.timeBase = AVRational{1, 1000};
    video.frameRate = m_frameRate;
    if (m_copy) {
        video.extradata = CodedConfig(m_info);
    } else {
        H264EncoderSetup setup;
        setup.width = m_width;
        setup.height = m_height;
        setup.sampleAspect = aspect;
        setup.frameRate = m_frameRate;
        setup.qualityLevel = NormalizeQualityLevel(m_settings.qualityLevel);
        if (!m_video.Open(setup, &error)) {
            qor::DebugOutput("[H264]%s\n", error.c_str());
            *job = {JobOutcome::Failed, JobFailure::VideoEncoder, error};
            return false;
        }
        const AVCodecContext* context = m_video.Context();
        video.extradata.assign(context->extradata, context->extradata + context->extradata_size);
    }
    if (m_info.iMediaStreamType != 1 && m_info.iPcmSampleRate > 0 && m_info.iPcmChannels > 0) {
        m_pcmRate = m_info.iPcmSampleRate;
        m_channels = m_info.iPcmChannels;
        const int rate = ShareSoundRate(m_pcmRate);
        m_upsampler = std::make_unique<PolyphaseUpsampler>(rate / m_pcmRate, m_channels);
        // Raised sound holds nothing above its old band: no bits spent there.
        const int cutoff = rate != m_pcmRate ? m_pcmRate / 2 : 0;
        if (!m_aac.Open(rate, m_channels, kShareAacBitRatePerChannel * m_channels, &error, AacEncoder::Options{cutoff, false})) {
            qor::DebugOutput("[AAC]%s\n", error.c_str());
            *job = {JobOutcome::Failed, JobFailure::AudioSettings, error};
            return false;
        }
    }
    // MP4 unless a copy into MKV fell back to this re-encoding.
    const Container container = m_settings.output.container == Container::Mkv ? Container::Mkv : Container::Mp4;
    if (!m_muxer.Create(container, path, &error)) {
        *job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, error};
        return false;
    }
    m_videoStream = m_muxer.AddVideo(video);
    if (m_channels > 0) m_audioStream = m_muxer.AddEncodedAudio(m_aac.Context(), m_aac.TimeBase());
    if (m_videoStream < 0 || (m_channels > 0 && m_audioStream < 0)) {
        *job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, path + ": the streams cannot be set up"};
        return false;
    }
    for (const auto& [name, value] : m_settings.output.tags) m_muxer.SetTag(name, value);
    // x264's B-pictures come before their shown time: the offsets go
    // negative instead of an edit list moving the start, so that every
    // player shows the first picture at 0, with the sound.
    if (container == Container::Mp4) m_muxer.SetOption("movflags", "+faststart+negative_cts_offsets");
    if (!m_muxer.Start(&error)) {
        *job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, path + ": " + error};
        return false;
    }
    return true;
}

ShareRun::End ShareRun::Run(const std::function<void(int32_t, int32_t)>& progress, JobControl* control,
                            std::string* why, JobResult* job) {
    const OutputChoice& clip = m_settings.output;
    const uint32_t fromTime =
        clip.fromMs == kNoClipTime ? 0 : static_cast<uint32_t>(m_info.uFirstTime + std::max<int64_t>(0, clip.fromMs));
    const int64_t lengthMs =
        m_info.uLastTime >= m_info.uFirstTime ? int64_t{m_info.uLastTime} - m_info.uFirstTime : 0;
    const int64_t endMs = clip.toMs == kNoClipTime ? lengthMs : std::min(clip.toMs, lengthMs + 1);
    // The clip's last picture is the last one before its end.
    const uint32_t toTime = clip.toMs == kNoClipTime
                                ? UINT32_MAX
                                : static_cast<uint32_t>(std::min<int64_t>(
                                      UINT32_MAX, int64_t{m_info.uFirstTime} + std::max<int64_t>(0, clip.toMs - 1)));
    const int64_t fromMs = clip.fromMs == kNoClipTime ? 0 : clip.fromMs;
    const int32_t total = static_cast<int32_t>(std::max<int64_t>(0, endMs - fromMs) / m_intervalMs) + 1;

    ShareSource source(m_handle, m_info, m_copy);
    source.Start(fromTime, toTime);
    bool stopped = false;
    for (;;) {
        if (StopRequested(control)) {
            // What was written so far is finished below, so that it plays.
            stopped = true;
            break;
        }
        ShareItem item = source.Pop();
        if (item.kind == ShareItem::Kind::End) break;
        switch (item.kind) {
            case ShareItem::Kind::Picture:
            case ShareItem::Kind::Coded:
                if (!Picture(item, why)) {
                    source.Stop();
                    return why->empty() ? End::Failed : End::NotCopyable;
                }
                if (progress && m_pictures % 25 == 0) progress(m_pictures, total);
                break;
            case ShareItem::Kind::Sound:
                Sound(item);
                break;
            case ShareItem::Kind::Damage:
                Damage(item);
                break;
            case ShareItem::Kind::End:
                break;
        }
        if (m_failed) {
            source.Stop();
            return End::Failed;
        }
    }
    source.Stop();
    if (stopped && !m_started) return End::Stopped;
    // A stop is not the source's end: nothing of it to tell.
    const ShareSourceEnd& ended = source.Ended();
    if (!stopped) {
        if (!ended.notCopyable.empty()) {
            *why = ended.notCopyable;
            return End::NotCopyable;
        }
        if (!ended.decoderError.empty()) {
            *job = {JobOutcome::Failed, JobFailure::NoPicture, ended.decoderError};
            return End::Failed;
        }
        if (ended.readFailed) {
            m_losses.damagedStretches += 1;
            m_losses.spans.push_back({LossKind::Damage, Offset(ended.lastTime), 0, 0});
        }
        if (ended.cutShort) {
            m_losses.cutShort = true;
            m_losses.spans.push_back({LossKind::CutShort, Offset(ended.lastTime), 0, 0});
        }
    }
    if (!m_started) {
        *job = {JobOutcome::Failed, JobFailure::NoPicture, "not one picture could be decoded"};
        return End::Failed;
    }
    std::sort(m_losses.spans.begin(), m_losses.spans.end(),
              [](const LossSpan& a, const LossSpan& b) { return a.startMs < b.startMs; });
    // The last picture lasts one picture interval.
    if (m_copy) {
        if (m_holding && !WriteHeldCoded(m_intervalMs)) return End::Failed;
    } else {
        m_durations[m_lastPts] = m_intervalMs;
        if (!m_video.Finish([this](AVPacket* packet) { return VideoPacket(packet); }) || m_failed) return End::Failed;
    }
    if (!FinishSound()) return End::Failed;
    std::string error;
    if (!m_muxer.Finish(&error)) {
        *job = {JobOutcome::Failed, JobFailure::WriteFailed, error};
        return End::Failed;
    }
    return stopped ? End::Stopped : End::Done;
}

std::optional<int64_t> ShareRun::OutputTime(uint32_t time) {
    const bool inSpan = time >= m_info.uFirstTime && time <= m_info.uLastTime;
    if (!m_started) {
        // The output starts at exactly the picture of the clip's start.
        if (!inSpan) return std::nullopt;
        const int64_t offset = Offset(time);
        if (m_settings.output.fromMs != kNoClipTime && offset < m_settings.output.fromMs) return std::nullopt;
        m_started = true;
        m_clipStart = offset;
        m_lastTime = time;
        return 0;
    }
    // A stamp outside the recording's span (0xFFFFFFFF, a clock that jumped)
    // tells no time: that picture follows the one before it.
    const bool timed = inSpan && time >= m_lastTime && int64_t{time} - m_lastTime <= kLongestHoleMs;
    if (!timed) return m_lastPts + m_intervalMs;
    m_lastTime = time;
    return std::max(Offset(time) - m_clipStart, m_lastPts + 1);
}

bool ShareRun::Picture(ShareItem& item, std::string* why) {
    const bool first = !m_started;
    if (m_copy && first) {
        // Copied pictures start at a key picture: a clip starting between
        // two is encoded instead, to start at exactly its picture.
        if (!item.key) return true;
        const bool inSpan = item.time >= m_info.uFirstTime && item.time <= m_info.uLastTime;
        if (inSpan && m_settings.output.fromMs != kNoClipTime && Offset(item.time) < m_settings.output.fromMs) {
            *why = "the clip does not start at a key picture";
            return false;
        }
    }
    const std::optional<int64_t> pts = OutputTime(item.time);
    if (!pts) return true;
    if (!first && *pts - m_lastPts > m_intervalMs + m_intervalMs / 2) {
        // Kept as time, as in a copy into MP4: the picture before it stays
        // until this one, no repeats are written, nothing is lost.
        const int64_t length = *pts - m_lastPts - m_intervalMs;
        m_losses.spans.push_back({LossKind::HoleKept, m_clipStart + m_lastPts + m_intervalMs, length, 0});
    }
    if (m_copy) {
        if (!WriteCoded(item, *pts)) return false;
    } else {
        if (!first) m_durations[m_lastPts] = *pts - m_lastPts;
        if (!EncodePicture(item.frame.get(), *pts)) return false;
    }
    m_lastPts = *pts;
    ++m_pictures;
    if (first) {
        // The sound that came before the first picture, now that its place is known.
        while (!m_soundBeforeStart.empty()) {
            if (!WriteSound(m_soundBeforeStart.front())) return false;
            m_soundBeforeStart.pop_front();
        }
    }
    return m_channels == 0 || SoundUpTo(VideoEndSamples());
}

bool ShareRun::EncodePicture(AVFrame* frame, int64_t pts) {
    AVFrame* picture = frame;
    const bool plain = (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) &&
                       frame->width == m_width && frame->height == m_height;
    if (!plain) {
        // A picture of another size or layout midway: scaled to the stream's.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame->width, frame->height,
                                            static_cast<AVPixelFormat>(frame->format), m_width, m_height,
                                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!m_scaled) {
            m_scaled.reset(av_frame_alloc());
            if (!m_scaled) return false;
            m_scaled->format = AV_PIX_FMT_YUV420P;
            m_scaled->width = m_width;
            m_scaled->height = m_height;
            if (av_frame_get_buffer(m_scaled.get(), 0) < 0) return false;
        }
        if (!m_scaler || av_frame_make_writable(m_scaled.get()) < 0) return false;
        sws_scale(m_scaler.get(), frame->data, frame->linesize, 0, frame->height, m_scaled->data,
                  m_scaled->linesize);
        picture = m_scaled.get();
    } else {
        // The same planes; the full-range flag is the VUI's business.
        frame->format = AV_PIX_FMT_YUV420P;
    }
    return m_video.Encode(picture, pts, [this](AVPacket* packet) { return VideoPacket(packet); }) && !m_failed;
}

bool ShareRun::VideoPacket(AVPacket* packet) {
    if (const auto found = m_durations.find(packet->pts); found != m_durations.end()) {
        packet->duration = found->second;
        // Each picture comes out once; B-pictures after this one in decode
        // order keep theirs.
        m_durations.erase(found);
    }
    if (!m_muxer.Write(m_videoStream, packet)) {
        m_failed = true;
        return false;
    }
    return true;
}

bool ShareRun::WriteCoded(ShareItem& item, int64_t pts) {
    if (m_holding && !WriteHeldCoded(pts - m_heldPts)) return false;
    m_heldCoded = std::move(item);
    m_heldPts = pts;
    m_holding = true;
    return true;
}

bool ShareRun::WriteHeldCoded(int64_t duration) {
    m_holding = false;
    if (!m_muxer.Write(m_videoStream, m_heldCoded.coded.data(), m_heldCoded.coded.size(), m_heldPts, m_heldPts,
                       duration, m_heldCoded.key)) {
        m_failed = true;
        return false;
    }
    return true;
}

void ShareRun::Damage(const ShareItem& item) {
    m_losses.damagedStretches += 1;
    m_losses.lostPictures += item.lostPictures;
    m_losses.spans.push_back({LossKind::Damage, Offset(item.time), 0, item.lostPictures});
}

void ShareRun::Sound(ShareItem& item) {
    if (m_channels == 0) return;
    if (!m_started) {
        // Kept until the first picture tells where the output starts.
        m_soundBeforeSamples += static_cast<int64_t>(item.pcm.size()) / m_channels;
        m_soundBeforeStart.push_back(std::move(item));
        while (m_soundBeforeSamples > int64_t{m_pcmRate} * kSoundBeforeStartMs / 1000) {
            m_soundBeforeSamples -= static_cast<int64_t>(m_soundBeforeStart.front().pcm.size()) / m_channels;
            m_soundBeforeStart.pop_front();
        }
        return;
    }
    if (!WriteSound(item)) m_failed = true;
}

bool ShareRun::WriteSound(const ShareItem& item) {
    const int64_t due =
        std::llround((double(item.time) - double(m_info.uFirstTime) - double(m_clipStart)) * m_pcmRate / 1000.0);
    const int16_t* data = item.pcm.data();
    int64_t samples = static_cast<int64_t>(item.pcm.size()) / m_channels;
    if (due < 0) {
        // Sound from before the first picture is cut, as the pictures start there.
        const int64_t cut = std::min(samples, -due);
        data += cut * m_channels;
        samples -= cut;
        if (samples == 0) return true;
    }
    // A hole in the sound of more than a tenth of a second becomes silence,
    // unless the stamp lies past the recording's end: such a stamp tells no
    // time, and its sound simply follows the sound before it.
    const bool timed = m_info.uLastTime < m_info.uFirstTime || item.time <= int64_t{m_info.uLastTime} + 1000;
    const int64_t queued = m_soundDone + static_cast<int64_t>(m_pending.size()) / m_channels;
    for (int64_t silence = timed ? due - queued : 0; silence > m_pcmRate / 10;) {
        // A second at a time, so that a long hole never sits in memory whole.
        const int64_t piece = std::min<int64_t>(silence, m_pcmRate);
        m_pending.resize(m_pending.size() + static_cast<size_t>(piece) * m_channels, 0);
        silence -= piece;
        if (!SoundFarAhead()) return false;
    }
    m_pending.insert(m_pending.end(), data, data + samples * m_channels);
    return SoundFarAhead();
}

bool ShareRun::SoundFarAhead() {
    // Sound far ahead of the pictures (they stopped) goes on anyway, so
    // memory stays bounded; otherwise it waits for the pictures it belongs to.
    const int64_t ahead = static_cast<int64_t>(m_pending.size()) / m_channels - int64_t{m_pcmRate} * 10;
    return ahead <= 0 || SoundUpTo(m_soundDone + ahead);
}

int64_t ShareRun::VideoEndSamples() const {
    return std::llround((m_lastPts + m_intervalMs) * double(m_pcmRate) / 1000.0);
}

bool ShareRun::SoundUpTo(int64_t upTo) {
    const int64_t samples = std::min<int64_t>(upTo - m_soundDone, static_cast<int64_t>(m_pending.size()) / m_channels);
    if (samples <= 0) return true;
    if (!EncodeSound(m_pending.data(), samples)) return false;
    m_pending.erase(m_pending.begin(), m_pending.begin() + samples * m_channels);
    return true;
}

bool ShareRun::EncodeSound(const int16_t* pcm, int64_t samples) {
    m_raised.clear();
    m_upsampler->Push(pcm, samples, &m_raised);
    m_soundDone += samples;
    const auto sink = [this](AVPacket* packet) {
        if (m_muxer.Write(m_audioStream, packet)) return true;
        m_failed = true;
        return false;
    };
    return m_aac.Encode(m_raised.data(), static_cast<int64_t>(m_raised.size()) / m_channels, sink);
}

bool ShareRun::FinishSound() {
    if (m_channels == 0) return true;
    // Sound past the last picture is cut, and silence fills up to it, so
    // both streams last as long.
    const int64_t end = VideoEndSamples();
    if (!SoundUpTo(end)) return false;
    if (end > m_soundDone) {
        // A second at a time: sound that stopped early in a long recording
        // would otherwise want its whole silence, raised to the output's
        // rate, in memory at once.
        const std::vector<int16_t> silence(static_cast<size_t>(m_pcmRate) * m_channels, 0);
        while (end > m_soundDone) {
            if (!EncodeSound(silence.data(), std::min<int64_t>(end - m_soundDone, m_pcmRate))) return false;
        }
    }
    m_raised.clear();
    m_upsampler->Finish(&m_raised);
    const auto sink = [this](AVPacket* packet) {
        if (m_muxer.Write(m_audioStream, packet)) return true;
        m_failed = true;
        return false;
    };
    if (!m_aac.Encode(m_raised.data(), static_cast<int64_t>(m_raised.size()) / m_channels, sink)) return false;
    return m_aac.Finish(sink) && !m_failed;
}

}  // namespace

int ShareSoundRate(int pcmRate) {
    if (pcmRate <= 0 || pcmRate >= 32000) return pcmRate;
    if (48000 % pcmRate == 0) return 48000;
    if (44100 % pcmRate == 0) return 44100;
    return pcmRate;
}

ConversionResult ShareRecording(const std::string& source, const std::string& target,
                                const ConversionSettings& settings,
                                const std::function<void(int32_t produced, int32_t total)>& progress,
                                JobControl* control) {
    ConversionResult result;
    JobResult& job = result.job;
    if (const std::string problem = qor::SourceFileProblem(source); !problem.empty()) {
        qor::DebugOutput("[QOR]open source file error.\n");
        job = {JobOutcome::Failed, JobFailure::CannotOpenSource, source + ": " + problem};
        return result;
    }
    CodedHandle coded(source);
    QorCodedStreamInfo info{};
    if (coded.Get() <= 0 || QORPLAYER_CodedGetStreamInfo(coded.Get(), &info) != 1) {
        qor::DebugOutput("[QOR]call QORPLAYER_CodedOpen() error.\n");
        job = {JobOutcome::Failed, JobFailure::UnknownFormat, NotARecordingReason(source)};
        return result;
    }
    if (info.iCodec == QOR_CODEC_NONE || info.iMediaStreamType == 2) {
        job = {JobOutcome::Failed, JobFailure::NoPicture, source + ": the recording has no video"};
        return result;
    }
    const int64_t lengthMs = std::max<int64_t>(0, CodedRecordingLengthMs(info));
    if (const std::string problem = ClipRangeProblem(settings.output.fromMs, settings.output.toMs, lengthMs);
        !problem.empty()) {
        job = {JobOutcome::Failed, JobFailure::ClipOutside, problem};
        return result;
    }
    if (!UsesUnfinishedName(target)) {
        // The MP4's index goes in front at the end: the output must be a file.
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, target + ": is not a regular file"};
        return result;
    }
    OutputClaim claim(target, source);
    if (!claim.Lock(&job.reason)) {
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, job.reason};
        return result;
    }

    bool copy = CopiesVideo(info);
    for (;;) {
        if (!claim.CreateUnfinished(&job.reason)) {
            job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, job.reason};
            return result;
        }
        ShareRun run(coded.Get(), info, settings, copy);
        if (!run.Open(claim.UnfinishedFile(), &job)) {
            claim.RemoveUnfinished();
            return result;
        }
        std::string why;
        const ShareRun::End end = run.Run(progress, control, &why, &job);
        if (end == ShareRun::End::NotCopyable && copy) {
            // Its pictures cannot go unchanged: they are encoded instead, from the start.
            qor::DebugOutput("[MUX]share: video not copied (%s); encoding it.\n", why.c_str());
            claim.RemoveUnfinished();
            if (QORPLAYER_CodedSeek(coded.Get(), info.uFirstTime, nullptr, nullptr) != 1) {
                job = {JobOutcome::Failed, JobFailure::CannotOpenSource, source + ": cannot be read again"};
                return result;
            }
            copy = false;
            continue;
        }
        if (end == ShareRun::End::Stopped) {
            job = {JobOutcome::Cancelled, JobFailure::None};
        } else if (end != ShareRun::End::Done) {
            if (job.failure == JobFailure::None) {
                qor::DebugOutput("[MUX]share: a write to the MP4 file failed.\n");
                job = {JobOutcome::Failed, JobFailure::WriteFailed, claim.UnfinishedFile()};
            }
            if (job.failure == JobFailure::NoPicture) claim.RemoveUnfinished();
        } else {
            job.outcome = JobOutcome::Succeeded;
            job.losses = run.Losses();
            job.pictures = run.Pictures();
            job.seconds = run.Seconds();
            if (settings.output.fromMs != kNoClipTime || settings.output.toMs != kNoClipTime) {
                job.clipStartMs = run.ClipStartMs();
                job.clipEndMs = run.ClipStartMs() + std::llround(run.Seconds() * 1000.0);
            }
            const bool refused = settings.refuseLosses && job.losses.Any();
            std::string reason;
            if (!refused && !claim.Promote(&reason)) job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, reason};
        }
        if (claim.Left()) job.unfinishedPath = claim.UnfinishedFile();
        result.pictures = job.pictures;
        result.seconds = job.seconds;
        return result;
    }
}

}  // namespace vidorra
