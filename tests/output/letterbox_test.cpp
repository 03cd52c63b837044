// The window output draws each picture at its true shape, letterboxed in the
// window or destination it is given: the recorders' 4:3 sizes (non-square
// pixels) fill a 4:3 area, other pictures keep the shape of their pixel count.
#include <gtest/gtest.h>

#include "platform/display_memory.h"
#include "player/output/video_player.h"
#include "tests/output/output_fixture.h"

namespace qor {
namespace {

using test::FrameOf;
using test::PlanarPicture;

constexpr NativeWindow kWindow = 0x4200002;

TEST(Letterbox, FitShapeCentresTheLargestRectangleOfTheShape) {
    struct Case {
        DisplayRect area;
        int64_t shapeWidth, shapeHeight;
        DisplayRect fitted;
    };
    const Case cases[] = {
        {{0, 0, 400, 400}, 4, 3, {0, 50, 400, 350}},        // bars above and below
        {{10, 20, 810, 420}, 4, 3, {143, 20, 676, 420}},    // bars left and right
        {{0, 0, 384, 288}, 4, 3, {0, 0, 384, 288}},         // exactly the shape
        {{0, 0, 300, 300}, 2, 1, {0, 75, 300, 225}},
        {{0, 0, 0, 0}, 4, 3, {0, 0, 0, 0}},                 // nothing to fit into
        {{0, 0, 200, 100}, 0, 3, {0, 0, 200, 100}},         // no shape: the whole area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitShape(c.area, c.shapeWidth, c.shapeHeight), c.fitted)
            << c.area.left << "," << c.area.top << "," << c.area.right << "," << c.area.bottom;
    }
}

struct DrawCase {
    int width, height;  // picture
    DisplayRect window;
    DisplayRect drawn;
};

TEST(Letterbox, PictureIsDrawnAtItsTrueShapeInAnyWindow) {
    const DrawCase cases[] = {
        {704, 576, {0, 0, 600, 600}, {0, 75, 600, 525}},      // 12:11 pixels: 4:3 in a square window
        {352, 240, {100, 0, 900, 400}, {233, 0, 766, 400}},   // 10:11 pixels, a wide window
        {528, 576, {0, 0, 800, 600}, {0, 0, 800, 600}},       // 16:11 pixels fill a 4:3 window
        {64, 32, {0, 0, 300, 300}, {0, 75, 300, 225}},        // square pixels: the pixel count's 2:1
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        MemoryDisplayService display({{0, 0, 1600, 1200}});
        display.AddWindow(kWindow, c.window);
        VideoPlayerSettings settings;
        settings.uPlayerId = 4;
        settings.iWidth = c.width;
        settings.iHeight = c.height;
        settings.iSurfaceFormat = kFormatRGB32;
        settings.hWnd = kWindow;
        CVideoPlayer player(&display, settings);
        ASSERT_TRUE(player.Create());
        ASSERT_TRUE(player.SetVideoWindow(kWindow, nullptr, false));
        PlanarPicture picture(c.width, c.height);
        ASSERT_TRUE(player.Present(FrameOf(picture)));
        ASSERT_EQ(display.Draws().size(), 1u);
        EXPECT_EQ(display.Draws()[0].destination, c.drawn);
        EXPECT_EQ(display.Draws()[0].source, (DisplayRect{0, 0, c.width, c.height}));
        // The destination given stays the caller's; only the drawing is fitted.
        EXPECT_EQ(player.GetDestinationRect(), c.window);
    }
}

TEST(Letterbox, ZoomedPartKeepsThePixelsShape) {
    MemoryDisplayService display({{0, 0, 1600, 1200}});
    display.AddWindow(kWindow, {0, 0, 600, 600});
    VideoPlayerSettings settings;
    settings.iWidth = 704;
    settings.iHeight = 576;
    settings.iSurfaceFormat = kFormatRGB32;
    settings.hWnd = kWindow;
    CVideoPlayer player(&display, settings);
    ASSERT_TRUE(player.Create());
    ASSERT_TRUE(player.SetVideoWindow(kWindow, nullptr, false));
    // A square of 352x352 stored pixels is 12:11 wide as shown.
    ASSERT_TRUE(player.ZoomInSrcRect(DisplayRect{0, 0, 352, 352}));
    PlanarPicture picture(704, 576);
    ASSERT_TRUE(player.Present(FrameOf(picture)));
    ASSERT_EQ(display.Draws().size(), 1u);
    EXPECT_EQ(display.Draws()[0].destination, (DisplayRect{0, 25, 600, 575}));
}

}  // namespace
}  // namespace qor
