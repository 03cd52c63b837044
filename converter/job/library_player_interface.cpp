/*
 * Gathers the player library's exported functions into one PlayerInterface table. The table is a
 * function-local static built on the first call; later calls return the same reference, and C++
 * makes that first construction safe across threads. Here every entry is filled, including those
 * the struct allows to be null.
 */
#include "converter/job/player_interface.h"

namespace vidorra {

const PlayerInterface& LibraryPlayerInterface() {
    // Aggregate initialisation by position: the order here must match the order of
    // PlayerInterface's fields.
    static const PlayerInterface table = {
        QORPLAYER_CreatePlayer,
        QORPLAYER_ReleasePlayer,
        QORPLAYER_DisableCreateIndexTable,
        QORPLAYER_FileOpen,
        QORPLAYER_FileGetTotalFrame,
        QORPLAYER_FileGetTotalTime,
        QORPLAYER_RegisterVideoDecodeCallBack,
        QORPLAYER_RegisterAudioDecodeCallBack,
        QORPLAYER_StreamOpen,
        QORPLAYER_DisableSynchronize,
        QORPLAYER_StreamEnableDataDriven,
        QORPLAYER_SetPostFilter,
        QORPLAYER_GetPictureSize,
        QORPLAYER_GetAudioWaveOutInfo,
        QORPLAYER_StreamWriteToBuf,
        QORPLAYER_StreamGetBufferedFrames,
        QORPLAYER_GetMediaStreamType,
        QORPLAYER_StreamGetPendingFrames,
        QORPLAYER_RegisterReadFileCallBack,
        QORPLAYER_GetPixelAspect,
    };
    return table;
}

}  // namespace vidorra
