/*
 * Shows decoded pictures on one or more screens through a display service; each screen has a
 * device, a primary surface and a picture surface, either offscreen and blitted or an overlay
 * shown under a colour key. Present and Keep copy each picture into m_current, handing it to any
 * registered callbacks first, and draw converts m_current into every picture surface, then blits
 * it or updates the overlay. The zoom rectangle, in picture pixels, is scaled to surface pixels in
 * m_sourceRect. m_lock guards surfaces and picture, m_callbackLock only the callbacks. A lost
 * surface makes RestoreAllSurface rebuild everything in the current mode.
 */
#include "player/output/video_player.h"

#include "player/output/picture_delivery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstddef>
#include <thread>

#include "platform/debug_output.h"
#include "player/container/picture_shape.h"

namespace qor {
namespace {

constexpr uint32_t kMagenta = 0xFF00FF;  // colour reference 0x00BBGGRR
constexpr int kLockRetries = 1000;       // 1 ms apart: a busy primary gets a second

// Any format other than RGB32 and RGB24 counts as 2 bytes per pixel.
int PackedBytesPerPixel(int format) {
    switch (format) {
    case kFormatRGB32: return 4;
    case kFormatRGB24: return 3;
    default: return 2;
    }
}

// RGB24 conversions come out bottom-up, as bitmaps want them; a display
// surface is top-down, so its picture is turned the right way up.
void flipRows(uint8_t* pixels, int pitch, int rowBytes, int height) {
    // With height 5, rows 0 and 4 swap, rows 1 and 3 swap and row 2 stays. Only rowBytes of each
    // row move, so the pitch padding is untouched.
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = pixels + static_cast<ptrdiff_t>(top) * pitch;
        uint8_t* b = pixels + static_cast<ptrdiff_t>(bottom) * pitch;
        std::memcpy(row.data(), a, row.size());
        std::memcpy(a, b, row.size());
        std::memcpy(b, row.data(), row.size());
    }
}

// Rounds towards minus infinity: FloorDiv(-7, 2) = -3 - 1 = -4, where plain division gives -3.
// CeilDiv(7, 2) = -FloorDiv(-7, 2) = 4.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

}  // namespace

// Returns the largest rectangle of the given shape inside area, centred. An empty area or a
// non-positive shape returns area unchanged.
DisplayRect FitShape(const DisplayRect& area, int64_t shapeWidth, int64_t shapeHeight) {
    if (area.IsEmpty() || shapeWidth <= 0 || shapeHeight <= 0) return area;
    const int64_t areaWidth = area.Width(), areaHeight = area.Height();
    int64_t width = areaWidth;
    // Full width is tried first. For shape 4:3 in 1000 x 600 that gives height 750, too tall, so
    // height becomes 600 and width (2400 + 1) / 3 = 800, centred 100 px in. Both divisions round
    // to nearest.
    int64_t height = (areaWidth * shapeHeight + shapeWidth / 2) / shapeWidth;
    if (height > areaHeight) {
        height = areaHeight;
        width = std::min(areaWidth, (areaHeight * shapeWidth + shapeHeight / 2) / shapeHeight);
    }
    const int left = area.left + static_cast<int>((areaWidth - width) / 2);
    const int top = area.top + static_cast<int>((areaHeight - height) / 2);
    return DisplayRect{left, top, left + static_cast<int>(width), top + static_cast<int>(height)};
}

// Codes 0 to 2 are YUV surfaces named by FourCC with their bits per pixel. Codes 3 to 6 are RGB
// surfaces given by bit depth and red, green and blue masks. Any other code returns false and
// leaves format untouched.
bool SurfaceFormatForCode(int iCode, SurfaceFormat* format) {
    switch (iCode) {
    case 0: *format = {MakeFourcc('Y', 'V', '1', '2'), 12, 0, 0, 0}; return true;
    case 1: *format = {MakeFourcc('U', 'Y', 'V', 'Y'), 16, 0, 0, 0}; return true;
    case 2: *format = {MakeFourcc('Y', 'U', 'Y', '2'), 16, 0, 0, 0}; return true;
    case 3: *format = {0, 32, 0xFF0000, 0x00FF00, 0x0000FF}; return true;
    case 4: *format = {0, 24, 0xFF0000, 0x00FF00, 0x0000FF}; return true;
    case 5: *format = {0, 16, 0xF800, 0x07E0, 0x001F}; return true;
    case 6: *format = {0, 16, 0x7C00, 0x03E0, 0x001F}; return true;
    default: return false;
    }
}

