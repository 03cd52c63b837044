#include "converter/export/copy_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "converter/avi/avi_output.h"
#include "converter/avi/avi_records.h"
#include "converter/job/output_tags.h"
#include "converter/job/safe_output.h"
#include "platform/debug_output.h"
#include "player/api/qor_player.h"
#include "player/container/picture_shape.h"

namespace vidorra {

namespace {

// Closes the coded-frame handle on every way out.
class CodedHandle {
public:
    explicit CodedHandle(const std::string& source) {
        if (QORPLAYER_CodedOpen(source.c_str(), &m_handle) != 1) m_handle = 0;
    }
    ~CodedHandle() {
        if (m_handle > 0) QORPLAYER_CodedClose(m_handle);
    }
    CodedHandle(const CodedHandle&) = delete;
    CodedHandle& operator=(const CodedHandle&) = delete;
    int32_t Get() const { return m_handle; }

private:
    int32_t m_handle = 0;
};

// The offset just past the next start code 00 00 01 at or after from; size
// when there is none.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    }
    return size;
}

// MPEG-4 Part 2: the coding type of the first VOP (0 I, 1 P, 2 B, 3 S), -1
// without one.
int VopCodingType(const uint8_t* data, size_t size) {
    for (size_t at = NextStartCode(data, size, 0); at < size; at = NextStartCode(data, size, at)) {
        if (data[at] == 0xB6) return at + 1 < size ? data[at + 1] >> 6 : -1;
    }
    return -1;
}

// Whether a key picture carries the decoder configuration before its picture
// data: a VOL (start codes 0x20-0x2F) before the VOP, or an SPS (NAL type 7)
// before the first slice.
bool CarriesConfig(int codec, const uint8_t* data, size_t size) {
    for (size_t at = NextStartCode(data, size, 0); at < size; at = NextStartCode(data, size, at)) {
        const uint8_t code = data[at];
        if (codec == QOR_CODEC_MPEG4_PART2) {
            if (code >= 0x20 && code <= 0x2F) return true;
            if (code == 0xB6) return false;
        } else {
            const int nal = code & 0x1F;
            if (nal == 7) return true;
            if (nal == 1 || nal == 5) return false;
        }
    }
    return false;
}

std::string Size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string Clock(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%04.1f", static_cast<long long>(ms / 60000), (ms % 60000) / 1000.0);
    return text;
}

bool Stopping(const JobControl* control) {
    return control != nullptr && (control->cancelCurrentFile.load() || control->exit.load());
}

void SetCopiedVideoStream(AVIOutputStream* stream, int codec, int width, int height, AviFrameRate rate) {
    // Not "XVID": readers take that tag for a stream made by that encoder and
    // apply its bug workarounds, which changes the recorder's pictures. FMP4
    // names plain MPEG-4 Part 2, decoded exactly as coded.
    const uint32_t fourcc = codec == QOR_CODEC_H264 ? MakeFourCC("H264") : MakeFourCC("FMP4");
    AVIStreamHeader header;
    header.fccType = MakeFourCC("vids");
    header.fccHandler = fourcc;
    header.dwScale = rate.scale;
    header.dwRate = rate.rate;
    stream->SetStreamHeader(header);
    BitmapInfoHeader format;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = fourcc;
    format.biSizeImage = static_cast<uint32_t>(width * height * 3);
    const std::vector<uint8_t> bytes = format.Bytes();
    stream->SetFormat(bytes.data(), BitmapInfoHeader::kSize);
}

void SetPcmStream(AVIOutputStream* stream, int sampleRate, int channels) {
    const uint16_t blockAlign = static_cast<uint16_t>(2 * channels);
    AVIStreamHeader header;
    header.fccType = MakeFourCC("auds");
    header.dwScale = blockAlign;
    header.dwRate = static_cast<uint32_t>(sampleRate) * blockAlign;
    header.dwSampleSize = blockAlign;
    stream->SetStreamHeader(header);
    // WAVEFORMATEX of WAVE_FORMAT_PCM, 18 bytes.
    uint8_t format[18] = {};
    PutU16(format, 1);
    PutU16(format + 2, static_cast<uint16_t>(channels));
    PutU32(format + 4, static_cast<uint32_t>(sampleRate));
    PutU32(format + 8, static_cast<uint32_t>(sampleRate) * blockAlign);
    PutU16(format + 12, blockAlign);
    PutU16(format + 14, 16);
    stream->SetFormat(format, sizeof format);
}

// A longer jump between two pictures is a broken stamp, not a hole: a day
// of held pictures at 30 per second.
constexpr int64_t kLongestHoleSlots = int64_t{24} * 3600 * 30;

// One copy run over an open handle and an open writer.
class CopyRun {
public:
    CopyRun(int32_t handle, const QorCodedStreamInfo& info, AVIOutputStream* video, AVIOutputStream* audio)
        : m_handle(handle), m_info(info), m_rate(AviFrameRateFor(info.iHeight)), m_video(video), m_audio(audio) {
        m_config.assign(info.config, info.config + std::min<uint32_t>(info.uConfigLength, QOR_CODED_CONFIG_CAPACITY));
        if (audio != nullptr) m_blockAlign = static_cast<uint32_t>(2 * info.iPcmChannels);
    }

