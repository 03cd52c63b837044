#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/job/video_encode_worker.h"

using vidorra::EncodeRequest;
using vidorra::VideoEncodeWorker;

namespace {

// Encodes by noting the picture's first byte and its time stamp, slowly
// enough that the producer fills the ring and has to wait.
struct SlowEncoder {
    std::mutex lock;
    std::vector<std::pair<uint8_t, uint32_t>> seen;
    std::atomic<int> delayMs{2};
    VideoEncodeWorker::EncodeFunction Function() {
        return [this](uint8_t* picture, const EncodeRequest& request) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            std::lock_guard<std::mutex> guard(lock);
            seen.emplace_back(picture[0], request.timeStamp);
        };
    }
};

}  // namespace

TEST(VideoEncodeWorker, EncodesEveryPictureInOrderAndWaitIdleSeesThemAll) {
    SlowEncoder encoder;
    VideoEncodeWorker worker(16, 3, encoder.Function());
    constexpr int kPictures = 40;
    for (int i = 0; i < kPictures; ++i) {
        uint8_t* buffer = worker.Acquire();
        ASSERT_NE(buffer, nullptr);
        buffer[0] = static_cast<uint8_t>(i);
        if (i % 7 == 3) {
            // A picture the callback could not pack gives its buffer back.
            worker.Discard(buffer);
            continue;
        }
        worker.Submit(buffer, EncodeRequest{static_cast<uint32_t>(i * 40), 16, 16, 0});
    }
    worker.WaitIdle();
    std::lock_guard<std::mutex> guard(encoder.lock);
    std::vector<std::pair<uint8_t, uint32_t>> expected;
    for (int i = 0; i < kPictures; ++i)
        if (i % 7 != 3) expected.emplace_back(static_cast<uint8_t>(i), static_cast<uint32_t>(i * 40));
    EXPECT_EQ(encoder.seen, expected);
}

TEST(VideoEncodeWorker, StopReleasesAProducerWaitingForABufferAndDropsTheRest) {
    SlowEncoder encoder;
    encoder.delayMs = 50;
    VideoEncodeWorker worker(16, 2, encoder.Function());
    for (int i = 0; i < 2; ++i) worker.Submit(worker.Acquire(), EncodeRequest{});
    std::atomic<bool> gotNull{false};
    std::thread producer([&] {
        // The ring is full: this waits until the stop.
        uint8_t* buffer = nullptr;
        do {
            buffer = worker.Acquire();
            if (buffer != nullptr) worker.Submit(buffer, EncodeRequest{});
        } while (buffer != nullptr);
        gotNull = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    worker.Stop();
    producer.join();
    EXPECT_TRUE(gotNull.load());
    // At most the picture in hand is finished; the queued ones are dropped.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    worker.WaitIdle();  // returns at once once stopped
    EXPECT_EQ(worker.Acquire(), nullptr);
    std::lock_guard<std::mutex> guard(encoder.lock);
    EXPECT_LE(encoder.seen.size(), 2u);
}

// Several encoders: each segment goes whole to one encoder, starting at a
// segment boundary; every picture is encoded once for the output, and the
// first segment once more by each other encoder to teach its rate control.
TEST(VideoEncodeWorker, SeveralEncodersShareOutSegmentsAndLearnOnTheFirst) {
    struct Seen {
        vidorra::EncodePlace place;
        uint8_t mark;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    constexpr int kEncoders = 3;
    constexpr int kSegment = 5;
    constexpr int kPictures = 33;
    VideoEncodeWorker worker(
        4, kEncoders * (kSegment + 2), kEncoders, kSegment,
        [&](uint8_t* picture, const EncodeRequest&, const vidorra::EncodePlace& place) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back({place, picture[0]});
        });
    for (int i = 0; i < kPictures; ++i) {
        uint8_t* buffer = worker.Acquire();
        ASSERT_NE(buffer, nullptr);
        buffer[0] = static_cast<uint8_t>(i);
        // Picture 7 fills a gap with two repeats: its segment holds 3 frames for it.
        worker.Submit(buffer, EncodeRequest{static_cast<uint32_t>(i * 40), 4, 4, i == 7 ? 2 : 0});
    }
    worker.WaitIdle();
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int> counted(kPictures, 0);
    std::vector<int> learned(kPictures, 0);
    std::vector<int> encoderOf(kPictures, -1);
    for (const Seen& s : seen) {
        const size_t n = s.place.sequence;
        ASSERT_LT(n, static_cast<size_t>(kPictures));
        EXPECT_EQ(s.mark, n);  // the buffer holds the picture of that place
        (s.place.warmUp ? learned : counted)[n]++;
        if (!s.place.warmUp) encoderOf[n] = s.place.encoder;
        EXPECT_EQ(s.place.firstFrame, n <= 7 ? n : n + 2);
    }
    for (int n = 0; n < kPictures; ++n) {
        EXPECT_EQ(counted[n], 1) << n;
        EXPECT_EQ(learned[n], n < kSegment ? kEncoders - 1 : 0) << n;
    }
    // Segments: 0-4, 5-7 (7 brings it to 5 frames), 8-12, ...; one encoder each.
    const std::vector<int> starts = {0, 5, 8, 13, 18, 23, 28};
    for (const Seen& s : seen) {
        const bool isStart = std::find(starts.begin(), starts.end(), int(s.place.sequence)) != starts.end();
        EXPECT_EQ(s.place.segmentStart, isStart) << s.place.sequence;
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const int end = k + 1 < starts.size() ? starts[k + 1] : kPictures;
        for (int n = starts[k]; n < end; ++n) EXPECT_EQ(encoderOf[n], encoderOf[starts[k]]) << n;
    }
}