// Maps a display result to a log line; every result not listed shares one text.
const char* DisplayErrorText(DisplayResult result) {
    switch (result) {
    case DisplayResult::InvalidParams: return "[QOR]DDraw error msg: DDERR_INVALIDPARAMS.\n";
    case DisplayResult::Generic: return "[QOR]DDraw error msg: DDERR_GENERIC.\n";
    case DisplayResult::Unsupported: return "[QOR]DDraw error msg: DDERR_UNSUPPORTED.\n";
    case DisplayResult::HeightAlign: return "[QOR]DDraw error msg: DDERR_HEIGHTALIGN.\n";
    case DisplayResult::InvalidRect: return "[QOR]DDraw error msg: DDERR_INVALIDRECT.\n";
    case DisplayResult::InvalidObject: return "[QOR]DDraw error msg: DDERR_INVALIDOBJECT.\n";
    case DisplayResult::NoStretchHardware: return "[QOR]DDraw error msg: DDERR_NOSTRETCHHW.\n";
    case DisplayResult::XAlign: return "[QOR]DDraw error msg: DDERR_XALIGN.\n";
    case DisplayResult::SurfaceLost: return "[QOR]DDraw error msg: DDERR_SURFACELOST.\n";
    case DisplayResult::OutOfCaps: return "[QOR]DDraw error msg: DDERR_OUTOFCAPS.\n";
    case DisplayResult::NotOverlaySurface: return "[QOR]DDraw error msg: DDERR_NOTAOVERLAYSURFACE.\n";
    case DisplayResult::DeviceDoesntOwnSurface: return "[QOR]DDraw error msg: DDERR_DEVICEDOESNTOWNSURFACE.\n";
    case DisplayResult::InvalidSurfaceType: return "[QOR]DDraw error msg: DDERR_INVALIDSURFACETYPE.\n";
    default: return "[QOR]DDraw error msg: unknown.\n";
    }
}

CVideoPlayer::CVideoPlayer(DisplayService* pService, const VideoPlayerSettings& settings)
    : m_pService(pService), m_settings(settings), m_hWnd(settings.hWnd) {
    // Starts each adjustment at 50, the middle of the 0 to 100 range the setters clamp to.
    m_converter.SetAdjustments(50, 50, 50);
    // The zoom starts as the whole picture, and the source rectangle equals it until a surface
    // size is known.
    m_zoomRect = DisplayRect{0, 0, settings.iWidth, settings.iHeight};
    m_sourceRect = m_zoomRect;
}

CVideoPlayer::~CVideoPlayer() {
    // Holds m_lock so teardown cannot overlap a draw or restore on another thread.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    releaseAll();
}

bool CVideoPlayer::Create() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Devices and primaries come first for every screen. Then an offscreen picture surface is
    // tried, and overlay only if that fails.
    if (!m_pService || !initDDraw(m_pService->EnumerateScreens())) {
        DebugOutput("[QOR]call InitDDraw(.) in CreateVideoPlayer(.) error!\n");
        releaseAll();
        return false;
    }
    if (createOffscreenSurface()) {
        m_iMode = kOffscreen;
        return true;
    }
    DebugOutput("[QOR]call CreateOffscreenSurface(.) error.\n");
    if (createOverlaySurface()) {
        m_iMode = kOverlay;
        return true;
    }
    DebugOutput("[QOR]call CreateOverlaySurface(.) error.\n");
    releaseAll();
    return false;
}

// Any failure returns false with the screens set up so far left in m_screens; both callers release
// them.
bool CVideoPlayer::initDDraw(const std::vector<ScreenInfo>& screens) {
    if (screens.empty()) return false;
    for (const ScreenInfo& info : screens) {
        Screen screen;
        screen.info = info;
        if (m_pService->CreateDevice(info, &screen.device) != DisplayResult::Ok || !screen.device) {
            DebugOutput("[QOR]call DirectDrawCreateEx(.) error.\n");
            return false;
        }
        if (screen.device->SetNormalCooperativeLevel() != DisplayResult::Ok) {
            DebugOutput("[QOR]call SetCooperativeLevel(.) error.\n");
            return false;
        }
        if (screen.device->CreateClipper() != DisplayResult::Ok) {
            DebugOutput("[QOR]call m_lpDDraw7->CreateClipper(.) error.\n");
            return false;
        }
        m_screens.push_back(std::move(screen));
    }
    // Primaries are made in a second pass, once every screen has its device.
    for (Screen& screen : m_screens) {
        DisplayResult result = screen.device->CreatePrimarySurface(&screen.primary);
        if (result != DisplayResult::Ok || !screen.primary) {
            DebugOutput("[QOR]call m_lpDDraw7->CreateSurface(.) error.\n");
            DebugOutput("[QOR]call CreatePrimarySurface(.) error.\n");
            return false;
        }
    }
    return true;
}

