// The library's own window output shows every picture in its true shape,
// letterboxed in any window: a 704x576 recording (12:11 pixels) fills a 4:3
// area of a square window, a picture of square pixels keeps its own shape.
// Read back from the X server as the user would see it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "../support/temp_dir.h"
#include "qor_player.h"
#include "recording_generator.h"

namespace qor {
namespace {

// A mapped window of its own, and the part of it that is not black.
class ShownWindow {
public:
    ShownWindow(int width, int height) : m_width(width), m_height(height) {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t black = screen->black_pixel;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          &black);
        xcb_map_window(m_connection, m_window);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~ShownWindow() { xcb_disconnect(m_connection); }
    bool Valid() const { return m_window != 0; }
    xcb_window_t Id() const { return m_window; }

    struct Area {
        int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
        int Width() const { return right - left; }
        int Height() const { return bottom - top; }
    };
    // The bounding box of the pixels that are not black (empty when none).
    Area Lit() {
        Area area{m_width, m_height, 0, 0};
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, uint16_t(m_width),
                          uint16_t(m_height), ~0u),
            nullptr);
        if (image == nullptr) return Area{};
        const uint8_t* pixels = xcb_get_image_data(image);
        const int bytes = xcb_get_image_data_length(image);
        const int bytesPerPixel = bytes / (m_width * m_height);
        for (int y = 0; y < m_height && bytesPerPixel >= 3; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const uint8_t* p = pixels + (size_t(y) * size_t(m_width) + size_t(x)) * size_t(bytesPerPixel);
                if (p[0] < 12 && p[1] < 12 && p[2] < 12) continue;
                area.left = std::min(area.left, x);
                area.top = std::min(area.top, y);
                area.right = std::max(area.right, x + 1);
                area.bottom = std::max(area.bottom, y + 1);
            }
        }
        std::free(image);
        return area.right > area.left ? area : Area{};
    }

private:
    int m_width, m_height;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

struct WindowCase {
    int pictureWidth, pictureHeight;
    int windowWidth, windowHeight;
    double shape;  // width / height of the area drawn
};

TEST(WindowAspect, PictureFillsTheLargestAreaOfItsTrueShape) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    const WindowCase cases[] = {
        {704, 576, 400, 400, 4.0 / 3},  // bars above and below
        {352, 288, 600, 300, 4.0 / 3},  // bars left and right
        {320, 160, 300, 300, 2.0},      // square pixels: its own shape
    };
    test::TempDir dir("window_aspect");
    for (const WindowCase& c : cases) {
        const std::string name = std::to_string(c.pictureWidth) + "x" + std::to_string(c.pictureHeight) + " in " +
                                 std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight);
        SCOPED_TRACE(name);
        recgen::Options options;
        options.width = c.pictureWidth;
        options.height = c.pictureHeight;
        options.frameCount = 5;
        const std::string path = dir.path() + "/" + std::to_string(c.pictureWidth) + ".mpg";
        std::string error;
        ASSERT_TRUE(recgen::WriteRecording(options, path, nullptr, &error)) << error;

        ShownWindow window(c.windowWidth, c.windowHeight);
        ASSERT_TRUE(window.Valid());
        const int32_t player = QORPLAYER_CreatePlayer(0, 0);
        ASSERT_GE(player, 0);
        const uint32_t id = uint32_t(player);
        QORPLAYER_EnableAudio(id, 0);
        ASSERT_EQ(QORPLAYER_SetVideoWindow(id, window.Id(), nullptr), 1);
        ASSERT_EQ(QORPLAYER_FileOpen(id, path.c_str(), 0), 1);
        // The opening picture is drawn shortly after the open; redrawn until seen.
        ShownWindow::Area lit;
        for (int attempt = 0; attempt < 100 && lit.Width() == 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QORPLAYER_RefreshWindow(id);
            lit = window.Lit();
        }
        QORPLAYER_ReleasePlayer(id);
        ASSERT_GT(lit.Width(), 0) << "nothing drawn";
        EXPECT_NEAR(double(lit.Width()) / lit.Height(), c.shape, 0.01)
            << lit.left << "," << lit.top << " " << lit.Width() << "x" << lit.Height();
        // As large as the window allows, and centred.
        EXPECT_TRUE(lit.Width() >= c.windowWidth - 2 || lit.Height() >= c.windowHeight - 2);
        EXPECT_NEAR(lit.left, c.windowWidth - lit.right, 2);
        EXPECT_NEAR(lit.top, c.windowHeight - lit.bottom, 2);
    }
}

}  // namespace
}  // namespace qor
