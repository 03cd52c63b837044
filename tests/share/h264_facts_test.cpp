// What decides whether a recording's own H.264 goes into the shared MP4
// unchanged: its SPS read for profile, chroma format and bit depth, and B
// slices found, on streams x264 writes in each profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "converter/export/h264_stream_facts.h"

namespace {

// An Annex B stream of a few pictures, made by ffmpeg's libx264.
std::vector<uint8_t> Encode(const std::string& options) {
    // Eight pictures of ffmpeg's test source at 176x144 and 25 per second, encoded by libx264 with
    // the given options and written raw to standard output.
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 8 "
                                "-c:v libx264 " + options + " -f h264 -";
    std::vector<uint8_t> bytes;
    // If popen fails, or ffmpeg writes nothing, the stream is empty; each test asserts it is not.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        uint8_t buffer[4096];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.insert(bytes.end(), buffer, buffer + read);
        ::pclose(pipe);
    }
    return bytes;
}

struct FactsCase {
    const char* name;
    const char* options;
    // The SPS's profile_idc: 66 Baseline, 77 Main, 100 High, 110 High 10, 122 High 4:2:2, 244 High
    // 4:4:4 Predictive.
    int profile;
    // chroma_format_idc: 1 is 4:2:0, 2 is 4:2:2, 3 is 4:4:4.
    int chromaFormat;
    // Expected for both luma and chroma depth.
    int bits;
    // Expected from BrowsersDecode; in the table below it is true only for the 8-bit 4:2:0 cases.
    bool browsers;
};

const FactsCase kFacts[] = {
    {"baseline", "-profile:v baseline -pix_fmt yuv420p", 66, 1, 8, true},
    {"main", "-profile:v main -pix_fmt yuv420p", 77, 1, 8, true},
    {"high", "-profile:v high -pix_fmt yuv420p", 100, 1, 8, true},
    {"high10", "-profile:v high10 -pix_fmt yuv420p10le", 110, 1, 10, false},
    {"high422", "-profile:v high422 -pix_fmt yuv422p", 122, 2, 8, false},
    {"high444", "-profile:v high444 -pix_fmt yuv444p", 244, 3, 8, false},
};

class SpsFacts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(SpsFacts, ProfileChromaAndDepthDecideWhatBrowsersTake) {
    const FactsCase& c = GetParam();
    const std::vector<uint8_t> stream = Encode(c.options);
    ASSERT_FALSE(stream.empty());
    // Reads the first SPS found in the Annex B stream.
    const std::optional<vidorra::H264SpsFacts> facts = vidorra::FirstSpsFacts(stream.data(), stream.size());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->profile, c.profile);
    EXPECT_EQ(facts->chromaFormat, c.chromaFormat);
    EXPECT_EQ(facts->lumaBits, c.bits);
    EXPECT_EQ(facts->chromaBits, c.bits);
    EXPECT_EQ(vidorra::BrowsersDecode(*facts), c.browsers);
}

INSTANTIATE_TEST_SUITE_P(Share, SpsFacts, ::testing::ValuesIn(kFacts),
                         [](const ::testing::TestParamInfo<FactsCase>& info) { return std::string(info.param.name); });

TEST(SpsFacts, NoSpsOrOneCutShortGivesNothing) {
    const std::vector<uint8_t> stream = Encode("-profile:v high -pix_fmt yuv420p");
    ASSERT_GT(stream.size(), 8u);
    // The start code and the SPS's header byte only.
    EXPECT_FALSE(vidorra::FirstSpsFacts(stream.data(), 5));
    const std::vector<uint8_t> noSps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    // A stream without an SPS must give nothing.
    EXPECT_FALSE(vidorra::FirstSpsFacts(noSps.data(), noSps.size()));
    // A null pointer with size 0 must give nothing.
    EXPECT_FALSE(vidorra::FirstSpsFacts(nullptr, 0));
}

TEST(BSlices, FoundOnlyWhereTheEncoderMadeThem) {
    // Up to two B pictures are allowed here; -bf 0 allows none, so no B slice can appear in the
    // second stream.
    const std::vector<uint8_t> withB = Encode("-profile:v high -bf 2 -b_strategy 0 -pix_fmt yuv420p");
    const std::vector<uint8_t> withoutB = Encode("-profile:v high -bf 0 -pix_fmt yuv420p");
    ASSERT_FALSE(withB.empty());
    ASSERT_FALSE(withoutB.empty());
    EXPECT_TRUE(vidorra::HasBSlice(withB.data(), withB.size()));
    EXPECT_FALSE(vidorra::HasBSlice(withoutB.data(), withoutB.size()));
}

}  // namespace