void CVideoPlayer::releasePictureSurfaces() {
    for (Screen& screen : m_screens) screen.picture.reset();
}

void CVideoPlayer::releaseAll() {
    // Surfaces, then clippers and primaries, then the devices.
    releasePictureSurfaces();
    for (Screen& screen : m_screens) screen.primary.reset();
    for (Screen& screen : m_screens) screen.device.reset();
    m_screens.clear();
}

bool CVideoPlayer::createSurfaces(SurfaceKind kind) {
    SurfaceFormat format;
    if (!SurfaceFormatForCode(m_settings.iSurfaceFormat, &format)) {
        DebugOutput(kind == SurfaceKind::Offscreen ? "[QOR]No supportted offscreen surface mode error.\n"
                                                   : "[QOR]No supportted overlay surface modules error.\n");
        return false;
    }
    // Counts the screens that got a picture surface at the configured size.
    int created = 0;
    for (size_t i = 0; i < m_screens.size(); ++i) {
        Screen& screen = m_screens[i];
        screen.picture.reset();
        DisplayResult result =
            screen.device->CreateSurface(kind, m_settings.iWidth, m_settings.iHeight, format, &screen.picture);
        if (result != DisplayResult::Ok || !screen.picture) {
            // That screen shows nothing; the others still work.
            screen.picture.reset();
            DebugOutput("[QOR]m_lpDDraw7[%d]->CreateSurface() error.\n", static_cast<int>(i));
            DebugOutput("%s", DisplayErrorText(result));
            continue;
        }
        ++created;
    }
    // Fails only when no screen at all got a surface.
    if (created == 0) {
        DebugOutput("[QOR][QOR]m_lpDDraw7[all]->CreateSurface() error..\n");
        return false;
    }
    return lockForPitch(kind == SurfaceKind::Offscreen ? "[QOR]call offscreen surface's lock(.) error.\n"
                                                       : "[QOR]call overlay surface's lock(.) error.\n");
}

// Locks the first screen that has a picture surface, only to read its pitch and real size, which
// may differ from the configured size. The other screens are not checked. A failed lock drops
// every picture surface.
bool CVideoPlayer::lockForPitch(const char* pMessage) {
    for (Screen& screen : m_screens) {
        if (!screen.picture) continue;
        SurfaceLock lock;
        if (screen.picture->Lock(&lock) != DisplayResult::Ok) {
            DebugOutput("%s", pMessage);
            releasePictureSurfaces();
            return false;
        }
        m_iSurfacePitch = lock.pitch;
        m_iSurfaceWidth = lock.width;
        m_iSurfaceHeight = lock.height;
        screen.picture->Unlock();
        // The source rectangle is rescaled now that the surface size is known.
        recomputeSourceRect();
        return true;
    }
    return false;
}

bool CVideoPlayer::createOffscreenSurface() { return createSurfaces(SurfaceKind::Offscreen); }

