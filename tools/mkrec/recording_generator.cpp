// Lays out the container: file header, then video and audio frames
// interleaved by time stamp, with the optional faults the tests need
// (garbage, junk, header copies, false start codes, bad time stamps,
// trailer, truncation).
#include "recording_generator.h"

#include "audio_encoder.h"
#include "video_encoder.h"

#include "platform/file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qor::recgen {

namespace {

// Every file header, including the copies from --extra-header, is this many bytes. Its own length
// field at offset 8 carries the same value.
constexpr size_t kFileHeaderLength = 1024;
// Holds the start code, the packed length word, width, height, time and a zero word. Frame lengths
// include these 20 bytes.
constexpr size_t kFrameHeaderLength = 20;
// Also keeps the length below 2^20 (1048576), so it does not overlap the extension length that the
// frame header packs from bit 20.
constexpr uint32_t kMaxFrameLength = 512000;
// Written as the time of each video frame listed in invalidTimeFrames.
constexpr uint32_t kInvalidTime = 0xFFFFFFFFu;
constexpr char kTrailerSignature[] = "DKESTRELMOORBRIGHTWATERSTONE58213";
// Leaves out the terminating zero, so the trailer carries only the characters.
constexpr size_t kSignatureLength = sizeof(kTrailerSignature) - 1;

// Least significant byte first: 0x00060002 is stored as 02 00 06 00.
void PutLe32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

// Stores the low 16 bits, least significant byte first. After Validate, the widths, heights and
// rates passed here fit in 16 bits.
void PutLe16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Bytes from the printable range never form 00 00 01, so they cannot be
// taken for any start code.
void FillJunk(uint8_t* at, size_t length, uint32_t seed)
{
    // Values run from 0x21 to 0x7A. Seed 7 at i = 0 gives 0x21 + 217 % 90 = 0x46. Different seeds
    // shift the pattern, so separate junk blocks differ.
    for (size_t i = 0; i < length; ++i)
        at[i] = static_cast<uint8_t>(0x21 + (seed * 31 + i * 7) % 90);
}

// Destination of the generated bytes. Position counts every byte accepted so far, before any
// truncation. Frame positions and key frame back links are measured in it.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(const uint8_t* data, size_t length) = 0;
    // Called once at the end to cut truncateBytes off the tail. Run has already checked that this
    // is not more than Position.
    virtual bool Finish(int64_t truncateBytes) = 0;
    int64_t Position() const { return m_position; }

protected:
    int64_t m_position = 0;
};

class VectorSink final : public ByteSink {
public:
    // Clears the vector first, so the result holds only this recording.
    explicit VectorSink(std::vector<uint8_t>* bytes) : m_bytes(bytes) { m_bytes->clear(); }
    bool Write(const uint8_t* data, size_t length) override
    {
        m_bytes->insert(m_bytes->end(), data, data + length);
        m_position += static_cast<int64_t>(length);
        return true;
    }
    bool Finish(int64_t truncateBytes) override
    {
        m_bytes->resize(m_bytes->size() - static_cast<size_t>(truncateBytes));
        return true;
    }

private:
    std::vector<uint8_t>* m_bytes;
};

// Collects small writes in memory to reduce file calls. Open must succeed before Write, and either
// Finish or Abandon ends the file.
class FileSink final : public ByteSink {
public:
    bool Open(const std::string& path, std::string* error)
    {
        if (!m_file.Open(path, File::Mode::CreateAlways)) {
            *error = "cannot create " + path + ": " + std::strerror(m_file.LastError());
            return false;
        }
        m_buffer.reserve(kBufferSize);
        return true;
    }
    bool Write(const uint8_t* data, size_t length) override
    {
        // Advanced before buffering, so Position includes the bytes still held in m_buffer.
        m_position += static_cast<int64_t>(length);
        // Flushing first keeps the bytes in order when the write below goes straight to the file.
        if (m_buffer.size() + length > kBufferSize && !Flush())
            return false;
        // A write of 4 MiB or more skips the buffer. If the buffer held anything, the sum above
        // exceeded the limit, so it has already been flushed.
        if (length >= kBufferSize)
            return m_file.Write(data, length);
        m_buffer.insert(m_buffer.end(), data, data + length);
        return true;
    }
    bool Finish(int64_t truncateBytes) override
    {
        if (!Flush())
            return false;
        // The new end is m_position - truncateBytes, which is the untruncated size minus the cut.
        if (truncateBytes > 0) {
            if (m_file.Seek(m_position - truncateBytes, File::Origin::Begin) < 0 || !m_file.SetEndOfFile())
                return false;
        }
        m_file.Close();
        return true;
    }
    // A failed run leaves no half-written recording behind.
    void Abandon()
    {
        // Reads the path before closing, then removes the file by that path. Nothing is removed
        // when the path is empty.
        const std::string path = m_file.Path();
        m_file.Close();
        if (!path.empty())
            std::remove(path.c_str());
    }

private:
    static constexpr size_t kBufferSize = 4 << 20;
    bool Flush()
    {
        if (m_buffer.empty())
            return true;
        const bool ok = m_file.Write(m_buffer.data(), m_buffer.size());
        // The buffer is emptied even when the write fails, and the failure is returned.
        m_buffer.clear();
        return ok;
    }
    File m_file;
    std::vector<uint8_t> m_buffer;
};

