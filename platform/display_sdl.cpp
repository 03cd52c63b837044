/*
 * Implements the display device over SDL2. Surfaces keep their pixels in memory and upload them to
 * a streaming texture of the adopted window's renderer only after a change; Blit and UpdateOverlay
 * both copy that texture into the window and present it. SdlDisplayService adopts each caller
 * window once, keyed by its handle, and adopts it again when X reports a new size. One recursive
 * mutex guards all SDL video calls; it must be recursive because locked methods such as
 * GetClientRect call Adopt, which locks again. The registry of live surfaces lets a renderer about
 * to be destroyed first clear every texture pointer into it.
 */
#include "platform/display_sdl.h"

#include <SDL.h>
#ifdef QOR_PLATFORM_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/debug_output.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qor {
namespace {

// SDL keeps a few allocations until SDL_Quit, which a library cannot call
// on its users' behalf (the D-Bus connection, the X11 window framebuffer's
// bookkeeping); leak checking is not about those.
class IgnoreLeaksOfSdl {
public:
#if defined(__SANITIZE_ADDRESS__)
    // While one of these lives, LeakSanitizer does not report allocations made on this thread, so
    // those of the SDL call in its scope stay out of leak reports.
    IgnoreLeaksOfSdl() { __lsan_disable(); }
    ~IgnoreLeaksOfSdl() { __lsan_enable(); }
#endif
};

// A function-local static, so the lock exists before any surface or service uses it and is shared
// by all of them.
std::recursive_mutex& SdlVideoLock() {
    static std::recursive_mutex lock;
    return lock;
}

constexpr uint32_t kYV12 = MakeFourcc('Y', 'V', '1', '2');
constexpr uint32_t kUYVY = MakeFourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t kYUY2 = MakeFourcc('Y', 'U', 'Y', '2');

// Fourcc codes are checked first; otherwise the bit depth picks an RGB layout. A 16-bit format
// with green mask 0x03E0 is 5-5-5 and any other is 5-6-5; depths other than 32, 24 and 16 give
// UNKNOWN, which CreateSurface refuses.
Uint32 SdlFormatOf(const SurfaceFormat& f) {
    if (f.fourcc == kYV12) return SDL_PIXELFORMAT_YV12;
    if (f.fourcc == kUYVY) return SDL_PIXELFORMAT_UYVY;
    if (f.fourcc == kYUY2) return SDL_PIXELFORMAT_YUY2;
    switch (f.bitsPerPixel) {
    case 32: return SDL_PIXELFORMAT_RGB888;   // bytes B, G, R, x
    case 24: return SDL_PIXELFORMAT_BGR24;    // bytes B, G, R
    case 16: return f.greenMask == 0x03E0 ? SDL_PIXELFORMAT_RGB555 : SDL_PIXELFORMAT_RGB565;
    default: return SDL_PIXELFORMAT_UNKNOWN;
    }
}

SDL_Rect ToSdl(const DisplayRect& r) { return SDL_Rect{r.left, r.top, r.Width(), r.Height()}; }

// SDL records a caller's window as it was when adopted and does not follow
// it when the caller resizes or moves it, so the geometry comes from X.
bool ForeignWindowGeometry(SDL_Window* window, DisplayRect* rect) {
#ifdef QOR_PLATFORM_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Only windows backed by X11 can be queried; any other subsystem falls back to SDL's own
    // record.
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, info.info.x11.window, &attributes)) return false;
    int x = 0, y = 0;
    Window child = 0;
    // Translates the window's origin into root-window coordinates, which gives its place on the
    // desktop rather than within its parent.
    if (!XTranslateCoordinates(display, info.info.x11.window, attributes.root, 0, 0, &x, &y, &child)) return false;
    *rect = DisplayRect{x, y, x + attributes.width, y + attributes.height};
    return true;
#else
    (void)window;
    (void)rect;
    return false;
#endif
}

class SdlSurface;

// Every live surface, so that a renderer about to go can take its textures
// out of them first. Guarded by SdlVideoLock.
std::vector<SdlSurface*>& LiveSurfaces() {
    // Holds raw pointers that each SdlSurface adds in its constructor and removes in its
    // destructor.
    static std::vector<SdlSurface*> surfaces;
    return surfaces;
}

