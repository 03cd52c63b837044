/*
 * Shows one line of text in a small child X window over the video window, anchored at either a
 * bottom-left or a top-left point. The constructor opens its own X connection and needs the
 * "fixed" font; without either, m_parts stays null and every call is a no-op. Show and ShowFromTop
 * both go through Place, which sizes the window to the text, moves it and redraws, skipping the
 * work when the text, position and anchor match the last call and no exposure came in.
 */
#include "status_line.h"

#ifdef QORPLAY_HAVE_XLIB
#include <X11/Xlib.h>
#endif

namespace qorplay {

#ifdef QORPLAY_HAVE_XLIB

constexpr int kMargin = 3;

struct StatusLine::Parts {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    bool mapped = false;
};

StatusLine::StatusLine(uint64_t parent) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    // If the font is missing, the connection opened above is closed before giving up, so nothing
    // leaks.
    XFontStruct* font = XLoadQueryFont(display, "fixed");
    if (font == nullptr) {
        XCloseDisplay(display);
        return;
    }
    m_parts = new Parts;
    m_parts->display = display;
    m_parts->font = font;
    const int screen = DefaultScreen(display);
    m_parts->window = XCreateSimpleWindow(display, static_cast<Window>(parent), 0, 0, 1, 1, 0,
                                          BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, m_parts->window, ExposureMask);
    m_parts->gc = XCreateGC(display, m_parts->window, 0, nullptr);
    // The font and the white foreground are set once on the GC here; Place relies on them.
    XSetFont(display, m_parts->gc, font->fid);
    XSetForeground(display, m_parts->gc, WhitePixel(display, screen));
}

StatusLine::~StatusLine() {
    if (m_parts == nullptr) return;
    XFreeGC(m_parts->display, m_parts->gc);
    XDestroyWindow(m_parts->display, m_parts->window);
    XFreeFont(m_parts->display, m_parts->font);
    XCloseDisplay(m_parts->display);
    delete m_parts;
}

void StatusLine::Show(const std::string& text, int left, int bottom) { Place(text, left, bottom, false); }

void StatusLine::ShowFromTop(const std::string& text, int left, int top) { Place(text, left, top, true); }

int StatusLine::Height() const {
    if (m_parts == nullptr) return 0;
    // If ascent plus descent were 13, the line would be 19 pixels tall.
    return m_parts->font->ascent + m_parts->font->descent + 2 * kMargin;
}

void StatusLine::Place(const std::string& text, int left, int y, bool fromTop) {
    if (m_parts == nullptr) return;
    Display* display = m_parts->display;
    // Exposures (the parent was resized or uncovered) need the text again.
    bool exposed = false;
    XEvent event;
    while (XCheckWindowEvent(display, m_parts->window, ExposureMask, &event)) exposed = true;
    if (text == m_shown && left == m_left && y == m_y && fromTop == m_fromTop && m_parts->mapped && !exposed) return;
    const int margin = kMargin;
    const int width = XTextWidth(m_parts->font, text.data(), static_cast<int>(text.size())) + 2 * margin;
    const int height = Height();
    // Insets the window 4 pixels from the anchor. For a bottom anchor its top goes at y - height -
    // 4, so bottom 480 with height 19 puts it at 457.
    XMoveResizeWindow(display, m_parts->window, left + 4, fromTop ? y + 4 : y - height - 4,
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!m_parts->mapped) {
        XMapRaised(display, m_parts->window);
        m_parts->mapped = true;
    }
    // Repaints the black background first, so shorter new text leaves no trace of the old.
    XClearWindow(display, m_parts->window);
    // The text baseline sits margin + ascent down, so the glyphs clear the top margin.
    XDrawString(display, m_parts->window, m_parts->gc, margin, margin + m_parts->font->ascent, text.data(),
                static_cast<int>(text.size()));
    XFlush(display);
    m_shown = text;
    m_left = left;
    m_y = y;
    m_fromTop = fromTop;
}

void StatusLine::Hide() {
    if (m_parts == nullptr || !m_parts->mapped) return;
    XUnmapWindow(m_parts->display, m_parts->window);
    XFlush(m_parts->display);
    // Because mapped is cleared, the next Place redraws the window even for identical text.
    m_parts->mapped = false;
}

#else

// Without Xlib, every member is an empty stub and Height reports 0.
struct StatusLine::Parts {};
StatusLine::StatusLine(uint64_t) {}
StatusLine::~StatusLine() = default;
void StatusLine::Show(const std::string&, int, int) {}
void StatusLine::ShowFromTop(const std::string&, int, int) {}
void StatusLine::Place(const std::string&, int, int, bool) {}
int StatusLine::Height() const { return 0; }
void StatusLine::Hide() {}

#endif

}  // namespace qorplay
