/*
 * Fills an AVI with the recording's coded pictures unchanged and its sound as 16-bit PCM, through
 * the project's own AVI writer. The constructor fixes the frame rate from the picture height and
 * sets up the video stream, plus a PCM stream when the recording has sound; Open or OpenPlan must
 * then run before any Picture or Sound. Picture maps each picture's time to a frame slot, and
 * m_slot remembers the last slot used. Pictures, Seconds, LastTimeMs and VideoEndSamples are all
 * derived from m_slot, and Finish closes the writer.
 */
#include "converter/export/avi_copy_sink.h"

#include <algorithm>
#include <cmath>

#include "converter/avi/avi_records.h"
#include "converter/job/output_tags.h"
#include "player/container/picture_shape.h"

namespace vidorra {

namespace {

// The handler and the compression tag carry the same FourCC, and the image size is computed for
// 24-bit pixels to match biBitCount.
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
    // Each sample frame takes two bytes per channel, so stereo gives 4. That block is the scale
    // and the sample size, and the rate is sampleRate times it, so 48000 Hz stereo gives 192000
    // bytes per second.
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

}  // namespace

AviCopySink::AviCopySink(const QorCodedStreamInfo& info) : m_rate(AviFrameRateFor(info.iHeight)) {
    m_video = m_writer.AddVideoStream();
    SetCopiedVideoStream(m_video, info.iCodec, info.iWidth, info.iHeight, m_rate);
    // The recorders' analogue sizes are 4:3 pictures of non-square pixels.
    const qor::PixelAspect pixel = qor::PixelAspectOf(info.iWidth, info.iHeight);
    const FrameAspect shape = FrameAspectFor(info.iWidth, info.iHeight, pixel.width, pixel.height);
    m_video->SetFrameAspect(shape.width, shape.height);
    // With stream type 1, or without a positive rate and channel count, no sound stream is made:
    // m_audio stays null and Sound writes nothing.
    if (info.iMediaStreamType != 1 && info.iPcmSampleRate > 0 && info.iPcmChannels > 0) {
        m_audio = m_writer.AddAudioStream();
        SetPcmStream(m_audio, info.iPcmSampleRate, info.iPcmChannels);
        m_blockAlign = static_cast<uint32_t>(2 * info.iPcmChannels);
    }
}

bool AviCopySink::Open(const std::string& path, const std::vector<std::pair<std::string, std::string>>& tags,
                       OutputTrace* trace) {
    m_writer.SetInfo(AviInfoEntries(tags));
    m_writer.SetTrace(trace);
    return m_writer.Open(path);
}

bool AviCopySink::OpenPlan(const std::vector<std::pair<std::string, std::string>>& tags, OutputTrace* trace) {
    m_writer.SetPlanOnly();
    return Open("", tags, trace);
}

// With rate 25 and scale 1, a span of 1000 ms gives 25 + 1 = 26 slots; a negative span gives 0.
int32_t AviCopySink::SlotsFor(int64_t spanMs) const {
    return spanMs < 0 ? 0 : static_cast<int32_t>(std::llround(spanMs * m_rate.rate / (1000.0 * m_rate.scale))) + 1;
}

int64_t AviCopySink::LastTimeMs() const { return std::llround(std::max<int64_t>(m_slot, 0) * SlotMs()); }

bool AviCopySink::Picture(const CopiedPicture& picture, ConversionLosses* losses) {
    // An untimed picture takes the slot after the last one. A timed picture is rounded to its
    // slot, and one at or before the last slot moves to the next: with m_slot 5, a picture stamped
    // in slot 5 goes to slot 6.
    const int64_t timed =
        picture.timeMs == kUntimedPicture ? m_slot + 1 : std::llround(picture.timeMs * m_rate.rate / (1000.0 * m_rate.scale));
    const int64_t slot = std::max(timed, m_slot + 1);
    // With 40 ms slots, m_slot 5 and a picture in slot 9, three empty chunks fill slots 6 to 8,
    // recorded as a hole starting at 240 ms and lasting 120 ms. Nothing is filled before the first
    // picture.
    if (const int64_t empty = slot - m_slot - 1; empty > 0 && m_slot >= 0) {
        const int64_t startMs = std::llround((m_slot + 1) * SlotMs());
        const int64_t lengthMs = std::llround(empty * SlotMs());
        losses->holesFilled += 1;
        losses->filledSeconds += lengthMs / 1000.0;
        losses->spans.push_back({LossKind::HoleFilled, startMs, lengthMs, 0});
        // Empty chunks: readers show the picture before them again.
        for (int64_t i = 0; i < empty; ++i) {
            if (!m_video->Write(0, nullptr, 0, 1)) return false;
        }
    }
    const uint8_t* data = picture.data;
    size_t length = picture.size;
    // The configuration is copied in front of the picture into m_chunk, which is reused from call
    // to call.
    if (picture.missingConfig != nullptr && !picture.missingConfig->empty()) {
        m_chunk.assign(picture.missingConfig->begin(), picture.missingConfig->end());
        m_chunk.insert(m_chunk.end(), picture.data, picture.data + picture.size);
        data = m_chunk.data();
        length = m_chunk.size();
    }
    if (!m_video->Write(picture.key ? kAviKeyFrame : 0, data, static_cast<uint32_t>(length), 1)) return false;
    // m_slot advances only after the write has succeeded.
    m_slot = slot;
    return true;
}

bool AviCopySink::Sound(const uint8_t* pcm, int64_t samples) {
    if (m_audio == nullptr || samples <= 0) return true;
    return m_audio->Write(0, pcm, static_cast<uint32_t>(samples * m_blockAlign), static_cast<uint32_t>(samples));
}

int64_t AviCopySink::VideoEndSamples(int sampleRate) const {
    // Converts the video's end into sound samples: 26 pictures at rate 25, scale 1 and 48000 Hz
    // give 49920.
    return std::llround(Pictures() * double(m_rate.scale) * sampleRate / m_rate.rate);
}

bool AviCopySink::Finish(std::string* error) {
    if (m_writer.Close()) return true;
    *error = "a write to the AVI file failed";
    return false;
}

}  // namespace vidorra
