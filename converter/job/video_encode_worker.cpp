/*
 * Keeps a bounded pool of picture buffers and the encoder threads that drain it, all guarded by
 * m_ringLock, with m_changed notified after every change. The producer takes a buffer with Acquire
 * and hands it in with Submit, which appends it to the newest segment or opens a new one. Each
 * encoder thread loops in Run: it first helps with the shared first segment, then takes the oldest
 * segment whose index maps to it. A buffer goes back to m_free only after its encode, or through
 * Discard, and m_outstanding counts the buffers not yet back.
 */
#include "converter/job/video_encode_worker.h"

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vidorra {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int EncoderCount(int override) {
    if (override > 0) return override;
    if (const char* text = std::getenv("VIDORRA_ENCODERS")) {
        // atoi gives 0 for text that is not a number, so e.g. "abc" falls through to the affinity
        // count.
        const int value = std::atoi(text);
        if (value > 0) return value;
    }
    // The processors this process may use: under taskset that is fewer than
    // the machine has, and more threads than those would only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

// Delegates with one encoder, which forces segmentFrames to 0 and rules out a shared segment, so
// encoder 0 takes the single segment's items in submission order; the adapter drops the place.
VideoEncodeWorker::VideoEncodeWorker(size_t pictureBytes, size_t slots, EncodeFunction encode)
    : VideoEncodeWorker(pictureBytes, slots, 1, 0,
                        [encode = std::move(encode)](uint8_t* picture, const EncodeRequest& request,
                                                     const EncodePlace&) { encode(picture, request); }) {}

VideoEncodeWorker::VideoEncodeWorker(size_t pictureBytes, size_t slots, int encoders, int segmentFrames,
                                     PlacedEncodeFunction encode)
    : m_encode(std::move(encode)),
      m_pictureBytes(pictureBytes),
      m_slots(slots == 0 ? 1 : slots),
      m_segmentFrames(encoders > 1 ? segmentFrames : 0) {
    // Counts below 1 become 1; the threads start last, after every other member is set, since Run
    // reads them at once.
    const int count = encoders < 1 ? 1 : encoders;
    m_encoderCount = count;
    for (int e = 0; e < count; ++e) m_threads.emplace_back(&VideoEncodeWorker::Run, this, e);
}

VideoEncodeWorker::~VideoEncodeWorker() { Stop(); }

uint8_t* VideoEncodeWorker::Acquire() {
    const auto start = Clock::now();
    std::unique_lock<std::mutex> lock(m_ringLock);
    // Waits while every allocated buffer is out and the pool is full, e.g. slots 4 with 4 buffers
    // all taken.
    m_changed.wait(lock, [this] { return m_stopping || !m_free.empty() || m_buffers.size() < m_slots; });
    m_waits.producerForBuffer += Since(start);
    if (m_stopping) return nullptr;
    // Allocates lazily, one buffer per call, so the pool grows only to the pictures actually in
    // flight.
    if (m_free.empty()) {
        m_buffers.emplace_back(new uint8_t[m_pictureBytes]);
        m_free.push_back(m_buffers.back().get());
    }
    uint8_t* buffer = m_free.back();
    m_free.pop_back();
    ++m_outstanding;
    return buffer;
}

void VideoEncodeWorker::Submit(uint8_t* picture, const EncodeRequest& request) {
    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        // A new segment opens when none is open or the last holds segmentFrames frames. With
        // segmentFrames 100, a picture with repeats can push it past 100; the next Submit then
        // starts a new one.
        if (m_segments.empty() || m_segments.back().closed ||
            (m_segmentFrames > 0 && m_segments.back().frames >= m_segmentFrames)) {
            if (!m_segments.empty()) m_segments.back().closed = true;
            m_segments.emplace_back();
            m_segments.back().index = m_segmentCount++;
            // Only the very first segment, opened by the first Submit, is shared, and only with
            // several encoders.
            if (m_sequence == 0 && m_encoderCount > 1) {
                m_segments.back().shared = true;
                m_segments.back().cursor.assign(static_cast<size_t>(m_encoderCount), 0);
            }
        }
        Segment& segment = m_segments.back();
        Item item{picture, request, {}};
        item.place.sequence = m_sequence++;
        item.place.firstFrame = m_frames;
        item.place.segmentStart = segment.frames == 0;
        // Negative repeats count as none; repeats 2 adds 3 frames, so the next picture's
        // firstFrame is 3 higher.
        const int frames = 1 + (request.repeats > 0 ? request.repeats : 0);
        segment.frames += frames;
        m_frames += static_cast<uint64_t>(frames);
        segment.items.push_back(item);
        if (segment.shared) {
            segment.left.push_back(m_encoderCount);
            ++segment.pushed;
        }
    }
    m_changed.notify_all();
}

void VideoEncodeWorker::Discard(uint8_t* picture) {
    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        m_free.push_back(picture);
        --m_outstanding;
    }
    m_changed.notify_all();
}

