/*
 * Draws a played-fraction bar as a child X window over the video window, and turns a click
 * position back into a recording time. The constructor opens its own X connection, allocates four
 * colours and creates the bar window unmapped; Show maps, moves and repaints it, and Hide unmaps
 * it. If the connection fails, m_parts stays null and every method does nothing. Show remembers
 * the last geometry and fill, so calling it every frame only repaints when something changed or an
 * exposure arrived. Without Xlib, the stubs at the end compile in instead.
 */
#include "seek_bar.h"

#include <algorithm>

#ifdef QORPLAY_HAVE_XLIB
#include <X11/Xlib.h>
#endif

namespace qorplay {

// Linear map from the bar's pixels to 0..totalMs: with left 10, width 101 and totalMs 60000, x 60
// gives offset 50 and 60000 * 50 / 100 = 30000. Clicks outside the bar are clamped to its ends.
int SeekBarTime(int x, int left, int width, int totalMs) {
    // A width of 0 or 1 would make the divisor width - 1 zero or negative.
    if (width <= 1 || totalMs <= 0) return 0;
    const int offset = std::clamp(x - left, 0, width - 1);
    // The product runs in 64 bits so long recordings times wide bars cannot overflow int.
    return static_cast<int>(int64_t{totalMs} * offset / (width - 1));
}

#ifdef QORPLAY_HAVE_XLIB

namespace {

unsigned long Colour(Display* display, unsigned short red, unsigned short green, unsigned short blue) {
    XColor colour{};
    // Scales 0..255 to X's 0..65535 range, since 255 * 257 = 65535.
    colour.red = static_cast<unsigned short>(red * 257);
    colour.green = static_cast<unsigned short>(green * 257);
    colour.blue = static_cast<unsigned short>(blue * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour)) {
        // When no colour cell can be had, falls back to white for light requests (channel sum over
        // 384) and black for dark ones.
        return red + green + blue > 3 * 128 ? WhitePixel(display, DefaultScreen(display))
                                            : BlackPixel(display, DefaultScreen(display));
    }
    return colour.pixel;
}

}  // namespace

struct SeekBar::Parts {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    unsigned long track = 0, played = 0, edge = 0, mark = 0;
};

SeekBar::SeekBar(uint64_t parent) {
    Display* display = XOpenDisplay(nullptr);
    // With no display, m_parts stays null and the bar never appears.
    if (display == nullptr) return;
    m_parts = new Parts;
    m_parts->display = display;
    m_parts->track = Colour(display, 40, 40, 40);
    m_parts->played = Colour(display, 200, 200, 200);
    m_parts->edge = Colour(display, 120, 120, 120);
    m_parts->mark = Colour(display, 255, 255, 255);
    // Starts as a 1x1 window at the origin; Show gives it its real place and size before mapping
    // it.
    m_parts->window = XCreateSimpleWindow(display, static_cast<Window>(parent), 0, 0, 1, 1, 0, m_parts->edge,
                                          m_parts->track);
    XSelectInput(display, m_parts->window, ExposureMask);
    m_parts->gc = XCreateGC(display, m_parts->window, 0, nullptr);
}

SeekBar::~SeekBar() {
    if (m_parts == nullptr) return;
    XFreeGC(m_parts->display, m_parts->gc);
    XDestroyWindow(m_parts->display, m_parts->window);
    XCloseDisplay(m_parts->display);
    delete m_parts;
}

void SeekBar::Show(int left, int top, int width, double played) {
    if (m_parts == nullptr || width < 4) return;
    Display* display = m_parts->display;
    bool exposed = false;
    XEvent event;
    while (XCheckWindowEvent(display, m_parts->window, ExposureMask, &event)) exposed = true;
    const int inner = width - 2;
    // Rounds to the nearest pixel: width 100 gives inner 98, and played 0.25 gives 24.5 + 0.5,
    // which truncates to 25.
    const int filled = static_cast<int>(std::clamp(played, 0.0, 1.0) * inner + 0.5);
    // The -1 initial values make the first call fail this test, so it always draws.
    if (m_shown && !exposed && left == m_left && top == m_top && width == m_width && filled == m_filled) return;
    if (left != m_left || top != m_top || width != m_width) {
        XMoveResizeWindow(display, m_parts->window, left, top, static_cast<unsigned>(width), kSeekBarHeight);
    }
    if (!m_shown) XMapRaised(display, m_parts->window);
    // A frame, the played part filled, and a bright mark where the picture is.
    GC gc = m_parts->gc;
    XSetForeground(display, gc, m_parts->edge);
    XDrawRectangle(display, m_parts->window, gc, 0, 0, static_cast<unsigned>(width - 1), kSeekBarHeight - 1);
    XSetForeground(display, gc, m_parts->played);
    if (filled > 0) XFillRectangle(display, m_parts->window, gc, 1, 1, static_cast<unsigned>(filled), kSeekBarHeight - 2);
    XSetForeground(display, gc, m_parts->track);
    if (filled < inner) {
        XFillRectangle(display, m_parts->window, gc, 1 + filled, 1, static_cast<unsigned>(inner - filled),
                       kSeekBarHeight - 2);
    }
    XSetForeground(display, gc, m_parts->mark);
    // A 2-pixel mark at the fill's edge, kept inside the frame: filled 0 puts it at x 1, and a
    // full bar puts it at width - 2.
    XFillRectangle(display, m_parts->window, gc, std::clamp(filled - 1, 0, width - 3) + 1, 0, 2, kSeekBarHeight);
    XFlush(display);
    m_shown = true;
    m_left = left;
    m_top = top;
    m_width = width;
    m_filled = filled;
}

void SeekBar::Hide() {
    if (m_parts == nullptr || !m_shown) return;
    XUnmapWindow(m_parts->display, m_parts->window);
    XFlush(m_parts->display);
    // Clearing m_shown makes the next Show map the window and repaint it even if nothing else
    // changed.
    m_shown = false;
}

#else

struct SeekBar::Parts {};
SeekBar::SeekBar(uint64_t) {}
SeekBar::~SeekBar() = default;
void SeekBar::Show(int, int, int, double) {}
void SeekBar::Hide() {}

#endif

}  // namespace qorplay
