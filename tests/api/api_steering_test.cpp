// Steering a file-mode player through the exported functions only: callbacks
// that ask the library questions, steps and back-play without a finished
// index, snapshots without a window, and settings changed while it plays.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "api_test_support.h"
#include "recording_generator.h"

namespace qor::apitest {
namespace {

// Reads the whole file into memory as bytes; a path that cannot be opened yields an empty vector
// rather than an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a recording made from options into dir under name and returns its path. A failed write is
// only a non-fatal expectation, so the caller still gets the path and goes on.
std::string Generate(const TempDir& dir, const std::string& name, const recgen::Options& options) {
    const std::string path = dir.path() + "/" + name;
    std::string error;
    EXPECT_TRUE(recgen::WriteRecording(options, path, nullptr, &error)) << error;
    return path;
}

// What the video callback saw: every time stamp with the thread it ran on,
// the answers of the calls it made, and a copy of the latest picture.
struct Seen {
    // Guards every field below. The video callback writes them on the player's thread while the
    // test thread reads them.
    std::mutex lock;
    std::vector<uint32_t> times;
    std::vector<std::thread::id> threads;
    // Read by the callback on each picture. When set, every callback makes two library calls and
    // counts whether they answered.
    bool askLibrary = false;
    // The callback clears this in the same locked step in which it reads it, so the seek, step and
    // play are made by exactly one callback.
    bool moveFromCallback = false;  // once: seek, step and play from inside the callback
    // Incremented once per callback whose picture-size query returned 1 with a positive width. The
    // asking test expects it to equal the number of time stamps.
    int answered = 0;
    // Mirrors the latest entry of times, but clearing times leaves it untouched.
    uint32_t lastTime = 0;
    int width = 0, height = 0;
    // Laid out as the Y plane (width*height bytes), then U, then V, each (width/2)*(height/2)
    // bytes. For 352x288 that is 152064 bytes, with U at offset 101376.
    std::vector<uint8_t> picture;  // I420, no padding
};
// Points at the running fixture's m_seen from SetUp to TearDown. The callback is a plain function
// with no context argument, so it reaches its record through this.
Seen* seen = nullptr;

// Reads the two flags under the lock, then drops the lock before calling into the library. Only
// afterwards does it retake the lock to record the picture, so no library call is made while
// seen->lock is held.
void OnPicture(uint32_t uPlayerId, const VideoDecodeFrameInfo* pInfo) {
    bool ask = false;
    {
        std::lock_guard<std::mutex> guard(seen->lock);
        ask = seen->askLibrary;
    }
    bool move = false;
    {
        std::lock_guard<std::mutex> guard(seen->lock);
        move = seen->moveFromCallback;
        seen->moveFromCallback = false;
    }
    if (move) {
        // Seeks to 5000, steps one picture forward and resumes play. The asking test then waits
        // for a time stamp past 5000.
        QORPLAYER_FileSetPlayTime(uPlayerId, 5000);
        QORPLAYER_FileStepPlay(uPlayerId, 1);
        QORPLAYER_Play(uPlayerId);
    }
    int answered = 0;
    if (ask) {
        int32_t width = 0, height = 0;
        // The result is not checked. The call only has to return from inside a callback.
        QORPLAYER_FileGetPlayedTime(uPlayerId);
        answered = QORPLAYER_GetPictureSize(uPlayerId, &width, &height) == 1 && width > 0 ? 1 : 0;
    }
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->answered += answered;
    seen->times.push_back(pInfo->uTimeStamp);
    seen->threads.push_back(std::this_thread::get_id());
    seen->lastTime = pInfo->uTimeStamp;
    // Copies each plane row by row, dropping stride padding. Chroma sizes use integer halves, so
    // an odd width or height loses its last chroma column or row.
    const int w = pInfo->iWidth, h = pInfo->iHeight;
    seen->width = w;
    seen->height = h;
    seen->picture.resize(size_t(w) * size_t(h) * 3 / 2);
    for (int row = 0; row < h; ++row)
        std::memcpy(seen->picture.data() + size_t(row) * size_t(w), pInfo->pY + row * pInfo->iYStride, size_t(w));
    uint8_t* u = seen->picture.data() + size_t(w) * size_t(h);
    uint8_t* v = u + size_t(w / 2) * size_t(h / 2);
    for (int row = 0; row < h / 2; ++row) {
        std::memcpy(u + size_t(row) * size_t(w / 2), pInfo->pU + row * pInfo->iUStride, size_t(w / 2));
        std::memcpy(v + size_t(row) * size_t(w / 2), pInfo->pV + row * pInfo->iVStride, size_t(w / 2));
    }
}

// Fixture that ties the global callback record to this test's m_seen. It gives locked views of the
// count and the latest time.
class ApiSteering : public ::testing::Test {
protected:
    void SetUp() override { seen = &m_seen; }
    void TearDown() override { seen = nullptr; }
    // The number of pictures recorded since times was last cleared.
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_seen.lock);
        return m_seen.times.size();
    }
    uint32_t LastTime() {
        std::lock_guard<std::mutex> guard(m_seen.lock);
        return m_seen.lastTime;
    }
    // Waits for the callback to be handed the picture of time t.
    bool WaitForPicture(uint32_t t) {
        return WaitFor([&] {
            std::lock_guard<std::mutex> guard(m_seen.lock);
            return !m_seen.times.empty() && m_seen.times.back() == t;
        }, 5000);
    }
    Seen m_seen;
    TempDir m_dir;
};