    // False when the stream cannot be copied (*why says why) or writing failed.
    enum class End { Done, NotCopyable, Stopped, WriteFailed };
    End Run(const std::function<void(int32_t, int32_t)>& progress, JobControl* control, std::string* why);

    int32_t Slots() const { return m_slot + 1; }
    int32_t Pictures() const { return m_pictures; }
    const ConversionLosses& Losses() const { return m_losses; }
    double SlotMs() const { return 1000.0 * m_rate.scale / m_rate.rate; }

    // The sound up to the end of the last picture, silence where it is short.
    bool FinishSound();

private:
    int64_t SlotOf(uint32_t time) const {
        return std::llround((static_cast<double>(time) - m_firstTime) * m_rate.rate / (1000.0 * m_rate.scale));
    }
    bool WritePicture(const QorCodedFrame& frame, std::string* why);
    bool WriteSound(uint32_t time);
    bool WriteSilence(int64_t samples);
    // Writes the queued sound up to sample upTo (per channel).
    bool WritePending(int64_t upTo);
    int64_t VideoEndSamples() const;

    const int32_t m_handle;
    QorCodedStreamInfo m_info;
    const AviFrameRate m_rate;
    AVIOutputStream* m_video;
    AVIOutputStream* m_audio;
    std::vector<uint8_t> m_config;
    std::vector<uint8_t> m_chunk;
    uint32_t m_blockAlign = 0;

