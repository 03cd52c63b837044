// Exported functions: stream playback.
#include "player/api/engine_open.h"
#include "player/api/player_table.h"

using namespace qor;
using namespace qor::api;

namespace {

// Shared by both data-driven exports. The flag is always stored, only a stream-mode engine
// receives it now, and StreamOpen applies the stored flag to each new engine.
void ApplyDataDriven(uint32_t uPlayerId, int32_t bEnable, const char* pName) {
    WithSlot(pName, uPlayerId, 0, [bEnable](PlayerSlot& slot) {
        slot.bDataDriven = bEnable != 0;
        CMpegPlayer* engine = slot.Engine();
        if (engine != nullptr && engine->OpenMode() == kOpenStream) engine->SetDataDriven(slot.bDataDriven);
        return 0;
    });
}

}  // namespace

extern "C" {

// A version failure gives -1 here, while every other failure gives 0.
QORPLAYER_API int32_t QORPLAYER_StreamOpen(uint32_t uPlayerId, const uint8_t* pHeader, int32_t iLength, int32_t) {
    if (!Library().bDecoderVersionGood.load()) {
        DebugOutput("[QOR]Dll version NOT correct!\n");
        return -1;
    }
    std::shared_ptr<OpenEngine> previous;
    const int32_t result = WithSlot("QORPLAYER_StreamOpen", uPlayerId, 0, [&](PlayerSlot& slot) {
        if (RefusedOnOwnCallback(slot, "QORPLAYER_StreamOpen", uPlayerId)) return 0;
        OpenRequest request;
        request.bFileMode = false;
        request.pHeader = pHeader;
        // A null header or a non-positive length is passed on as length 0.
        request.iHeaderLength = pHeader != nullptr && iLength > 0 ? iLength : 0;
        request.pConstructFailLine = "[QOR]call CreateMpegPlayerBox(streamMode) error.\n";
        if (!OpenEngineOnSlot(slot, uPlayerId, request, &previous)) return 0;
        CMpegPlayer& engine = *slot.Engine();
        // Flags stored in the slot before the open are applied, then playback starts at once, so a
        // stream needs no separate Play call.
        engine.SetDataDriven(slot.bDataDriven);
        engine.SetRemoteFilePlay(slot.bRemoteFilePlay);
        engine.Play();
        return 1;
    });
    DestroyDetached(std::move(previous));
    return result;
}

QORPLAYER_API int32_t QORPLAYER_StreamWriteToBuf(uint32_t uPlayerId, const uint8_t* pData, int32_t iLength, int32_t,
                                                 int32_t iWaitLimit, int32_t) {
    // The table lock is held only to find the engine, so that a writer
    // waiting for room does not hold up every other call; the engine's own
    // writer lock makes concurrent writers on this player take turns, and the
    // shared reference keeps the engine alive should the player be released
    // meanwhile (the release's stop request ends every writer's wait).
    std::shared_ptr<OpenEngine> open = WithEngine("QORPLAYER_StreamWriteToBuf", uPlayerId,
                                                  std::shared_ptr<OpenEngine>(),
                                                  [](PlayerSlot& slot, CMpegPlayer&) { return slot.pOpen; });
    // An invalid id or a missing engine yields an empty pointer and 0.
    if (!open) return 0;
    // Null data or a non-positive length is refused only after the lookup.
    if (pData == nullptr || iLength <= 0) return 0;
    // Any exception from the write is logged and turned into 0, so none crosses the C boundary.
    try {
        return open->pEngine->StreamWriteToBuf(pData, iLength, iWaitLimit);
    } catch (...) {
        DebugOutput("[QOR]SAFE_CALL_END report ZRV, line=%d.\n", __LINE__);
        return 0;
    }
}

QORPLAYER_API int32_t QORPLAYER_StreamGetBufferedFrames(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_StreamGetBufferedFrames", uPlayerId, 0,
                      [](PlayerSlot&, CMpegPlayer& engine) { return engine.StreamGetBufferedFrames(); });
}

QORPLAYER_API int32_t QORPLAYER_StreamGetPendingFrames(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_StreamGetPendingFrames", uPlayerId, 0,
                      [](PlayerSlot&, CMpegPlayer& engine) { return engine.StreamGetPendingFrames(); });
}

QORPLAYER_API int32_t QORPLAYER_StreamGetFreeBufSize(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_StreamGetFreeBufSize", uPlayerId, 0,
                      [](PlayerSlot&, CMpegPlayer& engine) { return engine.StreamGetFreeBufSize(); });
}

QORPLAYER_API int32_t QORPLAYER_StreamEmptyBuf(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_StreamEmptyBuf", uPlayerId, 0, [](PlayerSlot&, CMpegPlayer& engine) {
        engine.StreamEmptyBuf();
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_StreamSetDelayFrames(uint32_t uPlayerId, int32_t iFrames) {
    return WithEngine("QORPLAYER_StreamSetDelayFrames", uPlayerId, 0, [iFrames](PlayerSlot&, CMpegPlayer& engine) {
        // Both frame-count setters accept 1 through 999; 0 or 1000 returns 0 without reaching the
        // engine.
        if (iFrames < 1 || iFrames > 999) return 0;
        engine.StreamSetDelayFrames(iFrames);
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_StreamSetBufferedFrames(uint32_t uPlayerId, int32_t iFrames) {
    return WithEngine("QORPLAYER_StreamSetBufferedFrames", uPlayerId, 0, [iFrames](PlayerSlot&, CMpegPlayer& engine) {
        if (iFrames < 1 || iFrames > 999) return 0;
        engine.StreamSetBufferedFrames(iFrames);
        return 1;
    });
}

// Same as EnableDataDriven below; both go through ApplyDataDriven.
QORPLAYER_API void QORPLAYER_StreamEnableDataDriven(uint32_t uPlayerId, int32_t bEnable) {
    ApplyDataDriven(uPlayerId, bEnable, "QORPLAYER_StreamEnableDataDriven");
}

QORPLAYER_API void QORPLAYER_EnableDataDriven(uint32_t uPlayerId, int32_t bEnable) {
    ApplyDataDriven(uPlayerId, bEnable, "QORPLAYER_EnableDataDriven");
}

QORPLAYER_API void QORPLAYER_StreamEnableRemoteFilePlay(uint32_t uPlayerId, int32_t bEnable) {
    WithSlot("QORPLAYER_StreamEnableRemoteFilePlay", uPlayerId, 0, [bEnable](PlayerSlot& slot) {
        // Always stored, but applied now only to a stream-mode engine. StreamOpen applies it on
        // every open, and FileStepPlay reads it to allow forward steps.
        slot.bRemoteFilePlay = bEnable != 0;
        CMpegPlayer* engine = slot.Engine();
        if (engine != nullptr && engine->OpenMode() == kOpenStream) engine->SetRemoteFilePlay(slot.bRemoteFilePlay);
        return 0;
    });
}

QORPLAYER_API int32_t QORPLAYER_DisableSynchronize(uint32_t uPlayerId) {
    return WithEngine("QORPLAYER_DisableSynchronize", uPlayerId, 0, [](PlayerSlot&, CMpegPlayer& engine) {
        engine.DisableSynchronize();
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_ThrownFrames(uint32_t uPlayerId, int32_t iValue) {
    return WithEngine("QORPLAYER_ThrownFrames", uPlayerId, 0,
                      [iValue](PlayerSlot&, CMpegPlayer& engine) { return engine.ThrownFrames(iValue) ? 1 : 0; });
}

}  // extern "C"