// Runs body on its own thread and fails (ending the process, since a
// deadlocked thread cannot be joined) when it does not finish in time.
void FinishesWithin(int iSeconds, const std::function<void()>& body) {
    // The packaged task stores any exception thrown by body. done.get() below rethrows it on the
    // test thread. A failing ASSERT inside body only returns from the lambda.
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(iSeconds)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the calls did not finish within %d s\n", iSeconds);
        std::fflush(stderr);
        // _Exit skips destructors and exit handlers, so a thread stuck inside the library cannot
        // hold up the process's end.
        std::_Exit(1);
    }
    // Reached only once the future is ready, so the join cannot block on a stuck body.
    runner.join();
    done.get();
}

TEST_F(ApiSteering, CallbacksThatAskTheLibraryFinishAndNeverRunOnTheCallersThread) {
    recgen::Options options;
    options.frameCount = 150;
    const std::string path = Generate(m_dir, "ask.mpg", options);
    // Set before the player exists, so even the first picture's callback asks the library.
    m_seen.askLibrary = true;
    FinishesWithin(60, [&] {
        // This is the runner thread from FinishesWithin. Every exported call below is made from
        // it, so no callback may report this id.
        const std::thread::id caller = std::this_thread::get_id();
        PlayerGuard player;
        ASSERT_TRUE(player.Valid());
        QORPLAYER_RegisterVideoDecodeCallBack(player.Id(), OnPicture, 5);
        // Open shows the first picture; a seek, a step and playing show more,
        // some while the callback is inside the library.
        ASSERT_EQ(QORPLAYER_FileOpen(player.Id(), path.c_str(), 0), 1);
        EXPECT_TRUE(WaitForPicture(0));
        ASSERT_EQ(QORPLAYER_Play(player.Id()), 1);
        EXPECT_TRUE(WaitFor([&] { return Count() >= 10; }, 5000));
        // Three seeks issued back to back without waiting for any picture, while the callback may
        // be inside the library.
        for (int32_t t : {2000, 4000, 1000}) EXPECT_EQ(QORPLAYER_FileSetPlayTime(player.Id(), t), 1);
        EXPECT_EQ(QORPLAYER_FileStepPlay(player.Id(), 1), 1);
        // A 0 argument steps backward, as the direction choice in the step test shows.
        EXPECT_EQ(QORPLAYER_FileStepPlay(player.Id(), 0), 1);
        const size_t before = Count();
        ASSERT_EQ(QORPLAYER_Play(player.Id()), 1);
        EXPECT_TRUE(WaitFor([&] { return Count() >= before + 5; }, 5000));
        // A callback may move the player itself.
        {
            std::lock_guard<std::mutex> guard(m_seen.lock);
            m_seen.moveFromCallback = true;
        }
        // Passing 5000 requires the single callback-driven seek, step and play to have taken
        // effect.
        EXPECT_TRUE(WaitFor([&] { return LastTime() > 5000; }, 5000)) << LastTime();
        std::lock_guard<std::mutex> guard(m_seen.lock);
        EXPECT_EQ(size_t(m_seen.answered), m_seen.times.size());
        EXPECT_EQ(std::count(m_seen.threads.begin(), m_seen.threads.end(), caller), 0);
    });
}

