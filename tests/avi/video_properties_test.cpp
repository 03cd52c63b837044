// The OpenDML video properties header: a video stream given the shape its
// pictures are shown in says so in its stream list, beside the OpenDML index,
// and the rest of the file's layout stays as it was.
#include <gtest/gtest.h>

#include "tests/avi/avi_test_support.h"
#include "tests/avi/riff_walker.h"

namespace {

using avitest::AviFile;
using avitest::ReadOrFail;
using avitest::TwoStreamWriter;
using vidorra::kAviKeyFrame;

struct PropertiesCase {
    int width, height;
    uint16_t aspectWidth, aspectHeight;
    uint32_t refreshRate;
};

TEST(AviVideoProperties, FrameAspectAndSizeReachTheVprpChunk) {
    const PropertiesCase cases[] = {
        {704, 576, 4, 3, 25}, {352, 240, 4, 3, 30}, {640, 480, 4, 3, 30}, {720, 576, 5, 4, 25}};
    for (const PropertiesCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        avitest::TempDir dir;
        const std::string path = dir.path() + "/shape.avi";
        {
            TwoStreamWriter w({}, c.width, c.height);
            w.video->SetFrameAspect(c.aspectWidth, c.aspectHeight);
            ASSERT_TRUE(w.writer.Open(path));
            ASSERT_TRUE(w.video->Write(kAviKeyFrame, "abcd", 4, 1));
            ASSERT_TRUE(w.audio->Write(kAviKeyFrame, "ef", 2, 2));
            ASSERT_TRUE(w.writer.Close());
        }
        const AviFile avi = ReadOrFail(path);
        ASSERT_EQ(avi.streams.size(), 2u);
        const std::vector<uint8_t>& p = avi.streams[0].vprp;
        ASSERT_EQ(p.size(), 68u);
        EXPECT_EQ(avitest::U32(p, 0), 0u);  // format unknown
        EXPECT_EQ(avitest::U32(p, 4), 0u);  // standard unknown
        EXPECT_EQ(avitest::U32(p, 8), c.refreshRate);
        EXPECT_EQ(avitest::U32(p, 12), uint32_t(c.width));
        EXPECT_EQ(avitest::U32(p, 16), uint32_t(c.height));
        // Width in the high word, height in the low one.
        EXPECT_EQ(avitest::U32(p, 20), uint32_t(c.aspectWidth) << 16 | c.aspectHeight);
        EXPECT_EQ(avitest::U32(p, 24), uint32_t(c.width));
        EXPECT_EQ(avitest::U32(p, 28), uint32_t(c.height));
        EXPECT_EQ(avitest::U32(p, 32), 1u);  // one field: progressive
        EXPECT_EQ(avitest::U32(p, 36), uint32_t(c.height));
        EXPECT_EQ(avitest::U32(p, 40), uint32_t(c.width));
        EXPECT_EQ(avitest::U32(p, 44), uint32_t(c.height));
        EXPECT_EQ(avitest::U32(p, 48), uint32_t(c.width));
        for (size_t at = 52; at < 68; at += 4) EXPECT_EQ(avitest::U32(p, at), 0u) << at;
        // Only the video stream has one; the index placeholders and the
        // header's alignment are as without it.
        EXPECT_TRUE(avi.streams[1].vprp.empty());
        EXPECT_EQ(avi.streams[0].indexFcc, "JUNK");
        EXPECT_EQ(avi.streams[0].indexSize, 4120u);
        EXPECT_EQ(avi.headerEnd, 10240u);  // the first 2048 boundary past both stream lists, as without it
        EXPECT_TRUE(avitest::CheckIndexes(avi, path).empty());
    }
}

TEST(AviVideoProperties, StreamWithoutAShapeHasNoVprp) {
    avitest::TempDir dir;
    const std::string path = dir.path() + "/plain.avi";
    {
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(path));
        ASSERT_TRUE(w.video->Write(kAviKeyFrame, "abcd", 4, 1));
        ASSERT_TRUE(w.writer.Close());
    }
    const AviFile avi = ReadOrFail(path);
    ASSERT_EQ(avi.streams.size(), 2u);
    EXPECT_TRUE(avi.streams[0].vprp.empty());
    EXPECT_TRUE(avi.streams[1].vprp.empty());
    EXPECT_EQ(avi.headerEnd, 10240u);
}

TEST(AviVideoProperties, OpenDmlIndexesOfAMultiRiffFileKeepTheirPlaceBesideTheVprp) {
    avitest::TempDir dir;
    const std::string path = dir.path() + "/multi.avi";
    vidorra::AVIOutput::Limits limits;
    limits.riffBudget = 64 * 1024;  // several RIFFs from a few hundred kB
    limits.maxIndexEntries = 16;
    {
        TwoStreamWriter w(limits, 704, 576);
        w.video->SetFrameAspect(4, 3);
        ASSERT_TRUE(w.writer.Open(path));
        for (int i = 0; i < 120; ++i) {
            const auto bytes = avitest::ChunkBytes(i, 3000 + 17 * uint32_t(i));
            ASSERT_TRUE(w.video->Write(i % 25 == 0 ? kAviKeyFrame : 0, bytes.data(), uint32_t(bytes.size()), 1));
            ASSERT_TRUE(w.audio->Write(kAviKeyFrame, bytes.data(), 500, 500));
        }
        ASSERT_TRUE(w.writer.Close());
    }
    const AviFile avi = ReadOrFail(path);
    EXPECT_GT(avi.riffs.size(), 2u);
    ASSERT_EQ(avi.streams.size(), 2u);
    // The super index is written into its placeholder, which the vprp follows.
    EXPECT_EQ(avi.streams[0].indexFcc, "indx");
    EXPECT_EQ(avi.streams[1].indexFcc, "indx");
    EXPECT_EQ(avi.streams[0].vprp.size(), 68u);
    EXPECT_TRUE(avitest::CheckIndexes(avi, path).empty());
}

}  // namespace
