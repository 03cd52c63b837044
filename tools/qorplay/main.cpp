// qorplay: plays one recording in an SDL2 window through the player
// library's exported functions only, the way any caller would.
#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#ifdef QORPLAY_HAVE_XLIB
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string>

#include "player_options.h"
#include "qor_player.h"
#include "status_line.h"

namespace qorplay {
namespace {

constexpr float kSpeeds[] = {0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
constexpr int kNormalSpeed = 3;
constexpr int kSeekStepMs = 10000;
constexpr int kFullVolume = 10000;
constexpr int kVolumeStep = 1000;
// Some window managers never answer a fullscreen request (and without one
// nobody does); after this the window is made to cover the screen itself.
constexpr Uint32 kFullscreenAnswerMs = 300;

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

// A throw-away player tells the picture size, so that the window can be made
// to fit before the real player draws into it.
bool ProbeRecording(const std::string& path, Probe* probe) {
    const int32_t player = QORPLAYER_CreatePlayer(0, 0);
    if (player < 0) return false;
    const uint32_t id = static_cast<uint32_t>(player);
    QORPLAYER_DisableCreateIndexTable(id);
    const bool ok = QORPLAYER_FileOpen(id, path.c_str(), 0) == 1 &&
                    QORPLAYER_GetPictureSize(id, &probe->width, &probe->height) == 1 && probe->width > 0 &&
                    probe->height > 0;
    if (ok && (QORPLAYER_GetPixelAspect(id, &probe->pixelWidth, &probe->pixelHeight) != 1 || probe->pixelWidth <= 0 ||
               probe->pixelHeight <= 0)) {
        probe->pixelWidth = probe->pixelHeight = 1;
    }
    QORPLAYER_ReleasePlayer(id);
    return ok;
}

std::string Clock(int32_t ms) {
    char text[32];
    ms = std::max(ms, 0);
    std::snprintf(text, sizeof text, "%02d:%02d.%d", ms / 60000, (ms / 1000) % 60, (ms / 100) % 10);
    return text;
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
          m_muted(options.mute),
          m_showStatus(options.osd) {}

    int Run() {
        const Uint32 start = SDL_GetTicks();
        FitToWindow();
        size_t nextKey = 0;
        Uint32 lastTitle = 0, lastPrint = 0;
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
                } while (SDL_PollEvent(&event));
            }
            CheckEnd();
            ReadStdinKeys();
            CheckFullscreenAnswered();
            if (now - lastTitle >= 250) {
                lastTitle = now;
                SDL_SetWindowTitle(m_window, StatusLine().c_str());
                ShowStatus();
            }
            if (now - lastPrint >= 1000) {
                lastPrint = now;
                std::printf("%s\n", StatusLine().c_str());
                std::fflush(stdout);
            }
        }
        std::printf("%s\nquit\n", StatusLine().c_str());
        std::fflush(stdout);
        return m_failures == 0 ? 0 : 1;
    }

private:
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
            OnKey(event.key.keysym.sym);
        }
    }

    void OnKey(SDL_Keycode key) {
        switch (key) {
            case SDLK_q:
            case SDLK_ESCAPE:
                m_quit = true;
                break;
            case SDLK_SPACE:
                if (m_state == "playing") {
                    QORPLAYER_Pause(m_id);
                    m_state = "paused";
                } else {
                    QORPLAYER_Play(m_id);
                    m_state = "playing";
                }
                break;
            case SDLK_LEFT:
            case SDLK_RIGHT: {
                const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
                const int32_t played = QORPLAYER_FileGetPlayedTime(m_id);
                const int32_t target = std::clamp(played + (key == SDLK_RIGHT ? kSeekStepMs : -kSeekStepMs), 0, total);
                if (QORPLAYER_FileSetPlayTime(m_id, target) == 0) ++m_failures;
                m_ended = false;
                break;
            }
            case SDLK_UP:
            case SDLK_DOWN:
                m_speed = std::clamp(m_speed + (key == SDLK_UP ? 1 : -1), 0, int(std::size(kSpeeds)) - 1);
                QORPLAYER_SetPlaySpeed(m_id, kSpeeds[m_speed]);
                break;
            case SDLK_PERIOD:
            case SDLK_COMMA:
                QORPLAYER_FileStepPlay(m_id, key == SDLK_PERIOD ? 1 : 0);
                m_state = "stepping";
                break;
            case SDLK_b:
                // Pressed again, it goes forward from the picture shown.
                if (m_state == "backwards") {
                    QORPLAYER_Play(m_id);
                    m_state = "playing";
                } else {
                    QORPLAYER_FileBackPlay(m_id);
                    m_state = "backwards";
                }
                break;
            case SDLK_f:
                ToggleFullscreen();
                break;
            case SDLK_m:
                m_muted = !m_muted;
                QORPLAYER_EnableAudio(m_id, m_muted ? 0 : 1);
                if (!m_muted) QORPLAYER_SetVolume(m_id, m_volume);
                break;
            case SDLK_9:
            case SDLK_0:
                m_volume = std::clamp(m_volume + (key == SDLK_0 ? kVolumeStep : -kVolumeStep), 0, kFullVolume);
                // Setting the level would make a muted device heard again;
                // the new level applies when the sound comes back.
                if (!m_muted) QORPLAYER_SetVolume(m_id, m_volume);
                break;
            case SDLK_o:
                m_showStatus = !m_showStatus;
                ShowStatus();
                break;
            case SDLK_s: {
                std::string path = m_options.snapshotPath;
                if (path.empty()) path = "qorplay-" + std::to_string(++m_snapshots) + ".bmp";
                if (QORPLAYER_CaptureBitmap(m_id, path.c_str(), 0) == 1) {
                    std::printf("snapshot %s\n", path.c_str());
                } else {
                    std::printf("snapshot failed\n");
                    ++m_failures;
                }
                std::fflush(stdout);
                break;
            }
            default:
                break;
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
        if (poll(&p, 1, 0) == 1) {
            uint64_t value = 0;
            if (read(m_endEvent, &value, sizeof value) == ssize_t(sizeof value)) m_ended = true;
        }
    }

    // Time / total, speed, state and sound, as the terminal and the
    // window title show it too.
    std::string StatusText() const {
        const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
        const int32_t played = QORPLAYER_FileGetPlayedTime(m_id);
        char text[160];
        std::snprintf(text, sizeof text, "%s / %s  x%g  %s  %s", Clock(played).c_str(), Clock(total).c_str(),
                      double(kSpeeds[m_speed]), m_ended ? "end" : m_state.c_str(), SoundText().c_str());
        return text;
    }

    std::string SoundText() const {
        if (m_muted) return "muted";
        return "vol " + std::to_string(m_volume * 100 / kFullVolume) + "%";
    }

    std::string StatusLine() const {
        const int32_t total = QORPLAYER_FileGetTotalTime(m_id);
        const int32_t played = QORPLAYER_FileGetPlayedTime(m_id);
        char text[200];
        std::snprintf(text, sizeof text, "qorplay %s / %s (%.1f%%) %s x%g %s", Clock(played).c_str(),
                      Clock(total).c_str(), total > 0 ? 100.0 * played / total : 0.0,
                      m_ended ? "end" : m_state.c_str(), double(kSpeeds[m_speed]), SoundText().c_str());
        return text;
    }

    void ShowStatus() {
        if (!m_showStatus) {
            m_statusLine.Hide();
            return;
        }
        m_statusLine.Show(StatusText(), m_fitted.x, m_fitted.y + m_fitted.h);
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
    SDL_Rect m_fitted{0, 0, 0, 0};
    bool m_fullscreen = false;
    bool m_coveringScreen = false;  // fullscreen done by hand, no answer came
    Uint32 m_fullscreenAskedAt = 0;
    SDL_Rect m_windowed{0, 0, 0, 0};
    bool m_muted;
    bool m_showStatus;
    int m_volume = kFullVolume;
    bool m_readStdin = m_options.stdinKeys;
    bool m_quit = false;
    bool m_ended = false;
    std::string m_state = "playing";
    int m_speed = kNormalSpeed;
    int m_snapshots = 0;
    int m_failures = 0;
};

int Main(int argc, char** argv) {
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
    Probe probe;
    if (!ProbeRecording(options.recording, &probe)) {
        std::fprintf(stderr, "qorplay: cannot open %s\n", options.recording.c_str());
        return 1;
    }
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
            QORPLAYER_Play(id);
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
