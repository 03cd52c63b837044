// The pixel-shape rule: the recorders' analogue picture sizes are 4:3
// pictures, anything else has square pixels.
#include <gtest/gtest.h>

#include "player/container/picture_shape.h"

namespace qor {
namespace {

struct AspectCase {
    int width, height;
    int pixelWidth, pixelHeight;
};

TEST(PixelAspect, RecorderSizesAreFourThirdsAndOthersSquare) {
    const AspectCase cases[] = {
        // 625 lines: BT.601 pixels, and the narrow 528-wide picture.
        {704, 576, 12, 11}, {352, 288, 12, 11}, {176, 144, 12, 11}, {528, 576, 16, 11},
        // 525 lines.
        {704, 480, 10, 11}, {352, 240, 10, 11}, {528, 480, 40, 33},
        // Anything else, including sizes one step off the recorders' own.
        {640, 480, 1, 1}, {320, 240, 1, 1}, {720, 576, 1, 1}, {704, 288, 1, 1}, {576, 704, 1, 1},
        {1920, 1080, 1, 1}, {706, 576, 1, 1}, {0, 0, 1, 1}, {-704, 576, 1, 1},
    };
    for (const AspectCase& c : cases) {
        const PixelAspect aspect = PixelAspectOf(c.width, c.height);
        EXPECT_EQ(aspect.width, c.pixelWidth) << c.width << "x" << c.height;
        EXPECT_EQ(aspect.height, c.pixelHeight) << c.width << "x" << c.height;
        if (c.pixelWidth != c.pixelHeight) {
            // Whatever the pixel shape, the picture it makes is 4:3.
            EXPECT_EQ(int64_t{c.width} * aspect.width * 3, int64_t{c.height} * aspect.height * 4)
                << c.width << "x" << c.height;
        }
    }
}

}  // namespace
}  // namespace qor
