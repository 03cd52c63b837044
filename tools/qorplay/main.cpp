// qorplay: plays one recording in an SDL2 window through the player
// library's exported functions only, the way any caller would.
#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>
#ifdef QORPLAY_HAVE_XLIB
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/source_file.h"
#include "player_options.h"
#include "qor_player.h"
#include "seek_bar.h"
#include "status_line.h"

namespace qorplay {
namespace {

// The largest rectangle of the picture's shape centred in a window.
SDL_Rect FitPicture(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight) {
    if (pictureWidth <= 0 || pictureHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) return SDL_Rect{0, 0, 0, 0};
    int width = windowWidth;
    int height = static_cast<int>(int64_t{windowWidth} * pictureHeight / pictureWidth);
    if (height > windowHeight) {
        height = windowHeight;
        width = static_cast<int>(int64_t{windowHeight} * pictureWidth / pictureHeight);
    }
    return SDL_Rect{(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
}

// Where the window is on the desktop and how big, as X has it. SDL's own
// figures follow its requests, also those nobody carried out (a fullscreen
// request without a window manager), and the library asks X too.
SDL_Rect WindowOnDesktop(SDL_Window* window) {
    SDL_Rect rect{0, 0, 0, 0};
    SDL_GetWindowPosition(window, &rect.x, &rect.y);
    SDL_GetWindowSize(window, &rect.w, &rect.h);
#ifdef QORPLAY_HAVE_XLIB
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return rect;
    XWindowAttributes attributes;
    Window child = 0;
    if (XGetWindowAttributes(wm.info.x11.display, wm.info.x11.window, &attributes) &&
        XTranslateCoordinates(wm.info.x11.display, wm.info.x11.window, attributes.root, 0, 0, &rect.x, &rect.y,
                              &child)) {
        rect.w = attributes.width;
        rect.h = attributes.height;
    }
#endif
    return rect;
}

struct Probe {
    int32_t width = 0, height = 0;
    int32_t pixelWidth = 1, pixelHeight = 1;  // the shape of one pixel
    // The picture as shown: 704x576 at 12:11 is 768x576, a 4:3 picture.
    int32_t ShownWidth() const {
        return static_cast<int32_t>((int64_t{width} * pixelWidth + pixelHeight / 2) / pixelHeight);
    }
};

// The probe reads the recording through us, so that --quit-after ends it at
// its next read: over a large damaged file its scans could otherwise take
// many seconds. Set only while the probe player exists.
struct ProbeSource {
    int fd = -1;
    std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max();
    std::atomic<bool> gaveUp{false};
};
std::atomic<ProbeSource*> g_probeSource{nullptr};

int32_t ReadForProbe(uint8_t* pBuffer, int32_t iCount, uint32_t uPosition, int32_t, uint32_t) {
    ProbeSource* source = g_probeSource.load();
    if (source == nullptr || pBuffer == nullptr || iCount <= 0) return 0;
    if (std::chrono::steady_clock::now() >= source->giveUpAt) {
        source->gaveUp.store(true);
        return 0;
    }
    const ssize_t got = ::pread(source->fd, pBuffer, size_t(iCount), off_t(uPosition));
    return got > 0 ? int32_t(got) : 0;
}

// A throw-away player tells the picture size, so that the window can be made
// to fit before the real player draws into it. *gaveUp: the deadline came
// before the probe had its answer.
bool ProbeRecording(const std::string& path, std::chrono::steady_clock::time_point giveUpAt, Probe* probe,
                    bool* gaveUp) {
    *gaveUp = false;
    const int32_t player = QORPLAYER_CreatePlayer(0, 0);
    if (player < 0) return false;
    const uint32_t id = static_cast<uint32_t>(player);
    QORPLAYER_DisableCreateIndexTable(id);
    ProbeSource source;
    source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    source.giveUpAt = giveUpAt;
    struct stat st {};
    if (source.fd >= 0 && ::fstat(source.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        g_probeSource.store(&source);
        // The library refuses 2 GiB and more; a larger size stays too large.
        const uint32_t size = uint32_t(std::min<int64_t>(st.st_size, UINT32_MAX));
        QORPLAYER_RegisterReadFileCallBack(id, ReadForProbe, 0, 0, size);
    }
    const bool ok = QORPLAYER_FileOpen(id, path.c_str(), 0) == 1 &&
                    QORPLAYER_GetPictureSize(id, &probe->width, &probe->height) == 1 && probe->width > 0 &&
                    probe->height > 0;
    if (ok && (QORPLAYER_GetPixelAspect(id, &probe->pixelWidth, &probe->pixelHeight) != 1 || probe->pixelWidth <= 0 ||
               probe->pixelHeight <= 0)) {
        probe->pixelWidth = probe->pixelHeight = 1;
    }
    QORPLAYER_ReleasePlayer(id);
    g_probeSource.store(nullptr);
    if (source.fd >= 0) ::close(source.fd);
    *gaveUp = !ok && source.gaveUp.load();
    return ok;
}

// Why a regular file the library refused is not played, in the converter's
// words. The library looks for the file header this far in and no further.
std::string NotPlayableReason(const std::string& path) {
    constexpr int64_t kHeaderSearchBytes = int64_t(4) << 20;
    constexpr std::string_view kHeaderMarker("\x00\x00\x01\xB2", 4);
    int64_t searched = 0;
    if (qor::FindInFileStart(path, kHeaderMarker, kHeaderSearchBytes, &searched) >= 0) {
        return "no picture can be played after its file header";
    }
    if (searched == 0) return "is empty";
    return "is not a recording (no file header found in the first " + std::to_string(searched) + " bytes)";
}

// "mm:ss.mmm", or "h:mm:ss.mmm" from an hour on.
std::string Clock(int32_t ms) {
    char text[32];
    ms = std::max(ms, 0);
    if (ms >= 3600000) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d.%03d", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60,
                      ms % 1000);
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d.%03d", ms / 60000, (ms / 1000) % 60, ms % 1000);
    }
    return text;
}

std::string SpeedText(float speed) {
    char text[32];
    std::snprintf(text, sizeof text, "x%g", double(speed));
    return text;
}

// What to ask the player for to see the picture shown at targetMs: it stops
// at the first picture whose interval reaches the time asked for, which for
// a picture's own time is the one before it, so a millisecond more.
int32_t PlayTimeFor(int32_t targetMs, int32_t totalMs) {
    return targetMs > 0 && targetMs < totalMs ? targetMs + 1 : targetMs;
}

class Session {
public:
    Session(uint32_t id, const Options& options, SDL_Window* window, QorWindow xid, const Probe& picture,
            int endEvent)
        : m_id(id),
          m_options(options),
          m_window(window),
          m_xid(xid),
          m_picture(picture),
          m_endEvent(endEvent),
          m_statusLine(xid),
          m_messageLine(xid),
          m_seekBar(xid),
          m_muted(options.mute),
          m_showStatus(options.osd),
          m_speed(options.speed) {}

    int Run() {
        const Uint32 start = SDL_GetTicks();
        FitToWindow();
        if (!Begin()) return 1;
        size_t nextKey = 0;
        Uint32 lastTitle = 0;
        while (!m_quit) {
            const Uint32 now = SDL_GetTicks() - start;
            while (nextKey < m_options.keyPresses.size() && int(now) >= m_options.keyPresses[nextKey].first) {
                PushKey(m_options.keyPresses[nextKey].second);
                ++nextKey;
            }
            if (m_options.quitAfterMs > 0 && int(now) >= m_options.quitAfterMs) break;
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 20)) {
                do {
                    Handle(event);
                } while (!m_quit && SDL_PollEvent(&event));
            }
            if (m_quit) break;
            CheckEnd();
            ReadStdinKeys();
            CheckFullscreenAnswered();
            ShowOverlays();
            if (now - lastTitle >= 250) {
                lastTitle = now;
                SDL_SetWindowTitle(m_window, StatusLine().c_str());
                ShowStatus();
            }
            PrintStatus();
        }
        std::printf("%s\nquit\n", StatusLine().c_str());
        std::fflush(stdout);
        return m_failures == 0 ? 0 : 1;
    }

private:
    static constexpr float kSpeeds[] = {0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    static constexpr int kShortSeekMs = 5000;    // left/right
    static constexpr int kLongSeekMs = 60000;    // up/down
    static constexpr int kPageSeekMs = 600000;   // PgUp/PgDn
    static constexpr int kWheelSeekMs = 10000;
    static constexpr int kFullVolume = 10000;
    static constexpr int kVolumeStep = 1000;
    // How long the seek bar and a message stay after the last key or move.
    static constexpr Uint32 kOverlayMs = 2000;
    // Dragging along the bar seeks at most this often; the release seeks last.
    static constexpr Uint32 kDragSeekMs = 100;
    // Some window managers never answer a fullscreen request (and without one
    // nobody does); after this the window is made to cover the screen itself.
    static constexpr Uint32 kFullscreenAnswerMs = 300;

    // Where --start and --speed put the player before it plays.
    bool Begin() {
        if (m_options.startMs > 0) {
            const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
            if (m_options.startMs > total) {
                std::fprintf(stderr, "qorplay: --start %s is past the end (%s)\n", Clock(m_options.startMs).c_str(),
                             Clock(total).c_str());
                return false;
            }
            if (QORPLAYER_FileSetPlayTime(m_id, PlayTimeFor(m_options.startMs, total)) == 0) {
                std::fprintf(stderr, "qorplay: cannot start at %s\n", Clock(m_options.startMs).c_str());
                return false;
            }
        }
        if (m_speed != 1.0f) QORPLAYER_SetPlaySpeed(m_id, m_speed);
        QORPLAYER_Play(m_id);
        return true;
    }

    // Scripted key presses go through the same queue as typed ones.
    void PushKey(char key) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.windowID = SDL_GetWindowID(m_window);
        event.key.state = SDL_PRESSED;
        switch (key) {
            case 'L': event.key.keysym.sym = SDLK_LEFT; break;
            case 'R': event.key.keysym.sym = SDLK_RIGHT; break;
            case 'U': event.key.keysym.sym = SDLK_UP; break;
            case 'D': event.key.keysym.sym = SDLK_DOWN; break;
            case 'H': event.key.keysym.sym = SDLK_HOME; break;
            case 'E': event.key.keysym.sym = SDLK_END; break;
            case 'P': event.key.keysym.sym = SDLK_PAGEUP; break;
            case 'N': event.key.keysym.sym = SDLK_PAGEDOWN; break;
            case 'K':
            case '\b':
            case 127: event.key.keysym.sym = SDLK_BACKSPACE; break;
            case 'C': event.key.keysym.sym = SDLK_COMMA; break;
            default: event.key.keysym.sym = static_cast<SDL_Keycode>(key); break;
        }
        SDL_PushEvent(&event);
    }

