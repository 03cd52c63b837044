/*
 * Builds and initialises a CMpegPlayer for a player slot. The previous engine is detached first,
 * then the new one is wrapped in an OpenEngine and configured from the slot's stored callbacks and
 * decoder choices. Init then gets parameters that depend on file or stream mode. The slot takes
 * the new engine only after Init succeeds, so any failure leaves it without one.
 */
#include "player/api/engine_open.h"

#include <new>

#include "player/api/window_outputs.h"
#include "player/decoding/decoder_components.h"

namespace qor::api {

namespace {

// The engine reads through the library's read-file callback, whose user
// value is a 32-bit number rather than a pointer.
int ReadFileAdapter(uint8_t* pBuffer, int iCount, uint32_t uPosition, int iReserved, void* pUser) {
    // pUser is the OpenEngine registered by OpenEngineOnSlot; returning 0 reports a failed read
    // when no caller callback is stored.
    const auto* open = static_cast<const OpenEngine*>(pUser);
    if (open == nullptr || open->fpReadFile == nullptr) return 0;
    return open->fpReadFile(pBuffer, iCount, uPosition, iReserved, open->uReadFileUser);
}

}  // namespace

bool OpenEngineOnSlot(PlayerSlot& slot, uint32_t uPlayerId, const OpenRequest& request,
                      std::shared_ptr<OpenEngine>* pPrevious) {
    // Stopped now, destroyed by the caller outside the lock: its threads may
    // be inside callbacks that wait for the lock.
    *pPrevious = DetachEngine(slot);
    slot.iOpenMode = request.bFileMode ? kOpenFile : kOpenStream;

    auto open = std::make_shared<OpenEngine>();
    bool constructed = false;
    // The constructor reports success through constructed, and nothrow turns an allocation failure
    // into null, so both cases take the same failure path.
    open->pEngine.reset(new (std::nothrow) CMpegPlayer(&constructed));
    if (!open->pEngine || !constructed) {
        DebugOutput("%s", request.pConstructFailLine);
        return false;
    }
    CMpegPlayer& engine = *open->pEngine;
    engine.SetPlayerId(uPlayerId);
    engine.SetOutputFactory(OutputFactoryFor(uPlayerId, slot.hWnd));
    if (const DecoderComponents* components = GetDecoderComponents()) engine.SetDecoderComponents(components);
    if (request.bFileMode && slot.fpReadFile != nullptr) {
        open->fpReadFile = slot.fpReadFile;
        open->uReadFileUser = slot.uReadFileUser;
        // The user value is open.get(), which outlives the engine because OpenEngine declares the
        // engine last and so destroys it first.
        engine.SetReadFileCallBack(&ReadFileAdapter, open.get(), slot.uReadFileSize);
    }
    if (slot.fpVideoDecodeCallBack != nullptr) engine.SetVideoDecodeCallBack(slot.fpVideoDecodeCallBack, slot.uCallBackUser);
    if (slot.fpDecCallBack != nullptr) engine.SetDecCallBack(slot.fpDecCallBack, slot.uCallBackUser, slot.bWholeBlock);
    if (slot.fpAudioDecodeCallBack != nullptr) {
        engine.SetAudioDecodeCallBack(slot.fpAudioDecodeCallBack, slot.iAudioLeadTime, slot.uAudioUser);
    }
    engine.SetVideoDecoderType(slot.bSoftwareVideo, slot.iCardParam1, slot.iCardParam2);
    engine.SetAudioDecoderType(slot.bSoftwareAudio);

    EngineInitParams params;
    params.iOpenMode = request.bFileMode ? kOpenFile : kOpenStream;
    params.bSoftwareVideo = slot.bSoftwareVideo;
    // params.pRect points at rect, so rect must stay alive until Init has returned; it lives to
    // the end of the function.
    const DisplayRect rect{slot.rect.left, slot.rect.top, slot.rect.right, slot.rect.bottom};
    params.iDisplayMode = slot.iDisplayMode;
    params.hWnd = slot.hWnd;
    params.pRect = slot.bHasRect ? &rect : nullptr;
    params.bVideoOutput = slot.bVideoOutput;
    if (request.bFileMode) {
        // With a read-file callback the bytes come from the caller and the name is only a label.
        params.fileName = request.pFileName != nullptr ? request.pFileName : "";
        params.bFollowGrowingFile = request.bFollowGrowingFile;
        params.bCreateIndexTable = slot.bCreateIndexTable;
        params.bCreateIndexFile = slot.bCreateIndexFile;
    } else {
        params.pHeader = request.pHeader;
        params.iHeaderLength = request.iHeaderLength;
        // A stream never builds a key-frame index, whatever the slot says.
        params.bCreateIndexTable = false;
        params.bCreateIndexFile = false;
    }
    if (!engine.Init(params)) {
        DebugOutput("[QOR]call m_pMpegPlayer->Init() error.\n");
        return false;
    }
    // Only now does the slot own the engine; every earlier return drops open and destroys the
    // half-built engine.
    slot.pOpen = std::move(open);
    return true;
}

}  // namespace qor::api
