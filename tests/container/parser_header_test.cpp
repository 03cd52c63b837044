/*
 * Checks how CMpegParserMarlin takes in a recording's file header. ParseMpegFileHeaderInfo copies
 * the picture size, the PAL flag, the media stream type, the format and the 19-byte video
 * configuration into the PlayerFileInfo given to the constructor. It also keeps its own copy of
 * the 1024-byte header and reports whether anything changed. Refusals and their debug messages are
 * caught through DebugCapture. A header refused for its start code, length or picture size leaves
 * the facts of the last accepted header in place. Init4Stream first locates the header in a stream
 * buffer, then parses it.
 */
#include <gtest/gtest.h>

#include "tests/support/debug_capture.h"
#include "player/container/mpeg_parser_marlin.h"
#include "recording_fixture.h"

namespace qor {
namespace {

using test::DebugCapture;
using test::MakeFileHeader;

TEST(ParserHeader, FactsAreReadFromTheHeader) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    // The header is 704x576 with content flags 0x4000: video without audio (stream type 1), and
    // PAL by its 576 lines. The configuration is the 19 bytes at offset 22, and info ends up
    // pointing at the parser's copy, not at h.
    auto h = MakeFileHeader(704, 576, 0x4000);
    bool changed = false;
    // delay starts at 7 so that the test sees the parse write 0.
    int delay = 7;
    ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(h.data(), &changed, &delay));
    EXPECT_TRUE(changed);
    EXPECT_EQ(delay, 0);
    EXPECT_EQ(info.iMediaStreamType, 1);
    EXPECT_EQ(info.iWidth, 704);
    EXPECT_EQ(info.iHeight, 576);
    EXPECT_EQ(info.iCurWidth, 704);
    EXPECT_EQ(info.iCurHeight, 576);
    EXPECT_TRUE(info.bPal);
    EXPECT_EQ(info.uFormatType, kFormatMarlin);
    EXPECT_EQ(info.iVideoConfigLength, 19);
    EXPECT_EQ(0, std::memcmp(info.videoConfig, h.data() + 22, 19));
    EXPECT_EQ(0, std::memcmp(parser.MpegFileHeader(), h.data(), 1024));
    EXPECT_EQ(info.pMpegFileHeader, parser.MpegFileHeader());
    EXPECT_EQ(info.iMpegFileHeaderLength, 1024);
    EXPECT_FALSE(parser.HasAudio());
}

TEST(ParserHeader, ContentFlagsGiveMediaStreamType) {
    // Only the top two flag bits matter, so 0x0123 still gives type 0. With both bits set (0xC000)
    // the header is refused with a message, yet the stream type still reads 3.
    struct Case {
        uint16_t flags;
        bool ok;
        int type;
        bool audio;
    } cases[] = {{0x0000, true, 0, true}, {0x4000, true, 1, false}, {0x8000, true, 2, true},
                 {0x0123, true, 0, true}, {0xC000, false, 3, false}};
    for (const Case& c : cases) {
        DebugCapture capture;
        PlayerFileInfo info;
        CMpegParserMarlin parser(&info);
        auto h = MakeFileHeader(352, 288, c.flags);
        bool changed = false;
        int delay = 0;
        EXPECT_EQ(parser.ParseMpegFileHeaderInfo(h.data(), &changed, &delay), c.ok) << c.flags;
        EXPECT_EQ(info.iMediaStreamType, c.type) << c.flags;
        EXPECT_EQ(parser.HasAudio(), c.audio) << c.flags;
        EXPECT_EQ(capture.Has("[QOR]neither video nor audio found error!\n"), !c.ok);
    }
}

TEST(ParserHeader, HeightDecidesPal) {
    // Among these heights only 240 and 480 are not PAL; 1080 counts as PAL.
    struct Case {
        int height;
        bool pal;
    } cases[] = {{240, false}, {480, false}, {288, true}, {576, true}, {1080, true}};
    for (const Case& c : cases) {
        PlayerFileInfo info;
        CMpegParserMarlin parser(&info);
        auto h = MakeFileHeader(352, c.height);
        bool changed = false;
        int delay = 0;
        ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(h.data(), &changed, &delay));
        EXPECT_EQ(info.bPal, c.pal) << c.height;
    }
}

TEST(ParserHeader, BadStartCodeOrLengthIsRejectedAndKeepsFacts) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    auto good = MakeFileHeader(352, 288);
    bool changed = false;
    int delay = 0;
    ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(good.data(), &changed, &delay));
    auto badCode = MakeFileHeader(704, 576);
    // One copy has byte 3 of its start code spoiled, the other has the word at offset 8 set to
    // 1000. Both are refused, and the 352x288 from the first parse stays.
    badCode[3] = 0xB7;
    auto badLength = MakeFileHeader(704, 576);
    WriteLe32(badLength.data() + 8, 1000);
    for (const auto& bad : {badCode, badLength}) {
        DebugCapture capture;
        EXPECT_FALSE(parser.ParseMpegFileHeaderInfo(bad.data(), &changed, &delay));
        EXPECT_TRUE(capture.Has("[QOR]Marlins mpeg file header data error!\n"));
        EXPECT_EQ(info.iWidth, 352);
        EXPECT_EQ(info.iHeight, 288);
    }
}