    void Handle(const SDL_Event& event) {
        if (event.type == SDL_QUIT) {
            m_quit = true;
        } else if (event.type == SDL_WINDOWEVENT) {
            // The destination rectangle is in desktop coordinates, so a move
            // changes it as a resize does.
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_MOVED) {
                FitToWindow();
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                QORPLAYER_RefreshWindow(m_id);
            }
        } else if (event.type == SDL_KEYDOWN) {
            Reveal();
            OnKey(event.key.keysym.sym);
        } else if (event.type == SDL_MOUSEMOTION) {
            Reveal();
            if (m_dragging) DragTo(event.motion.x, false);
        } else if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
            Reveal();
            const SDL_Point pointer = PointerInWindow(event.button.x, event.button.y);
            if (OnSeekBar(pointer.x, pointer.y)) {
                m_dragging = true;
                DragTo(pointer.x, true);
            } else if (event.button.clicks == 2) {
                ToggleFullscreen();
                Say(m_fullscreen ? "fullscreen on" : "fullscreen off");
            }
        } else if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT) {
            if (m_dragging) DragTo(PointerInWindow(event.button.x, event.button.y).x, true);
            m_dragging = false;
        } else if (event.type == SDL_MOUSEWHEEL) {
            Reveal();
            const int y = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
            if (y != 0) SeekBy(y > 0 ? kWheelSeekMs : -kWheelSeekMs);
        }
    }

    void OnKey(SDL_Keycode key) {
        switch (key) {
            case SDLK_q:
                m_quit = true;
                break;
            case SDLK_ESCAPE:
                if (m_fullscreen) {
                    ToggleFullscreen();
                    Say("fullscreen off");
                } else {
                    m_quit = true;
                }
                break;
            case SDLK_SPACE:
            case SDLK_p:
                if (m_ended) {
                    // Played out: space plays it again, as a user expects.
                    m_state = "playing";
                    SeekTo(m_options.startMs);
                } else if (m_state == "playing") {
                    QORPLAYER_Pause(m_id);
                    m_state = "paused";
                    Say("paused");
                } else {
                    QORPLAYER_Play(m_id);
                    m_state = "playing";
                    Say("playing");
                }
                break;
            case SDLK_LEFT:
            case SDLK_RIGHT:
                SeekBy(key == SDLK_RIGHT ? kShortSeekMs : -kShortSeekMs);
                break;
            case SDLK_UP:
            case SDLK_DOWN:
                SeekBy(key == SDLK_UP ? kLongSeekMs : -kLongSeekMs);
                break;
            case SDLK_PAGEUP:
            case SDLK_PAGEDOWN:
                SeekBy(key == SDLK_PAGEUP ? kPageSeekMs : -kPageSeekMs);
                break;
            case SDLK_HOME:
                SeekTo(0);
                break;
            case SDLK_END:
                SeekTo(QORPLAYER_FileGetTotalTime(m_id));
                break;
            case SDLK_LEFTBRACKET:
            case SDLK_RIGHTBRACKET:
                SetSpeed(NextSpeed(key == SDLK_RIGHTBRACKET));
                break;
            case SDLK_BACKSPACE:
                SetSpeed(1.0f);
                break;
            case SDLK_PERIOD:
            case SDLK_COMMA:
                Step(key == SDLK_PERIOD);
                break;
            case SDLK_b:
                // Pressed again, it goes forward from the picture shown.
                if (m_state == "backwards" && !m_ended) {
                    QORPLAYER_Play(m_id);
                    m_state = "playing";
                } else {
                    QORPLAYER_FileBackPlay(m_id);
                    m_state = "backwards";
                    m_ended = false;
                }
                Say(m_state);
                break;
            case SDLK_f:
                ToggleFullscreen();
                Say(m_fullscreen ? "fullscreen on" : "fullscreen off");
                break;
            case SDLK_m:
                m_muted = !m_muted;
                QORPLAYER_EnableAudio(m_id, m_muted ? 0 : 1);
                if (!m_muted) QORPLAYER_SetVolume(m_id, m_volume);
                Say(m_muted ? "muted" : "sound on, " + VolumeText());
                break;
            case SDLK_9:
            case SDLK_0:
                m_volume = std::clamp(m_volume + (key == SDLK_0 ? kVolumeStep : -kVolumeStep), 0, kFullVolume);
                // Setting the level would make a muted device heard again;
                // the new level applies when the sound comes back.
                if (!m_muted) QORPLAYER_SetVolume(m_id, m_volume);
                Say(VolumeText() + (m_muted ? " (muted)" : ""));
                break;
            case SDLK_o:
                m_showStatus = !m_showStatus;
                ShowStatus();
                Say(m_showStatus ? "status line on" : "status line off");
                break;
            case SDLK_s: {
                std::string path = m_options.snapshotPath;
                if (path.empty()) path = "qorplay-" + std::to_string(++m_snapshots) + ".bmp";
                if (QORPLAYER_CaptureBitmap(m_id, path.c_str(), 0) == 1) {
                    Say("snapshot saved to " + path);
                } else {
                    Say("snapshot failed");
                    ++m_failures;
                }
                break;
            }
            default:
                break;
        }
    }

    void SeekBy(int deltaMs) { SeekTo(QORPLAYER_FileGetPlayedTime(m_id) + deltaMs); }

    // Shows the picture at targetMs (clamped to the recording); the player
    // keeps doing what it did, and plays on when it had played out.
    bool Seek(int targetMs) {
        const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
        const int32_t target = std::clamp(targetMs, 0, std::max(total, 0));
        if (QORPLAYER_FileSetPlayTime(m_id, PlayTimeFor(target, total)) == 0) {
            Say("seek to " + Clock(target) + " failed");
            ++m_failures;
            return false;
        }
        if (m_ended) {
            m_ended = false;
            if (m_state == "playing") QORPLAYER_Play(m_id);
        }
        return true;
    }

    void SeekTo(int targetMs) {
        if (targetMs >= QORPLAYER_FileGetTotalTime(m_id)) {
            SeekToEnd();
        } else if (Seek(targetMs)) {
            Say("seek " + Clock(QORPLAYER_FileGetPlayedTime(m_id)));
        }
    }

    // A seek to the total time shows the picture before the last (the last
    // one's time is the total); standing still, one step shows the last.
    void SeekToEnd() {
        const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
        if (!Seek(total)) return;
        if (m_state != "playing" && QORPLAYER_FileGetPlayedTime(m_id) < total && QORPLAYER_FileStepPlay(m_id, 1) == 1) {
            m_state = "stepping";
        }
        Say("seek " + Clock(QORPLAYER_FileGetPlayedTime(m_id)));
    }

    void Step(bool forward) {
        if (QORPLAYER_FileStepPlay(m_id, forward ? 1 : 0) == 0) {
            Say(forward ? "no next picture" : "no picture before");
        } else {
            Say((forward ? "step to #" : "step back to #") + std::to_string(QORPLAYER_FileGetPlayedFrame(m_id)));
        }
        m_state = "stepping";
        m_ended = false;
    }

    // The next speed of the table above or below the current one (which
    // --speed may have put between two of them, or beyond).
    float NextSpeed(bool faster) const {
        if (faster) {
            for (float speed : kSpeeds) {
                if (speed > m_speed * 1.001f) return speed;
            }
            return m_speed;
        }
        for (size_t i = std::size(kSpeeds); i-- > 0;) {
            if (kSpeeds[i] < m_speed * 0.999f) return kSpeeds[i];
        }
        return m_speed;
    }

    void SetSpeed(float speed) {
        m_speed = speed;
        QORPLAYER_SetPlaySpeed(m_id, m_speed);
        Say("speed " + SpeedText(m_speed));
    }

    // A key's effect, on the picture for a moment and on standard output.
    void Say(const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        m_message = text;
        m_messageUntil = SDL_GetTicks() + kOverlayMs;
        if (m_options.osd) m_messageLine.ShowFromTop(m_message, m_fitted.x, m_fitted.y);
    }

    // A key or a move of the mouse brings the seek bar for a while.
    void Reveal() { m_seekBarUntil = SDL_GetTicks() + kOverlayMs; }

    SDL_Rect SeekBarRect() const {
        return SDL_Rect{m_fitted.x, m_fitted.y + m_fitted.h - kSeekBarHeight, m_fitted.w, kSeekBarHeight};
    }

    // SDL gives a click the place of the last move it saw, and a move out
    // of an overlay can go unseen; X knows where the pointer is.
    SDL_Point PointerInWindow(int sdlX, int sdlY) const {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        const SDL_Rect window = WindowOnDesktop(m_window);
        if (x < window.x || y < window.y || x >= window.x + window.w || y >= window.y + window.h) {
            return SDL_Point{sdlX, sdlY};
        }
        return SDL_Point{x - window.x, y - window.y};
    }

    // A few pixels above the bar still count, so that it is easy to hit.
    bool OnSeekBar(int x, int y) const {
        const SDL_Rect bar = SeekBarRect();
        return bar.w > 0 && x >= bar.x && x < bar.x + bar.w && y >= bar.y - 4 && y < bar.y + bar.h;
    }

    void DragTo(int x, bool last) {
        const Uint32 now = SDL_GetTicks();
        if (!last && now - m_lastDragSeek < kDragSeekMs) return;
        if (last && x == m_lastDragX && now - m_lastDragSeek < kDragSeekMs * 10) return;
        m_lastDragSeek = now;
        m_lastDragX = x;
        const SDL_Rect bar = SeekBarRect();
        SeekTo(SeekBarTime(x, bar.x, bar.w, QORPLAYER_FileGetTotalTime(m_id)));
    }

    // The seek bar follows the picture while it is wanted; messages go
    // away on their own.
    void ShowOverlays() {
        const Uint32 now = SDL_GetTicks();
        // --no-osd keeps the picture clear of everything but the status
        // line the O key brings.
        const bool barWanted = m_options.osd && (m_dragging || int32_t(m_seekBarUntil - now) > 0);
        if (barWanted) {
            const SDL_Rect bar = SeekBarRect();
            const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
            const double played = total > 0 ? double(QORPLAYER_FileGetPlayedTime(m_id)) / total : 0.0;
            m_seekBar.Show(bar.x, bar.y, bar.w, played);
        } else {
            m_seekBar.Hide();
        }
        if (m_options.osd && !m_message.empty() && int32_t(m_messageUntil - now) > 0) {
            m_messageLine.ShowFromTop(m_message, m_fitted.x, m_fitted.y);
        } else {
            m_message.clear();
            m_messageLine.Hide();
        }
        if (barWanted != m_barWasShown) {
            m_barWasShown = barWanted;
            ShowStatus();
        }
    }

    // A script's keys, one character each, in the same letters as --keys.
    void ReadStdinKeys() {
        if (!m_readStdin) return;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return;
        char keys[16];
        const ssize_t count = read(STDIN_FILENO, keys, sizeof keys);
        if (count <= 0) {
            m_readStdin = false;  // the script is done
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (keys[i] != '\n' && keys[i] != '\r') PushKey(keys[i]);
        }
    }

    void CheckEnd() {
        pollfd p{m_endEvent, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return;
        uint64_t value = 0;
        if (read(m_endEvent, &value, sizeof value) != ssize_t(sizeof value)) return;
        if (m_options.loop && m_state == "playing") {
            Say("loop");
            m_ended = true;
            SeekTo(m_options.startMs);
            return;
        }
        m_ended = true;
    }

    std::string State() const { return m_ended ? "ended" : m_state; }

    // The picture's number (the first is 0) and how many there are.
    std::string PictureText() const {
        const int32_t frames = QORPLAYER_FileGetTotalFrame(m_id);
        return "#" + std::to_string(QORPLAYER_FileGetPlayedFrame(m_id)) + " / " +
               std::to_string(frames > 0 ? frames + 1 : 0);
    }

    // Time / total, picture, speed, state and sound, as the terminal and
    // the window title show it too.
    std::string StatusText() const {
        const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
        const int32_t played = QORPLAYER_FileGetPlayedTime(m_id);
        char text[200];
        std::snprintf(text, sizeof text, "%s / %s  %s  %s  %s  %s", Clock(played).c_str(), Clock(total).c_str(),
                      PictureText().c_str(), SpeedText(m_speed).c_str(), State().c_str(), SoundText().c_str());
        return text;
    }

    std::string VolumeText() const { return "volume " + std::to_string(m_volume * 100 / kFullVolume) + "%"; }

    std::string SoundText() const {
        if (m_muted) return "muted";
        return "vol " + std::to_string(m_volume * 100 / kFullVolume) + "%";
    }

    std::string StatusLine() const {
        const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
        const int32_t played = QORPLAYER_FileGetPlayedTime(m_id);
        char text[240];
        std::snprintf(text, sizeof text, "qorplay %s / %s %s (%.1f%%) %s %s %s", Clock(played).c_str(),
                      Clock(total).c_str(), PictureText().c_str(), total > 0 ? 100.0 * played / total : 0.0,
                      State().c_str(), SpeedText(m_speed).c_str(), SoundText().c_str());
        return text;
    }

    // Every change while the picture stands still (paused, stepped, ended),
    // and once a second while it moves on its own.
    void PrintStatus() {
        const std::string line = StatusLine();
        if (line == m_printed) return;
        const Uint32 now = SDL_GetTicks();
        const bool moving = !m_ended && (m_state == "playing" || m_state == "backwards");
        if (moving && now - m_printedAt < 1000) return;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        m_printed = line;
        m_printedAt = now;
    }

    void ShowStatus() {
        if (!m_showStatus) {
            m_statusLine.Hide();
            return;
        }
        // Above the seek bar while that is shown.
        const int lift = m_seekBar.Shown() ? kSeekBarHeight : 0;
        m_statusLine.Show(StatusText(), m_fitted.x, m_fitted.y + m_fitted.h - lift);
    }

    // Scales the picture to the window through the library's destination
    // rectangle, keeping its shape; the rest of the window stays black.
    void FitToWindow() {
        const SDL_Rect window = WindowOnDesktop(m_window);
        const int width = window.w, height = window.h, x = window.x, y = window.y;
        const SDL_Rect fitted = FitPicture(m_picture.ShownWidth(), m_picture.height, width, height);
        if (fitted.w <= 0 || fitted.h <= 0) return;
        const QorRect destination{x + fitted.x, y + fitted.y, x + fitted.x + fitted.w, y + fitted.y + fitted.h};
        if (QORPLAYER_SetVideoWindow(m_id, m_xid, &destination) == 0) ++m_failures;
        QORPLAYER_RefreshWindow(m_id);
        if (fitted.x != m_fitted.x || fitted.y != m_fitted.y || fitted.w != m_fitted.w || fitted.h != m_fitted.h) {
            std::printf("picture %d,%d %dx%d in %dx%d\n", fitted.x, fitted.y, fitted.w, fitted.h, width, height);
            std::fflush(stdout);
        }
        m_fitted = fitted;
        ShowStatus();
    }

    void ToggleFullscreen() {
        if (m_fullscreen) {
            SDL_SetWindowFullscreen(m_window, 0);
            if (m_coveringScreen) {
                SDL_SetWindowBordered(m_window, SDL_TRUE);
                SDL_SetWindowSize(m_window, m_windowed.w, m_windowed.h);
                SDL_SetWindowPosition(m_window, m_windowed.x, m_windowed.y);
            }
            m_fullscreen = false;
            m_coveringScreen = false;
            m_fullscreenAskedAt = 0;
            return;
        }
        SDL_GetWindowPosition(m_window, &m_windowed.x, &m_windowed.y);
        SDL_GetWindowSize(m_window, &m_windowed.w, &m_windowed.h);
        SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        m_fullscreen = true;
        m_fullscreenAskedAt = SDL_GetTicks();
    }

    void CheckFullscreenAnswered() {
        if (m_fullscreenAskedAt == 0 || SDL_GetTicks() - m_fullscreenAskedAt < kFullscreenAnswerMs) return;
        m_fullscreenAskedAt = 0;
        SDL_Rect screen;
        if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(m_window), 0), &screen) != 0) return;
        const SDL_Rect window = WindowOnDesktop(m_window);
        if (window.w == screen.w && window.h == screen.h) return;
        SDL_SetWindowFullscreen(m_window, 0);
        SDL_SetWindowBordered(m_window, SDL_FALSE);
        SDL_SetWindowPosition(m_window, screen.x, screen.y);
        SDL_SetWindowSize(m_window, screen.w, screen.h);
        m_coveringScreen = true;
    }

    uint32_t m_id;
    const Options& m_options;
    SDL_Window* m_window;
    QorWindow m_xid;
    Probe m_picture;
    int m_endEvent;
    qorplay::StatusLine m_statusLine;
    qorplay::StatusLine m_messageLine;
    SeekBar m_seekBar;
    SDL_Rect m_fitted{0, 0, 0, 0};
    bool m_fullscreen = false;
    bool m_coveringScreen = false;  // fullscreen done by hand, no answer came
    Uint32 m_fullscreenAskedAt = 0;
    SDL_Rect m_windowed{0, 0, 0, 0};
    bool m_muted;
    bool m_showStatus;
    int m_volume = kFullVolume;
    bool m_readStdin = m_options.stdinKeys;
    float m_speed;
    bool m_quit = false;
    bool m_ended = false;
    std::string m_state = "playing";  // what the user asked for: playing, paused, stepping, backwards
    std::string m_message;
    Uint32 m_messageUntil = 0;
    Uint32 m_seekBarUntil = 0;
    bool m_barWasShown = false;
    bool m_dragging = false;
    Uint32 m_lastDragSeek = 0;
    int m_lastDragX = -1;
    std::string m_printed;
    Uint32 m_printedAt = 0;
    int m_snapshots = 0;
    int m_failures = 0;
};

