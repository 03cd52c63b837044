/*
 * Checks the frame searches and the per-frame operations of CMpegParserMarlin. SearchFrameForward
 * and SearchFrameBackward are compared with reference walks over random buffers, then run over
 * hand-built recordings. A forward search for a given type jumps over whole frames of other types
 * and steps over start codes with bad lengths. Both directions stop at a file header whatever type
 * is wanted. On a miss the caller learns how many tail bytes to keep (rest) and, going forward,
 * where the next search resumes.
 */
#include <gtest/gtest.h>

#include "player/container/frame_search.h"
#include "player/container/mpeg_parser_marlin.h"
#include "recording_fixture.h"

namespace qor {
namespace {

using test::MakeFrameHeader;
using test::RecordingFixture;

// Type and rest are copied out only when the pointer is not null. Both start at -1, which is what
// the caller sees for any output the search leaves untouched.
int Forward(const std::vector<uint8_t>& buf, int wanted, int* type = nullptr, int* rest = nullptr) {
    int t = -1, r = -1;
    int found = SearchFrameForward(buf.data(), int(buf.size()), wanted, &t, &r);
    if (type) *type = t;
    if (rest) *rest = r;
    return found;
}

// The searches jump to the next byte that could start a start code; they
// must try exactly the positions a byte-by-byte walk tries. Buffers made
// mostly of start-code bytes, with real headers planted, are searched both
// ways and compared with such a walk.
struct WalkResult {
    // found and type stay -1 on a miss; resume is set only by a forward walk that misses.
    int found = -1, type = -1;
    int64_t resume = -1;
};

// Reference forward search that moves one position at a time while a whole header still fits.
// kFrameAny takes the first frame start code even when its length is below 1. Other wants treat
// such a length as a false start code and move one byte. They skip a non-matching frame by its
// full length, so start codes inside its payload are never examined. On a miss, p can lie past the
// buffer when the last skipped frame runs beyond it; that p becomes resume.
WalkResult WalkForward(const std::vector<uint8_t>& buf, int wanted) {
    WalkResult r;
    const int64_t n = int64_t(buf.size());
    int64_t p = 0;
    while (p <= n - kFrameHeaderSize) {
        const uint32_t code = ReadLe32(buf.data() + p);
        if (code == kFrameStartCode) {
            const int type = FrameTypeOf(buf.data() + p);
            const int length = FrameLengthOf(buf.data() + p);
            const bool matches = wanted == kFrameAny ||
                                 (wanted == kFrameAnyVideo ? type >= kFrameKey && type <= kFramePredicted2 : type == wanted);
            if (wanted == kFrameAny) return {int(p), type, -1};
            if (length < 1) {
                ++p;
                continue;
            }
            if (matches) return {int(p), type, -1};
            p += length;
        } else if (code == kFileHeaderStartCode) {
            return {int(p), kFrameFileHeader, -1};
        } else {
            ++p;
        }
    }
    r.resume = p;
    return r;
}

// Reference backward search that starts at the last position where a header fits. A non-matching
// frame start code moves p back by one header length rather than one byte. A file header is
// reported whatever was wanted. A buffer shorter than a header never enters the loop and gives
// found -1.
WalkResult WalkBackward(const std::vector<uint8_t>& buf, int wanted) {
    int p = int(buf.size()) - kFrameHeaderSize;
    while (p >= 0) {
        const uint32_t code = ReadLe32(buf.data() + p);
        if (code == kFrameStartCode) {
            const int type = FrameTypeOf(buf.data() + p);
            const bool matches = wanted == kFrameAny ||
                                 (wanted == kFrameAnyVideo ? type >= kFrameKey && type <= kFramePredicted2 : type == wanted);
            if (matches) return {p, type, -1};
            p -= kFrameHeaderSize;
        } else if (code == kFileHeaderStartCode) {
            return {p, kFrameFileHeader, -1};
        } else {
            --p;
        }
    }
    return {};
}

TEST(ParserSearch, SkippingToCandidateBytesTriesTheSamePositionsAsAByteWalk) {
    uint32_t seed = 12345;
    // The generator is seeded, so every run tries the same buffers; next() returns the upper bits
    // of the state, whose low bits repeat with short periods.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0x01, 0xB7, 0xB2, 0x5A};
    for (int round = 0; round < 400; ++round) {
        // Buffers are 20 to 619 bytes long, and each byte is drawn from the alphabet.
        std::vector<uint8_t> buf(20 + next() % 600);
        for (uint8_t& b : buf) b = alphabet[next() % sizeof alphabet];
        // Zero to three headers are planted at random offsets, skipping any that would not fit
        // whole; a later plant may overwrite an earlier one.
        for (int planted = next() % 4; planted > 0; --planted) {
            const size_t at = next() % buf.size();
            if (at + kFrameHeaderSize > buf.size()) continue;
            const auto header = MakeFrameHeader(int(next() % 4), int(next() % 300), next());
            std::copy(header.begin(), header.end(), buf.begin() + std::ptrdiff_t(at));
        }
        // The found position must agree for every wanted type. type is compared only on a hit and
        // resume only on a miss, because the walk leaves the other value at -1.
        for (int wanted : {kFrameKey, kFramePredicted, kFrameAudio, kFrameAnyVideo, kFrameAny}) {
            int type = -1, rest = -1;
            int64_t resume = -1;
            const WalkResult forward = WalkForward(buf, wanted);
            const int found = SearchFrameForward(buf.data(), int(buf.size()), wanted, &type, &rest, &resume);
            ASSERT_EQ(found, forward.found) << round << " " << wanted;
            if (found >= 0) {
                EXPECT_EQ(type, forward.type) << round;
            } else {
                EXPECT_EQ(resume, forward.resume) << round;
            }
            const WalkResult backward = WalkBackward(buf, wanted);
            // type is reset so that a value left by the forward search cannot pass for one the
            // backward search wrote; rest is not compared here.
            type = -1;
            ASSERT_EQ(SearchFrameBackward(buf.data(), int(buf.size()), wanted, &type, &rest), backward.found)
                << round << " " << wanted;
            if (backward.found >= 0) {
                EXPECT_EQ(type, backward.type) << round;
            }
        }
    }
}

TEST(ParserSearch, ShortBufferReturnsNoneWithWholeLengthAsRest) {
    auto f = MakeFrameHeader(kFrameKey, 100, 0);
    // 19 is one byte short of the 20-byte header, so none of these lengths can hold a header and
    // every byte comes back as rest.
    for (int length : {0, 1, 19}) {
        int rest = -1;
        int type = kFrameAny;
        EXPECT_EQ(SearchFrameForward(f.data(), length, kFrameAny, &type, &rest), -1);
        EXPECT_EQ(rest, length);
    }
}

TEST(ParserSearch, NoMatchLeavesNineteenBytesToKeep) {
    std::vector<uint8_t> junk(300, 0x42);
    int rest = 0;
    EXPECT_EQ(Forward(junk, kFrameAny, nullptr, &rest), -1);
    // A miss keeps the last 19 bytes, one short of a header, since a start code cut by the buffer
    // end could begin among them.
    EXPECT_EQ(rest, 19);
}

TEST(ParserSearch, FalseStartCodesWithBadLengthAreSteppedOver) {
    for (uint32_t badLength : {0u, 512001u, 0xFFFFFu}) {
        RecordingFixture r;
        // The layout is 3 garbage bytes, a key header with an unusable length, 5 garbage bytes,
        // then the real key frame at 3 + 20 + 5 = 28. To reach it, the search must step over the
        // bad header instead of jumping by its length.
        r.Garbage(3).Raw(MakeFrameHeader(kFrameKey, badLength, 0)).Garbage(5).Frame(kFrameKey, 40, 10);
        int type = -1;
        EXPECT_EQ(Forward(r.bytes, kFrameKey, &type), 3 + 20 + 5) << badLength;
        EXPECT_EQ(type, kFrameKey);
    }
}

TEST(ParserSearch, WantedTypeSkipsWholeFramesOfOtherTypes) {
    RecordingFixture r;
    // The audio frame's payload holds a predicted frame header that must not
    // be seen, because the search jumps over the audio frame as a whole.
    auto hidden = MakeFrameHeader(kFramePredicted, 30, 7);
    hidden.resize(30, 0x11);
    // The audio header claims 20 + 30 = 50 bytes, covering the planted predicted header, so the
    // real predicted frame follows at 50.
    r.Raw(MakeFrameHeader(kFrameAudio, 20 + 30, 0)).Raw(hidden).Frame(kFramePredicted, 40, 10);
    int type = -1;
    EXPECT_EQ(Forward(r.bytes, kFramePredicted, &type), 50);
    EXPECT_EQ(type, kFramePredicted);
}

TEST(ParserSearch, AnyVideoSkipsAudioButReturnsFileHeader) {
    RecordingFixture r;
    // The audio frame takes 20 + 40 = 60 bytes, the 1024-byte file header sits at 60, and a
    // predicted2 frame follows at 60 + 1024. The header stops the any-video search although it is
    // not video. A search of the tail after the header finds the predicted2 frame at 0.
    r.Frame(kFrameAudio, 0, 40).Header().Frame(kFramePredicted2, 0, 10);
    int type = -1;
    EXPECT_EQ(Forward(r.bytes, kFrameAnyVideo, &type), 60);
    EXPECT_EQ(type, kFrameFileHeader);
    std::vector<uint8_t> tail(r.bytes.begin() + 60 + 1024, r.bytes.end());
    EXPECT_EQ(Forward(tail, kFrameAnyVideo, &type), 0);
    EXPECT_EQ(type, kFramePredicted2);
}

TEST(ParserSearch, AnyFrameAcceptsEvenAnInvalidLength) {
    RecordingFixture r;
    // A length of 0, which a typed search steps over, is accepted when any frame is wanted, so the
    // start code 2 bytes in is returned.
    r.Garbage(2).Raw(MakeFrameHeader(kFrameAudio, 0, 0));
    int type = -1;
    EXPECT_EQ(Forward(r.bytes, kFrameAny, &type), 2);
    EXPECT_EQ(type, kFrameAudio);
}

TEST(ParserSearch, ResumePointsPastAFrameThatRunsBeyondTheBuffer) {
    RecordingFixture r;
    r.Frame(kFrameAudio, 0, 980);  // 1000 bytes, but only 500 held
    int type = -1, rest = 0;
    int64_t resume = -1;
    // Only the first 500 bytes are passed. The key search skips the audio frame by its length, so
    // resume is 1000, past the buffer, while rest stays 19.
    EXPECT_EQ(SearchFrameForward(r.bytes.data(), 500, kFrameKey, &type, &rest, &resume), -1);
    EXPECT_EQ(rest, 19);
    EXPECT_EQ(resume, 1000);
}

TEST(ParserSearch, BackwardFindsLastFrameOfWantedType) {
    RecordingFixture r;
    // The frames are 20 + 50 = 70 bytes each: key at 0, predicted at 70, audio at 140. Going
    // backward, any-video passes the audio frame and stops at 70. A key search passes both later
    // frames and stops at 0.
    r.Frame(kFrameKey, 0, 50).Frame(kFramePredicted, 40, 50).Frame(kFrameAudio, 40, 50);
    int type = kFrameAnyVideo, rest = 0;
    int found = SearchFrameBackward(r.bytes.data(), int(r.bytes.size()), kFrameAnyVideo, &type, &rest);
    EXPECT_EQ(found, 70);
    EXPECT_EQ(type, kFramePredicted);
    found = SearchFrameBackward(r.bytes.data(), int(r.bytes.size()), kFrameKey, &type, &rest);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(type, kFrameKey);
}

TEST(ParserSearch, BackwardReportsFileHeaderAndMissesWithRestNineteen) {
    RecordingFixture r;
    // The backward key search finds no key frame in the 100 garbage bytes and reports the file
    // header at 0 instead.
    r.Header().Garbage(100);
    int type = -1, rest = 0;
    EXPECT_EQ(SearchFrameBackward(r.bytes.data(), int(r.bytes.size()), kFrameKey, &type, &rest), 0);
    EXPECT_EQ(type, kFrameFileHeader);
    std::vector<uint8_t> junk(200, 0x42);
    EXPECT_EQ(SearchFrameBackward(junk.data(), int(junk.size()), kFrameKey, &type, &rest), -1);
    EXPECT_EQ(rest, 19);
}

TEST(ParserSearch, ParserOperationsMatchTheFrameHeader) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    RecordingFixture r;
    // This is a key frame with time stamp 1000, 100 coded bytes and an extension. Its length of
    // 124 is 20 header bytes plus 4 extension bytes plus the 100 coded bytes, which is why the
    // coded data begins at frame + 24.
    r.Key(1000, 100, true);
    const uint8_t* frame = r.bytes.data();
    EXPECT_TRUE(parser.IsFrameStartCode(frame));
    EXPECT_EQ(parser.GetFrameType(frame), kFrameKey);
    EXPECT_EQ(parser.GetFrameLength(frame), 124);
    EXPECT_EQ(parser.GetTimeStamp(frame), 1000u);
    EXPECT_TRUE(parser.HasExtension(frame));
    EXPECT_EQ(parser.GetI2IOffset(frame), 0u);
    EXPECT_EQ(parser.GetFrameHeaderSize(), 20);
    EXPECT_EQ(parser.GetMixedFrameType(frame), 8);
    const uint8_t* mixed = frame;
    // A key frame holds no mixed audio, so -1 is returned.
    EXPECT_EQ(parser.GetMixedAudioData(frame, &mixed), -1);
    int length = 0;
    EXPECT_EQ(parser.GetVideoData(frame, &length), frame + 24);
    EXPECT_EQ(length, 100);
    int type = kFrameKey, rest = 0;
    // Asked for a key frame, the search returns a pointer to the frame itself at the start of the
    // buffer.
    EXPECT_EQ(parser.SearchForward(r.bytes.data(), int(r.bytes.size()), &type, &rest), frame);
}

TEST(ParserSearch, CodedDataStartsAfterHeaderWithoutExtension) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    // With no extension, the coded data starts right after the 20-byte header and runs 120 - 20 =
    // 100 bytes.
    auto f = MakeFrameHeader(kFramePredicted, 120, 0, 0);
    int length = 0;
    EXPECT_EQ(parser.GetVideoData(f.data(), &length), f.data() + 20);
    EXPECT_EQ(length, 100);
}

