// Exported functions: window, picture, sound and information.
#include <cstring>

#include "platform/pci_devices.h"
#include "player/container/picture_shape.h"
#include "player/api/player_table.h"
#include "player/api/window_outputs.h"

using namespace qor;
using namespace qor::api;

namespace {

// Returns null when the engine's video output is not a WindowVideoOutput, or when there is none.
// Every caller here treats null as nothing to do: brightness, contrast and saturation are dropped,
// and zoom and capture return 0.
WindowVideoOutput* WindowOutput(CMpegPlayer& engine) {
    return dynamic_cast<WindowVideoOutput*>(engine.VideoOutput());
}

// Same pattern for sound: null unless the sound output is a DeviceSoundOutput. On null, SetVolume
// is dropped and GetVolume reports 0.
DeviceSoundOutput* DeviceOutput(CMpegPlayer& engine) {
    return dynamic_cast<DeviceSoundOutput*>(engine.SoundOutput());
}

// Copies the four edges one field at a time, so QorRect and DisplayRect need not share a layout.
DisplayRect ToDisplayRect(const QorRect& rect) { return DisplayRect{rect.left, rect.top, rect.right, rect.bottom}; }

// Shared by both SetVideoWindow exports. Only a call with neither a window nor a rectangle is
// refused; a zero window with a rectangle, or a window with a null rectangle, is accepted.
int32_t SetWindow(const char* pName, uint32_t uPlayerId, QorWindow hWnd, const QorRect* pRect) {
    if (hWnd == 0 && pRect == nullptr) return 0;
    return WithSlot(pName, uPlayerId, 0, [&](PlayerSlot& slot) {
        // The window and rectangle go into the slot before the engine is looked at. With no engine
        // open the call still returns 1 and the values stay in the slot.
        slot.hWnd = hWnd;
        // bHasRect separates no rectangle from a rectangle that is all zeros; only the former
        // reaches the engine as a null pointer.
        slot.bHasRect = pRect != nullptr;
        slot.rect = pRect != nullptr ? *pRect : QorRect{0, 0, 0, 0};
        CMpegPlayer* engine = slot.Engine();
        if (engine == nullptr) return 1;
        const DisplayRect rect = ToDisplayRect(slot.rect);
        return engine->SetVideoWindow(hWnd, slot.bHasRect ? &rect : nullptr) ? 1 : 0;
    });
}

// Shared by both zoom exports; a null rectangle is refused before the player is even looked up.
int32_t Zoom(const char* pName, uint32_t uPlayerId, const QorRect* pRect) {
    if (pRect == nullptr) {
        DebugOutput("[QOR]%s() NULL pRect error.\n", pName);
        return 0;
    }
    return WithEngine(pName, uPlayerId, 0, [pRect](PlayerSlot&, CMpegPlayer& engine) {
        WindowVideoOutput* output = WindowOutput(engine);
        if (output == nullptr) return 0;
        const bool ok = output->ZoomInSrcRect(ToDisplayRect(*pRect));
        // A redraw is asked for only when the engine is not in kStatePlaying; the result still
        // comes from ZoomInSrcRect alone.
        if (engine.State() != kStatePlaying) output->Redraw();
        return ok ? 1 : 0;
    });
}

// Size with a coded width of 528 shown as 704, as the recorders' viewers do.
bool ReportedSize(CMpegPlayer& engine, int32_t* pWidth, int32_t* pHeight) {
    // Both out pointers are optional. When the engine has no size yet, false is returned and
    // neither is written. Other widths pass unchanged, e.g. 720 stays 720, while 528x576 comes
    // back as 704x576.
    int width = 0, height = 0;
    if (!engine.GetPictureSize(&width, &height)) return false;
    if (width == 528) width = 704;
    if (pWidth != nullptr) *pWidth = width;
    if (pHeight != nullptr) *pHeight = height;
    return true;
}

// The lambda and the fallback value are both 0, so these hardware outputs report 0 whether or not
// the player has an engine.
int32_t HardwarePathOnly(const char* pName, uint32_t uPlayerId) {
    // No hardware decoder card is driven here, so the card's outputs cannot be switched.
    return WithEngine(pName, uPlayerId, 0, [](PlayerSlot&, CMpegPlayer&) { return 0; });
}

}  // namespace

