// A line of text qorplay shows over the picture: the status line at its
// bottom-left, and the short messages that answer a key at its top-left.
// The library presents whole pictures into the video window, so the line is
// a child window of its own, which X keeps on top of what the parent shows.
// It takes no pointer events: clicks go through to the video window.
//
// Threading: the player's main loop only. It talks to X over a connection
// of its own, apart from the one SDL and the library share.
#pragma once

#include <cstdint>
#include <string>

namespace qorplay {

class StatusLine {
public:
    // parent: the X11 window the picture is drawn into. Without X (or its
    // fixed font) the line stays away and Show does nothing.
    explicit StatusLine(uint64_t parent);
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Puts text at the bottom-left of the area (parent coordinates).
    void Show(const std::string& text, int left, int bottom);
    // Puts text at the top-left of the area.
    void ShowFromTop(const std::string& text, int left, int top);
    void Hide();
    // Height of the line as drawn (0 without X).
    int Height() const;

private:
    void Place(const std::string& text, int left, int y, bool fromTop);

    struct Parts;
    Parts* m_parts = nullptr;
    std::string m_shown;
    int m_left = -1, m_y = -1;
    bool m_fromTop = false;
};

}  // namespace qorplay