// Learns how the colour key looks in the primary's pixel format by drawing magenta at (0, 0) and
// reading that pixel back.
bool CVideoPlayer::learnColorKey(Screen& screen) {
    screen.device->DrawPixel(*screen.primary, 0, 0, kMagenta);
    SurfaceLock lock;
    DisplayResult result = DisplayResult::StillDrawing;
    // Retries while the primary is still drawing, at most kLockRetries times.
    for (int attempt = 0; attempt < kLockRetries && result == DisplayResult::StillDrawing; ++attempt) {
        result = screen.primary->Lock(&lock);
        if (result == DisplayResult::StillDrawing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result == DisplayResult::Ok) {
        const int bits = screen.primary->Format().bitsPerPixel;
        uint32_t pixel = 0;
        std::memcpy(&pixel, lock.pixels, static_cast<size_t>(std::clamp((bits + 7) / 8, 1, 4)));
        // Only one pixel's bytes and bits count: a 16-bit primary reads 2 bytes and keeps the low
        // 16 bits. If the lock never succeeds, the colour key keeps its earlier value.
        screen.colorKey = bits >= 32 ? pixel : pixel & ((1u << bits) - 1);
        screen.primary->Unlock();
    }
    if (screen.device->SetOverlayColorKey(*screen.primary, screen.colorKey) != DisplayResult::Ok) {
        DebugOutput("[QOR]call m_lpDDraw7->SetColorKey(.) error.\n");
        return false;
    }
    return true;
}

bool CVideoPlayer::createOverlaySurface() {
    // A zero size is refused before any colour key is learned.
    if (m_settings.iWidth == 0 || m_settings.iHeight == 0) {
        DebugOutput("[QOR]overlay surface's size error.\n");
        return false;
    }
    // Every screen gets its colour key before any overlay surface is made.
    for (Screen& screen : m_screens)
        if (!learnColorKey(screen)) return false;
    return createSurfaces(SurfaceKind::Overlay);
}

void CVideoPlayer::SetVideoDecodeCallBack(VideoDecodeCallBack fpCallBack, uint32_t uUserValue) {
    std::lock_guard<std::mutex> lock(m_callbackLock);
    // Both setters share m_uUserValue, so the one called last sets it for both callbacks.
    m_fpNewVideoDisplayCallBack = fpCallBack;
    m_uUserValue = uUserValue;
}

void CVideoPlayer::SetDecCallBack(DecCallBack fpCallBack, uint32_t uUserValue, uint8_t* pBlockBuffer) {
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_fpVideoDisplayCallBack = fpCallBack;
    m_uUserValue = uUserValue;
    m_pBlockBuffer = pBlockBuffer;
}

// Copies a picture into m_current with its strides removed, so later conversions can find each
// plane or row from the width alone.
void CVideoPlayer::storePicture(const VideoDecodeFrameInfo& picture) {
    StoredPicture& s = m_current;
    s.iFormat = picture.iFormat;
    s.iWidth = picture.iWidth;
    s.iHeight = picture.iHeight;
    s.uTimeStamp = picture.uTimeStamp;
    // The metadata is updated even when the copy is refused below; valid then stays false.
    s.valid = false;
    if (picture.iWidth <= 0 || picture.iHeight <= 0) return;
    if (picture.iFormat == QOR_PICTURE_PLANAR_YUV420) {
        if (!picture.pY || !picture.pU || !picture.pV) return;
        const int w = picture.iWidth, h = picture.iHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
        // For example, 5 x 3 gives chroma planes of 3 x 2, so 15 + 2 x 6 = 27 bytes, Y then U then
        // V.
        s.bytes.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
        uint8_t* out = s.bytes.data();
        for (int r = 0; r < h; ++r, out += w) std::memcpy(out, picture.pY + static_cast<ptrdiff_t>(r) * picture.iYStride, w);
        for (int r = 0; r < ch; ++r, out += cw) std::memcpy(out, picture.pU + static_cast<ptrdiff_t>(r) * picture.iUStride, cw);
        for (int r = 0; r < ch; ++r, out += cw) std::memcpy(out, picture.pV + static_cast<ptrdiff_t>(r) * picture.iVStride, cw);
    } else {
        const size_t need = static_cast<size_t>(picture.iWidth) * picture.iHeight * PackedBytesPerPixel(picture.iFormat);
        // Packed data shorter than width x height x bytes per pixel is refused; longer data is cut
        // to that size.
        if (!picture.pPackedData || picture.uPackedLength < need) return;
        s.bytes.assign(picture.pPackedData, picture.pPackedData + need);
    }
    s.valid = true;
}

bool CVideoPlayer::deliverToCallbacks(const VideoDecodeFrameInfo& picture) {
    // The callbacks are copied under m_callbackLock and called without it, so a callback may
    // replace them.
    PictureCallbacks callbacks;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        callbacks = {m_fpNewVideoDisplayCallBack, m_fpVideoDisplayCallBack, m_uUserValue, m_pBlockBuffer};
    }
    return DeliverPictureToCallbacks(m_settings.uPlayerId, picture.iFrameRate, picture, callbacks);
}

bool CVideoPlayer::Present(const VideoDecodeFrameInfo& picture) {
    bool callbacks = false;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        callbacks = m_fpNewVideoDisplayCallBack != nullptr || m_fpVideoDisplayCallBack != nullptr;
    }
    bool stored = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // With callbacks registered, only every m_iKeepEvery-th picture is stored; with 3 the
        // counter runs 0, 1, 2 and stores at 0. Without callbacks every picture is stored.
        if (!callbacks || m_iSinceKept == 0) {
            storePicture(picture);
            stored = true;
        }
        if (callbacks) m_iSinceKept = (m_iSinceKept + 1) % m_iKeepEvery;
        // Records which picture is being delivered and on which thread, so a capture made inside
        // the callback on that thread can store it. The pointer is cleared before Present returns.
        m_pDelivering = &picture;
        m_deliveringThread = std::this_thread::get_id();
    }
    // Delivery runs without m_lock held.
    const bool delivered = deliverToCallbacks(picture);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pDelivering = nullptr;
    // A delivered picture is not drawn; a picture no callback took is drawn here.
    if (delivered) return true;
    if (!stored) storePicture(picture);  // the callback went away meanwhile
    return draw();
}

