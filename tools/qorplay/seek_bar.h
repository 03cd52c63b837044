// The seek bar qorplay shows along the bottom of the picture: how far the
// picture shown is into the recording. Like the status line it is a child
// window of the video window (the library presents whole pictures into that
// window, and X keeps children on top of them). It takes no pointer events:
// clicks and drags reach the video window, whose owner maps them to times
// with SeekBarTime.
//
// Threading: the player's main loop only, over an X connection of its own.
#pragma once

#include <cstdint>

namespace qorplay {

// Height of the bar in pixels.
constexpr int kSeekBarHeight = 14;

// The time (0..totalMs) a click at x means on a bar from left, width wide.
int SeekBarTime(int x, int left, int width, int totalMs);

class SeekBar {
public:
    // parent: the X11 window the picture is drawn into. Without X the bar
    // stays away and Show does nothing.
    explicit SeekBar(uint64_t parent);
    ~SeekBar();
    SeekBar(const SeekBar&) = delete;
    SeekBar& operator=(const SeekBar&) = delete;

    // Draws the bar over (left, top, width x kSeekBarHeight) in parent
    // coordinates, filled to played (0..1).
    void Show(int left, int top, int width, double played);
    void Hide();
    bool Shown() const { return m_shown; }

private:
    struct Parts;
    Parts* m_parts = nullptr;
    bool m_shown = false;
    int m_left = -1, m_top = -1, m_width = -1, m_filled = -1;
};

}  // namespace qorplay