// Checks the combined options before any byte is written. This covers options set through
// MakeRecording, which never pass the command-line ranges.
bool Validate(const Options& o, std::string* error)
{
    // Pictures must be even in both dimensions and between 16 and 4096. The same rule applies to
    // extra header sizes.
    auto sizeOk = [](int w, int h) { return w >= 16 && h >= 16 && w <= 4096 && h <= 4096 && w % 2 == 0 && h % 2 == 0; };
    if (!sizeOk(o.width, o.height)) {
        *error = "picture size must be even and between 16x16 and 4096x4096";
        return false;
    }
    if (o.frameRate < 1 || o.frameRate > 1000) {
        *error = "frame rate must be 1..1000";
        return false;
    }
    if (o.frameCount < 0) {
        *error = "frame count must not be negative";
        return false;
    }
    if (o.keyInterval < 1) {
        *error = "key interval must be at least 1";
        return false;
    }
    if (o.quality < 1 || o.quality > 31) {
        *error = "quality must be 1..31";
        return false;
    }
    if (o.truncateBytes < 0) {
        *error = "truncation must not be negative";
        return false;
    }
    // Audio type and frame size are not checked for Osprey.
    if (o.audio && o.family != Family::Osprey) {
        if (o.audioType != 0x4000 && o.audioType != 0x6000 && o.audioType != 0x8000 && o.audioType != 0x10000) {
            *error = "audio type must be 0x4000, 0x6000, 0x8000 or 0x10000";
            return false;
        }
        // Type 0x10000 takes one byte per sample and the other types half a byte. So 320 samples
        // give 320 or 160 bytes, both within the 4096 limit.
        const int bytes = o.audioType == 0x10000 ? o.audioFrameSamples : o.audioFrameSamples / 2;
        if (o.audioFrameSamples < 2 || o.audioFrameSamples % 2 != 0 || bytes > 4096) {
            *error = "audio frame samples must be even and give at most 4096 bytes";
            return false;
        }
    }
    for (const ExtraHeader& h : o.extraHeaders) {
        // An extra header must come before a frame that is actually written, so beforeFrame must
        // be 0..frameCount-1.
        if (h.beforeFrame < 0 || h.beforeFrame >= o.frameCount || !sizeOk(h.width, h.height)) {
            *error = "extra header before frame " + std::to_string(h.beforeFrame) + " is out of range";
            return false;
        }
    }
    return true;
}

// Writes one recording into a sink. Run validates, writes the garbage and file header, interleaves
// video and audio frames by base time, then adds the trailer and truncation. It holds a reference
// to the options, which must outlive it. It fills m_info with one FrameRecord per block written
// after the first file header.
class Generator {
public:
    Generator(const Options& options, ByteSink* sink, Recording* info)
        : m_o(options), m_sink(sink), m_info(info)
    {
    }

