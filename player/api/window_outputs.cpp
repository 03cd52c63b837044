/*
 * Shows decoded pictures through a CVideoPlayer and plays PCM through a CSound, and builds the
 * engine's output factory from the two. WindowVideoOutput keeps its own copy of every display
 * setting and callback under m_lock, then forwards each change to the current player. That copy is
 * what lets Reinitialise build a player for a new picture size, replay the settings onto it and
 * swap it in, while other threads keep using the old player through the shared pointer that
 * Player() hands out. DeviceSoundOutput adds a bounded retrying Write and a play-wanted flag over
 * CSound. OutputFactoryFor falls back to the headless outputs whenever a window output cannot be
 * made.
 */
#include "player/api/window_outputs.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/debug_output.h"
#include "platform/display_memory.h"
#include "platform/display_sdl.h"
#include "platform/sound_sdl.h"

namespace qor::api {

namespace {

// Of pictures streaming to a callback, one in this many is kept for snapshots.
constexpr int kFewPictures = 8;

// A sound block that finds the device full waits this long for room before
// it is given up, so that a stalled device cannot hold up a stopping engine.
constexpr int kSoundWriteWaitMs = 500;
}  // namespace

WindowVideoOutput::WindowVideoOutput(std::unique_ptr<DisplayService> service, const VideoOutputSettings& settings)
    : m_pService(std::move(service)), m_settings(settings) {}

// The player is reset outside the lock, so its teardown never runs while m_lock is held. Doing it
// explicitly here, rather than leaving it to member destruction, puts the player first whatever
// order the members are declared in.
WindowVideoOutput::~WindowVideoOutput() {
    // The player's surfaces go before the service that made them.
    std::shared_ptr<CVideoPlayer> player;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        player = std::move(m_pPlayer);
    }
    player.reset();
}

// Returns null when the player cannot be created. m_pPlayer is set without the lock because no
// other thread can see the output yet.
std::unique_ptr<WindowVideoOutput> WindowVideoOutput::Create(const VideoOutputSettings& settings) {
    std::unique_ptr<DisplayService> service;
    if (settings.hWnd != 0) {
        service = CreateDisplayService();
    } else {
        // No window: the output still keeps the current picture, so that
        // snapshots and picture adjustments work on a server; drawing goes
        // nowhere.
        auto headless = std::make_unique<MemoryDisplayService>();
        headless->Fake().recordDraws = false;
        service = std::move(headless);
    }
    std::unique_ptr<WindowVideoOutput> output(new WindowVideoOutput(std::move(service), settings));
    std::shared_ptr<CVideoPlayer> player = output->MakePlayer(settings.iWidth, settings.iHeight, settings.iFrameRate);
    if (!player) return nullptr;
    output->m_pPlayer = std::move(player);
    return output;
}

// Builds a player from a locked copy of the stored settings, using the size and rate passed in. It
// does not install the player; the callers do. Returns null when the player's Create fails.
std::shared_ptr<CVideoPlayer> WindowVideoOutput::MakePlayer(int iWidth, int iHeight, int iFrameRate) {
    VideoPlayerSettings playerSettings;
    VideoOutputSettings settings;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        settings = m_settings;
    }
    playerSettings.uPlayerId = settings.uPlayerId;
    playerSettings.iWidth = iWidth;
    playerSettings.iHeight = iHeight;
    playerSettings.iFrameRate = iFrameRate;
    playerSettings.hWnd = settings.hWnd;
    auto player = std::make_shared<CVideoPlayer>(m_pService.get(), playerSettings);
    if (!player->Create()) return nullptr;
    bool keepFew = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        keepFew = m_bKeepFew;
    }
    // With few pictures wanted, one picture in every 8 is kept; otherwise 1 means every picture is
    // kept.
    player->KeepEvery(keepFew ? kFewPictures : 1);
    return player;
}

// Callers work on this copy outside the lock. A player swapped out by Reinitialise stays alive
// until the last such copy is dropped.
std::shared_ptr<CVideoPlayer> WindowVideoOutput::Player() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pPlayer;
}