void CVideoPlayer::KeepEvery(int n) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Values below 2 keep every picture. The counter restarts, so the next picture is stored.
    m_iKeepEvery = n > 1 ? n : 1;
    m_iSinceKept = 0;
}

void CVideoPlayer::storeDeliveringPicture() {
    // Only the delivering thread stores it, while Present still holds that picture.
    if (m_pDelivering != nullptr && m_deliveringThread == std::this_thread::get_id()) storePicture(*m_pDelivering);
}

void CVideoPlayer::Keep(const VideoDecodeFrameInfo& picture) {
    bool callbacks = false;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        callbacks = m_fpNewVideoDisplayCallBack != nullptr || m_fpVideoDisplayCallBack != nullptr;
    }
    // Keep always stores the picture but draws it only when no callback is registered.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    storePicture(picture);
    if (!callbacks) draw();
}

bool CVideoPlayer::DisplayArea(int* pWidth, int* pHeight, int* pScreenWidth, int* pScreenHeight) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    DisplayRect area = m_destinationRect;
    // The area is the window's client rectangle unless an explicit destination was set.
    if (m_hWnd && !m_bExplicitDestination && !m_pService->GetClientRect(m_hWnd, &area)) return false;
    if (!m_hWnd && !m_bHasDestination) return false;
    if (area.IsEmpty()) return false;
    *pWidth = area.Width();
    *pHeight = area.Height();
    // The screen size comes from the screen under the destination's centre; with no screens it is
    // zero.
    const int index = screenForWindow();
    const DisplayRect screen = index >= 0 ? m_screens[static_cast<size_t>(index)].info.bounds : DisplayRect{};
    *pScreenWidth = screen.Width();
    *pScreenHeight = screen.Height();
    return true;
}

bool CVideoPlayer::Redraw() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return draw();
}

bool CVideoPlayer::draw() {
    // No valid picture, output off, no destination or a hidden window all count as success without
    // drawing.
    if (!m_current.valid || !m_bOutputEnabled) return true;
    if (!m_hWnd && !m_bHasDestination) return true;
    if (m_hWnd && !m_pService->IsWindowVisible(m_hWnd)) return true;
    for (Screen& screen : m_screens) {
        if (screen.picture && screen.picture->IsLost()) {
            DebugOutput("[QOR]ddrawSurface lost now.\n");
            // A lost surface rebuilds everything and returns that result; this picture is not
            // drawn.
            return RestoreAllSurface();
        }
    }
    bool converted = false;
    // Every screen with a picture surface gets a copy. Screens that fail are skipped as long as
    // one succeeds.
    for (Screen& screen : m_screens)
        if (screen.picture && convertInto(*screen.picture)) converted = true;
    if (!converted) return false;
    return m_iMode == kOverlay ? displayOverlaySurface() : displayOffscreenSurface();
}

bool CVideoPlayer::convertInto(DisplaySurface& surface) {
    SurfaceLock lock;
    if (surface.Lock(&lock) != DisplayResult::Ok) return false;
    const StoredPicture& p = m_current;
    // Never write beyond the surface even if the picture grew.
    const int width = std::min(p.iWidth, lock.width), height = std::min(p.iHeight, lock.height);
    const int code = m_settings.iSurfaceFormat;
    bool ok = false;
    if (p.iFormat == QOR_PICTURE_PLANAR_YUV420) {
        const int cw = (p.iWidth + 1) / 2, ch = (p.iHeight + 1) / 2;
        PlanarSource source{p.bytes.data(), p.bytes.data() + static_cast<size_t>(p.iWidth) * p.iHeight,
                            p.bytes.data() + static_cast<size_t>(p.iWidth) * p.iHeight + static_cast<size_t>(cw) * ch,
                            p.iWidth, cw, cw, kFormatPlanar};
        if (code == kFormatUYVY || code == kFormatRGB32 || code == kFormatRGB24 || code == kFormatRGB565) {
            PackedDestination d{lock.pixels, width, height, lock.pitch, code};
            ok = m_converter.PlannarToPacked(source, d, m_fHScaler, m_fVScaler);
            if (ok && code == kFormatRGB24) flipRows(lock.pixels, lock.pitch, width * 3, height);
        } else if (code == kFormatPlanar) {
            // The planar surface is one luma plane of pitch x height, followed by two quarter-size
            // planes at plane and plane x 5 / 4, each with half the pitch.
            const size_t plane = static_cast<size_t>(lock.pitch) * lock.height;
            PlanarDestination d{lock.pixels, lock.pixels + plane, lock.pixels + plane * 5 / 4, width, height,
                                lock.pitch, lock.pitch / 2, lock.pitch / 2, 0};
            ok = m_converter.PlannarToPlannar(source, d);
        } else {
            DebugOutput("[QOR]no colorSpace convert available error.\n");
        }
    } else if (code == kFormatUYVY || code == kFormatRGB32 || code == kFormatRGB24 || code == kFormatRGB565) {
        PackedSource source{p.bytes.data(), p.iWidth, p.iHeight, p.iWidth * PackedBytesPerPixel(p.iFormat), p.iFormat};
        PackedDestination d{lock.pixels, width, height, lock.pitch, code};
        ok = m_converter.PackedToPacked(source, d);
    } else {
        DebugOutput("[QOR]no colorSpace convert available error.\n");
    }
    surface.Unlock();
    return ok;
}