    bool m_started = false;
    double m_firstTime = 0.0;
    int m_width = 0;
    int m_height = 0;
    int64_t m_slot = -1;  // of the last picture written
    int32_t m_pictures = 0;
    int64_t m_samples = 0;           // PCM samples written per channel
    std::vector<uint8_t> m_pending;  // decoded sound not yet written: it waits for its pictures
    int64_t m_skippedBefore = 0;     // damaged bytes the frames reported
    uint32_t m_lastTime = 0;         // of the last frame read
    bool m_haveAudioTime = false;
    uint32_t m_lastAudioTime = 0;
    ConversionLosses m_losses;
};

CopyRun::End CopyRun::Run(const std::function<void(int32_t, int32_t)>& progress, JobControl* control,
                          std::string* why) {
    // The slots the recording's span promises, for the progress line.
    const double span = m_info.uLastTime >= m_info.uFirstTime ? double(m_info.uLastTime - m_info.uFirstTime) : -1.0;
    const int32_t total =
        span < 0 ? 0 : static_cast<int32_t>(std::llround(span * m_rate.rate / (1000.0 * m_rate.scale))) + 1;
    QorCodedFrame frame{};
    for (;;) {
        if (Stopping(control)) return End::Stopped;
        const int32_t read = QORPLAYER_CodedReadFrame(m_handle, &frame);
        if (read == 0) break;
        if (read < 0) {
            // What follows could not be read: told as damage, never a clean copy.
            qor::DebugOutput("[QOR]call QORPLAYER_CodedReadFrame() error.\n");
            m_losses.damagedStretches += 1;
            m_losses.spans.push_back(
                {LossKind::Damage, std::max<int64_t>(0, std::llround(m_lastTime - m_firstTime)), 0, 0});
            break;
        }
        if (frame.uFlags & QOR_CODED_FLAG_AFTER_HEADER) {
            QorCodedStreamInfo now{};
            if (QORPLAYER_CodedGetStreamInfo(m_handle, &now) == 1 && now.uConfigLength > 0) {
                m_config.assign(now.config,
                                now.config + std::min<uint32_t>(now.uConfigLength, QOR_CODED_CONFIG_CAPACITY));
            }
        }
        m_skippedBefore += std::max<int64_t>(0, frame.iSkippedBefore);
        m_lastTime = frame.uTimeStamp;
        if (frame.iSkippedBefore > 0) {
            // Bytes that were no frame: told, so damage is never passed off as a clean copy.
            const int64_t at = m_started ? std::max<int64_t>(0, std::llround(frame.uTimeStamp - m_firstTime)) : 0;
            m_losses.damagedStretches += 1;
            m_losses.spans.push_back({LossKind::Damage, at, 0, 0});
        }
        if (frame.iKind == QOR_CODED_AUDIO) {
            if (m_audio != nullptr && m_started && !WriteSound(frame.uTimeStamp)) return End::WriteFailed;
            continue;
        }
        // The copy starts at a key picture; anything before it cannot be shown.
        if (!m_started && frame.iKind != QOR_CODED_KEY) continue;
        if (!WritePicture(frame, why)) return why->empty() ? End::WriteFailed : End::NotCopyable;
        if (progress && m_pictures % 25 == 0) progress(Slots(), total);
    }
    // Bytes passed over after the last frame: the recording ends inside a frame.
    int64_t skipped = 0;
    if (m_started && QORPLAYER_CodedGetSkippedBytes(m_handle, &skipped) == 1 && skipped > m_skippedBefore) {
        m_losses.cutShort = true;
        m_losses.spans.push_back(
            {LossKind::CutShort, std::max<int64_t>(0, std::llround(m_lastTime - m_firstTime)), 0, 0});
    }
    return m_started ? End::Done : End::NotCopyable;
}

bool CopyRun::WritePicture(const QorCodedFrame& frame, std::string* why) {
    if (!m_started) {
        m_started = true;
        m_firstTime = frame.uTimeStamp;
        m_width = frame.iWidth;
        m_height = frame.iHeight;
    } else if (frame.iWidth != m_width || frame.iHeight != m_height) {
        *why = "the picture size changes from " + Size(m_width, m_height) + " to " + Size(frame.iWidth, frame.iHeight) +
               " at " + Clock(std::llround(frame.uTimeStamp - m_firstTime));
        return false;
    }
    if (m_info.iCodec == QOR_CODEC_MPEG4_PART2 && VopCodingType(frame.pData, frame.uLength) == 2) {
        *why = "the video has B-pictures";
        return false;
    }
    // Two pictures in one slot (a stamp that came early) move on to the next:
    // no picture is ever dropped, and the slots after catch up.
    // A stamp outside the recording's span (0xFFFFFFFF, a clock that jumped)
    // tells no time: that picture simply follows the one before it.
    const bool timed = frame.uTimeStamp >= m_firstTime &&
                       (m_info.uLastTime < m_info.uFirstTime || frame.uTimeStamp <= m_info.uLastTime) &&
                       SlotOf(frame.uTimeStamp) - m_slot <= kLongestHoleSlots;
    const int64_t slot = timed ? std::max(SlotOf(frame.uTimeStamp), m_slot + 1) : m_slot + 1;
    if (const int64_t empty = slot - m_slot - 1; empty > 0 && m_slot >= 0) {
        const int64_t startMs = std::llround((m_slot + 1) * SlotMs());
        const int64_t lengthMs = std::llround(empty * SlotMs());
        m_losses.holesFilled += 1;
        m_losses.filledSeconds += lengthMs / 1000.0;
        m_losses.spans.push_back({LossKind::HoleFilled, startMs, lengthMs, 0});
        // Empty chunks: readers show the picture before them again.
        for (int64_t i = 0; i < empty; ++i) {
            if (!m_video->Write(0, nullptr, 0, 1)) return false;
        }
    }
    const bool key = frame.iKind == QOR_CODED_KEY;
    const uint8_t* data = frame.pData;
    uint32_t length = frame.uLength;
    if (key && !m_config.empty() && !CarriesConfig(m_info.iCodec, frame.pData, frame.uLength)) {
        m_chunk.assign(m_config.begin(), m_config.end());
        m_chunk.insert(m_chunk.end(), frame.pData, frame.pData + frame.uLength);
        data = m_chunk.data();
        length = static_cast<uint32_t>(m_chunk.size());
    }
    if (!m_video->Write(key ? kAviKeyFrame : 0, data, length, 1)) return false;
    m_slot = slot;
    ++m_pictures;
    return m_audio == nullptr || WritePending(VideoEndSamples());
}

bool CopyRun::WriteSound(uint32_t time) {
    QorCodedPcm pcm{};
    if (QORPLAYER_CodedDecodeAudio(m_handle, &pcm) != 1) return true;  // an undecodable frame: its time stays silent
    // MPEG audio comes out one frame late: this PCM is the previous frame's.
    const uint32_t pcmTime = m_info.iAudioKind == QOR_AUDIO_MPEG && m_haveAudioTime ? m_lastAudioTime : time;
    m_haveAudioTime = true;
    m_lastAudioTime = time;
    if (pcm.uLength == 0 || pcm.iSampleRate != m_info.iPcmSampleRate || pcm.iChannels != m_info.iPcmChannels) {
        return true;
    }
    const int64_t due = std::llround((pcmTime - m_firstTime) * m_info.iPcmSampleRate / 1000.0);
    const uint8_t* data = pcm.pData;
    int64_t samples = pcm.uLength / m_blockAlign;
    if (due < 0) {
        // Sound from before the first picture is cut, as the pictures start there.
        const int64_t cut = std::min(samples, -due);
        data += cut * m_blockAlign;
        samples -= cut;
        if (samples == 0) return true;
    }
    // A hole in the sound of more than a tenth of a second becomes silence.
    const int64_t queued = m_samples + static_cast<int64_t>(m_pending.size() / m_blockAlign);
    if (due - queued > m_info.iPcmSampleRate / 10) {
        m_pending.resize(m_pending.size() + (due - queued) * m_blockAlign, 0);
    }
    m_pending.insert(m_pending.end(), data, data + samples * m_blockAlign);
    // Sound far ahead of the pictures (they stopped) goes out anyway, so
    // memory stays bounded; otherwise it waits for the pictures it belongs to.
    const int64_t ahead = static_cast<int64_t>(m_pending.size() / m_blockAlign) - m_info.iPcmSampleRate * 10;
    return ahead <= 0 || WritePending(m_samples + ahead);
}

int64_t CopyRun::VideoEndSamples() const {
    return std::llround(Slots() * double(m_rate.scale) * m_info.iPcmSampleRate / m_rate.rate);
}

bool CopyRun::WritePending(int64_t upTo) {
    const int64_t samples = std::min<int64_t>(upTo - m_samples, static_cast<int64_t>(m_pending.size() / m_blockAlign));
    if (samples <= 0) return true;
    const uint32_t bytes = static_cast<uint32_t>(samples * m_blockAlign);
    if (!m_audio->Write(0, m_pending.data(), bytes, static_cast<uint32_t>(samples))) return false;
    m_pending.erase(m_pending.begin(), m_pending.begin() + bytes);
    m_samples += samples;
    return true;
}

bool CopyRun::WriteSilence(int64_t samples) {
    const std::vector<uint8_t> silence(static_cast<size_t>(m_info.iPcmSampleRate) * m_blockAlign, 0);
    while (samples > 0) {
        const int64_t piece = std::min<int64_t>(samples, m_info.iPcmSampleRate);
        if (!m_audio->Write(0, silence.data(), static_cast<uint32_t>(piece * m_blockAlign),
                            static_cast<uint32_t>(piece))) {
            return false;
        }
        m_samples += piece;
        samples -= piece;
    }
    return true;
}

bool CopyRun::FinishSound() {
    if (m_audio == nullptr || !m_started) return true;
    // Sound past the last picture is cut, so both streams last as long.
    const int64_t end = VideoEndSamples();
    if (!WritePending(end)) return false;
    return end <= m_samples || WriteSilence(end - m_samples);
}

}  // namespace