class SdlSurface : public DisplaySurface {
public:
    SdlSurface(SurfaceKind kind, int width, int height, const SurfaceFormat& format, Uint32 sdlFormat)
        : m_kind(kind), m_width(width), m_height(height), m_format(format), m_sdlFormat(sdlFormat) {
        const bool planar = format.fourcc == kYV12;
        const int bits = planar ? 8 : format.bitsPerPixel;
        // Rows are rounded up to a multiple of 16 bytes: 100 pixels at 16 bits make 200 bytes,
        // padded to 208.
        m_pitch = (width * bits / 8 + 15) & ~15;
        // YV12 takes a full luma plane plus two quarter-size chroma planes, 3/2 of pitch × height
        // (100×10 gives pitch 112 and 1680 bytes); other formats take pitch × height.
        m_pixels.assign(static_cast<size_t>(m_pitch) * height * (planar ? 3 : 2) / 2, 0);
        std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
        LiveSurfaces().push_back(this);
    }
    ~SdlSurface() override {
        std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
        if (m_texture) SDL_DestroyTexture(m_texture);
        // Removal under the lock keeps DestroyRenderer's walk over LiveSurfaces from reaching a
        // surface that is being destroyed.
        std::erase(LiveSurfaces(), this);
    }

    // The renderer is being destroyed and takes its textures with it.
    void ForgetTexturesOf(SDL_Renderer* renderer) {
        // Only the pointer is dropped, because the renderer frees its own textures; m_dirty forces
        // a fresh upload once a texture is made again.
        if (m_textureRenderer != renderer) return;
        m_texture = nullptr;
        m_textureRenderer = nullptr;
        m_dirty = true;
    }

    SurfaceKind Kind() const override { return m_kind; }
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    SurfaceFormat Format() const override { return m_format; }
    // Hands out the memory buffer directly; nothing is copied until Texture uploads it.
    DisplayResult Lock(SurfaceLock* lock) override {
        *lock = SurfaceLock{m_pixels.data(), m_pitch, m_width, m_height};
        return DisplayResult::Ok;
    }
    // Unlock only marks the pixels for upload at the next draw.
    void Unlock() override { m_dirty = true; }
    bool IsLost() const override { return false; }
    DisplayResult Restore() override { return DisplayResult::Ok; }

    // Called under the SDL lock.
    SDL_Texture* Texture(SDL_Renderer* renderer) {
        // A texture belongs to one renderer, so a different renderer, as after re-adoption, needs
        // a new texture.
        if (m_texture && m_textureRenderer != renderer) {
            SDL_DestroyTexture(m_texture);
            m_texture = nullptr;
        }
        if (!m_texture) {
            m_texture = SDL_CreateTexture(renderer, m_sdlFormat, SDL_TEXTUREACCESS_STREAMING, m_width, m_height);
            m_textureRenderer = renderer;
            m_dirty = true;
            // A failed creation leaves m_texture null, so the next call tries again.
            if (!m_texture) return nullptr;
        }
        if (m_dirty) {
            if (m_format.fourcc == kYV12) {
                const size_t plane = static_cast<size_t>(m_pitch) * m_height;
                // The buffer holds Y, then V at one plane's offset, then U a quarter plane further
                // on, the YV12 order; each chroma plane has half the pitch.
                SDL_UpdateYUVTexture(m_texture, nullptr, m_pixels.data(), m_pitch, m_pixels.data() + plane * 5 / 4,
                                     m_pitch / 2, m_pixels.data() + plane, m_pitch / 2);
            } else {
                SDL_UpdateTexture(m_texture, nullptr, m_pixels.data(), m_pitch);
            }
            m_dirty = false;
        }
        return m_texture;
    }

private:
    SurfaceKind m_kind;
    int m_width, m_height;
    SurfaceFormat m_format;
    Uint32 m_sdlFormat;
    int m_pitch = 0;
    std::vector<uint8_t> m_pixels;
    bool m_dirty = true;
    SDL_Texture* m_texture = nullptr;
    SDL_Renderer* m_textureRenderer = nullptr;
};

// Under SdlVideoLock.
void DestroyRenderer(SDL_Renderer* renderer) {
    // Surfaces drop their pointers first, so none keeps a texture the renderer is about to free.
    for (SdlSurface* surface : LiveSurfaces()) surface->ForgetTexturesOf(renderer);
    SDL_DestroyRenderer(renderer);
}