// The bytes a read-file callback serves.
std::vector<uint8_t>* served = nullptr;

// Serves bytes from the global served buffer. It returns 0 when nothing is set, at or past the
// end, or for a non-positive count. Otherwise it clips to what remains: with 1000 bytes, position
// 990 and count 64, it copies and returns 10.
int32_t Serve(uint8_t* pBuffer, int32_t iCount, uint32_t uPosition, int32_t, uint32_t) {
    if (served == nullptr || uPosition >= served->size() || iCount <= 0) return 0;
    const size_t count = std::min(size_t(iCount), served->size() - uPosition);
    std::memcpy(pBuffer, served->data() + uPosition, count);
    return int32_t(count);
}

TEST_F(ApiSteering, StepsAndBackPlayWorkWithoutAFinishedIndex) {
    recgen::Options options;
    options.frameCount = 150;  // 6 s, a key picture every second
    options.falseStartCodes = true;
    const std::string path = Generate(m_dir, "steps.mpg", options);
    // The same bytes back both the file path and the read-file callback.
    std::vector<uint8_t> bytes = ReadFile(path);
    served = &bytes;
    enum class Source { NoIndex, ReadCallback };
    // Each pass uses a player that has no finished index: one has index creation turned off, the
    // other reads through Serve.
    for (Source source : {Source::NoIndex, Source::ReadCallback}) {
        SCOPED_TRACE(source == Source::NoIndex ? "index creation disabled" : "read-file callback");
        {
            // Clears the time stamps so pictures from the previous pass cannot satisfy this pass's
            // waits; lastTime is kept.
            std::lock_guard<std::mutex> guard(m_seen.lock);
            m_seen.times.clear();
        }
        PlayerGuard player;
        ASSERT_TRUE(player.Valid());
        const uint32_t id = player.Id();
        if (source == Source::NoIndex) {
            ASSERT_EQ(QORPLAYER_DisableCreateIndexTable(id), 1);
        } else {
            ASSERT_EQ(QORPLAYER_RegisterReadFileCallBack(id, Serve, 0, 0, uint32_t(bytes.size())), 1);
        }
        QORPLAYER_RegisterVideoDecodeCallBack(id, OnPicture, 0);
        // Nonblocking, so the zero-timeout poll below checks for an end notice without waiting.
        const int ended = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_EQ(QORPLAYER_FileOpen(id, path.c_str(), 0), 1);
        ASSERT_EQ(QORPLAYER_FileSetEndNotify(id, 0, 0, ended), 1);
        // Without an index the seek scans to a key picture near the time asked for.
        ASSERT_EQ(QORPLAYER_FileSetPlayTime(id, 2500), 1);
        const uint32_t t0 = uint32_t(QORPLAYER_FileGetPlayedTime(id));
        // At 25 pictures a second with a key picture each second, 2500 lies between the key
        // pictures at 2000 and 3000.
        ASSERT_TRUE(t0 == 2000 || t0 == 3000) << t0;
        ASSERT_TRUE(WaitForPicture(t0));

        // Forward three, then back across the key picture into the group before.
        for (int32_t offset : {40, 80, 120, 80, 40, 0, -40}) {
            const uint32_t want = t0 + uint32_t(offset);
            // Steps forward only when the target is beyond the shown picture. Example: at t0+120
            // the next offset 80 is not greater than 120, so 0 is passed and the step goes back.
            // The unsigned difference is cast to int32 so that a picture before t0 counts as
            // negative.
            const int32_t forward = offset > int32_t(LastTime() - t0) ? 1 : 0;
            EXPECT_EQ(QORPLAYER_FileStepPlay(id, forward), 1) << offset;
            EXPECT_TRUE(WaitForPicture(want)) << want << " got " << LastTime();
            EXPECT_EQ(QORPLAYER_FileGetPlayedTime(id), int32_t(want));
        }

        // Back-play goes down through the key picture before and on.
        QORPLAYER_FileBackPlay(id);
        // Requires back-play to reach at least 1100 ms below t0. For t0 = 2000 that means a
        // picture at 900 or earlier, beyond the key picture before.
        EXPECT_TRUE(WaitFor([&] { return LastTime() + 1100 <= t0; }, 5000)) << LastTime();
        pollfd p{ended, POLLIN, 0};
        // A zero timeout reports only a notice that has already fired. Reaching the start of a
        // group must not raise the file-end notice.
        EXPECT_EQ(poll(&p, 1, 0), 0) << "back-play ended as if the file had";
        std::vector<uint32_t> backwards;
        {
            std::lock_guard<std::mutex> guard(m_seen.lock);
            backwards = m_seen.times;
        }
        // The last step showed t0-40, so back-play's pictures follow it. From there the time
        // stamps must never rise.
        const auto start = std::find(backwards.begin(), backwards.end(), t0 - 40);
        ASSERT_NE(start, backwards.end());
        EXPECT_TRUE(std::is_sorted(start, backwards.end(), std::greater<uint32_t>()));

        // Play leaves back-play and goes forward from the picture shown.
        ASSERT_EQ(QORPLAYER_Play(id), 1);
        const uint32_t resumeFrom = LastTime();
        // Ten pictures past the one shown when Play was called, so play resumes forward from
        // there.
        EXPECT_TRUE(WaitFor([&] { return LastTime() >= resumeFrom + 400; }, 5000)) << LastTime();
        close(ended);
    }
    served = nullptr;
}

struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first, R G B
};

// Reads four bytes as a little-endian unsigned value. The BMP header fields read below use this
// order.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Accepts only an uncompressed 24-bit BMP whose pixels start at offset 54. The size field at
// offset 2 must equal 54 plus width*height*3, so rows are expected to carry no padding. It
// converts the bottom-up BGR rows to top-down RGB.
bool ReadBmp(const std::string& path, Bitmap* bmp) {
    const std::vector<uint8_t> file = ReadFile(path);
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || Le32(&file[10]) != 54) return false;
    bmp->width = int(Le32(&file[18]));
    bmp->height = int(Le32(&file[22]));
    const size_t need = size_t(bmp->width) * size_t(bmp->height) * 3;
    if (file[28] != 24 || Le32(&file[2]) != 54 + need || file.size() < 54 + need) return false;
    bmp->rgb.resize(need);
    for (int row = 0; row < bmp->height; ++row) {
        // File rows run bottom-up, so output row 0 is read from the last stored row.
        const uint8_t* in = &file[54 + size_t(bmp->height - 1 - row) * size_t(bmp->width) * 3];
        for (int col = 0; col < bmp->width; ++col)
            for (int c = 0; c < 3; ++c) bmp->rgb[(size_t(row) * size_t(bmp->width) + size_t(col)) * 3 + size_t(c)] = in[col * 3 + 2 - c];
    }
    return true;
}

// The I420 picture as RGB (BT.601, limited range), stretched to outWidth.
Bitmap ToRgb(const std::vector<uint8_t>& i420, int width, int height, int outWidth) {
    Bitmap bmp{outWidth, height, std::vector<uint8_t>(size_t(outWidth) * size_t(height) * 3)};
    const uint8_t* y = i420.data();
    const uint8_t* u = y + size_t(width) * size_t(height);
    const uint8_t* v = u + size_t(width / 2) * size_t(height / 2);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < outWidth; ++col) {
            // Nearest-neighbour sampling from pixel centres. For 528 to 704, column 0 maps to x =
            // int(0.375) = 0 and column 703 to int(527.6) = 527; the min keeps x inside the row.
            const int x = std::min(width - 1, int((col + 0.5) * width / outWidth));
            const double Y = 1.164 * (y[size_t(row * width + x)] - 16);
            const double U = u[size_t((row / 2) * (width / 2) + x / 2)] - 128;
            const double V = v[size_t((row / 2) * (width / 2) + x / 2)] - 128;
            // Chroma is shared by each 2x2 block, so U and V come from row/2 and x/2. Out-of-range
            // results are clamped to 0..255 below.
            const double rgb[3] = {Y + 1.596 * V, Y - 0.392 * U - 0.813 * V, Y + 2.017 * U};
            for (int c = 0; c < 3; ++c)
                bmp.rgb[(size_t(row) * size_t(outWidth) + size_t(col)) * 3 + size_t(c)] =
                    uint8_t(std::clamp(rgb[c], 0.0, 255.0));
        }
    }
    return bmp;
}

