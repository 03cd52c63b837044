// The pixel shape a caller reads beside the picture size, on generated
// recordings of the recorders' sizes and of others, through the public header.
#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"
#include "recording_generator.h"

namespace qor::apitest {
namespace {

// One generated recording and what the public calls must report for it. The height is expected
// back unchanged, so only the width and the pixel shape carry separate expected values.
struct ShapeCase {
    recgen::Family family;
    int width, height;            // as recorded
    int reportedWidth;            // as QORPLAYER_GetPictureSize tells it
    int pixelWidth, pixelHeight;  // as QORPLAYER_GetPixelAspect tells it
};

// Each case writes its own recording and opens it as a file. It then checks the picture size and
// the pixel shape. For example, Marlin 528x576 must come back as 704x576 with 12:11 pixels, the
// same as a true 704x576 recording, while 320x240 gets 1:1.
TEST(PixelAspectApi, EachRecordingTellsThePixelShapeOfItsReportedSize) {
    // Rows follow the ShapeCase field order. Sizes with 576 or 288 or 144 lines expect 12:11, and
    // those with 480 or 240 lines expect 10:11, except where square pixels are given.
    const ShapeCase cases[] = {
        {recgen::Family::Marlin, 704, 576, 704, 12, 11},  {recgen::Family::Heron, 352, 288, 352, 12, 11},
        {recgen::Family::Osprey, 176, 144, 176, 12, 11},  {recgen::Family::Marlin, 704, 480, 704, 10, 11},
        {recgen::Family::Yuv, 352, 240, 352, 10, 11},
        // The narrow pictures are reported 704 wide, and so is their shape.
        {recgen::Family::Marlin, 528, 576, 704, 12, 11},  {recgen::Family::Marlin, 528, 480, 704, 10, 11},
        // Not a recorder's analogue size: square pixels.
        {recgen::Family::Marlin, 320, 240, 320, 1, 1},    {recgen::Family::Heron, 640, 480, 640, 1, 1},
    };
    TempDir dir;
    for (const ShapeCase& c : cases) {
        // The name labels both the trace and the file, so each case writes a separate file in the
        // shared directory.
        const std::string name =
            std::string(recgen::FamilyName(c.family)) + std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(name);
        recgen::Options options;
        options.family = c.family;
        options.width = c.width;
        options.height = c.height;
        options.frameCount = 3;
        const std::string path = dir.path() + "/" + name + ".mpg";
        std::string error;
        ASSERT_TRUE(recgen::WriteRecording(options, path, nullptr, &error)) << error;

        // A fresh player for each case, so no size or shape carries over from the previous
        // recording.
        PlayerGuard player;
        ASSERT_TRUE(player.Valid());
        QORPLAYER_DisableCreateIndexTable(player.Id());
        // An ASSERT inside the loop ends the whole test, not only this case.
        ASSERT_EQ(QORPLAYER_FileOpen(player.Id(), path.c_str(), 0), 1);
        int32_t width = 0, height = 0;
        ASSERT_EQ(QORPLAYER_GetPictureSize(player.Id(), &width, &height), 1);
        EXPECT_EQ(width, c.reportedWidth);
        EXPECT_EQ(height, c.height);
        int32_t pixelWidth = 0, pixelHeight = 0;
        ASSERT_EQ(QORPLAYER_GetPixelAspect(player.Id(), &pixelWidth, &pixelHeight), 1);
        EXPECT_EQ(pixelWidth, c.pixelWidth);
        EXPECT_EQ(pixelHeight, c.pixelHeight);
    }
}

TEST(PixelAspectApi, WithoutAnOpenRecordingNothingIsTold) {
    PlayerGuard player;
    ASSERT_TRUE(player.Valid());
    // The -7 values show that the failing calls below leave the outputs untouched.
    int32_t pixelWidth = -7, pixelHeight = -7;
    // Collects the library's log lines from here on, so the error line can be checked.
    LineCapture lines;
    EXPECT_EQ(QORPLAYER_GetPixelAspect(player.Id(), &pixelWidth, &pixelHeight), 0);
    EXPECT_EQ(QORPLAYER_GetPixelAspect(600, &pixelWidth, &pixelHeight), 0);
    EXPECT_EQ(pixelWidth, -7);
    EXPECT_EQ(pixelHeight, -7);
    // Only the error line for the created player's id is checked.
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_GetPixelAspect() uPlayerId=" + std::to_string(player.Id()) + " error.\n"));

    // A stream opened with its header knows its size; null outputs are allowed.
    TempDir dir;
    // The generator's default family at 704x576, the size the table above expects to have 12:11
    // pixels.
    recgen::Options options;
    options.width = 704;
    options.height = 576;
    options.frameCount = 2;
    const std::string path = dir.path() + "/stream.mpg";
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, path, nullptr, &error)) << error;
    // The first 1024 bytes go to StreamOpen as the header. The fread must fill all of them, so the
    // recording has to be at least that long.
    std::vector<uint8_t> header(1024);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(header.data(), 1, header.size(), file), header.size());
    std::fclose(file);
    ASSERT_EQ(QORPLAYER_StreamOpen(player.Id(), header.data(), 1024, 100), 1);
    // Null outputs still return 1, so a caller can simply ask whether the shape is known.
    EXPECT_EQ(QORPLAYER_GetPixelAspect(player.Id(), nullptr, nullptr), 1);
    EXPECT_EQ(QORPLAYER_GetPixelAspect(player.Id(), &pixelWidth, &pixelHeight), 1);
    EXPECT_EQ(pixelWidth, 12);
    EXPECT_EQ(pixelHeight, 11);
}

}  // namespace
}  // namespace qor::apitest