extern "C" {

QORPLAYER_API int32_t QORPLAYER_SetVideoWindow(uint32_t uPlayerId, QorWindow hWnd, const QorRect* pRect) {
    return SetWindow("QORPLAYER_SetVideoWindow", uPlayerId, hWnd, pRect);
}

QORPLAYER_API int32_t QORPLAYER_SetVideoWindowForStream(uint32_t uPlayerId, QorWindow hWnd, const QorRect* pRect) {
    return SetWindow("QORPLAYER_SetVideoWindowForStream", uPlayerId, hWnd, pRect);
}

QORPLAYER_API int32_t QORPLAYER_SetDisplayMode(uint32_t uPlayerId, int32_t iMode) {
    return WithSlot("QORPLAYER_SetDisplayMode", uPlayerId, 0, [iMode](PlayerSlot& slot) {
        // A mode outside 0..2 is ignored rather than refused: the stored mode is kept and, with an
        // engine open, sent to it again. With no engine the call returns 1 and only the slot
        // changes.
        if (iMode >= 0 && iMode <= 2) slot.iDisplayMode = iMode;
        CMpegPlayer* engine = slot.Engine();
        if (engine == nullptr) return 1;
        return engine->SetDisplayMode(slot.iDisplayMode) ? 1 : 0;
    });
}

QORPLAYER_API int32_t QORPLAYER_ZoomInSrcRect(uint32_t uPlayerId, const QorRect* pRect) {
    return Zoom("QORPLAYER_ZoomInSrcRect", uPlayerId, pRect);
}

QORPLAYER_API int32_t QORPLAYER_ZoomInSrcRectEx(uint32_t uPlayerId, const QorRect* pRect) {
    return Zoom("QORPLAYER_ZoomInSrcRectEx", uPlayerId, pRect);
}

QORPLAYER_API int32_t QORPLAYER_RefreshWindow(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_RefreshWindow", uPlayerId, 0,
                      [](PlayerSlot&, CMpegPlayer& engine) { return engine.RefreshWindow() ? 1 : 0; });
}

// A void export, so the lambda's 0 is discarded. The value is passed on unchecked to a window
// output and dropped for any other output.
QORPLAYER_API void QORPLAYER_SetBrightness(uint32_t uPlayerId, int32_t iValue) {
    WithEngine("QORPLAYER_SetBrightness", uPlayerId, 0, [iValue](PlayerSlot&, CMpegPlayer& engine) {
        if (WindowVideoOutput* output = WindowOutput(engine)) output->SetBrightness(iValue);
        return 0;
    });
}

QORPLAYER_API void QORPLAYER_SetContrast(uint32_t uPlayerId, int32_t iValue) {
    WithEngine("QORPLAYER_SetContrast", uPlayerId, 0, [iValue](PlayerSlot&, CMpegPlayer& engine) {
        if (WindowVideoOutput* output = WindowOutput(engine)) output->SetContrast(iValue);
        return 0;
    });
}

QORPLAYER_API void QORPLAYER_SetSaturation(uint32_t uPlayerId, int32_t iValue) {
    WithEngine("QORPLAYER_SetSaturation", uPlayerId, 0, [iValue](PlayerSlot&, CMpegPlayer& engine) {
        if (WindowVideoOutput* output = WindowOutput(engine)) output->SetSaturation(iValue);
        return 0;
    });
}

QORPLAYER_API int32_t QORPLAYER_SetPostFilter(uint32_t uPlayerId, int32_t iLevel) {
    return WithEngine("QORPLAYER_SetPostFilter", uPlayerId, 0,
                      [iLevel](PlayerSlot&, CMpegPlayer& engine) { return engine.SetPostFilter(iLevel) ? 1 : 0; });
}

QORPLAYER_API int32_t QORPLAYER_GetPictureSize(uint32_t uPlayerId, int32_t* pWidth, int32_t* pHeight) {
    return WithEngine("QORPLAYER_GetPictureSize", uPlayerId, 0, [=](PlayerSlot&, CMpegPlayer& engine) {
        return ReportedSize(engine, pWidth, pHeight) ? 1 : 0;
    });
}

// Fails with 0 while the size is unknown or either side is not positive, and then leaves both out
// values untouched.
QORPLAYER_API int32_t QORPLAYER_GetPixelAspect(uint32_t uPlayerId, int32_t* piWidth, int32_t* piHeight) {
    return WithEngine("QORPLAYER_GetPixelAspect", uPlayerId, 0, [=](PlayerSlot&, CMpegPlayer& engine) {
        int32_t width = 0, height = 0;
        // Of the picture as reported (a 528-wide one as 704), so that a
        // caller scaling the reported size gets the true shape.
        if (!ReportedSize(engine, &width, &height) || width <= 0 || height <= 0) {
            DebugOutput("[QOR]QORPLAYER_GetPixelAspect() no picture size yet.\n");
            return 0;
        }
        const PixelAspect aspect = PixelAspectOf(width, height);
        if (piWidth != nullptr) *piWidth = aspect.width;
        if (piHeight != nullptr) *piHeight = aspect.height;
        return 1;
    });
}