std::optional<ConversionResult> CopyRecording(const std::string& source, const std::string& target,
                                              const ConversionSettings& settings,
                                              const std::function<void(int32_t produced, int32_t total)>& progress,
                                              JobControl* control, std::string* notCopyable) {
    notCopyable->clear();
    CodedHandle coded(source);
    if (coded.Get() <= 0) return std::nullopt;
    QorCodedStreamInfo info{};
    if (QORPLAYER_CodedGetStreamInfo(coded.Get(), &info) != 1) return std::nullopt;
    if (info.iCodec == QOR_CODEC_NONE || info.iMediaStreamType == 2) {
        *notCopyable = "the recording has no video";
        return std::nullopt;
    }
    if (!UsesUnfinishedName(target)) {
        *notCopyable = "the output is not a regular file";
        return std::nullopt;
    }

    ConversionResult result;
    JobResult& job = result.job;
    OutputClaim claim(target, source);
    if (!claim.Lock(&job.reason)) {
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, job.reason};
        return result;
    }
    AVIOutput writer;
    AVIOutputStream* video = writer.AddVideoStream();
    const AviFrameRate rate = AviFrameRateFor(info.iHeight);
    SetCopiedVideoStream(video, info.iCodec, info.iWidth, info.iHeight, rate);
    // The recorders' analogue sizes are 4:3 pictures of non-square pixels.
    const qor::PixelAspect pixel = qor::PixelAspectOf(info.iWidth, info.iHeight);
    const FrameAspect shape = FrameAspectFor(info.iWidth, info.iHeight, pixel.width, pixel.height);
    video->SetFrameAspect(shape.width, shape.height);
    AVIOutputStream* audio = nullptr;
    if (info.iMediaStreamType != 1 && info.iPcmSampleRate > 0 && info.iPcmChannels > 0) {
        audio = writer.AddAudioStream();
        SetPcmStream(audio, info.iPcmSampleRate, info.iPcmChannels);
    }
    if (!claim.CreateUnfinished(&job.reason)) {
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, job.reason};
        return result;
    }
    writer.SetInfo(AviInfoEntries(settings.output.tags));
    if (!writer.Open(claim.UnfinishedFile())) {
        claim.RemoveUnfinished();
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, claim.UnfinishedFile() + ": cannot be written"};
        return result;
    }

    CopyRun run(coded.Get(), info, video, audio);
    std::string why;
    const CopyRun::End end = run.Run(progress, control, &why);
    if (end == CopyRun::End::NotCopyable) {
        writer.Close();
        claim.RemoveUnfinished();
        *notCopyable = why.empty() ? "no picture could be read" : why;
        return std::nullopt;
    }
    const bool padded = end != CopyRun::End::Done || run.FinishSound();
    const bool closed = writer.Close();
    if (end == CopyRun::End::Stopped) {
        job = {JobOutcome::Cancelled, JobFailure::None};
    } else if (end == CopyRun::End::WriteFailed || !padded || !closed) {
        qor::DebugOutput("[AVI]copy: a write to the AVI file failed.\n");
        job = {JobOutcome::Failed, JobFailure::WriteFailed, claim.UnfinishedFile()};
    } else {
        job.outcome = JobOutcome::Succeeded;
        job.losses = run.Losses();
        job.pictures = run.Slots();
        job.seconds = run.Slots() * run.SlotMs() / 1000.0;
        const bool refused = settings.refuseLosses && job.losses.Any();
        std::string reason;
        if (!refused && !claim.Promote(&reason)) job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, reason};
    }
    if (claim.Left()) job.unfinishedPath = claim.UnfinishedFile();
    result.pictures = run.Slots();
    result.seconds = run.Slots() * run.SlotMs() / 1000.0;
    return result;
}

ConversionResult CopyOrConvertRecording(const std::string& source, const std::string& target,
                                        const ConversionSettings& settings,
                                        std::function<void(int32_t produced, int32_t total)> progress,
                                        JobControl* control, const std::function<void(const std::string&)>& notice) {
    std::string notCopyable;
    if (std::optional<ConversionResult> copied =
            CopyRecording(source, target, settings, progress, control, &notCopyable)) {
        return *copied;
    }
    if (!notCopyable.empty() && notice) notice(source + ": copy not possible: " + notCopyable + "; re-encoding");
    return ConvertRecording(source, target, settings, std::move(progress), control);
}

}  // namespace vidorra