TEST(ParserHeader, PictureSizeNoRecorderMakesIsRejectedAndKeepsFacts) {
    // Each case first parses a 704x576 header with default flags, then the case's own header.
    // Zero, odd, 4098-wide and 33056-high sizes are refused with a message naming the size. They
    // leave 704x576 and stream type 0, even the case with flags 0x4000. 4096x4096 and 2x2 pass,
    // and so does 0x0 with flags 0x8000.
    struct Case {
        int width, height;
        uint16_t flags;
        bool ok;
    } cases[] = {{0, 288, 0, false},    {352, 0, 0, false},      {351, 288, 0, false},   {352, 287, 0x4000, false},
                 {4098, 288, 0, false}, {352, 33056, 0, false}, {4096, 4096, 0, true}, {2, 2, 0, true},
                 {0, 0, 0x8000, true}};
    for (const Case& c : cases) {
        DebugCapture capture;
        PlayerFileInfo info;
        CMpegParserMarlin parser(&info);
        bool changed = false;
        int delay = 0;
        ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(MakeFileHeader(704, 576).data(), &changed, &delay));
        const auto h = MakeFileHeader(c.width, c.height, c.flags);
        EXPECT_EQ(parser.ParseMpegFileHeaderInfo(h.data(), &changed, &delay), c.ok) << c.width << "x" << c.height;
        const std::string line = "[QOR]picture size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " in the mpeg file header is invalid!\n";
        EXPECT_EQ(capture.Has(line), !c.ok) << c.width << "x" << c.height;
        if (!c.ok) {
            EXPECT_EQ(info.iWidth, 704);
            EXPECT_EQ(info.iHeight, 576);
            EXPECT_EQ(info.iMediaStreamType, 0);
        }
    }
}

TEST(ParserHeader, SameHeaderTwiceReportsNoChangeAndKeepsCopy) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    auto h = MakeFileHeader(352, 288);
    bool changed = false;
    int delay = 0;
    ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(h.data(), &changed, &delay));
    EXPECT_TRUE(changed);
    // Bytes that are not examined differ; the copy must stay the first one.
    auto again = h;
    again[500] = 0x99;
    ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(again.data(), &changed, &delay));
    // changed is cleared on the second parse, and byte 500 of the kept copy is still the 0 of the
    // first header.
    EXPECT_FALSE(changed);
    EXPECT_EQ(parser.MpegFileHeader()[500], 0);
}

TEST(ParserHeader, NewSizeOrConfigurationIsAChange) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    bool changed = false;
    int delay = 0;
    ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(MakeFileHeader(352, 288).data(), &changed, &delay));
    // A new width alone counts as a change. The next header differs only by the last
    // MakeFileHeader argument, 9; it is also reported as a change, and videoConfig takes its bytes
    // at offset 22.
    ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(MakeFileHeader(704, 288).data(), &changed, &delay));
    EXPECT_TRUE(changed);
    EXPECT_EQ(info.iWidth, 704);
    auto newConfig = MakeFileHeader(704, 288, 0, kFormatMarlin, 9);
    ASSERT_TRUE(parser.ParseMpegFileHeaderInfo(newConfig.data(), &changed, &delay));
    EXPECT_TRUE(changed);
    EXPECT_EQ(0, std::memcmp(info.videoConfig, newConfig.data() + 22, 19));
}

TEST(ParserHeader, Init4StreamFindsHeaderBehindGarbage) {
    PlayerFileInfo info;
    CMpegParserMarlin parser(&info);
    test::RecordingFixture r;
    // There are 77 garbage bytes before a 720x480 header. Init4Stream records 77 as
    // iHeaderPosition and parses the header, and 480 lines leave bPal false.
    r.Garbage(77).Header(720, 480).Frame(kFrameKey, 0, 10);
    ASSERT_TRUE(parser.Init4Stream(r.bytes.data(), int(r.bytes.size())));
    EXPECT_EQ(info.iWidth, 720);
    EXPECT_FALSE(info.bPal);
    EXPECT_EQ(info.iHeaderPosition, 77);
}

TEST(ParserHeader, Init4StreamFailures) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    auto header = MakeFileHeader();
    // The first 1000 bytes of a header are placed at offset 1000 in a 2000-byte buffer. Its start
    // code is found, but the last 24 of its 1024 bytes would lie past the end.
    std::vector<uint8_t> cut(2000, 0x42);
    std::copy(header.begin(), header.begin() + 1000, cut.begin() + 1000);
    std::vector<uint8_t> invalid = MakeFileHeader(352, 288, 0xC000);
    Case cases[] = {
        {"no header", std::vector<uint8_t>(3000, 0x42), "[QOR]Init4Stream() not find file header error.\n"},
        {"header 1000 bytes before the end", cut, "[QOR]Init4Stream() find file header unCompleted error.\n"},
        {"content flags 3", invalid, "[QOR]call ParseMpegFileHeaderInfo() error.\n"},
    };
    for (const Case& c : cases) {
        DebugCapture capture;
        PlayerFileInfo info;
        CMpegParserMarlin parser(&info);
        EXPECT_FALSE(parser.Init4Stream(c.bytes.data(), int(c.bytes.size()))) << c.name;
        EXPECT_TRUE(capture.Has(c.message)) << c.name;
    }
}

}  // namespace
}  // namespace qor
