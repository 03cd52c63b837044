// The small status line qorplay shows over the bottom-left of the picture.
// The library presents whole pictures into the video window, so the line is
// a child window of its own, which X keeps on top of what the parent shows.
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
    void Hide();

private:
    struct Parts;
    Parts* m_parts = nullptr;
    std::string m_shown;
    int m_left = -1, m_bottom = -1;
};

}  // namespace qorplay