TEST(ParserSearch, CodedDataOfContradictoryHeaderIsRefused) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    // Extension of 1000 bytes in a 100-byte frame.
    auto f = MakeFrameHeader(kFrameKey, 100, 0, 1000);
    // length starts at 7 so that the test sees it reset to 0 when the header is refused.
    int length = 7;
    EXPECT_EQ(parser.GetVideoData(f.data(), &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(ParserSearch, PictureSizeUpdateFromFrameHeader) {
    PlayerFileInfo info;
    info.iCurWidth = 352;
    info.iCurHeight = 288;
    CMpegParserMarlin parser(&info);
    auto same = MakeFrameHeader(kFrameKey, 100, 0, 0, 352, 288);
    // The size already held is not an update and gives false. 720x480 differs, so both current
    // dimensions are replaced, and with 480 lines bPal is false.
    EXPECT_FALSE(parser.UpdatePictureSize(same.data()));
    auto ntsc = MakeFrameHeader(kFrameKey, 100, 0, 0, 720, 480);
    EXPECT_TRUE(parser.UpdatePictureSize(ntsc.data()));
    EXPECT_EQ(info.iCurWidth, 720);
    EXPECT_EQ(info.iCurHeight, 480);
    EXPECT_FALSE(info.bPal);
}

TEST(ParserSearch, SmallHelpersOfTheOperationTable) {
    PlayerFileInfo info;
    info.iFrameDuration = 40;
    CMpegParserMarlin parser(&info);
    EXPECT_EQ(parser.GetFrameDuration(), 40);
    // 5 frames of 40 each give 200.
    EXPECT_EQ(parser.GetFramesDuration(5), 200);
    uint32_t words[6] = {1, 1, 7, 8, 1, 1};
    // Words 2 and 3 are kept, word 4 becomes 2 and word 5 becomes 0; words 0 and 1 are not
    // checked.
    parser.FillFileInfoWords(words);
    EXPECT_EQ(words[2], 7u);
    EXPECT_EQ(words[3], 8u);
    EXPECT_EQ(words[4], 2u);
    EXPECT_EQ(words[5], 0u);
    EXPECT_TRUE(parser.IsReady());
    // Both stores return true and write their value into word 3 or word 5.
    EXPECT_TRUE(parser.StoreRecordWord3(words, 33));
    EXPECT_TRUE(parser.StoreRecordWord5(words, 55));
    EXPECT_EQ(words[3], 33u);
    EXPECT_EQ(words[5], 55u);
    EXPECT_FALSE(parser.Reserved26());
}

}  // namespace
}  // namespace qor