int Main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qorplay: %s\n%s", error.c_str(), Usage());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage(), stdout);
        return 0;
    }
#ifdef QORPLAY_HAVE_XLIB
    // The library draws into our window from its own thread over the same X
    // connection SDL uses here, so Xlib must lock around every call.
    XInitThreads();
#endif
    // A device or a pipe is refused before anything reads it: it could
    // answer never or never end.
    Probe probe;
    std::string problem = qor::SourceFileProblem(options.recording);
    auto giveUpAt = std::chrono::steady_clock::time_point::max();
    if (options.quitAfterMs > 0) giveUpAt = started + std::chrono::milliseconds(options.quitAfterMs);
    bool gaveUp = false;
    if (problem.empty() && !ProbeRecording(options.recording, giveUpAt, &probe, &gaveUp)) {
        if (gaveUp) {
            std::fprintf(stderr, "qorplay: quit after %d ms while still opening %s\n", options.quitAfterMs,
                         options.recording.c_str());
            return 1;
        }
        problem = NotPlayableReason(options.recording);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "qorplay: cannot open %s: %s\n", options.recording.c_str(), problem.c_str());
        return 1;
    }
    // A click on the seek bar seeks even when the same click gives the
    // window the focus; SDL drops such clicks unless told otherwise.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "qorplay: no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("qorplay", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          probe.ShownWidth(), probe.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) {
        std::fprintf(stderr, "qorplay: needs an X11 window\n");
        SDL_Quit();
        return 1;
    }
    const QorWindow xid = static_cast<QorWindow>(wm.info.x11.window);
    std::printf("window 0x%llx %dx%d\n", static_cast<unsigned long long>(xid), probe.ShownWidth(), probe.height);
    std::fflush(stdout);

    const int32_t player = QORPLAYER_CreatePlayer(0, 0);
    const int endEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int result = 1;
    if (player >= 0 && endEvent >= 0) {
        const uint32_t id = static_cast<uint32_t>(player);
        // The whole window until the session fits the picture into it.
        QORPLAYER_SetVideoWindow(id, xid, nullptr);
        if (!options.index) QORPLAYER_DisableCreateIndexTable(id);
        if (QORPLAYER_FileOpen(id, options.recording.c_str(), 0) == 1) {
            QORPLAYER_FileSetEndNotify(id, 0, 0, endEvent);
            if (options.mute) QORPLAYER_EnableAudio(id, 0);
            Session session(id, options, window, xid, probe, endEvent);
            result = session.Run();
        } else {
            std::fprintf(stderr, "qorplay: cannot play %s\n", options.recording.c_str());
        }
        QORPLAYER_ReleasePlayer(id);
    }
    if (endEvent >= 0) close(endEvent);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return result;
}

}  // namespace
}  // namespace qorplay

int main(int argc, char** argv) { return qorplay::Main(argc, argv); }
