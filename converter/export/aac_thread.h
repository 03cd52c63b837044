// Runs an AacEncoder on a thread of its own: in an MP4 copy the sound's
// encoding takes more processor time than moving the pictures, so it runs
// beside the copy instead of in series with it. PCM goes in through a small
// bounded queue (about half a second of sound; Encode waits when it is
// full); the finished packets come back to the caller, whose thread alone
// writes to the muxer. The sound reaches the muxer at most that much later
// than in series, well within what its interleaving waits for.
//
// Threading: Encode, Collect and Finish belong to one thread (the copy's);
// the encoder belongs to the thread inside. The destructor stops and joins
// it, dropping what was not collected.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/export/aac_encoder.h"

namespace vidorra {

class AacThread {
public:
    // encoder: opened, with channels interleaved channels of sampleRate.
    AacThread(std::unique_ptr<AacEncoder> encoder, int sampleRate, int channels);
    ~AacThread();
    AacThread(const AacThread&) = delete;
    AacThread& operator=(const AacThread&) = delete;

    // Queues samples (per channel) of interleaved 16-bit PCM, which need not
    // be aligned; waits while the queue is full. False once encoding failed.
    bool Encode(const uint8_t* pcm, int64_t samples);
    // Hands the packets finished so far to sink, in order. False when the
    // sink or the encoder failed.
    bool Collect(const AacEncoder::Sink& sink);
    // Encodes what is queued, the last partial frame and the encoder's delay,
    // and hands every packet left to sink.
    bool Finish(const AacEncoder::Sink& sink);

private:
    void Run();
    bool Failed();

    struct PacketFree {
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };
    using Packet = std::unique_ptr<AVPacket, PacketFree>;

    std::unique_ptr<AacEncoder> m_encoder;  // used by the thread only, once it runs
    const int m_channels;
    const int64_t m_queueSamples;  // most samples queued at once (one block more may wait)

    std::mutex m_queueLock;  // guards m_blocks, m_queued, m_packets, m_finishing
    std::condition_variable m_blockQueued;  // or finishing, or stopping
    std::condition_variable m_blockTaken;   // or failed, or stopping
    std::deque<std::vector<int16_t>> m_blocks;
    int64_t m_queued = 0;  // samples per channel in m_blocks
    std::deque<Packet> m_packets;
    bool m_finishing = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;  // last: starts once the members it uses exist
};

}  // namespace vidorra