// The primary stands for the screen; drawing happens in windows, so only its
// first pixel is kept, in the screen's own format, for the colour key.
class SdlPrimary : public DisplaySurface {
public:
    explicit SdlPrimary(const SurfaceFormat& format) : m_format(format) {}
    SurfaceKind Kind() const override { return SurfaceKind::Primary; }
    // Width and height 1 with a four-byte row match the single pixel kept.
    int Width() const override { return 1; }
    int Height() const override { return 1; }
    SurfaceFormat Format() const override { return m_format; }
    DisplayResult Lock(SurfaceLock* lock) override {
        *lock = SurfaceLock{m_pixel, 4, 1, 1};
        return DisplayResult::Ok;
    }
    void Unlock() override {}
    bool IsLost() const override { return false; }
    DisplayResult Restore() override { return DisplayResult::Ok; }

private:
    SurfaceFormat m_format;
    uint8_t m_pixel[4] = {};
};

class SdlDevice : public DisplayDevice {
public:
    SdlDevice(SdlDisplayService* service, ScreenInfo screen) : m_service(service), m_screen(screen) {}

    DisplayResult SetNormalCooperativeLevel() override { return DisplayResult::Ok; }
    DisplayResult CreateClipper() override { return DisplayResult::Ok; }
    DisplayResult CreatePrimarySurface(std::unique_ptr<DisplaySurface>* surface) override {
        std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
        SDL_DisplayMode mode;
        // Falls back to 32-bit 8-8-8 masks when SDL cannot report the desktop mode or its format
        // yields no masks.
        SurfaceFormat format{0, 32, 0xFF0000, 0x00FF00, 0x0000FF};
        if (SDL_GetDesktopDisplayMode(m_screen.index, &mode) == 0) {
            int bits = 0;
            Uint32 r = 0, g = 0, b = 0, a = 0;
            if (SDL_PixelFormatEnumToMasks(mode.format, &bits, &r, &g, &b, &a) && bits > 0)
                format = SurfaceFormat{0, bits, r, g, b};
        }
        *surface = std::make_unique<SdlPrimary>(format);
        return DisplayResult::Ok;
    }
    DisplayResult CreateSurface(SurfaceKind kind, int width, int height, const SurfaceFormat& format,
                                std::unique_ptr<DisplaySurface>* surface) override {
        if (width <= 0 || height <= 0) return DisplayResult::InvalidParams;
        const Uint32 sdlFormat = SdlFormatOf(format);
        if (sdlFormat == SDL_PIXELFORMAT_UNKNOWN) return DisplayResult::InvalidSurfaceType;
        // YV12 chroma is halved in both directions, so odd sizes are refused.
        if (format.fourcc == kYV12 && (width % 2 || height % 2)) return DisplayResult::HeightAlign;
        *surface = std::make_unique<SdlSurface>(kind, width, height, format, sdlFormat);
        return DisplayResult::Ok;
    }
    DisplayResult AttachClipperToWindow(NativeWindow window) override {
        std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
        // Adopting at attach time reports a window SDL cannot take now rather than at the first
        // draw.
        if (!m_service->Adopt(window)) return DisplayResult::InvalidObject;
        m_window = window;
        return DisplayResult::Ok;
    }
    DisplayResult AttachClipperToPrimary(DisplaySurface&) override { return DisplayResult::Ok; }
    DisplayResult DrawPixel(DisplaySurface& primary, int x, int y, uint32_t colorRef) override {
        // Only the primary's single pixel exists.
        if (x != 0 || y != 0) return DisplayResult::InvalidParams;
        SurfaceLock lock;
        primary.Lock(&lock);
        std::lock_guard<std::recursive_mutex> sdl(SdlVideoLock());
        const SurfaceFormat f = primary.Format();
        Uint32 pixelFormat = SDL_MasksToPixelFormatEnum(f.bitsPerPixel, f.redMask, f.greenMask, f.blueMask, 0);
        SDL_PixelFormat* format = SDL_AllocFormat(pixelFormat);
        if (!format) return DisplayResult::Generic;
        // colorRef holds red in its low byte, then green, then blue; SDL_MapRGB packs them into
        // the primary's masks, so 0x0000FF with red mask 0xFF0000 gives 0xFF0000.
        const Uint32 value = SDL_MapRGB(format, colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
        SDL_FreeFormat(format);
        // Four bytes are copied whatever the depth, matching the primary's four-byte pixel.
        std::memcpy(lock.pixels, &value, 4);
        primary.Unlock();
        return DisplayResult::Ok;
    }
    DisplayResult SetOverlayColorKey(DisplaySurface&, uint32_t) override { return DisplayResult::Ok; }
    DisplayResult Blit(DisplaySurface&, const DisplayRect& destination, DisplaySurface& source,
                       const DisplayRect& sourceRect) override {
        // The destination surface is not used; the picture goes straight into the adopted window.
        return draw(source, sourceRect, destination);
    }
    DisplayResult UpdateOverlay(DisplaySurface& overlay, const DisplayRect& sourceRect, DisplaySurface&,
                                const DisplayRect& destination, uint32_t) override {
        // The primary, colour key and flags are not used; an overlay update is an ordinary draw
        // into the window.
        return draw(overlay, sourceRect, destination);
    }
    DisplayResult GetCaps(DisplayCaps* caps) override {
        *caps = DisplayCaps{true, 1000, false, 0};
        return DisplayResult::Ok;
    }

private:
    DisplayResult draw(DisplaySurface& source, const DisplayRect& sourceRect, const DisplayRect& destination) {
        std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
        // Without a window there is nothing of ours on the screen to draw into.
        if (!m_window) return DisplayResult::Ok;
        SdlDisplayService::Adopted* adopted = m_service->Adopt(m_window);
        if (!adopted) return DisplayResult::InvalidObject;
        DisplayRect client;
        // GetClientRect may adopt the window again in place when its size changed, which gives a
        // new renderer, so the texture is requested only after this call.
        if (!m_service->GetClientRect(m_window, &client)) return DisplayResult::InvalidObject;
        SDL_Texture* texture = static_cast<SdlSurface&>(source).Texture(adopted->renderer);
        if (!texture) return DisplayResult::Generic;
        // Desktop coordinates to the window's own.
        DisplayRect local{destination.left - client.left, destination.top - client.top, destination.right - client.left,
                          destination.bottom - client.top};
        const SDL_Rect src = ToSdl(sourceRect), dst = ToSdl(local);
        // m_lastDrawn.w stays 0 until the first successful draw, so nothing is blacked out before
        // then.
        if (m_lastDrawn.w > 0 && !SDL_RectEquals(&m_lastDrawn, &dst)) {
            // The destination moved: what this output drew before and no
            // longer covers goes black instead of keeping an old picture.
            // Only its own area, as other players may draw into the window.
            SDL_SetRenderDrawColor(adopted->renderer, 0, 0, 0, 255);
            SDL_RenderFillRect(adopted->renderer, &m_lastDrawn);
        }
        if (SDL_RenderCopy(adopted->renderer, texture, &src, &dst) != 0) return DisplayResult::Generic;
        // Recorded only after a successful copy, so a failed draw does not count as covering that
        // area.
        m_lastDrawn = dst;
        // Scoped to the present alone.
        [[maybe_unused]] IgnoreLeaksOfSdl ignore;
        SDL_RenderPresent(adopted->renderer);
        return DisplayResult::Ok;
    }

    SdlDisplayService* m_service;
    ScreenInfo m_screen;
    NativeWindow m_window = 0;
    SDL_Rect m_lastDrawn{0, 0, 0, 0};  // in the window, under SdlVideoLock
};

}  // namespace