// The unnamed second parameter is ignored. When no size is known yet, the caller's width and
// height are left as they were.
QORPLAYER_API void QORPLAYER_GetWHInfo(uint32_t uPlayerId, int32_t, int32_t* pWidth, int32_t* pHeight) {
    WithEngine("QORPLAYER_GetWHInfo", uPlayerId, 0, [=](PlayerSlot&, CMpegPlayer& engine) {
        ReportedSize(engine, pWidth, pHeight);
        return 0;
    });
}

// Computed from the reported size as (height * width + 18) * 3. For 704x576 that is (405504 + 18)
// * 3 = 1216566; with no size known both stay 0 and the result is 54.
QORPLAYER_API int32_t QORPLAYER_GetBmpFileSize(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_GetBmpFileSize", uPlayerId, 0, [](PlayerSlot&, CMpegPlayer& engine) {
        int32_t width = 0, height = 0;
        ReportedSize(engine, &width, &height);
        return (height * width + 18) * 3;
    });
}

// The last parameter is ignored. A missing window output is checked before a null file name, and
// either returns 0.
QORPLAYER_API int32_t QORPLAYER_CaptureBitmap(uint32_t uPlayerId, const char* pFileName, int32_t) {
    return WithEngine("QORPLAYER_CaptureBitmap", uPlayerId, 0, [pFileName](PlayerSlot&, CMpegPlayer& engine) {
        WindowVideoOutput* output = WindowOutput(engine);
        if (output == nullptr) {
            DebugOutput("[QOR]CaptureBitmap() NULL m_pVideoPlayer error.\n");
            return 0;
        }
        if (pFileName == nullptr) return 0;
        return output->CaptureBitmap(pFileName) ? 1 : 0;
    });
}

QORPLAYER_API void QORPLAYER_EnableAudio(uint32_t uPlayerId, int32_t bEnable) {
    WithEngine("QORPLAYER_EnableAudio", uPlayerId, 0, [bEnable](PlayerSlot&, CMpegPlayer& engine) {
        // Any nonzero value enables audio.
        engine.EnableAudio(bEnable != 0);
        return 0;
    });
}

QORPLAYER_API void QORPLAYER_SetVolume(uint32_t uPlayerId, int32_t iVolume) {
    WithEngine("QORPLAYER_SetVolume", uPlayerId, 0, [iVolume](PlayerSlot&, CMpegPlayer& engine) {
        if (DeviceSoundOutput* output = DeviceOutput(engine)) output->SetVolume(iVolume);
        return 0;
    });
}

QORPLAYER_API int32_t QORPLAYER_GetVolume(uint32_t uPlayerId) {
    // The fallback is -1, which keeps no engine apart from the 0 returned when the sound output is
    // not a device output.
    return WithEngine("QORPLAYER_GetVolume", uPlayerId, -1, [](PlayerSlot&, CMpegPlayer& engine) {
        DeviceSoundOutput* output = DeviceOutput(engine);
        return output != nullptr ? output->GetVolume() : 0;
    });
}