    bool Run(std::string* error);

private:
    // Base time of picture i in ms, before the start time and gaps are added. NTSC picture 3 is
    // (3003 + 15) / 30 = 100 ms.
    uint32_t VideoBaseTime(int i) const
    {
        // NTSC pictures are 1001/30 ms apart, rounded to the millisecond.
        if (m_o.ntscRate)
            return static_cast<uint32_t>((static_cast<int64_t>(i) * 1001 + 15) / 30);
        // Rounded to the nearest millisecond: frame 1 at 25 fps is (1000 + 12) / 25 = 40 ms, and
        // at 30 fps it is (1000 + 15) / 30 = 33 ms.
        return static_cast<uint32_t>((static_cast<int64_t>(i) * 1000 + m_o.frameRate / 2) / m_o.frameRate);
    }
    // The header rate field holds a whole number, so NTSC recordings state 30.
    int HeaderFrameRate() const { return m_o.ntscRate ? 30 : m_o.frameRate; }
    // Start of audio frame k in ms, rounded to the nearest. With 320 samples per frame at 8000
    // samples per second, frame 1 starts at (320000 + 4000) / 8000 = 40 ms.
    uint32_t AudioBaseTime(int k) const
    {
        const int64_t samples = static_cast<int64_t>(k) * m_audio.SamplesPerFrame();
        return static_cast<uint32_t>((samples * 1000 + m_audio.SampleRate() / 2) / m_audio.SampleRate());
    }
    // Gaps move every frame from their video frame's time on, audio included,
    // as a pause in the recording would.
    uint32_t GapBefore(uint32_t baseTime) const
    {
        // Gap positions are video base times, and audio frames are compared on the same scale. A
        // gap of 10:500 at 25 fps begins at 400 ms, so every frame with a base time of 400 or
        // later gets 500 added. Several gaps add up.
        uint32_t sum = 0;
        for (const auto& [frame, ms] : m_o.timeGaps) {
            if (VideoBaseTime(frame) <= baseTime)
                sum += ms;
        }
        return sum;
    }

    // Every sink failure is reported with the same message.
    bool Put(const uint8_t* data, size_t length, std::string* error)
    {
        if (!m_sink->Write(data, length)) {
            *error = "write failed";
            return false;
        }
        return true;
    }
    // Key frames (type 0) appear in both frames and keyFrames.
    void Record(const FrameRecord& record)
    {
        m_info->frames.push_back(record);
        if (record.type == 0)
            m_info->keyFrames.push_back(record);
    }

    bool WriteFileHeader(int width, int height, const std::vector<uint8_t>& config, std::string* error);
    bool WriteFrame(int type, uint32_t time, uint32_t logicalTime, int pictureIndex, const uint8_t* ext,
                    uint32_t extLength, const std::vector<const std::vector<uint8_t>*>& parts, std::string* error);
    bool WriteVideo(int i, std::string* error);
    bool WriteAudio(int k, std::string* error);

    const Options& m_o;
    ByteSink* m_sink;
    Recording* m_info;
    VideoEncoder m_video;
    AudioEncoder m_audio;
    int m_width = 0, m_height = 0;
    // Sink position of the last key frame header, or -1 until one is written. The back link
    // distance is measured from it.
    int64_t m_previousKey = -1;
    // Set in Run. Decides whether key frames carry the video configuration ahead of the picture.
    bool m_headersInKeys = false;
    // Reused for every file header and zero-filled each time.
    std::vector<uint8_t> m_header = std::vector<uint8_t>(kFileHeaderLength);
    std::vector<uint8_t> m_payload;
    EncodedPicture m_picture;
    // Fixed runs of false start codes, filled in Run.
    std::vector<uint8_t> m_falseStarts;
};

bool Generator::WriteFileHeader(int width, int height, const std::vector<uint8_t>& config, std::string* error)
{
    // Zeroing clears fields left from a previous header, such as config bytes or the audio type.
    std::fill(m_header.begin(), m_header.end(), 0);
    uint8_t* h = m_header.data();
    // Same start code form as the frames, but ending in B2 instead of B7.
    h[0] = 0x00, h[1] = 0x00, h[2] = 0x01, h[3] = 0xB2;
    PutLe32(h + 4, FormatTypeCode(m_o.family));
    PutLe32(h + 8, kFileHeaderLength);
    PutLe16(h + 12, m_o.audio ? 0x0000 : 0x4000);  // media stream type 0 video+audio, 1 video only
    PutLe16(h + 14, static_cast<uint32_t>(width));
    PutLe16(h + 16, static_cast<uint32_t>(height));
    PutLe16(h + 18, static_cast<uint32_t>(HeaderFrameRate()));
    // The configuration is copied starting at byte 22, so bytes 20 and 21 stay zero.
    std::copy(config.begin(), config.end(), h + 22);
    PutLe32(h + 72, m_o.audio ? m_o.audioType : 0);
    return Put(h, kFileHeaderLength, error);
}

