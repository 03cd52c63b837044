// The AVI's sound, built from the player's PCM blocks: it starts at the first
// picture's time (sound in front of it is cut, sound missing there becomes
// silence, both shifted by the MP3 coder's own delay) and a hole in the sound
// that the pictures' gap filling covers is filled with silence, so that every
// sample plays at its picture; it is cut into chunks of whole MP3 frames; and
// at the end the last part frame is padded and the encoder emptied, so that
// nothing decoded is lost.
//
// Threading: not locked; the job's audio lock guards it. SetStartTime alone
// may come from another thread (the video callback).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "converter/avi/mp3_encoder.h"
#include "converter/job/mp3_framing.h"
#include "converter/job/pcm_accumulator.h"

namespace vidorra {

class AudioTrack {
public:
    // One MP3 frame and the recording time (ms) at which it plays.
    using ChunkSink = std::function<void(const uint8_t* frame, size_t length, uint32_t timeStamp)>;

    // Starts a track for an open encoder. doubleRate: blocks are 8 kHz and
    // go to the encoder at 16 kHz. pictureIntervalMs: the recording's picture
    // interval, which decides the holes filled as the pictures' are. Sound
    // that waits for the first picture is kept up to maxWaitMs; older sound
    // is dropped.
    void Start(Mp3EncoderState* mp3, bool doubleRate, int encoderRate, double pictureIntervalMs = 40.0,
               uint32_t maxWaitMs = 10000);
    void Reset();

    // The first picture's time stamp. Only the first call counts.
    void SetStartTime(uint32_t timeStamp);

    // One decoded block of 16-bit PCM (interleaved when stereo).
    void AddBlock(uint32_t timeStamp, const uint8_t* pcm, size_t length, const ChunkSink& sink);

    // Encodes what waited for the start time once it is known; the job calls
    // it before flushing, since no further block may come to do it.
    void Pump(const ChunkSink& sink);

    // Pads the remaining samples to a whole frame, encodes them and empties
    // the encoder. Frames that hold only the encoder's trailing padding are
    // left out. Without a start time (no picture) nothing is written. A
    // track that never got a block becomes silence up to videoEndMs (the
    // end of the last picture), so that the AVI's sound stream is not empty.
    void Finish(const ChunkSink& sink, int64_t videoEndMs = -1);

    // Samples per channel handed to the encoder so far (padding excluded).
    int64_t SamplesEncoded() const { return m_samplesIn; }
    int64_t FramesWritten() const { return m_framesOut; }

private:
    bool Align();
    // Silence for a hole before a block at timeStamp, if the pictures fill it.
    void FillHole(uint32_t timeStamp);
    void EncodeFrames(const ChunkSink& sink);
    void EncodeOne(const uint8_t* pcm, const ChunkSink& sink);
    void Emit(const uint8_t* data, int length, const ChunkSink& sink);

    Mp3EncoderState* m_mp3 = nullptr;
    bool m_doubleRate = false;
    int m_rate = 0;
    int m_channels = 0;
    int m_frameSamples = 0;
    int m_delay = 0;  // encoder delay plus the decoder's synthesis delay, samples
    uint32_t m_maxWaitMs = 0;
    double m_pictureIntervalMs = 40.0;
    int64_t m_expectedSample = 0;  // where the next block should start, samples after the first

    static constexpr int64_t kNoStart = -1;
    std::atomic<int64_t> m_startTime{kNoStart};
    bool m_aligned = false;
    bool m_haveFirstBlock = false;
    uint32_t m_firstBlockTime = 0;
    int64_t m_droppedWaiting = 0;  // samples dropped while waiting for the start
    int64_t m_dropAhead = 0;       // samples still to cut in front of the start

    PcmAccumulator m_pcm;
    std::vector<uint8_t> m_out;
    Mp3FrameSplitter m_splitter;
    int64_t m_samplesIn = 0;
    int64_t m_framesOut = 0;
    int64_t m_frameLimit = -1;  // set by Finish: frames beyond hold padding only
};

}  // namespace vidorra