SdlDisplayService::SdlDisplayService() {
    std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
    // The software driver matches the SDL_RENDERER_SOFTWARE flag that AdoptNow asks for.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    // Present straight through X11 images rather than through an OpenGL
    // window texture: works on every X server and keeps GL out of the process.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    {
        [[maybe_unused]] IgnoreLeaksOfSdl ignore;  // its D-Bus connection lives until SDL_Quit
        // m_available gates every later SDL call of this service, and the destructor quits the
        // subsystem only when this start succeeded.
        m_available = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    if (!m_available) DebugOutput("[QOR]SDL video: %s\n", SDL_GetError());
}

SdlDisplayService::~SdlDisplayService() {
    std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
    // Each renderer goes through DestroyRenderer so that live surfaces forget its textures before
    // it is freed.
    for (auto& [id, adopted] : m_windows) {
        if (adopted.renderer) DestroyRenderer(adopted.renderer);
        // Only SDL's record of the window goes; the caller's window stays.
        if (adopted.window) SDL_DestroyWindow(adopted.window);
    }
    m_windows.clear();
    if (m_available) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<ScreenInfo> SdlDisplayService::EnumerateScreens() {
    std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
    std::vector<ScreenInfo> screens;
    if (!m_available) return screens;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds;
        // Displays whose bounds SDL cannot give are left out, so the indexes in the list may skip
        // numbers.
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        const char* name = SDL_GetDisplayName(i);
        // Stored as edges: bounds x 1920 and w 1280 give left 1920 and right 3200.
        screens.push_back(ScreenInfo{i, DisplayRect{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h},
                                     name ? name : ""});
    }
    return screens;
}