bool Generator::WriteFrame(int type, uint32_t time, uint32_t logicalTime, int pictureIndex, const uint8_t* ext,
                           uint32_t extLength, const std::vector<const std::vector<uint8_t>*>& parts,
                           std::string* error)
{
    // The length covers the 20-byte header, the extension and every part.
    size_t length = kFrameHeaderLength + extLength;
    for (const auto* part : parts)
        length += part->size();
    if (length > kMaxFrameLength) {
        *error = "frame of " + std::to_string(length) + " bytes exceeds 512000; lower the quality or size";
        return false;
    }
    // Taken before the header is written, so the record points at the frame's start code.
    const int64_t position = m_sink->Position();
    uint8_t header[kFrameHeaderLength] = {0x00, 0x00, 0x01, 0xB7};
    // Packs the length in the low bits, the extension length from bit 20 and the type from bit 30.
    // A 5000-byte key frame with a 4-byte back link gives 0x1388 | 0x400000 = 0x00401388. Audio
    // type 3 sets bits 30 and 31.
    PutLe32(header + 4, static_cast<uint32_t>(length) | (extLength << 20) | (static_cast<uint32_t>(type) << 30));
    PutLe16(header + 8, static_cast<uint32_t>(m_width));
    PutLe16(header + 10, static_cast<uint32_t>(m_height));
    PutLe32(header + 12, time);
    PutLe32(header + 16, 0);
    if (!Put(header, sizeof(header), error) || (extLength && !Put(ext, extLength, error)))
        return false;
    for (const auto* part : parts) {
        // Empty parts, such as kNone when false start codes are off, cause no write.
        if (!part->empty() && !Put(part->data(), part->size(), error))
            return false;
    }
    FrameRecord r{};
    r.type = type;
    r.position = position;
    r.length = static_cast<uint32_t>(length);
    r.time = time;
    r.logicalTime = logicalTime;
    r.width = m_width;
    r.height = m_height;
    r.extensionLength = extLength;
    // The back link is read back from the extension bytes, least significant byte first. Frames
    // without an extension record 0.
    r.i2iOffset = extLength >= 4 ? static_cast<uint32_t>(ext[0] | ext[1] << 8 | ext[2] << 16 | ext[3] << 24) : 0;
    r.pictureIndex = pictureIndex;
    Record(r);
    return true;
}