// False when there is no player as well as when the player refuses the picture.
bool WindowVideoOutput::Present(const VideoDecodeFrameInfo& picture) {
    std::shared_ptr<CVideoPlayer> player = Player();
    return player && player->Present(picture);
}

void WindowVideoOutput::Keep(const VideoDecodeFrameInfo& picture) {
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->Keep(picture);
}

// The flag is stored first, so a player built later by MakePlayer starts with the same keep rate.
void WindowVideoOutput::KeepFewPictures(bool few) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bKeepFew = few;
    }
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->KeepEvery(few ? kFewPictures : 1);
}

bool WindowVideoOutput::DisplayArea(int* pWidth, int* pHeight, int* pScreenWidth, int* pScreenHeight) const {
    std::shared_ptr<CVideoPlayer> player = Player();
    return player && player->DisplayArea(pWidth, pHeight, pScreenWidth, pScreenHeight);
}

bool WindowVideoOutput::Redraw() {
    std::shared_ptr<CVideoPlayer> player = Player();
    return player && player->Redraw();
}

// Stored so that Reinitialise can replay the mode onto a rebuilt player.
bool WindowVideoOutput::SetDisplayMode(int iMode) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_settings.iDisplayMode = iMode;
    }
    std::shared_ptr<CVideoPlayer> player = Player();
    return player && player->SetDisplayMode(iMode);
}

// A null rect clears bHasRect but leaves the old rect in place; Reinitialise only uses the rect
// while bHasRect is set.
bool WindowVideoOutput::SetVideoWindow(NativeWindow hWnd, const DisplayRect* pRect) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_settings.hWnd = hWnd;
        m_settings.bHasRect = pRect != nullptr;
        if (pRect != nullptr) m_settings.rect = *pRect;
    }
    std::shared_ptr<CVideoPlayer> player = Player();
    return player && player->SetVideoWindow(hWnd, pRect, true);
}

void WindowVideoOutput::EnableOutput(bool bEnable) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bEnabled = bEnable;
    }
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->EnableOutput(bEnable);
}

// The new player is built before anything is touched, so a failure leaves the old player and the
// stored size as they were. The settings are snapshotted under the lock, replayed outside it, and
// only then is the player swapped in.
bool WindowVideoOutput::Reinitialise(int iWidth, int iHeight, int iFrameRate) {
    // A new picture size needs new surfaces: build a fresh output and carry
    // every setting over to it.
    std::shared_ptr<CVideoPlayer> player = MakePlayer(iWidth, iHeight, iFrameRate);
    if (!player) return false;
    VideoOutputSettings settings;
    bool bEnabled, bZoomed;
    int iBrightness, iContrast, iSaturation;
    DisplayRect zoom;
    VideoDecodeCallBack fpVideo;
    uint32_t uVideoUser, uDecUser;
    DecCallBack fpDec;
    uint8_t* pBlock;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        settings = m_settings;
        bEnabled = m_bEnabled;
        bZoomed = m_bZoomed;
        zoom = m_zoom;
        iBrightness = m_iBrightness;
        iContrast = m_iContrast;
        iSaturation = m_iSaturation;
        fpVideo = m_fpVideoDecodeCallBack;
        uVideoUser = m_uVideoUser;
        fpDec = m_fpDecCallBack;
        uDecUser = m_uDecUser;
        pBlock = m_pBlockBuffer;
        // The snapshot above keeps the old size, which is harmless: the new size has already gone
        // to MakePlayer, and only the stored copy is updated for later rebuilds.
        m_settings.iWidth = iWidth;
        m_settings.iHeight = iHeight;
        m_settings.iFrameRate = iFrameRate;
    }
    player->SetDisplayMode(settings.iDisplayMode);
    player->SetVideoWindow(settings.hWnd, settings.bHasRect ? &settings.rect : nullptr, false);
    player->SetBrightness(iBrightness);
    player->SetContrast(iContrast);
    player->SetSaturation(iSaturation);
    // A zoom is replayed only if ZoomInSrcRect was ever called; m_bZoomed is never cleared here.
    if (bZoomed) player->ZoomInSrcRect(zoom);
    player->EnableOutput(bEnabled);
    player->SetVideoDecodeCallBack(fpVideo, uVideoUser);
    // Only the pointer to the block buffer is carried over; the caller still owns the buffer.
    player->SetDecCallBack(fpDec, uDecUser, pBlock);
    // The old player is released when this function returns, after the lock is let go, unless
    // Player() copies still hold it.
    std::shared_ptr<CVideoPlayer> old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = std::move(m_pPlayer);
        m_pPlayer = std::move(player);
    }
    return true;
}