DisplayRect CVideoPlayer::pictureArea(const DisplayRect& area) const {
    // The part of the picture shown, in its own pixels, times their shape.
    const PixelAspect aspect = PixelAspectOf(m_settings.iWidth, m_settings.iHeight);
    return FitShape(area, int64_t{m_zoomRect.Width()} * aspect.width, int64_t{m_zoomRect.Height()} * aspect.height);
}

bool CVideoPlayer::displayOffscreenSurface() {
    DisplayRect window = m_destinationRect;
    // Uses the live client rectangle unless an explicit destination was set, so a resized window
    // is followed.
    if (m_hWnd && !m_bExplicitDestination && !m_pService->GetClientRect(m_hWnd, &window)) return false;
    // Letterboxed: the rest of the window stays black.
    const DisplayRect client = pictureArea(window);
    if (client.IsEmpty() || m_sourceRect.IsEmpty()) return true;
    bool ok = true;
    for (Screen& screen : m_screens) {
        if (!screen.picture) continue;
        // Each screen draws only the part of the picture area that lies on it.
        DisplayRect part = Intersect(client, screen.info.bounds);
        if (part.IsEmpty()) continue;
        // The share of the source rectangle that falls on this screen.
        const DisplayRect& s = m_sourceRect;
        // Scaled proportionally: with a client 0 to 1000 wide, a source 0 to 720 wide and a screen
        // starting at 500, the source starts at 500 x 720 / 1000 = 360.
        DisplayRect source{
            s.left + static_cast<int>(static_cast<int64_t>(part.left - client.left) * s.Width() / client.Width()),
            s.top + static_cast<int>(static_cast<int64_t>(part.top - client.top) * s.Height() / client.Height()),
            s.left + static_cast<int>(static_cast<int64_t>(part.right - client.left) * s.Width() / client.Width()),
            s.top + static_cast<int>(static_cast<int64_t>(part.bottom - client.top) * s.Height() / client.Height())};
        if (source.IsEmpty()) continue;
        if (screen.device->Blit(*screen.primary, part, *screen.picture, source) != DisplayResult::Ok) {
            DebugOutput("[QOR]call m_lpDDS7Primary->Blt(.) error, try restore surface.\n");
            // A failed blit rebuilds all surfaces and stops this draw.
            RestoreAllSurface();
            ok = false;
            break;
        }
    }
    return ok;
}

bool CVideoPlayer::displayOverlaySurface() {
    if (m_destinationRect.IsEmpty() || m_sourceRect.IsEmpty()) return true;
    // An overlay is shown on one screen only, the one under the destination's centre.
    const int index = screenForWindow();
    if (index < 0) return false;
    Screen& screen = m_screens[static_cast<size_t>(index)];
    if (!screen.picture) return false;
    DisplayResult result = screen.device->UpdateOverlay(*screen.picture, m_sourceRect, *screen.primary,
                                                        pictureArea(m_destinationRect), screen.colorKey);
    if (result == DisplayResult::SurfaceLost) {
        DebugOutput("[QOR]surface lost, try restore surface.\n");
        RestoreAllSurface();
        return false;
    }
    if (result != DisplayResult::Ok) {
        DebugOutput("[QOR]call UpdateOverlay() error.\n");
        return false;
    }
    return true;
}