bool Generator::WriteVideo(int i, std::string* error)
{
    // Junk blocks for this frame are written before any extra header and before the picture. The
    // seed i + j keeps two blocks before the same frame from matching.
    for (size_t j = 0; j < m_o.unknownBefore.size(); ++j) {
        if (m_o.unknownBefore[j] != i)
            continue;
        // At least one byte is written even when unknownLength is 0.
        std::vector<uint8_t> junk(std::max<size_t>(m_o.unknownLength, 1));
        FillJunk(junk.data(), junk.size(), static_cast<uint32_t>(i + j));
        // Recorded as type 8 with picture index -1. Its position is taken before the bytes are
        // written.
        FrameRecord r{};
        r.type = 8;
        r.position = m_sink->Position();
        r.length = static_cast<uint32_t>(junk.size());
        r.width = m_width;
        r.height = m_height;
        r.pictureIndex = -1;
        if (!Put(junk.data(), junk.size(), error))
            return false;
        Record(r);
    }
    for (const ExtraHeader& extra : m_o.extraHeaders) {
        if (extra.beforeFrame != i)
            continue;
        // A recorder that restarts writes a new header and begins again with
        // a key frame, possibly at another picture size.
        if (!m_video.Open(m_o.family, extra.width, extra.height, m_o.frameRate, m_o.keyInterval, m_o.quality,
                          m_o.ntscRate, error))
            return false;
        // Frames after this point carry the new size in their headers.
        m_width = extra.width;
        m_height = extra.height;
        FrameRecord r{};
        // Type 6 marks a file header copy.
        r.type = 6;
        r.position = m_sink->Position();
        r.length = kFileHeaderLength;
        r.width = m_width;
        r.height = m_height;
        r.pictureIndex = -1;
        if (!WriteFileHeader(m_width, m_height, m_video.Config(), error))
            return false;
        Record(r);
    }

    if (!m_video.Encode(m_o.pictureSource, i, &m_picture, error))
        return false;
    // Overwrites the encoded bytes in place. The length and key flag stay as the encoder produced
    // them, but the content is printable junk only.
    if (m_o.undecodableVideo)
        FillJunk(m_picture.data.data(), m_picture.data.size(), static_cast<uint32_t>(i));
    // The logical time keeps the real value even for frames stamped invalid, and WriteFrame stores
    // it as logicalTime.
    const uint32_t logical = m_o.startTime + VideoBaseTime(i) + GapBefore(VideoBaseTime(i));
    const bool invalid = std::find(m_o.invalidTimeFrames.begin(), m_o.invalidTimeFrames.end(), i) !=
                         m_o.invalidTimeFrames.end();
    const uint32_t time = invalid ? kInvalidTime : logical;

    static const std::vector<uint8_t> kNone;
    std::vector<const std::vector<uint8_t>*> parts;
    uint8_t ext[4] = {};
    uint32_t extLength = 0;
    if (m_picture.key) {
        if (m_o.backLinks) {
            // No byte is written between here and the frame header, so this is the new frame's
            // position. A previous key frame at 1024 and this one at 9024 give 8000; the first key
            // frame gets 0.
            const int64_t here = m_sink->Position();
            PutLe32(ext, m_previousKey < 0 ? 0 : static_cast<uint32_t>(here - m_previousKey));
            extLength = 4;
        }
        // Updated whether or not back links are written.
        m_previousKey = m_sink->Position();
        if (m_headersInKeys)
            parts.push_back(&m_video.Config());
    }
    parts.push_back(&m_picture.data);
    // The false start runs follow the coded picture inside the same frame and count toward its
    // length.
    parts.push_back(m_o.falseStartCodes ? &m_falseStarts : &kNone);
    return WriteFrame(m_picture.key ? 0 : 1, time, logical, i, ext, extLength, parts, error);
}

bool Generator::WriteAudio(int k, std::string* error)
{
    // The audio encoder produces frames in order; k only sets the time stamp.
    if (!m_audio.Next(&m_payload, error))
        return false;
    // Audio gets the same gaps as video but never the invalid time, so its time and logical time
    // are equal.
    const uint32_t time = m_o.startTime + AudioBaseTime(k) + GapBefore(AudioBaseTime(k));
    return WriteFrame(3, time, time, k, nullptr, 0, {&m_payload}, error);
}

