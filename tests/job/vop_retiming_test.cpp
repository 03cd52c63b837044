// Joining separately encoded pieces of one video: time codes and headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "converter/avi/mpeg4_encoder.h"
#include "converter/job/vop_retiming.h"

using vidorra::VopTime;

namespace {

// A moving pattern with some detail, so that the encoder writes real
// predicted pictures.
std::vector<uint8_t> Picture(int n, int width, int height) {
    std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2, 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) yuv[y * width + x] = static_cast<uint8_t>((x * 3 + y * 2 + n * 4) ^ (y & 8 ? 0x20 : 0));
    return yuv;
}

// The frames one encoder makes of count pictures.
std::vector<std::vector<uint8_t>> Encode(int count, float frameRate, bool keyAtStart = false) {
    int error = 0;
    vidorra::Mpeg4Encoder* encoder = vidorra::enc_init(1, 176, 144, frameRate, 400000, 25, 0, &error);
    EXPECT_NE(encoder, nullptr);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> out(1 << 20);
    for (int n = 0; n < count && encoder != nullptr; ++n) {
        if (keyAtStart && n == 0) vidorra::enc_force_key_frame(encoder);
        const std::vector<uint8_t> picture = Picture(n, 176, 144);
        const int length = vidorra::enc_encode(encoder, 4, picture.data(), out.data(), static_cast<int>(out.size()),
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_GT(length, 0);
        frames.emplace_back(out.begin(), out.begin() + (length > 0 ? length : 0));
    }
    vidorra::enc_stop(encoder);
    return frames;
}

}  // namespace

TEST(VopRetiming, TimesFollowThePictureNumber) {
    struct Case {
        uint64_t frame;
        int fincr, fbase;
        uint32_t seconds, increment;
    };
    const Case cases[] = {
        {0, 1, 25, 0, 0},          {24, 1, 25, 0, 24},       {25, 1, 25, 1, 0},    {26, 1, 25, 0, 1},
        {30, 1001, 30000, 1, 30},  {29, 1001, 30000, 0, 29029}, {0, 0, 25, 0, 0},
    };
    for (const Case& c : cases) {
        const VopTime t = vidorra::VopTimeOf(c.frame, c.fincr, c.fbase);
        EXPECT_EQ(t.secondsSincePrevious, c.seconds) << c.frame << " " << c.fbase;
        EXPECT_EQ(t.increment, c.increment) << c.frame << " " << c.fbase;
    }
    EXPECT_EQ(vidorra::TimeIncrementBits(25), 5);
    EXPECT_EQ(vidorra::TimeIncrementBits(30000), 15);
    EXPECT_EQ(vidorra::TimeIncrementBits(1), 1);
}

// Giving one encoder's own pictures their own times must not change a single
// byte: the rewrite reads and writes the header exactly as the encoder does.
TEST(VopRetiming, OneEncodersStreamIsItsOwnRetiming) {
    for (const float rate : {25.0f, 29.97f}) {
        SCOPED_TRACE(rate);
        const vidorra::Mpeg4Timing timing = vidorra::Mpeg4TimingFor(rate, 25);
        const auto frames = Encode(60, rate);
        ASSERT_EQ(frames.size(), 60u);
        for (size_t n = 0; n < frames.size(); ++n) {
            std::vector<uint8_t> out;
            ASSERT_TRUE(vidorra::RetimeFrame(frames[n].data(), frames[n].size(),
                                             vidorra::TimeIncrementBits(timing.fbase),
                                             vidorra::VopTimeOf(n, timing.fincr, timing.fbase), &out))
                << n;
            EXPECT_EQ(out, frames[n]) << "picture " << n;
        }
    }
}

// A second encoder's first picture, moved to picture 50 of the stream, reads
// as that picture of one encoder's stream would, and moves back unchanged.
TEST(VopRetiming, LaterPieceTakesTheStreamsTime) {
    const auto piece = Encode(1, 25.0f, true);
    ASSERT_EQ(piece.size(), 1u);
    const size_t vop = vidorra::FindVop(piece[0].data(), piece[0].size());
    ASSERT_GT(vop, 0u);  // headers first: they stay
    std::vector<uint8_t> out;
    ASSERT_TRUE(vidorra::RetimeFrame(piece[0].data(), piece[0].size(), 5, vidorra::VopTimeOf(50, 1, 25), &out));
    ASSERT_EQ(vidorra::FindVop(out.data(), out.size()), vop);
    EXPECT_TRUE(std::equal(piece[0].begin(), piece[0].begin() + static_cast<long>(vop), out.begin()));
    // Key picture (00), one second on (10), marker, tick 0 (00000), marker.
    EXPECT_EQ(out[vop + 4], 0x28);      // 00 10 1 000
    EXPECT_EQ(out[vop + 5] >> 5, 0x1);  // 00 1
    std::vector<uint8_t> back;
    ASSERT_TRUE(vidorra::RetimeFrame(out.data(), out.size(), 5, vidorra::VopTimeOf(0, 1, 25), &back));
    EXPECT_EQ(back, piece[0]);
}

TEST(VopRetiming, RefusesWhatIsNoPicture) {
    const std::vector<uint8_t> noise = {0x00, 0x00, 0x01, 0xB3, 0x12, 0x34, 0x56};
    std::vector<uint8_t> out = {7};
    EXPECT_FALSE(vidorra::RetimeFrame(noise.data(), noise.size(), 5, {}, &out));
    const std::vector<uint8_t> cut = {0x00, 0x00, 0x01, 0xB6, 0x7F};
    EXPECT_FALSE(vidorra::RetimeFrame(cut.data(), cut.size(), 5, {}, &out));
    EXPECT_EQ(out, std::vector<uint8_t>{7});
}