QORPLAYER_API int32_t QORPLAYER_GetAudioWaveOutInfo(uint32_t uPlayerId, QorWaveFormat* pWaveFormat) {
    // Checked before the player lookup, so a null record gives 0 even for a valid player.
    if (pWaveFormat == nullptr) return 0;
    return WithEngine("QORPLAYER_GetAudioWaveOutInfo", uPlayerId, 0, [pWaveFormat](PlayerSlot&, CMpegPlayer& engine) {
        WaveFormat format;
        if (!engine.GetAudioWaveOutInfo(&format)) return 0;
        static_assert(sizeof(QorWaveFormat) == sizeof(WaveFormat), "both wave format records are 18 bytes");
        // A byte copy between the two record types, which the static_assert above requires to be
        // the same size.
        std::memcpy(pWaveFormat, &format, sizeof format);
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_GetMediaStreamType(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_GetMediaStreamType", uPlayerId, 0, [](PlayerSlot&, CMpegPlayer& engine) {
        const int type = engine.GetMediaStreamType();
        // Types 0, 1 and 2 pass through; anything else, e.g. 3 or -1, is reported as 4.
        return type >= 0 && type <= 2 ? type : 4;
    });
}

QORPLAYER_API FileInfo QORPLAYER_GetFileInfo(uint32_t uPlayerId) {
    // The zeroed FileInfo is also what an id without an engine gets back.
    FileInfo zero{};
    return WithEngine("QORPLAYER_GetFileInfo", uPlayerId, zero, [](PlayerSlot&, CMpegPlayer& engine) {
        FileInfo info{};
        const PlayerFileInfo* facts = engine.FileInfo();
        info.iWord[3] = facts->iFrameRate;
        // iWord is signed while FillParserFileInfoWords takes unsigned words, so the nine words
        // are copied out, filled and copied back. Word 3 already holds the frame rate when the
        // parser sees it.
        uint32_t words[9];
        std::memcpy(words, info.iWord, sizeof words);
        engine.FillParserFileInfoWords(words);
        std::memcpy(info.iWord, words, sizeof words);
        WaveFormat format;
        // Words 0, 1, 6, 7 and 8 are written after the parser, so they replace whatever it put
        // there. A zero bits-per-sample skips words 0 and 1 rather than divide by zero; at 16000
        // bytes per second and 16 bits, word 0 is 16000 * 8 / 16 = 8000.
        if (engine.GetAudioWaveOutInfo(&format) && format.wBitsPerSample != 0) {
            info.iWord[0] = static_cast<int32_t>(format.nAvgBytesPerSec * 8u / format.wBitsPerSample);
            info.iWord[1] = format.nChannels;
        }
        // When no size is known yet, words 6 and 7 stay as the parser set them.
        ReportedSize(engine, &info.iWord[6], &info.iWord[7]);
        info.iWord[8] = static_cast<int32_t>(engine.SecondTime());
        return info;
    });
}

QORPLAYER_API int32_t QORPLAYER_SetVideoDecoderType(uint32_t uPlayerId, int32_t iType, int32_t iParam1, int32_t iParam2) {
    // Only type 1 changes the slot: it clears bSoftwareVideo and keeps both parameters. Any other
    // type leaves the slot as it was, yet 1 is returned either way and nothing reaches an open
    // engine.
    return WithSlot("QORPLAYER_SetVideoDecoderType", uPlayerId, 0, [=](PlayerSlot& slot) {
        if (iType == 1) {
            slot.bSoftwareVideo = false;
            slot.iCardParam1 = iParam1;
            slot.iCardParam2 = iParam2;
        }
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_SetAudioDecoderType(uint32_t uPlayerId, int32_t iType, int32_t, int32_t) {
    return WithSlot("QORPLAYER_SetAudioDecoderType", uPlayerId, 0, [iType](PlayerSlot& slot) {
        // Same as the video case: only type 1 does anything, and the last two parameters are
        // ignored.
        if (iType == 1) slot.bSoftwareAudio = false;
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_EnableVideoPCOutput(uint32_t uPlayerId, int32_t bEnable) {
    return WithSlot("QORPLAYER_EnableVideoPCOutput", uPlayerId, 0, [&](PlayerSlot& slot) {
        // The flag is stored even when no engine is open, though the call then returns 0.
        slot.bVideoOutput = bEnable != 0;
        CMpegPlayer* engine = slot.Engine();
        if (engine == nullptr) {
            DebugOutput("[QOR]QORPLAYER_EnableVideoPCOutput() uPlayerId=%d error.\n", PrintedId(uPlayerId));
            return 0;
        }
        return engine->EnableVideoOutput(slot.bVideoOutput) ? 1 : 0;
    });
}

QORPLAYER_API int32_t QORPLAYER_EnableAudioPCOutput(uint32_t uPlayerId, int32_t) {
    return HardwarePathOnly("QORPLAYER_EnableAudioPCOutput", uPlayerId);
}

QORPLAYER_API int32_t QORPLAYER_EnableVideoTVAnalogOutput(uint32_t uPlayerId, int32_t) {
    return HardwarePathOnly("QORPLAYER_EnableVideoTVAnalogOutput", uPlayerId);
}

QORPLAYER_API int32_t QORPLAYER_EnableAudioTVAnalogOutput(uint32_t uPlayerId, int32_t) {
    return HardwarePathOnly("QORPLAYER_EnableAudioTVAnalogOutput", uPlayerId);
}

QORPLAYER_API int32_t QORPLAYER_DspTest(uint32_t uPlayerId, int32_t) {
    return HardwarePathOnly("QORPLAYER_DspTest", uPlayerId);
}

QORPLAYER_API int32_t QORPLAYER_GetTotalDecoderDeviceCount(int32_t, int32_t* pCount) {
    // Needs no player id and goes through no slot helper. The count is written through pCount, if
    // given, and also returned.
    const int32_t count = CountDecoderCards();
    if (pCount != nullptr) *pCount = count;
    return count;
}

}  // extern "C"
