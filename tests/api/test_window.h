// A window of its own on its own X connection, for tests that hand the
// library a window or receive what it posts.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace qor {

class TestWindow {
public:
    TestWindow() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 64, 64, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // A round trip, so the window exists before another connection posts to it.
        Sync();
    }
    ~TestWindow() { xcb_disconnect(m_connection); }
    xcb_window_t Id() const { return m_window; }
    void Destroy() {
        xcb_destroy_window(m_connection, m_window);
        Sync();
    }
    // The next client message within the time, if any.
    bool NextClientMessage(int iMilliseconds, xcb_client_message_event_t* out) {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (int waited = 0; waited <= iMilliseconds; waited += 10) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool isMessage = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
                if (isMessage) *out = *reinterpret_cast<xcb_client_message_event_t*>(event);
                std::free(event);
                if (isMessage) return true;
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return false;
    }

private:
    void Sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

}  // namespace qor