int CVideoPlayer::screenForWindow() const {
    // Returns -1 only when there are no screens; a centre outside every screen falls back to the
    // first.
    if (m_screens.empty()) return -1;
    const DisplayRect& r = m_destinationRect;
    const int cx = r.left + r.Width() / 2, cy = r.top + r.Height() / 2;
    for (size_t i = 0; i < m_screens.size(); ++i) {
        const DisplayRect& b = m_screens[i].info.bounds;
        if (cx >= b.left && cx < b.right && cy >= b.top && cy < b.bottom) return static_cast<int>(i);
    }
    return 0;
}

bool CVideoPlayer::SetDisplayMode(int iMode) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Asking for the current mode changes nothing.
    if (iMode == m_iMode) return true;
    if (iMode == kOffscreen) {
        releasePictureSurfaces();
        if (!createOffscreenSurface()) {
            DebugOutput("[QOR]call CreateOffscreenSurface(.) error.\n");
            return false;
        }
        m_iMode = kOffscreen;
        return true;
    }
    if (iMode == kOverlay) {
        releasePictureSurfaces();
        if (!createOverlaySurface()) {
            DebugOutput("[QOR]call CreateOverlaySurface(.) error.\n");
            return false;
        }
        m_iMode = kOverlay;
        // Overlay also needs the clipper and the stretch-fitted destination, so the window is
        // attached again.
        return attachWindow();
    }
    DebugOutput("[QOR]CVideoPlayer::SetDisplayMode() iMode=%d error.\n", iMode);
    return false;
}

bool CVideoPlayer::attachWindow() {
    // The clipper binds the window to the primary of its screen only.
    if (m_hWnd) {
        const int index = screenForWindow();
        if (index >= 0) {
            Screen& screen = m_screens[static_cast<size_t>(index)];
            if (screen.device->AttachClipperToWindow(m_hWnd) != DisplayResult::Ok) {
                DebugOutput("[QOR]call m_lpDDClipper->SetHWnd(.) error.\n");
                return false;
            }
            if (screen.device->AttachClipperToPrimary(*screen.primary) != DisplayResult::Ok) {
                DebugOutput("[QOR]call m_lpDDS7Primary->SetClipper(.) error.\n");
                return false;
            }
        }
    }
    if (m_iMode == kOverlay && m_bHasDestination) {
        const int index = screenForWindow();
        if (index < 0) return false;
        DisplayCaps caps;
        if (m_screens[static_cast<size_t>(index)].device->GetCaps(&caps) != DisplayResult::Ok) {
            DebugOutput("[QOR]call m_lpDDraw7->GetCaps(.) error.\n");
            return false;
        }
        // minOverlayStretch is read in thousandths, and values up to 1000 count as no stretch.
        // With 1500, left 10 becomes 15 and width 101 becomes ceil(151.5) = 152. Left and width
        // round up, top and height round down.
        const int64_t m = caps.minOverlayStretch < 1001 ? 1000 : caps.minOverlayStretch;
        DisplayRect r = m_destinationRect;
        const int64_t width = r.Width(), height = r.Height();
        DisplayRect fitted;
        fitted.left = static_cast<int>(CeilDiv(r.left * m, 1000));
        fitted.top = static_cast<int>(FloorDiv(r.top * m, 1000));
        fitted.right = fitted.left + static_cast<int>(CeilDiv(width * m, 1000));
        fitted.bottom = fitted.top + static_cast<int>(FloorDiv(height * m, 1000));
        if (caps.alignSizeDestination && caps.alignSizeDestinationBoundary > 0) {
            const int a = caps.alignSizeDestinationBoundary;
            // The right edge is rounded up to the boundary: 153 with boundary 8 becomes 160.
            fitted.right = static_cast<int>(CeilDiv(fitted.right, a) * a);
        }
        m_destinationRect = fitted;
    }
    recomputeSourceRect();
    return true;
}

bool CVideoPlayer::SetVideoWindow(NativeWindow hWnd, const DisplayRect* pRect, bool bRedraw) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_hWnd = hWnd;
    m_bHasDestination = false;
    // An explicit rectangle makes draws use m_destinationRect instead of asking for the client
    // rectangle each time.
    m_bExplicitDestination = pRect != nullptr;
    DisplayRect client;
    if (hWnd && m_pService->GetClientRect(hWnd, &client)) {
        m_destinationRect = client;
        m_bHasDestination = true;
    }
    // pRect wins over the client rectangle. With neither there is no destination, and draws do
    // nothing.
    if (pRect) {
        m_destinationRect = *pRect;
        m_bHasDestination = true;
    }
    if (!attachWindow()) return false;
    // attachWindow may already have changed an overlay destination before this redraw.
    if (bRedraw) draw();
    return true;
}