// Compares every RGB byte of two equal-sized bitmaps. A size mismatch or an empty bitmap gives 0,
// and identical bitmaps give 99. Example: a mean squared error of 65.025 gives
// 10*log10(65025/65.025) = 30 dB.
double Psnr(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += (double(a.rgb[i]) - b.rgb[i]) * (double(a.rgb[i]) - b.rgb[i]);
    const double mse = sum / double(a.rgb.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Averages all channel bytes together rather than per channel.
double Mean(const Bitmap& bmp) {
    double sum = 0;
    for (uint8_t b : bmp.rgb) sum += b;
    return bmp.rgb.empty() ? 0 : sum / double(bmp.rgb.size());
}

// Standard deviation of the channel bytes around their mean. A uniform picture gives 0, which is
// what the blank check looks for.
double Spread(const Bitmap& bmp) {
    const double mean = Mean(bmp);
    double sum = 0;
    for (uint8_t b : bmp.rgb) sum += (b - mean) * (b - mean);
    return bmp.rgb.empty() ? 0 : std::sqrt(sum / double(bmp.rgb.size()));
}

TEST_F(ApiSteering, SnapshotWithoutAWindowIsThePictureTheCallbackGot) {
    struct Case {
        int width, height, savedWidth;
    };
    // The 528-wide case is saved at 704, so the expected picture is stretched the same way. Its
    // PSNR threshold is lower, at 24 dB.
    for (const Case& c : {Case{352, 288, 352}, Case{528, 576, 704}}) {
        SCOPED_TRACE(c.width);
        recgen::Options options;
        options.width = c.width;
        options.height = c.height;
        options.frameCount = 50;
        const std::string path = Generate(m_dir, "snap.mpg", options);
        PlayerGuard player;
        ASSERT_TRUE(player.Valid());
        const uint32_t id = player.Id();
        QORPLAYER_DisableCreateIndexTable(id);
        QORPLAYER_RegisterVideoDecodeCallBack(id, OnPicture, 0);
        ASSERT_EQ(QORPLAYER_FileOpen(id, path.c_str(), 0), 1);
        ASSERT_EQ(QORPLAYER_FileSetPlayTime(id, 1000), 1);
        ASSERT_TRUE(WaitForPicture(1000));
        const std::string bmpPath = m_dir.path() + "/snap.bmp";
        ASSERT_EQ(QORPLAYER_CaptureBitmap(id, bmpPath.c_str(), 0), 1);
        // The saved file's length must match the size the library reports for a bitmap.
        EXPECT_EQ(int32_t(ReadFile(bmpPath).size()), QORPLAYER_GetBmpFileSize(id));
        Bitmap saved;
        ASSERT_TRUE(ReadBmp(bmpPath, &saved));
        EXPECT_EQ(saved.width, c.savedWidth);
        EXPECT_EQ(saved.height, c.height);
        EXPECT_GT(Spread(saved), 20.0) << "blank snapshot";
        Bitmap expected;
        {
            std::lock_guard<std::mutex> guard(m_seen.lock);
            expected = ToRgb(m_seen.picture, m_seen.width, m_seen.height, c.savedWidth);
        }
        EXPECT_GT(Psnr(saved, expected), c.width == 528 ? 24.0 : 30.0);

        // The picture adjustments apply to snapshots as well.
        QORPLAYER_SetBrightness(id, 90);
        ASSERT_EQ(QORPLAYER_CaptureBitmap(id, bmpPath.c_str(), 0), 1);
        Bitmap brighter;
        ASSERT_TRUE(ReadBmp(bmpPath, &brighter));
        EXPECT_GT(Mean(brighter), Mean(saved) + 10.0);
        const QorRect quarter{0, 0, c.width / 2, c.height / 2};
        // Only the call's acceptance is checked; no snapshot follows the zoom.
        EXPECT_EQ(QORPLAYER_ZoomInSrcRect(id, &quarter), 1);
    }
}

// A data-driven stream with a picture callback keeps few of its pictures for
// snapshots, but one taken inside the callback is still that very picture.
struct Capturing {
    std::string dir;
    std::mutex lock;
    int count = 0;
    // Filled only when CaptureBitmap returned 1. It pairs index by index with pictures.
    std::vector<int> captured;  // picture numbers
    std::vector<std::vector<uint8_t>> pictures;  // their I420 copies
    int width = 0, height = 0;
};
// Set for one test and cleared by ClearCapturing's destructor. That destructor runs after
// PlayerGuard's, since locals are destroyed in reverse order.
Capturing* capturing = nullptr;

// Numbers pictures from 0 under the lock. Only pictures 3 and 13 are copied and captured, and the
// capture runs with no lock held.
void OnPictureCapture(uint32_t uPlayerId, const VideoDecodeFrameInfo* pInfo) {
    int number = 0;
    {
        std::lock_guard<std::mutex> guard(capturing->lock);
        number = capturing->count++;
    }
    if (number != 3 && number != 13) return;  // neither the first nor an eighth
    const int w = pInfo->iWidth, h = pInfo->iHeight;
    std::vector<uint8_t> copy(size_t(w) * size_t(h) * 3 / 2);
    for (int row = 0; row < h; ++row)
        std::memcpy(copy.data() + size_t(row) * size_t(w), pInfo->pY + row * pInfo->iYStride, size_t(w));
    uint8_t* u = copy.data() + size_t(w) * size_t(h);
    uint8_t* v = u + size_t(w / 2) * size_t(h / 2);
    for (int row = 0; row < h / 2; ++row) {
        std::memcpy(u + size_t(row) * size_t(w / 2), pInfo->pU + row * pInfo->iUStride, size_t(w / 2));
        std::memcpy(v + size_t(row) * size_t(w / 2), pInfo->pV + row * pInfo->iVStride, size_t(w / 2));
    }
    const std::string bmp = capturing->dir + "/inside" + std::to_string(number) + ".bmp";
    const bool saved = QORPLAYER_CaptureBitmap(uPlayerId, bmp.c_str(), 0) == 1;
    std::lock_guard<std::mutex> guard(capturing->lock);
    // A failed capture leaves no record, so the test's demand for exactly {3, 13} fails.
    if (!saved) return;
    capturing->captured.push_back(number);
    capturing->pictures.push_back(std::move(copy));
    capturing->width = w;
    capturing->height = h;
}

TEST_F(ApiSteering, SnapshotInsideADataDrivenCallbackIsThatPicture) {
    recgen::Options options;
    options.frameCount = 30;
    const std::vector<uint8_t> bytes = ReadFile(Generate(m_dir, "stream.mpg", options));
    Capturing state;
    state.dir = m_dir.path();
    capturing = &state;
    // Cleared only once the player is gone: its video thread may still be
    // handing over a last picture when the test's checks are done.
    struct ClearCapturing {
        ~ClearCapturing() { capturing = nullptr; }
    } clearCapturing;
    PlayerGuard player;
    ASSERT_TRUE(player.Valid());
    const uint32_t id = player.Id();
    QORPLAYER_RegisterVideoDecodeCallBack(id, OnPictureCapture, 0);
    // Opens the stream with its first 1024 bytes. The rest is written into the buffer in one call,
    // which must report all of it taken.
    ASSERT_EQ(QORPLAYER_StreamOpen(id, bytes.data(), 1024, 0), 1);
    QORPLAYER_DisableSynchronize(id);
    QORPLAYER_StreamEnableDataDriven(id, 1);
    const int32_t rest = int32_t(bytes.size() - 1024);
    ASSERT_EQ(QORPLAYER_StreamWriteToBuf(id, bytes.data() + 1024, rest, 0, 0, 0), rest);
    // Waits for 29 of the 30 pictures.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> guard(state.lock);
            return state.count >= 29;
        },
        10000));
    std::lock_guard<std::mutex> guard(state.lock);
    ASSERT_EQ(state.captured, (std::vector<int>{3, 13}));
    for (size_t i = 0; i < state.captured.size(); ++i) {
        Bitmap saved;
        ASSERT_TRUE(ReadBmp(m_dir.path() + "/inside" + std::to_string(state.captured[i]) + ".bmp", &saved));
        // Same width in and out, so no stretching is applied.
        const Bitmap expected = ToRgb(state.pictures[i], state.width, state.height, state.width);
        EXPECT_GT(Psnr(saved, expected), 30.0) << state.captured[i];
    }
    // From outside the callback a recent picture is there too.
    const std::string after = m_dir.path() + "/after.bmp";
    EXPECT_EQ(QORPLAYER_CaptureBitmap(id, after.c_str(), 0), 1);
}

