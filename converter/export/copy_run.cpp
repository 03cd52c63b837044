#include "converter/export/copy_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "converter/export/coded_config.h"
#include "platform/debug_output.h"
#include "player/api/qor_player.h"

namespace vidorra {

namespace {

// A longer jump between two pictures is a broken stamp, not a hole.
constexpr int64_t kLongestHoleMs = int64_t{24} * 3600 * 1000;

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

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string Clock(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%04.1f", static_cast<long long>(ms / 60000), (ms % 60000) / 1000.0);
    return text;
}

}  // namespace

CopyRun::CopyRun(int32_t handle, const QorCodedStreamInfo& info, CopySink* sink, bool sound, int64_t lastMs)
    : m_handle(handle), m_info(info), m_sink(sink), m_sound(sound), m_lastMs(lastMs) {
    m_config = CodedConfig(info);
    if (sound) m_blockAlign = static_cast<uint32_t>(2 * info.iPcmChannels);
}

CopyRun::End CopyRun::Run(const std::function<void(int32_t, int32_t)>& progress, int32_t total, JobControl* control,
                          std::string* why) {
    bool clipEnded = false;
    QorCodedFrame frame{};
    for (;;) {
        if (StopRequested(control)) return End::Stopped;
        const int32_t read = QORPLAYER_CodedReadFrame(m_handle, &frame);
        if (read == 0) break;
        if (read < 0) {
            // What follows could not be read: told as damage, never a clean copy.
            qor::DebugOutput("[QOR]call QORPLAYER_CodedReadFrame() error.\n");
            m_losses.damagedStretches += 1;
            m_losses.spans.push_back(
                {LossKind::Damage, std::max<int64_t>(0, int64_t{m_lastTime} - m_firstTime), 0, 0});
            break;
        }
        if (frame.uFlags & QOR_CODED_FLAG_AFTER_HEADER) {
            QorCodedStreamInfo now{};
            if (QORPLAYER_CodedGetStreamInfo(m_handle, &now) == 1 && now.uConfigLength > 0) {
                m_config = CodedConfig(now);
            }
        }
        const bool picture = frame.iKind != QOR_CODED_AUDIO;
        const bool timed = m_started && frame.uTimeStamp >= m_firstTime &&
                           (m_info.uLastTime < m_info.uFirstTime || frame.uTimeStamp <= m_info.uLastTime) &&
                           int64_t{frame.uTimeStamp} - m_firstTime - m_sink->LastTimeMs() <= kLongestHoleMs;
        // The clip ends before the first picture past its end.
        if (picture && timed && frame.uTimeStamp > m_lastMs) {
            clipEnded = true;
            break;
        }
        m_skippedBefore += std::max<int64_t>(0, frame.iSkippedBefore);
        m_lastTime = frame.uTimeStamp;
        if (frame.iSkippedBefore > 0) {
            // Bytes that were no frame: told, so damage is never passed off as a clean copy.
            const int64_t at = m_started ? std::max<int64_t>(0, int64_t{frame.uTimeStamp} - m_firstTime) : 0;
            m_losses.damagedStretches += 1;
            m_losses.spans.push_back({LossKind::Damage, at, 0, 0});
        }
        if (!picture) {
            if (m_sound && m_started && !WriteSound(frame.uTimeStamp)) return End::WriteFailed;
            continue;
        }
        // The copy starts at a key picture; anything before it cannot be shown.
        if (!m_started && frame.iKind != QOR_CODED_KEY) continue;
        if (!m_started) {
            m_started = true;
            m_firstTime = frame.uTimeStamp;
            m_width = frame.iWidth;
            m_height = frame.iHeight;
        }
        if (!WritePicture(frame, timed || m_pictures == 0, why)) {
            return why->empty() ? End::WriteFailed : End::NotCopyable;
        }
        if (progress && m_pictures % 25 == 0) progress(m_sink->Pictures(), total);
    }
    // Bytes passed over after the last frame: the recording ends inside a frame.
    int64_t skipped = 0;
    if (m_started && !clipEnded && QORPLAYER_CodedGetSkippedBytes(m_handle, &skipped) == 1 &&
        skipped > m_skippedBefore) {
        m_losses.cutShort = true;
        m_losses.spans.push_back({LossKind::CutShort, std::max<int64_t>(0, int64_t{m_lastTime} - m_firstTime), 0, 0});
    }
    return m_started ? End::Done : End::NotCopyable;
}

bool CopyRun::WritePicture(const QorCodedFrame& frame, bool timed, std::string* why) {
    if (frame.iWidth != m_width || frame.iHeight != m_height) {
        *why = "the picture size changes from " + Size(m_width, m_height) + " to " + Size(frame.iWidth, frame.iHeight) +
               " at " + Clock(int64_t{frame.uTimeStamp} - m_firstTime);
        return false;
    }
    if (m_info.iCodec == QOR_CODEC_MPEG4_PART2 && VopCodingType(frame.pData, frame.uLength) == 2) {
        *why = "the video has B-pictures";
        return false;
    }
    CopiedPicture picture;
    picture.data = frame.pData;
    picture.size = frame.uLength;
    picture.key = frame.iKind == QOR_CODED_KEY;
    picture.timeMs = timed ? int64_t{frame.uTimeStamp} - m_firstTime : kUntimedPicture;
    if (picture.key && !m_config.empty() && !CarriesConfig(m_info.iCodec, frame.pData, frame.uLength)) {
        picture.missingConfig = &m_config;
    }
    if (!m_sink->Picture(picture, &m_losses)) return false;
    ++m_pictures;
    return !m_sound || WritePending(m_sink->VideoEndSamples(m_info.iPcmSampleRate));
}

bool CopyRun::WriteSound(uint32_t time) {
    QorCodedPcm pcm{};
    uint32_t measured = 0;
    if (m_measureSound && QORPLAYER_CodedGetPcmLength(m_handle, &measured) == 1) {
        if (m_silence.size() < measured) m_silence.resize(measured);
        pcm = {m_silence.data(), measured, m_info.iPcmSampleRate, m_info.iPcmChannels};
    } else if (QORPLAYER_CodedDecodeAudio(m_handle, &pcm) != 1) {
        return true;  // an undecodable frame: its time stays silent
    }
    // MPEG audio comes out one frame late: this PCM is the previous frame's.
    const uint32_t pcmTime = m_info.iAudioKind == QOR_AUDIO_MPEG && m_haveAudioTime ? m_lastAudioTime : time;
    m_haveAudioTime = true;
    m_lastAudioTime = time;
    if (pcm.uLength == 0 || pcm.iSampleRate != m_info.iPcmSampleRate || pcm.iChannels != m_info.iPcmChannels) {
        return true;
    }
    const int64_t due = std::llround((double(pcmTime) - m_firstTime) * m_info.iPcmSampleRate / 1000.0);
    const uint8_t* data = pcm.pData;
    int64_t samples = pcm.uLength / m_blockAlign;
    if (due < 0) {
        // Sound from before the first picture is cut, as the pictures start there.
        const int64_t cut = std::min(samples, -due);
        data += cut * m_blockAlign;
        samples -= cut;
        if (samples == 0) return true;
    }
    // A hole in the sound of more than a tenth of a second becomes silence,
    // unless the stamp lies past the recording's end: such a stamp tells no
    // time, and its sound simply follows the sound before it.
    const bool timed = m_info.uLastTime < m_info.uFirstTime || pcmTime <= int64_t{m_info.uLastTime} + 1000;
    const int64_t queued = m_samples + static_cast<int64_t>(m_pending.size() / m_blockAlign);
    for (int64_t silence = timed ? due - queued : 0; silence > m_info.iPcmSampleRate / 10;) {
        // A second at a time, so that a long hole never sits in memory whole.
        const int64_t piece = std::min<int64_t>(silence, m_info.iPcmSampleRate);
        m_pending.resize(m_pending.size() + static_cast<size_t>(piece) * m_blockAlign, 0);
        silence -= piece;
        if (!WriteFarAhead()) return false;
    }
    m_pending.insert(m_pending.end(), data, data + samples * m_blockAlign);
    return WriteFarAhead();
}

bool CopyRun::WriteFarAhead() {
    // Sound far ahead of the pictures (they stopped) goes out anyway, so
    // memory stays bounded; otherwise it waits for the pictures it belongs to.
    const int64_t ahead = static_cast<int64_t>(m_pending.size() / m_blockAlign) - m_info.iPcmSampleRate * 10;
    return ahead <= 0 || WritePending(m_samples + ahead);
}

bool CopyRun::WritePending(int64_t upTo) {
    const int64_t samples = std::min<int64_t>(upTo - m_samples, static_cast<int64_t>(m_pending.size() / m_blockAlign));
    if (samples <= 0) return true;
    if (!m_sink->Sound(m_pending.data(), samples)) return false;
    m_pending.erase(m_pending.begin(), m_pending.begin() + samples * m_blockAlign);
    m_samples += samples;
    return true;
}

bool CopyRun::WriteSilence(int64_t samples) {
    const std::vector<uint8_t> silence(static_cast<size_t>(m_info.iPcmSampleRate) * m_blockAlign, 0);
    while (samples > 0) {
        const int64_t piece = std::min<int64_t>(samples, m_info.iPcmSampleRate);
        if (!m_sink->Sound(silence.data(), piece)) return false;
        m_samples += piece;
        samples -= piece;
    }
    return true;
}

bool CopyRun::FinishSound() {
    if (!m_sound || !m_started) return true;
    // Sound past the last picture is cut, so both streams last as long.
    const int64_t end = m_sink->VideoEndSamples(m_info.iPcmSampleRate);
    if (!WritePending(end)) return false;
    return end <= m_samples || WriteSilence(end - m_samples);
}

}  // namespace vidorra
