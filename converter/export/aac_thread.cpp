/*
 * Moves AAC encoding onto a worker thread. Encode copies each PCM piece into a block on m_blocks,
 * waiting while the queued samples are at the bound. Run takes blocks in order, encodes them and
 * puts each resulting packet on m_packets. Collect hands those packets to the caller's sink
 * outside the lock. Finish marks the queue as finishing and joins the worker, which first encodes
 * every block left and then flushes the encoder; it then collects the rest.
 */
#include "converter/export/aac_thread.h"

#include <algorithm>
#include <cstring>

#include "platform/debug_output.h"

namespace vidorra {

AacThread::AacThread(std::unique_ptr<AacEncoder> encoder, int sampleRate, int channels)
    : m_encoder(std::move(encoder)),
      m_channels(std::max(1, channels)),
      m_queueSamples(std::max(1, sampleRate / 2)),
      m_thread([this] { Run(); }) {}

AacThread::~AacThread() {
    {
        const std::lock_guard<std::mutex> lock(m_queueLock);
        // Set under the lock, so a thread between testing its wait predicate and sleeping cannot
        // miss it.
        m_stop.store(true);
    }
    m_blockQueued.notify_all();
    m_blockTaken.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool AacThread::Failed() { return m_failed.load(); }

void AacThread::Run() {
    const AacEncoder::Sink keep = [this](AVPacket* packet) {
        // The encoder reuses its packet, so each one's data is moved into a packet of its own
        // before it is queued.
        Packet taken(av_packet_alloc());
        if (!taken) return false;
        av_packet_move_ref(taken.get(), packet);
        const std::lock_guard<std::mutex> lock(m_queueLock);
        m_packets.push_back(std::move(taken));
        return true;
    };
    for (;;) {
        std::vector<int16_t> block;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            m_blockQueued.wait(lock, [this] { return m_stop.load() || m_finishing || !m_blocks.empty(); });
            // Stopping leaves at once without flushing; the destructor drops whatever remains.
            if (m_stop.load()) return;
            if (m_blocks.empty()) break;  // finishing, everything queued encoded
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
            // Room is freed while the lock is still held, so the Encode woken next sees the
            // smaller count.
            m_queued -= static_cast<int64_t>(block.size()) / m_channels;
        }
        m_blockTaken.notify_one();
        if (!m_encoder->Encode(block.data(), static_cast<int64_t>(block.size()) / m_channels, keep)) {
            {
                // Under the lock, so a waiting Encode cannot miss it.
                const std::lock_guard<std::mutex> lock(m_queueLock);
                m_failed.store(true);
            }
            m_blockTaken.notify_all();
            return;
        }
    }
    // Reached only when finishing with nothing queued; the flush's packets join m_packets for
    // Finish to collect.
    if (!m_encoder->Finish(keep)) m_failed.store(true);
}

bool AacThread::Encode(const uint8_t* pcm, int64_t samples) {
    if (samples <= 0) return !Failed();
    std::vector<int16_t> block(static_cast<size_t>(samples * m_channels));
    // Copied with memcpy because pcm is bytes with no promise of 16-bit alignment.
    std::memcpy(block.data(), pcm, block.size() * sizeof(int16_t));
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        // One block always fits, however long: the bound is on what waits.
        m_blockTaken.wait(lock, [this] {
            return m_stop.load() || m_failed.load() || m_blocks.empty() || m_queued < m_queueSamples;
        });
        // Finishing is checked after the wait, since a block queued then would never be taken.
        if (m_stop.load() || m_failed.load() || m_finishing) return false;
        m_blocks.push_back(std::move(block));
        m_queued += samples;
    }
    m_blockQueued.notify_one();
    return true;
}

bool AacThread::Collect(const AacEncoder::Sink& sink) {
    std::deque<Packet> ready;
    {
        const std::lock_guard<std::mutex> lock(m_queueLock);
        // The swap takes every packet at once, and the sink runs without the lock, so the worker
        // keeps queuing while the muxer writes.
        ready.swap(m_packets);
    }
    for (Packet& packet : ready) {
        if (!sink(packet.get())) return false;
    }
    return !Failed();
}

bool AacThread::Finish(const AacEncoder::Sink& sink) {
    {
        const std::lock_guard<std::mutex> lock(m_queueLock);
        m_finishing = true;
    }
    m_blockQueued.notify_one();
    // After the join no other thread touches m_packets, so Collect gets every packet.
    if (m_thread.joinable()) m_thread.join();
    if (Failed()) {
        qor::DebugOutput("[AAC]encoding the sound failed.\n");
        return false;
    }
    return Collect(sink);
}

}  // namespace vidorra