// Maps the zoom rectangle from picture pixels to surface pixels: with a 704-wide picture on a
// 720-wide surface, a zoom starting at 352 starts at 360. Before the surface is known both sizes
// are equal, so nothing changes.
void CVideoPlayer::recomputeSourceRect() {
    const DisplayRect& z = m_zoomRect;
    if (m_settings.iWidth <= 0 || m_settings.iHeight <= 0) return;
    const int64_t sw = m_iSurfaceWidth ? m_iSurfaceWidth : m_settings.iWidth;
    const int64_t sh = m_iSurfaceHeight ? m_iSurfaceHeight : m_settings.iHeight;
    m_sourceRect = DisplayRect{static_cast<int>(z.left * sw / m_settings.iWidth),
                               static_cast<int>(z.top * sh / m_settings.iHeight),
                               static_cast<int>(z.right * sw / m_settings.iWidth),
                               static_cast<int>(z.bottom * sh / m_settings.iHeight)};
}

bool CVideoPlayer::ZoomInSrcRect(const DisplayRect& rect) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Each edge must lie inside the picture. The new zoom shows from the next draw.
    if (rect.left < 0 || rect.top < 0 || rect.right > m_settings.iWidth || rect.bottom > m_settings.iHeight) {
        DebugOutput("[QOR]CVideoPlayer::ZoomInSrcRect() pRect parameter error!\n");
        DebugOutput("[QOR]pRect->left=%d, pRect->right=%d, pRect->top=%d, pRect->bottom=%d.\n", rect.left, rect.right,
                    rect.top, rect.bottom);
        return false;
    }
    m_zoomRect = rect;
    recomputeSourceRect();
    return true;
}

void CVideoPlayer::SetBrightness(int iValue) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Each adjustment is clamped to 0 to 100, and all three are passed to the converter together.
    m_iBrightness = std::clamp(iValue, 0, 100);
    m_converter.SetAdjustments(m_iBrightness, m_iContrast, m_iSaturation);
}

void CVideoPlayer::SetContrast(int iValue) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_iContrast = std::clamp(iValue, 0, 100);
    m_converter.SetAdjustments(m_iBrightness, m_iContrast, m_iSaturation);
}

void CVideoPlayer::SetSaturation(int iValue) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_iSaturation = std::clamp(iValue, 0, 100);
    m_converter.SetAdjustments(m_iBrightness, m_iContrast, m_iSaturation);
}

void CVideoPlayer::SetScaler(float fHScaler, float fVScaler) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The scalers are used by planar-to-packed conversions, both when drawing and when capturing.
    m_fHScaler = fHScaler;
    m_fVScaler = fVScaler;
}

void CVideoPlayer::EnableOutput(bool bEnable) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // While output is disabled, draw succeeds without showing anything.
    m_bOutputEnabled = bEnable;
}

bool CVideoPlayer::RestoreAllSurface() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Screens are enumerated before anything is torn down, so when none are found the old surfaces
    // stay.
    std::vector<ScreenInfo> screens = m_pService->EnumerateScreens();
    if (screens.empty()) {
        DebugOutput("[QOR]RestoreAllSurface() call EnumerateScreens() error.\n");
        return false;
    }
    releaseAll();
    if (!initDDraw(screens)) {
        DebugOutput("[QOR]call InitDDraw(.) in RestoreAllSurface(.) error!\n");
        releaseAll();
        return false;
    }
    // The surfaces come back in the mode the output was in.
    if (m_iMode == kOverlay) {
        if (!createOverlaySurface()) {
            DebugOutput("[QOR]call CreateOverlaySurface(.) error.\n");
            return false;
        }
    } else if (!createOffscreenSurface()) {
        DebugOutput("[QOR]call CreateOffscreenSurface(.) error.\n");
        return false;
    }
    // Reattaching restores the clipper and the overlay fitting for the new devices.
    return attachWindow();
}

int CVideoPlayer::GetMode() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_iMode;
}

DisplayRect CVideoPlayer::GetSourceRect() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_sourceRect;
}

DisplayRect CVideoPlayer::GetDestinationRect() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_destinationRect;
}

bool CVideoPlayer::HasCurrentPicture() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Also true while this thread is delivering a picture that a capture can store.
    return m_current.valid || (m_pDelivering != nullptr && m_deliveringThread == std::this_thread::get_id());
}

}  // namespace qor
