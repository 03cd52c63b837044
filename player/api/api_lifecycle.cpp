// Exported functions: player life cycle and the debug channel.
#include <string_view>

#include "player/api/player_table.h"

using namespace qor;
using namespace qor::api;

extern "C" {

// Both parameters are ignored. Under the table lock, the first slot that is not in use, has no
// window and is idle is claimed, and its index becomes the player id. With none free, the result
// is -1.
QORPLAYER_API int32_t QORPLAYER_CreatePlayer(int32_t, int32_t) {
    if (!Library().bDecoderVersionGood.load()) {
        DebugOutput("[QOR]Dll version NOT correct!\n");
        return -1;
    }
    std::lock_guard<std::mutex> guard(TableLock());
    std::vector<PlayerSlot>& slots = Library().slots;
    for (size_t number = 0; number < slots.size(); ++number) {
        PlayerSlot& slot = slots[number];
        if (!slot.bInUse && slot.hWnd == 0 && slot.iOpenMode == kOpenIdle) {
            slot.bInUse = true;
            return static_cast<int32_t>(number);
        }
    }
    DebugOutput("[QOR]too mang player error.\n");
    return -1;
}

QORPLAYER_API void QORPLAYER_ReleasePlayer(uint32_t uPlayerId) {
    std::shared_ptr<OpenEngine> detached;
    // The engine is detached first, so ResetForRelease clears the slot while the engine lives on
    // only in detached.
    WithSlot("QORPLAYER_ReleasePlayer", uPlayerId, 0, [&](PlayerSlot& slot) {
        if (RefusedOnOwnCallback(slot, "QORPLAYER_ReleasePlayer", uPlayerId)) return 0;
        detached = DetachEngine(slot);
        slot.ResetForRelease();
        return 0;
    });
    // Outside the lock: destruction waits for the engine's threads.
    DestroyDetached(std::move(detached));
}

QORPLAYER_API int32_t QORPLAYER_ResetPlayer(uint32_t uPlayerId) {
    // Returns 1 whenever an engine is present; ResetPlayer's outcome is not checked.
    return WithEngineUnlocked("QORPLAYER_ResetPlayer", uPlayerId, 0, [](const PlayerSlot&, CMpegPlayer& engine) {
        engine.ResetPlayer();
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_GetSdkVersion(uint32_t uPlayerId) {
    // The constant 2 comes back only for a player with an engine; any other id gets 0.
    return WithEngine("QORPLAYER_GetSdkVersion", uPlayerId, 0, [](PlayerSlot&, CMpegPlayer&) { return 2; });
}

QORPLAYER_API void QORPLAYER_SetDebugOutput(DebugOutputCallBack fpCallBack, void* pUser) {
    // A null callback puts back a default-constructed DebugSink.
    if (fpCallBack == nullptr) {
        SetDebugSink(DebugSink());
        return;
    }
    // The callback and the user pointer are captured by value, so the sink still reaches them
    // after this call returns.
    SetDebugSink([fpCallBack, pUser](std::string_view line) {
        // Lines are short; the copy gives the caller a terminated string.
        const std::string text(line);
        fpCallBack(text.c_str(), pUser);
    });
}

}  // extern "C"
