// Encodes the job's packed pictures on threads of their own, so that the
// player's video thread decodes the next picture while earlier ones are being
// encoded (the two were the whole of the conversion's time, one after the
// other).
//
// With one encoder, pictures are encoded strictly in the order they were
// handed in. With several, the pictures are cut into segments of about
// segmentFrames encoded frames; each segment goes whole to one encoder, which
// starts it with a key frame, and the encoders work on different segments at
// once, segment k going to encoder k modulo the encoders: each encoder's rate
// control then sees the same pictures on every run, so a recording always
// converts to the same bytes. Every picture carries its place in the whole
// sequence so that the caller can put the encoded frames back in order.
//
// The picture buffers are a bounded pool: the video callback takes a free one
// (waiting while all are in use, which holds the decoder back to the
// encoders' pace), packs the picture into it and submits it. Buffers are
// allocated as needed up to the bound, so memory follows the pictures in
// flight, never the recording's length.
//
// Threading: Acquire/Submit/Discard from one producer thread (the player's
// video thread); WaitIdle, Stop and WaitStats from the job's thread; the
// encode function runs on the encoders' threads, for one encoder always on the
// same thread. Stop joins the threads and drops what was not encoded yet; the
// destructor stops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vidorra {

// What to do with one packed picture.
struct EncodeRequest {
    uint32_t timeStamp = 0;
    int32_t width = 0;  // as the callback record gave it
    int32_t height = 0;
    int repeats = 0;  // extra copies that fill a gap before it
};

// Where a picture stands in the whole sequence.
struct EncodePlace {
    uint64_t sequence = 0;    // pictures submitted before it
    uint64_t firstFrame = 0;  // encoded frames (repeats included) before it
    int encoder = 0;          // which encoder encodes it
    bool segmentStart = false;
    bool warmUp = false;  // encode to learn only; another encoder's result counts
};

// Time the threads spent waiting, in seconds.
struct EncodeWaits {
    double producerForBuffer = 0.0;  // the decoder's thread waiting for a free picture buffer
    double encodersForPicture = 0.0;  // encoders idle, summed over all of them
    double encoding = 0.0;            // inside the encode function, summed
};

class VideoEncodeWorker {
public:
    using EncodeFunction = std::function<void(uint8_t* picture, const EncodeRequest& request)>;
    using PlacedEncodeFunction =
        std::function<void(uint8_t* picture, const EncodeRequest& request, const EncodePlace& place)>;

    // One encoder, pictures in order, at most slots buffers.
    VideoEncodeWorker(size_t pictureBytes, size_t slots, EncodeFunction encode);
    // encoders threads; segmentFrames 0 never cuts (one segment). slots is the
    // bound on picture buffers.
    VideoEncodeWorker(size_t pictureBytes, size_t slots, int encoders, int segmentFrames, PlacedEncodeFunction encode);
    ~VideoEncodeWorker();
    VideoEncodeWorker(const VideoEncodeWorker&) = delete;
    VideoEncodeWorker& operator=(const VideoEncodeWorker&) = delete;

    // A free picture buffer of pictureBytes, waiting for one if need be; null
    // once stopped. Each buffer taken goes back by Submit or Discard.
    uint8_t* Acquire();
    void Submit(uint8_t* picture, const EncodeRequest& request);
    void Discard(uint8_t* picture);

    // Returns when every buffer taken so far has been encoded or discarded
    // (at once after Stop).
    void WaitIdle();
    void Stop();

    EncodeWaits Waits() const;
    int Encoders() const { return static_cast<int>(m_threads.size()); }

private:
    struct Item {
        uint8_t* picture;
        EncodeRequest request;
        EncodePlace place;
    };
    struct Segment {
        std::deque<Item> items;
        bool closed = false;
        uint64_t index = 0;  // segments before it: encoder index mod encoders encodes it
        int frames = 0;
        // The first segment, encoded by every encoder: where each one is,
        // and per item the encoders still to come (items leave the front
        // once all have passed).
        bool shared = false;
        std::vector<size_t> cursor;
        std::deque<int> left;
        size_t popped = 0;
        size_t pushed = 0;
    };

    // Runs the encode function with the lock released.
    void EncodeUnlocked(const Item& item, std::unique_lock<std::mutex>& lock);
    // Encodes the next item of the shared segment for encoder; false when
    // it has none to do now.
    bool RunShared(int encoder, std::unique_lock<std::mutex>& lock, bool* waitForMore);

    void Run(int encoder);

    const PlacedEncodeFunction m_encode;
    const size_t m_pictureBytes;
    const size_t m_slots;
    const int m_segmentFrames;
    int m_encoderCount = 1;

    mutable std::mutex m_ringLock;  // guards everything below except the threads
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<uint8_t[]>> m_buffers;
    std::vector<uint8_t*> m_free;
    size_t m_outstanding = 0;      // buffers taken and not yet back
    std::deque<Segment> m_segments;  // oldest first; the last one may still grow
    uint64_t m_sequence = 0;
    uint64_t m_frames = 0;
    uint64_t m_segmentCount = 0;
    bool m_stopping = false;
    EncodeWaits m_waits;

    std::vector<std::thread> m_threads;  // last: start once the pool exists
};

// Encoder threads to use: the override when positive, else the environment's
// VIDORRA_ENCODERS when set to a positive number, else the processors this
// process may run on.
int EncoderCount(int override = 0);

}  // namespace vidorra