void WindowVideoOutput::SetVideoDecodeCallBack(VideoDecodeCallBack fpCallBack, uint32_t uUserValue) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fpVideoDecodeCallBack = fpCallBack;
        m_uVideoUser = uUserValue;
    }
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->SetVideoDecodeCallBack(fpCallBack, uUserValue);
}

// Stores the callback, user value and buffer pointer so that Reinitialise can hand them to a
// rebuilt player.
void WindowVideoOutput::SetDecCallBack(DecCallBack fpCallBack, uint32_t uUserValue, uint8_t* pBlockBuffer) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fpDecCallBack = fpCallBack;
        m_uDecUser = uUserValue;
        m_pBlockBuffer = pBlockBuffer;
    }
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->SetDecCallBack(fpCallBack, uUserValue, pBlockBuffer);
}

// Remembered so that a rebuilt player gets the same zoom.
bool WindowVideoOutput::ZoomInSrcRect(const DisplayRect& rect) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bZoomed = true;
        m_zoom = rect;
    }
    std::shared_ptr<CVideoPlayer> player = Player();
    return player && player->ZoomInSrcRect(rect);
}

void WindowVideoOutput::SetBrightness(int iValue) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_iBrightness = iValue;
    }
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->SetBrightness(iValue);
}

void WindowVideoOutput::SetContrast(int iValue) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_iContrast = iValue;
    }
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->SetContrast(iValue);
}

void WindowVideoOutput::SetSaturation(int iValue) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_iSaturation = iValue;
    }
    if (std::shared_ptr<CVideoPlayer> player = Player()) player->SetSaturation(iValue);
}

bool WindowVideoOutput::CaptureBitmap(const char* pFileName) {
    std::shared_ptr<CVideoPlayer> player = Player();
    return player && player->CaptureBitmap(pFileName, nullptr);
}

std::unique_ptr<DeviceSoundOutput> DeviceSoundOutput::Create(uint32_t uPlayerId, NativeWindow hWnd,
                                                             const WaveFormat& format, int iBufferBytes, int iBlocks) {
    return Create(std::make_unique<SdlSoundDevice>(), uPlayerId, hWnd, format, iBufferBytes, iBlocks);
}

// The two 18-byte wave records are copied byte for byte, and the static_assert stops the build if
// their sizes ever differ. nAvgBytesPerSec is kept so queued bytes can be turned into time.
std::unique_ptr<DeviceSoundOutput> DeviceSoundOutput::Create(std::unique_ptr<SoundDevice> device, uint32_t uPlayerId,
                                                             NativeWindow hWnd, const WaveFormat& format,
                                                             int iBufferBytes, int iBlocks) {
    QorWaveFormat wave;
    static_assert(sizeof wave == sizeof format, "both wave format records are 18 bytes");
    std::memcpy(&wave, &format, sizeof wave);
    auto sound = std::make_unique<CSound>(std::move(device), hWnd, wave, static_cast<uint32_t>(iBufferBytes), iBlocks,
                                          uPlayerId);
    if (!sound->Create()) return nullptr;
    return std::unique_ptr<DeviceSoundOutput>(new DeviceSoundOutput(std::move(sound), format.nAvgBytesPerSec));
}