DisplayResult SdlDisplayService::CreateDevice(const ScreenInfo& screen, std::unique_ptr<DisplayDevice>* device) {
    if (!m_available) return DisplayResult::Generic;
    *device = std::make_unique<SdlDevice>(this, screen);
    return DisplayResult::Ok;
}

SdlDisplayService::Adopted* SdlDisplayService::Adopt(NativeWindow window) {
    std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
    // Handle 0 means no window, the same as SdlDevice's m_window before attachment.
    if (!m_available || window == 0) return nullptr;
    auto it = m_windows.find(window);
    // A window is adopted once, and later calls return the same entry; std::map keeps element
    // addresses across insertions, so the pointer stays usable until the entry is erased.
    if (it != m_windows.end()) return &it->second;
    Adopted adopted;
    if (!AdoptNow(window, &adopted)) return nullptr;
    return &m_windows.emplace(window, adopted).first->second;
}

bool SdlDisplayService::AdoptNow(NativeWindow window, Adopted* adopted) {
    // The X window handle is passed to SDL as a pointer-sized value.
    adopted->window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(window)));
    if (!adopted->window) {
        DebugOutput("[QOR]SDL video: %s\n", SDL_GetError());
        return false;
    }
    adopted->renderer = SDL_CreateRenderer(adopted->window, -1, SDL_RENDERER_SOFTWARE);
    if (!adopted->renderer) {
        DebugOutput("[QOR]SDL video: %s\n", SDL_GetError());
        // A window without a renderer is destroyed again, so no half-adopted entry is ever stored.
        SDL_DestroyWindow(adopted->window);
        adopted->window = nullptr;
        return false;
    }
    // GetClientRect compares against this size to notice a resize.
    SDL_GetWindowSize(adopted->window, &adopted->width, &adopted->height);
    // A new window buffer holds no picture yet; what a destination rectangle
    // leaves uncovered shows black, not leftovers.
    SDL_SetRenderDrawColor(adopted->renderer, 0, 0, 0, 255);
    SDL_RenderClear(adopted->renderer);
    return true;
}

bool SdlDisplayService::GetClientRect(NativeWindow window, DisplayRect* rect) {
    std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
    Adopted* adopted = Adopt(window);
    if (!adopted) return false;
    // Lets SDL process pending window events before its state is read.
    SDL_PumpEvents();
    DisplayRect real;
    if (ForeignWindowGeometry(adopted->window, &real)) {
        if (real.Width() != adopted->width || real.Height() != adopted->height) {
            // SDL's buffer for the window keeps the adopted size; adopt the
            // window anew so that pictures can fill it as it is now.
            DestroyRenderer(adopted->renderer);
            SDL_DestroyWindow(adopted->window);
            *adopted = Adopted{};
            // The same map entry is reused, so pointers from Adopt see the new window and
            // renderer; on failure the entry is erased and those pointers are no longer valid.
            if (!AdoptNow(window, adopted)) {
                m_windows.erase(window);
                return false;
            }
        }
        *rect = real;
        return true;
    }
    // Without X geometry, SDL's own position and size are used, which may date from adoption.
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(adopted->window, &x, &y);
    SDL_GetWindowSize(adopted->window, &w, &h);
    *rect = DisplayRect{x, y, x + w, y + h};
    return true;
}

bool SdlDisplayService::IsWindowVisible(NativeWindow window) {
    std::lock_guard<std::recursive_mutex> lock(SdlVideoLock());
    Adopted* adopted = Adopt(window);
    if (!adopted) return false;
    const Uint32 flags = SDL_GetWindowFlags(adopted->window);
    // Visible means shown and neither hidden nor minimized.
    return (flags & SDL_WINDOW_SHOWN) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

}  // namespace qor
