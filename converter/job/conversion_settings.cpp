/*
 * Turns a quality level and a recording's properties into encoder settings and AVI stream headers.
 * It picks the bitrate factor and preset from the quality table and derives the target bitrate
 * from the file's size and length. It maps the source sample rate to MP3 settings and chooses NTSC
 * or PAL timing from the picture height. It also reduces the display aspect. SetAviAudioStream
 * opens the MP3 encoder as well as writing the audio header.
 */
#include "converter/job/conversion_settings.h"

#include <limits>
#include <numeric>

#include "platform/debug_output.h"

namespace vidorra {

namespace {

// Looked up by exact source rate; any other rate gets no row and its sound is refused. Each byte
// rate is its bitrate divided by 8.
constexpr AudioSettings kAudioTable[] = {
    {8000, 16000, 32000, 4000},  // doubled to 16 kHz before encoding
    {44100, 44100, 64000, 8000},
};

}  // namespace

int NormalizeQualityLevel(int level) {
    // Out-of-range levels, negative ones included, fall back to the default rather than index past
    // the table.
    return level >= 0 && level < kQualityLevelCount ? level : kDefaultQualityLevel;
}

ConversionSettings ConversionSettings::ForQualityLevel(int level) {
    ConversionSettings settings;
    settings.qualityLevel = NormalizeQualityLevel(level);
    const QualityRow& row = kQualityTable[settings.qualityLevel];
    settings.bitrateFactor = row.bitrateFactor;
    settings.presetIndex = row.presetIndex;
    return settings;
}

int32_t TargetBitrate(uint64_t fileSize, int32_t totalSeconds, float bitrateFactor) {
    // A length of zero or less gives the fallback rather than a division by zero. Example:
    // 90,000,000 bytes over 600 s at factor 0.5 gives 90e6 * 8 * 0.5 / 600 = 600,000 bit/s.
    if (totalSeconds <= 0) return kFallbackBitrate;
    // Double keeps every byte count a file system can hold exact enough and
    // cannot overflow; a very short, very large file would exceed the encoder's
    // integer, so the result is clamped rather than wrapped.
    const double bits = static_cast<double>(fileSize) * 8.0 * static_cast<double>(bitrateFactor) / totalSeconds;
    // A NaN or negative result, such as from a negative factor, fails this test and gives 0.
    if (!(bits >= 0.0)) return 0;
    if (bits >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(bits);
}

const AudioSettings* AudioSettingsFor(uint32_t sampleRate) {
    for (const AudioSettings& row : kAudioTable) {
        if (row.sourceRate == sampleRate) return &row;
    }
    return nullptr;
}

AviFrameRate AviFrameRateFor(int height) {
    // Only 240 and 480 lines are NTSC; a small PAL picture (176x144) must
    // not play 20 % fast against its sound.
    if (height == 240 || height == 480) return {1001, 30000};
    return {1, 25};
}

float EncoderFrameRate(AviFrameRate frameRate) {
    // {1001, 30000} gives about 29.97 pictures per second, {1, 25} gives 25.
    return static_cast<float>(static_cast<double>(frameRate.rate) / frameRate.scale);
}

FrameAspect FrameAspectFor(int width, int height, int pixelWidth, int pixelHeight) {
    if (width <= 0 || height <= 0 || pixelWidth <= 0 || pixelHeight <= 0) return {};
    // A 720x576 frame with 16:15 pixels gives 11520 by 8640; the gcd of 2880 reduces that to 4:3.
    const int64_t across = int64_t{width} * pixelWidth, down = int64_t{height} * pixelHeight;
    const int64_t common = std::gcd(across, down);
    // Bad sizes, or a term still beyond 16 bits once reduced, give the default FrameAspect.
    if (across / common > 0xFFFF || down / common > 0xFFFF) return {};
    return FrameAspect{static_cast<uint16_t>(across / common), static_cast<uint16_t>(down / common)};
}

bool SetAviVideoStream(AVIOutputStream* stream, int width, int height) {
    AVIStreamHeader header;
    header.fccType = MakeFourCC("vids");
    header.fccHandler = MakeFourCC("xvid");
    const AviFrameRate frameRate = AviFrameRateFor(height);
    // The same height test as AviFrameRateFor, so the header's rate matches the one the encoder is
    // given.
    header.dwScale = frameRate.scale;
    header.dwRate = frameRate.rate;
    stream->SetStreamHeader(header);

    BitmapInfoHeader format;
    format.biSize = BitmapInfoHeader::kSize;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 0;
    format.biBitCount = 0;
    format.biCompression = MakeFourCC("xvid");
    const std::vector<uint8_t> bytes = format.Bytes();
    stream->SetFormat(bytes.data(), BitmapInfoHeader::kSize);
    return true;
}

bool SetAviAudioStream(AVIOutputStream* stream, const QorWaveFormat& waveFormat, Mp3EncoderState* mp3) {
    const AudioSettings* audio = AudioSettingsFor(waveFormat.nSamplesPerSec);
    if (audio == nullptr) {
        qor::DebugOutput("[QOR]out wave format error!\n");
        return false;
    }
    // An encoder left open by an earlier failure would otherwise leak when
    // the state is cleared.
    if (mp3->handle != nullptr) mp3_close(mp3);
    *mp3 = Mp3EncoderState{};
    // On failure the state has already been reset and no header has been set on the stream.
    if (mp3_init(mp3, waveFormat.nChannels, audio->mp3SampleRate, audio->mp3Bitrate) != 0) return false;

    AVIStreamHeader header;
    header.fccType = MakeFourCC("auds");
    header.fccHandler = 0;
    header.dwFlags = 0;
    header.wPriority = 0;
    header.wLanguage = 0;
    header.dwInitialFrames = 1;
    header.dwScale = 1;
    // With a scale of 1 and a sample size of 1, the audio stream is timed in bytes: its rate is
    // the MP3 byte rate of the row.
    header.dwRate = audio->averageBytesPerSecond;
    header.dwStart = 0;
    header.dwQuality = 0xFFFFFFFFu;
    header.dwSampleSize = 1;
    header.rcFrame.left = 77;
    header.rcFrame.top = 40;
    header.rcFrame.right = 46;
    header.rcFrame.bottom = 110;
    stream->SetStreamHeader(header);

    MpegLayer3WaveFormat format;
    // 0x0055 is the MPEG Layer-3 wave format tag; cbSize counts the Layer-3 fields that follow the
    // plain wave format.
    format.wFormatTag = 0x0055;
    format.nChannels = waveFormat.nChannels;
    format.nSamplesPerSec = static_cast<uint32_t>(audio->mp3SampleRate);
    format.nAvgBytesPerSec = audio->averageBytesPerSecond;
    format.nBlockAlign = 1;
    format.wBitsPerSample = 0;
    format.cbSize = 12;
    format.wID = 1;
    format.fdwFlags = 2;
    format.nBlockSize = 4608;
    format.nFramesPerBlock = 1;
    format.nCodecDelay = 0;
    const std::vector<uint8_t> bytes = format.Bytes();
    stream->SetFormat(bytes.data(), MpegLayer3WaveFormat::kSize);
    return true;
}

}  // namespace vidorra