void VideoEncodeWorker::WaitIdle() {
    std::unique_lock<std::mutex> lock(m_ringLock);
    // Every buffer back: none is being packed, waits or is being encoded.
    m_changed.wait(lock, [this] { return m_stopping || m_outstanding == 0; });
}

void VideoEncodeWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        // Threads see the flag at their next loop turn; items not yet encoded stay, and their
        // buffers stay counted in m_outstanding, so WaitIdle returns through m_stopping.
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
}

EncodeWaits VideoEncodeWorker::Waits() const {
    std::lock_guard<std::mutex> lock(m_ringLock);
    return m_waits;
}

void VideoEncodeWorker::EncodeUnlocked(const Item& item, std::unique_lock<std::mutex>& lock) {
    // Released so the producer and other encoders go on during the encode; the time is added back
    // under the lock.
    lock.unlock();
    const auto start = Clock::now();
    m_encode(item.picture, item.request, item.place);
    const double spent = Since(start);
    lock.lock();
    m_waits.encoding += spent;
}

bool VideoEncodeWorker::RunShared(int encoder, std::unique_lock<std::mutex>& lock, bool* waitForMore) {
    *waitForMore = false;
    if (m_segments.empty() || !m_segments.front().shared) return false;
    Segment& shared = m_segments.front();
    const size_t me = static_cast<size_t>(encoder);
    // Items leave only once every encoder has finished them, so an empty
    // closed segment has nobody left inside it.
    if (shared.closed && shared.items.empty()) {
        m_segments.pop_front();
        return true;
    }
    if (shared.cursor[me] == shared.pushed) {
        // Done with what there is: wait for the rest, or go on to own segments.
        *waitForMore = !shared.closed;
        return false;
    }
    // cursor counts from the segment's start while items has lost popped entries from its front:
    // with popped 3 and cursor 5, the item is items[2].
    const size_t index = shared.cursor[me]++;
    Item item = shared.items[index - shared.popped];
    item.place.encoder = encoder;
    item.place.warmUp = encoder != 0;
    EncodeUnlocked(item, lock);
    // Only pushes at the back happened meanwhile: the shared segment is still
    // the front. Encoders pass the items in order, so they finish in order.
    Segment& same = m_segments.front();
    --same.left[index - same.popped];
    // With 3 encoders each left entry starts at 3; front items reaching 0 return their buffers, in
    // order.
    while (!same.left.empty() && same.left.front() == 0) {
        m_free.push_back(same.items.front().picture);
        --m_outstanding;
        same.items.pop_front();
        same.left.pop_front();
        ++same.popped;
    }
    m_changed.notify_all();
    return true;
}

void VideoEncodeWorker::Run(int encoder) {
    std::unique_lock<std::mutex> lock(m_ringLock);
    while (!m_stopping) {
        bool waitForMore = false;
        if (RunShared(encoder, lock, &waitForMore)) continue;
        // An encoder caught up on an open shared segment waits rather than starting its own
        // segments, so every encoder sees the same pictures.
        if (!waitForMore) {
            // This encoder's oldest segment still to do.
            auto mine = m_segments.end();
            for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
                // The shared segment has index 0, so with 3 encoders segment 1 goes to encoder 1,
                // 2 to encoder 2, 3 to encoder 0.
                if (it->shared || it->index % static_cast<uint64_t>(m_encoderCount) != static_cast<uint64_t>(encoder)) {
                    continue;
                }
                mine = it;
                break;
            }
            // Only the first matching segment is considered, so an encoder finishes its segments
            // in order.
            if (mine != m_segments.end() && !mine->items.empty()) {
                Item item = mine->items.front();
                mine->items.pop_front();
                item.place.encoder = encoder;
                EncodeUnlocked(item, lock);
                m_free.push_back(item.picture);
                --m_outstanding;
                m_changed.notify_all();
                continue;
            }
            // A closed segment left empty is dropped; an open empty one makes the encoder wait for
            // more.
            if (mine != m_segments.end() && mine->closed) {
                m_segments.erase(mine);
                continue;
            }
        }
        const auto start = Clock::now();
        // No predicate: any wakeup, spurious or not, just re-runs the loop, and the time counts as
        // idle.
        m_changed.wait(lock);
        m_waits.encodersForPicture += Since(start);
    }
}

}  // namespace vidorra