// An index as callers hand it in (the side file's record stream): one
// tagged entry per key picture and the opening file header's position.
std::vector<uint8_t> IndexTable(const recgen::Recording& info) {
    std::vector<uint8_t> table;
    // Appends value as four little-endian bytes.
    auto put = [&table](uint32_t value) {
        for (int i = 0; i < 4; ++i) table.push_back(uint8_t(value >> (8 * i)));
    };
    for (const recgen::FrameRecord& key : info.keyFrames) {
        // Each key picture gives a 16-byte record: tag, time, position cut to 32 bits, and length.
        put(0xB7000000u);
        put(key.time);
        put(uint32_t(key.position));
        put(key.length);
    }
    // A closing 8-byte record, a different tag and the header position, follows the key entries.
    put(0xB7000001u);
    put(uint32_t(info.headerPosition));
    return table;
}

std::string GenerateWithTable(const TempDir& dir, const std::string& name, int frames, std::vector<uint8_t>* table) {
    recgen::Options options;
    options.frameCount = frames;
    recgen::Recording info;
    std::string error;
    const std::string path = dir.path() + "/" + name;
    EXPECT_TRUE(recgen::WriteRecording(options, path, &info, &error)) << error;
    *table = IndexTable(info);
    return path;
}

TEST_F(ApiSteering, CallersIndexTableServesTimeSeeksWithIndexCreationOff) {
    std::vector<uint8_t> table;
    const std::string path = GenerateWithTable(m_dir, "table.mpg", 250, &table);
    PlayerGuard player;
    const uint32_t id = player.Id();
    QORPLAYER_DisableCreateIndexTable(id);
    QORPLAYER_RegisterVideoDecodeCallBack(id, OnPicture, 0);
    ASSERT_EQ(QORPLAYER_FileOpen(id, path.c_str(), 0), 1);
    ASSERT_EQ(QORPLAYER_SetFileIndexTable(id, table.data(), int32_t(table.size())), 1);
    // Created after the table is set, so it holds only lines logged from the seek onward.
    LineCapture lines;
    ASSERT_EQ(QORPLAYER_FileSetPlayTime(id, 6520), 1);
    EXPECT_FALSE(lines.Has("[QOR]SeekingPlayTime find no index table error."));
    // The indexed seek lands on the picture asked for, not on a key picture.
    EXPECT_TRUE(WaitForPicture(6480)) << LastTime();
}

