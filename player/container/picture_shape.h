// The shape of a recording's pixels. Recorder cards digitise analogue
// cameras, so their full, half and quarter pictures of either line system,
// and the 528-wide pictures, are 4:3 pictures whose pixels are not square
// (12:11 for 625 lines, 10:11 for 525 lines at 704, 352 and 176 wide). Any
// other size comes from elsewhere and is taken as square pixels.
//
// Kept in a header of its own (no object code), so every area that shows or
// writes pictures uses the same rule without linking another.
#pragma once

#include <numeric>

namespace qor {

struct PixelAspect {
    int width = 1;  // one pixel's width : height, reduced
    int height = 1;
    constexpr bool IsSquare() const { return width == height; }
};

constexpr PixelAspect PixelAspectOf(int width, int height) {
    struct Size {
        int width, height;
    };
    constexpr Size kFourThirds[] = {{704, 576}, {352, 288}, {176, 144}, {528, 576},
                                    {704, 480}, {352, 240}, {528, 480}};
    for (const Size& size : kFourThirds) {
        if (size.width != width || size.height != height) continue;
        // A 4:3 picture of width x height pixels: each pixel 4h / 3w.
        const int across = 4 * height, down = 3 * width;
        const int common = std::gcd(across, down);
        return PixelAspect{across / common, down / common};
    }
    return PixelAspect{};
}

}  // namespace qor