// With 16000 bytes queued at 32000 bytes per second, the result is 16000 × 1000 / 32000 = 500 ms.
// The product is taken in 64 bits because 5,000,000 queued bytes × 1000 would overflow 32 bits. A
// zero rate gives 0 instead of dividing by zero.
int DeviceSoundOutput::QueuedMilliseconds() const {
    if (m_uBytesPerSecond == 0) return 0;
    return static_cast<int>(uint64_t(m_pSound->QueuedBytes()) * 1000 / m_uBytesPerSecond);
}

// CSound::Write returns how many bytes it accepted. For example, if it takes 3000 of 4096 bytes,
// the loop sleeps 2 ms and retries with the remaining 1096. It returns true only once every byte
// is taken; on false, the unaccepted tail is dropped.
bool DeviceSoundOutput::Write(const uint8_t* pPcm, uint32_t uLength) {
    uint32_t taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSoundWriteWaitMs);
    while (taken < uLength) {
        taken += m_pSound->Write(pPcm + taken, uLength - taken, 0);
        if (taken >= uLength) break;
        // A paused or stopped device takes nothing more: waiting would only
        // hold the audio thread (and a release joining it) to the deadline.
        if (!m_bWantPlay.load()) return false;
        // A device found stopped while play is still wanted is started again, so it can drain and
        // make room.
        if (m_pSound->IsStopped()) m_pSound->Play();
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// m_bWantPlay is atomic because Write reads it on the audio thread while these calls come from the
// controlling thread.
void DeviceSoundOutput::Play() {
    m_bWantPlay.store(true);
    m_pSound->Play();
}
// The device has no pause of its own: stopping keeps the buffer and its position.
void DeviceSoundOutput::Pause() {
    m_bWantPlay.store(false);
    m_pSound->Stop();
}
// Does the same as Pause; both clear the play-wanted flag, so a blocked Write returns at its next
// check.
void DeviceSoundOutput::Stop() {
    m_bWantPlay.store(false);
    m_pSound->Stop();
}
// Leaves m_bWantPlay as it is.
void DeviceSoundOutput::Reset() { m_pSound->Reset(); }
void DeviceSoundOutput::SetVolume(int iVolume) { m_pSound->SetVolume(iVolume); }
int DeviceSoundOutput::GetVolume() { return m_pSound->GetVolume(); }

// The lambdas capture the headless factory by value, so the returned factory needs nothing from
// this call to stay valid.
EngineOutputFactory OutputFactoryFor(uint32_t uPlayerId, NativeWindow hWnd) {
    EngineOutputFactory headless = HeadlessOutputFactory();
    EngineOutputFactory factory;
    factory.makeVideoOutput = [headless](const VideoOutputSettings& settings) -> std::unique_ptr<EngineVideoOutput> {
        // Falls back to headless output only when the window output cannot be created, which means
        // the player's Create failed.
        if (std::unique_ptr<WindowVideoOutput> output = WindowVideoOutput::Create(settings)) return output;
        DebugOutput("[QOR]no display for window 0x%llx, pictures go to the callbacks only.\n",
                    static_cast<unsigned long long>(settings.hWnd));
        return headless.makeVideoOutput(settings);
    };
    factory.makeSoundOutput = [headless, uPlayerId, hWnd](const WaveFormat& format, int iBufferBytes,
                                                         int iBlocks) -> std::unique_ptr<EngineSoundOutput> {
        // A player without a window plays to callbacks only (the converter's
        // way), never to the machine's sound device.
        if (hWnd == 0) return headless.makeSoundOutput(format, iBufferBytes, iBlocks);
        // If the sound device cannot be opened, the player still gets headless sound output
        // instead of none.
        if (auto output = DeviceSoundOutput::Create(uPlayerId, hWnd, format, iBufferBytes, iBlocks)) return output;
        return headless.makeSoundOutput(format, iBufferBytes, iBlocks);
    };
    return factory;
}

}  // namespace qor::api
