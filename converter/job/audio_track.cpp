#include "converter/job/audio_track.h"

#include <algorithm>

namespace vidorra {

namespace {

constexpr int kMp3OutputBytes = 16384;
// Samples by which an MP3 decoder's synthesis filter delays its output
// beyond the encoder's own delay.
constexpr int kDecoderDelaySamples = 529;

}  // namespace

void AudioTrack::Reset() {
    m_mp3 = nullptr;
    m_startTime.store(kNoStart);
    m_aligned = false;
    m_haveFirstBlock = false;
    m_firstBlockTime = 0;
    m_droppedWaiting = 0;
    m_dropAhead = 0;
    m_expectedSample = 0;
    m_pcm.Clear();
    m_splitter.Clear();
    m_samplesIn = 0;
    m_framesOut = 0;
    m_frameLimit = -1;
}

void AudioTrack::Start(Mp3EncoderState* mp3, bool doubleRate, int encoderRate, double pictureIntervalMs,
                       uint32_t maxWaitMs) {
    Reset();
    m_mp3 = mp3;
    m_doubleRate = doubleRate;
    m_rate = encoderRate;
    m_channels = mp3_channel_count(mp3);
    m_frameSamples = mp3_frame_size(mp3);
    m_delay = mp3_encoder_delay(mp3) + kDecoderDelaySamples;
    m_maxWaitMs = maxWaitMs;
    m_pictureIntervalMs = pictureIntervalMs;
    m_out.assign(kMp3OutputBytes, 0);
    // The largest block the job admits, doubled, plus one frame of remainder,
    // so that steady-state appends do not allocate.
    m_pcm.Reserve(2 * 16384 + static_cast<size_t>(kMp3MaxFrameSamples) * 2 * 2);
}

void AudioTrack::SetStartTime(uint32_t timeStamp) {
    int64_t none = kNoStart;
    m_startTime.compare_exchange_strong(none, static_cast<int64_t>(timeStamp));
}

bool AudioTrack::Align() {
    const int64_t start = m_startTime.load();
    if (start == kNoStart || !m_haveFirstBlock) return false;
    const size_t sampleBytes = static_cast<size_t>(m_channels) * 2;
    // Where the first sample held lies against the first picture, in samples;
    // a decoder plays input sample i at output sample i + m_delay, so the
    // input must run m_delay samples ahead of the pictures.
    const int64_t sinceStart = static_cast<int32_t>(m_firstBlockTime - static_cast<uint32_t>(start));
    const int64_t offset = sinceStart * m_rate / 1000 + m_droppedWaiting - m_delay;
    if (offset > 0) {
        const std::vector<uint8_t> held(m_pcm.Data(), m_pcm.Data() + m_pcm.Fill());
        const std::vector<uint8_t> silence(static_cast<size_t>(offset) * sampleBytes, 0);
        m_pcm.Clear();
        m_pcm.Append(silence.data(), silence.size(), false);
        m_pcm.Append(held.data(), held.size(), false);
    } else {
        m_dropAhead = -offset;
    }
    m_aligned = true;
    return true;
}

void AudioTrack::AddBlock(uint32_t timeStamp, const uint8_t* pcm, size_t length, const ChunkSink& sink) {
    if (m_mp3 == nullptr || m_frameSamples <= 0 || m_channels <= 0) return;
    if (!m_haveFirstBlock) {
        m_firstBlockTime = timeStamp;
        m_haveFirstBlock = true;
    }
    FillHole(timeStamp);
    m_pcm.Append(pcm, length, m_doubleRate);
    m_expectedSample += static_cast<int64_t>(length / 2 / static_cast<size_t>(m_channels)) * (m_doubleRate ? 2 : 1);
    if (!m_aligned && !Align()) {
        // No picture yet: hold the sound, but only so much of it.
        const size_t sampleBytes = static_cast<size_t>(m_channels) * 2;
        const size_t keep = static_cast<size_t>(static_cast<int64_t>(m_maxWaitMs) * m_rate / 1000) * sampleBytes;
        if (m_pcm.Fill() > keep) {
            const size_t excess = (m_pcm.Fill() - keep) / sampleBytes * sampleBytes;
            m_pcm.Consume(excess);
            m_pcm.Compact();
            m_droppedWaiting += static_cast<int64_t>(excess / sampleBytes);
        }
        return;
    }
    EncodeFrames(sink);
}

void AudioTrack::FillHole(uint32_t timeStamp) {
    // Measured against the samples delivered, not block to block, so that
    // jitter in the time stamps neither adds silence nor drifts.
    const int64_t at = static_cast<int64_t>(static_cast<int32_t>(timeStamp - m_firstBlockTime)) * m_rate / 1000;
    const int64_t hole = at - m_expectedSample;
    const double holeMs = static_cast<double>(hole) * 1000.0 / m_rate;
    constexpr double kLongestFilledGapMs = 600.0;
    if (holeMs > 1.5 * m_pictureIntervalMs && holeMs + m_pictureIntervalMs < kLongestFilledGapMs) {
        // The pictures' gap filling repeats pictures over this time.
        const std::vector<uint8_t> silence(static_cast<size_t>(hole) * static_cast<size_t>(m_channels) * 2, 0);
        m_pcm.Append(silence.data(), silence.size(), false);
        m_expectedSample = at;
    } else if (holeMs + m_pictureIntervalMs >= kLongestFilledGapMs || holeMs <= -kLongestFilledGapMs) {
        // A jump the pictures do not fill either: the sound goes on from here.
        m_expectedSample = at;
    }
}

void AudioTrack::Pump(const ChunkSink& sink) {
    if (m_mp3 == nullptr || m_frameSamples <= 0 || m_channels <= 0) return;
    if (!m_aligned && !Align()) return;
    EncodeFrames(sink);
}

void AudioTrack::EncodeFrames(const ChunkSink& sink) {
    const size_t sampleBytes = static_cast<size_t>(m_channels) * 2;
    if (m_dropAhead > 0) {
        const int64_t drop = std::min<int64_t>(m_dropAhead, static_cast<int64_t>(m_pcm.Fill() / sampleBytes));
        m_pcm.Consume(static_cast<size_t>(drop) * sampleBytes);
        m_dropAhead -= drop;
    }
    const size_t frameBytes = static_cast<size_t>(m_frameSamples) * sampleBytes;
    while (m_pcm.Fill() >= frameBytes) {
        EncodeOne(m_pcm.Data(), sink);
        m_pcm.Consume(frameBytes);
        m_samplesIn += m_frameSamples;
    }
    m_pcm.Compact();
}

void AudioTrack::EncodeOne(const uint8_t* pcm, const ChunkSink& sink) {
    const int produced = mp3_encode(m_mp3, m_channels, static_cast<int>(m_out.size()), m_out.data(), m_frameSamples,
                                    reinterpret_cast<const int16_t*>(pcm));
    if (produced > 0) Emit(m_out.data(), produced, sink);
}

void AudioTrack::Emit(const uint8_t* data, int length, const ChunkSink& sink) {
    m_splitter.Add(data, static_cast<size_t>(length), [&](const uint8_t* frame, size_t frameLength) {
        if (m_frameLimit >= 0 && m_framesOut >= m_frameLimit) return;
        const int64_t playsAt = m_startTime.load() + m_framesOut * m_frameSamples * 1000 / m_rate;
        sink(frame, frameLength, static_cast<uint32_t>(playsAt));
        ++m_framesOut;
    });
}

void AudioTrack::Finish(const ChunkSink& sink, int64_t videoEndMs) {
    if (m_mp3 == nullptr || m_frameSamples <= 0 || m_channels <= 0) return;
    const int64_t start = m_startTime.load();
    if (!m_haveFirstBlock && start != kNoStart && videoEndMs > start) {
        // Readers refuse a sound stream without a single frame.
        const int64_t samples = (videoEndMs - start) * m_rate / 1000;
        const std::vector<uint8_t> silence(static_cast<size_t>(samples) * static_cast<size_t>(m_channels) * 2, 0);
        m_haveFirstBlock = true;
        m_firstBlockTime = static_cast<uint32_t>(start);
        m_pcm.Append(silence.data(), silence.size(), false);
        m_expectedSample = samples;
    }
    if (!m_aligned && !Align()) return;
    EncodeFrames(sink);
    const size_t sampleBytes = static_cast<size_t>(m_channels) * 2;
    const int64_t left = static_cast<int64_t>(m_pcm.Fill() / sampleBytes);
    // The decoder's output ends with the last real sample; whole frames
    // after it would only lengthen the sound with padding.
    const int64_t playedSamples = m_samplesIn + left + m_delay;
    m_frameLimit = (playedSamples + m_frameSamples - 1) / m_frameSamples;
    if (left > 0) {
        std::vector<uint8_t> last(static_cast<size_t>(m_frameSamples) * sampleBytes, 0);
        std::copy(m_pcm.Data(), m_pcm.Data() + left * static_cast<int64_t>(sampleBytes), last.begin());
        EncodeOne(last.data(), sink);
        m_pcm.Clear();
        m_samplesIn += left;
    }
    const int produced = mp3_encode(m_mp3, m_channels, static_cast<int>(m_out.size()), m_out.data(), 0, nullptr);
    if (produced > 0) Emit(m_out.data(), produced, sink);
    // The encoder is spent; sound arriving after this is not taken.
    m_mp3 = nullptr;
}

}  // namespace vidorra
