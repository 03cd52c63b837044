/*
 * Holds encoded video frames and MP3 chunks in two queues until they can be written interleaved by
 * time stamp, and keeps spent entries on free lists so that their blocks are reused. Both
 * AddMp4VideoToList overloads get a block from TakeBlock, copy the bytes in and append the entry;
 * FlushQueues later drains the queues through the caller's sinks. A partial flush moves each
 * written entry to its free list, while a final flush destroys it with its block, so after a final
 * flush only what was already spare stays allocated. The allocation counter is the one state both
 * sides touch.
 */
#include "converter/job/encoded_frame_queue.h"

#include <cstring>
#include <new>

#include "platform/debug_output.h"

namespace vidorra {

namespace {

// A chunk this far from the video frame it precedes is worth a warning.
constexpr uint32_t kSyncWarningMs = 100;

// Absolute difference of two unsigned stamps without wrapping: Distance(40, 150) and Distance(150,
// 40) both give 110.
uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// First fit: the free list is not sorted, so the first spare block at least as large is taken,
// even one much larger than needed.
template <typename Entry>
bool EncodedFrameQueue::TakeBlock(std::deque<Entry>& freeList, uint32_t length, Entry* entry) {
    for (auto it = freeList.begin(); it != freeList.end(); ++it) {
        if (it->capacity >= length) {
            *entry = std::move(*it);
            freeList.erase(it);
            return true;
        }
    }
    // Half again as large as the chunk, so that later chunks a little larger still fit: 1000 bytes
    // get a 1500-byte block. Only a new block is counted in m_allocations.
    const size_t capacity = static_cast<size_t>(length) * 3 / 2;
    // A zero-length chunk gets a one-byte block from new[], while a test allocator is asked for 0
    // bytes.
    uint8_t* block = m_allocate ? m_allocate(capacity) : new (std::nothrow) uint8_t[capacity == 0 ? 1 : capacity];
    if (block == nullptr) {
        qor::DebugOutput("AddMp4VideoToList() call new() error.\n");
        return false;
    }
    ++m_allocations;
    // From here the entry owns the block and releases it with delete[] when the entry is
    // destroyed.
    entry->data.reset(block);
    entry->capacity = static_cast<uint32_t>(capacity);
    return true;
}

bool EncodedFrameQueue::AddMp4VideoToList(uint32_t flags, const uint8_t* data, uint32_t length, int32_t width,
                                          int32_t height, uint32_t timeStamp) {
    VideoQueueEntry entry;
    // On failure nothing is queued and the queue is unchanged.
    if (!TakeBlock(m_videoFree, length, &entry)) return false;
    if (length > 0) std::memcpy(entry.data.get(), data, length);
    entry.flags = flags;
    entry.width = width;
    entry.height = height;
    entry.timeStamp = timeStamp;
    entry.length = length;
    m_video.push_back(std::move(entry));
    return true;
}

bool EncodedFrameQueue::AddMp4VideoToList(uint32_t flags, const uint8_t* data, uint32_t length, uint32_t timeStamp) {
    AudioQueueEntry entry;
    if (!TakeBlock(m_audioFree, length, &entry)) return false;
    if (length > 0) std::memcpy(entry.data.get(), data, length);
    entry.flags = flags;
    entry.timeStamp = timeStamp;
    entry.length = length;
    m_audio.push_back(std::move(entry));
    return true;
}

bool EncodedFrameQueue::FlushQueues(bool final, const ChunkSink& video, const ChunkSink& audio) {
    bool stored = true;
    auto writeAudioFront = [&] {
        AudioQueueEntry& a = m_audio.front();
        // The sink is called before stored is tested, so a refused chunk does not stop later
        // chunks from being written, and stored stays false from then on.
        stored = audio(a.flags, a.data.get(), a.length) && stored;
        // In a final flush the entry is not moved away, so pop_front destroys it together with its
        // block.
        if (!final) m_audioFree.push_back(std::move(a));
        m_audio.pop_front();
    };
    auto writeVideoFront = [&] {
        VideoQueueEntry& v = m_video.front();
        stored = video(v.flags, v.data.get(), v.length) && stored;
        if (!final) m_videoFree.push_back(std::move(v));
        m_video.pop_front();
    };

    if (!final) {
        while (!m_video.empty()) {
            const uint32_t videoTime = m_video.front().timeStamp;
            if (m_audio.empty()) {
                // The sound has stopped or has a long hole: waiting for it
                // would keep every later picture in memory.
                const int32_t videoAhead = static_cast<int32_t>(m_video.back().timeStamp - videoTime);
                const bool soundLags = videoAhead > static_cast<int32_t>(kVideoLeadLimitMs);
                // The frames stay queued until a later flush brings sound or enough pictures.
                if (!soundLags) break;
                writeVideoFront();
                continue;
            }
            bool wroteAudio = false;
            uint32_t lastAudioTime = 0;
            // A chunk stamped exactly at the frame's time goes before it. Chunks later than the
            // last queued frame stay queued for the next flush.
            while (!m_audio.empty() && m_audio.front().timeStamp <= videoTime) {
                lastAudioTime = m_audio.front().timeStamp;
                wroteAudio = true;
                writeAudioFront();
            }
            writeVideoFront();
            // Only the last chunk written before this frame is compared: audio at 800 ms before a
            // frame at 1000 ms is 200 ms away and warns.
            if (wroteAudio && Distance(lastAudioTime, videoTime) > kSyncWarningMs) {
                qor::DebugOutput("[QOR]audio/video may NOT synchronization!\n");
            }
        }
        return stored;
    }

    // Same interleaving as the partial flush, but nothing waits for sound.
    while (!m_video.empty()) {
        const uint32_t videoTime = m_video.front().timeStamp;
        while (!m_audio.empty() && m_audio.front().timeStamp <= videoTime) writeAudioFront();
        writeVideoFront();
    }
    while (!m_audio.empty()) writeAudioFront();
    return stored;
}

// Destroys every block, spare ones included; the allocation count is not reset.
void EncodedFrameQueue::Clear() {
    m_video.clear();
    m_audio.clear();
    m_videoFree.clear();
    m_audioFree.clear();
}

}  // namespace vidorra