TEST_F(ApiSteering, IndexTableAndPostFilterChangeSafelyWhilePlaying) {
    std::vector<uint8_t> table;
    const std::string path = GenerateWithTable(m_dir, "hammer.mpg", 250, &table);
    PlayerGuard player;
    const uint32_t id = player.Id();
    QORPLAYER_RegisterVideoDecodeCallBack(id, OnPicture, 0);
    ASSERT_EQ(QORPLAYER_FileOpen(id, path.c_str(), 0), 1);
    // Four-times speed while two threads swap the index table and post filter, and the main thread
    // seeks.
    QORPLAYER_SetPlaySpeed(id, 4.0f);
    ASSERT_EQ(QORPLAYER_Play(id), 1);
    std::atomic<int> failures{0};
    std::thread tables([&] {
        for (int i = 0; i < 100; ++i) {
            // Every replacement must succeed while play and seeks run; any failure is counted.
            if (QORPLAYER_SetFileIndexTable(id, table.data(), int32_t(table.size())) != 1) ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread filters([&] {
        for (int i = 0; i < 300; ++i) {
            // Cycles the filter value through 0, 1 and 2.
            if (QORPLAYER_SetPostFilter(id, i % 3) != 1) ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int32_t t : {1000, 5000, 3000}) {
        EXPECT_EQ(QORPLAYER_FileSetPlayTime(id, t), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    tables.join();
    filters.join();
    EXPECT_EQ(failures.load(), 0);
    const size_t before = Count();
    // After the churn, play must still deliver more than five new pictures.
    EXPECT_TRUE(WaitFor([&] { return Count() > before + 5; }, 5000));
}

}  // namespace
}  // namespace qor::apitest