bool Generator::Run(std::string* error)
{
    // Nothing is written when validation fails.
    if (!Validate(m_o, error))
        return false;
    *m_info = Recording{};
    m_width = m_o.width;
    m_height = m_o.height;
    // Osprey key frames always carry the configuration, Yuv key frames never do, and the other
    // families do only with headersInKeyFrames.
    m_headersInKeys = m_o.family == Family::Osprey || (m_o.headersInKeyFrames && m_o.family != Family::Yuv);
    // Followed by a frame length that is 0 or far too large, these runs can
    // only be false start codes; the file header one has no valid length.
    m_falseStarts = {0x00, 0x00, 0x01, 0xB7, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x01, 0xB2, 0x55, 0x55, 0x55, 0x55, 0x00, 0x00, 0x00, 0x00};

    // Video is opened first because its configuration goes into the file header.
    if (!m_video.Open(m_o.family, m_width, m_height, m_o.frameRate, m_o.keyInterval, m_o.quality, m_o.ntscRate,
                      error))
        return false;
    int audioFrames = 0;
    if (m_o.audio) {
        if (!m_audio.Open(m_o, error))
            return false;
        // Sound covers the same span as the pictures.
        uint32_t duration = VideoBaseTime(m_o.frameCount);
        // A shorter, non-negative audio duration caps the span; a negative value leaves it at the
        // video length. For example, 50 frames at 25 fps give 2000 ms, and at 40 ms per audio
        // frame, 50 audio frames start before that.
        if (m_o.audioDurationMs >= 0 && m_o.audioDurationMs < duration)
            duration = static_cast<uint32_t>(m_o.audioDurationMs);
        // Counts the frames that start before the end. A frame that would begin exactly at the end
        // is left out.
        while (AudioBaseTime(audioFrames) < duration)
            ++audioFrames;
        m_info->audioSampleRate = m_audio.SampleRate();
        m_info->audioChannels = m_audio.Channels();
        m_info->audioFrameCount = audioFrames;
    }

    // The garbage is written ahead of the file header, so headerPosition equals its length.
    std::vector<uint8_t> garbage(m_o.leadingGarbage);
    FillJunk(garbage.data(), garbage.size(), 7);
    if (!garbage.empty() && !Put(garbage.data(), garbage.size(), error))
        return false;
    m_info->headerPosition = m_sink->Position();
    m_info->videoConfig = m_video.Config();
    if (!WriteFileHeader(m_width, m_height, m_video.Config(), error))
        return false;

    int i = 0, k = 0;
    while (i < m_o.frameCount || k < audioFrames) {
        // At equal times the picture goes first, so a recording opens with a key frame.
        const bool audioNext = k < audioFrames && (i >= m_o.frameCount || AudioBaseTime(k) < VideoBaseTime(i));
        // Each pass writes one frame and advances its own counter. Once the video frames run out,
        // the remaining audio frames follow.
        if (audioNext ? !WriteAudio(k++, error) : !WriteVideo(i++, error))
            return false;
    }

    // The trailer is a four-byte little-endian value, one zero byte, then the signature
    // characters.
    if (m_o.trailerValue) {
        uint8_t trailer[5 + kSignatureLength] = {};
        PutLe32(trailer, *m_o.trailerValue);
        std::memcpy(trailer + 5, kTrailerSignature, kSignatureLength);
        if (!Put(trailer, sizeof(trailer), error))
            return false;
    }
    // This is the size before truncation; the truncation check below compares against it.
    m_info->untruncatedSize = m_sink->Position();
    if (m_o.truncateBytes > m_info->untruncatedSize) {
        *error = "cannot truncate more bytes than the recording has";
        return false;
    }
    if (!m_sink->Finish(m_o.truncateBytes)) {
        *error = "write failed";
        return false;
    }
    // For example, 100000 bytes with --truncate 10 leave a fileSize of 99990.
    m_info->fileSize = m_info->untruncatedSize - m_o.truncateBytes;
    return true;
}

}  // namespace

// Enum values not listed give 0.
uint32_t FormatTypeCode(Family family)
{
    switch (family) {
    case Family::Marlin: return 0x00060002;
    case Family::Heron: return 0x00060008;
    case Family::Osprey: return 0x00090002;
    case Family::Yuv: return 0x00060009;
    }
    return 0;
}

const char* FamilyName(Family family)
{
    switch (family) {
    case Family::Marlin: return "marlin";
    case Family::Heron: return "heron";
    case Family::Osprey: return "osprey";
    case Family::Yuv: return "yuv";
    }
    return "?";
}

// Exact, case-sensitive match against the names from FamilyName.
bool ParseFamily(const std::string& name, Family* family)
{
    for (Family f : {Family::Marlin, Family::Heron, Family::Osprey, Family::Yuv}) {
        if (name == FamilyName(f)) {
            *family = f;
            return true;
        }
    }
    return false;
}

// Builds the recording in memory. info and error may be null, in which case results go to local
// objects and are dropped.
bool MakeRecording(const Options& options, std::vector<uint8_t>* bytes, Recording* info, std::string* error)
{
    Recording local;
    std::string localError;
    VectorSink sink(bytes);
    Generator generator(options, &sink, info ? info : &local);
    return generator.Run(error ? error : &localError);
}

// After the file is created, any failure in Run makes Abandon delete it. If creation itself fails,
// only the error message is set.
bool WriteRecording(const Options& options, const std::string& path, Recording* info, std::string* error)
{
    Recording local;
    std::string localError;
    std::string* err = error ? error : &localError;
    FileSink sink;
    if (!sink.Open(path, err))
        return false;
    Generator generator(options, &sink, info ? info : &local);
    if (generator.Run(err))
        return true;
    sink.Abandon();
    return false;
}

}  // namespace qor::recgen
