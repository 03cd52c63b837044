// Exported functions: reading a recording's coded frames without decoding
// them. Handles have their own table and lock, apart from the players', so
// that copying one recording never waits for another player's calls.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/debug_output.h"
#include "player/api/qor_player.h"
#include "player/container/coded_frame_reader.h"
#include "player/decoding/audio_decoder_marlin.h"
#include "player/decoding/audio_decoder_osprey.h"

using namespace qor;

namespace {

// Per-handle state: the reader, a decoder matched to the recording's sound, and the last frame
// read, which the decode calls use only while bHaveFrame is set.
struct CodedHandle {
    CCodedFrameReader reader;
    std::unique_ptr<CAudioDecoder> pAudioDecoder;
    CodedFrame lastFrame;
    bool bHaveFrame = false;
    // Set while a call works on the handle; a second thread is refused.
    std::atomic<bool> bBusy{false};
};

// CodedOpen refuses a new handle once the table holds this many, which also guarantees the id
// search finds a free number.
constexpr size_t kMaxOpenHandles = 4096;

std::mutex g_handlesLock;  // guards g_handles and g_nextHandle
std::map<int32_t, std::shared_ptr<CodedHandle>> g_handles;
// The next id to try, kept positive and wrapping from INT32_MAX to 1.
int32_t g_nextHandle = 1;

// Holds a handle for one call: keeps it alive should another thread close
// it meanwhile, and marks it busy.
class HandleUse {
public:
    HandleUse(const char* pName, int32_t iHandle) {
        {
            // The table lock is held only for the lookup, never while a call works on the handle.
            std::lock_guard<std::mutex> lock(g_handlesLock);
            auto it = g_handles.find(iHandle);
            if (it != g_handles.end()) m_pHandle = it->second;
        }
        if (!m_pHandle) {
            DebugOutput("[QOR]%s() handle error, handle=%d.\n", pName, int(iHandle));
            return;
        }
        // exchange returns the old flag; true means another call holds the handle, and this use
        // gives it up without clearing the other call's flag.
        if (m_pHandle->bBusy.exchange(true)) {
            DebugOutput("[QOR]%s() handle %d is in use by another thread.\n", pName, int(iHandle));
            m_pHandle.reset();
        }
    }
    ~HandleUse() {
        // Clears busy only when this use took it.
        if (m_pHandle) m_pHandle->bBusy.store(false);
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    CodedHandle& operator*() const { return *m_pHandle; }
    explicit operator bool() const { return m_pHandle != nullptr; }

private:
    std::shared_ptr<CodedHandle> m_pHandle;
};

// Runs body(handle) while the call holds the handle; failValue when the
// handle is unknown or busy.
template <typename R, typename Body>
R WithHandle(const char* pName, int32_t iHandle, R failValue, Body&& body) {
    HandleUse handle(pName, iHandle);
    if (!handle) return failValue;
    return body(*handle);
}

// As above, for calls that fill pOut: failValue too when it is NULL.
template <typename R, typename Body>
R WithHandle(const char* pName, int32_t iHandle, const void* pOut, const char* pOutName, R failValue, Body&& body) {
    // The handle is checked before the pointer, so an unknown handle is reported ahead of a NULL
    // output.
    return WithHandle(pName, iHandle, failValue, [&](CodedHandle& handle) {
        if (pOut == nullptr) {
            DebugOutput("[QOR]%s() %s is NULL.\n", pName, pOutName);
            return failValue;
        }
        return body(handle);
    });
}

// A fresh decoder, so that no state carries over a seek.
std::unique_ptr<CAudioDecoder> MakeAudioDecoder(const CodedStreamFacts& facts) {
    // MPEG sound gets a CAudioDecoderOsprey and any other kind but None a CAudioDecoderMarlin; a
    // failed allocation or initialisation yields null, which the decode calls report.
    if (facts.audio == CodedAudioKind::Mpeg) {
        std::unique_ptr<CAudioDecoderOsprey> decoder(new (std::nothrow) CAudioDecoderOsprey);
        if (decoder && decoder->Initialize(nullptr)) return decoder;
    } else if (facts.audio != CodedAudioKind::None) {
        std::unique_ptr<CAudioDecoderMarlin> decoder(new (std::nothrow) CAudioDecoderMarlin);
        if (decoder && decoder->InitializeForAudioType(facts.uAudioType)) return decoder;
    }
    return nullptr;
}

// Families not listed map to QOR_FAMILY_YUV.
int32_t FamilyCode(Family family) {
    switch (family) {
        case Family::Marlin: return QOR_FAMILY_MARLIN;
        case Family::Heron: return QOR_FAMILY_HERON;
        case Family::Osprey: return QOR_FAMILY_OSPREY;
        default: return QOR_FAMILY_YUV;
    }
}

// Kinds not listed map to QOR_AUDIO_NONE.
int32_t AudioCode(CodedAudioKind kind) {
    switch (kind) {
        case CodedAudioKind::G726: return QOR_AUDIO_G726;
        case CodedAudioKind::G711: return QOR_AUDIO_G711;
        case CodedAudioKind::Mpeg: return QOR_AUDIO_MPEG;
        default: return QOR_AUDIO_NONE;
    }
}

}  // namespace

extern "C" {

QORPLAYER_API int32_t QORPLAYER_CodedOpen(const char* pFileName, int32_t* piHandle) {
    if (pFileName == nullptr || piHandle == nullptr) {
        DebugOutput("[QOR]QORPLAYER_CodedOpen() file name or handle pointer is NULL.\n");
        return 0;
    }
    *piHandle = 0;
    // With nothrow, running out of memory becomes a 0 return instead of an exception.
    auto handle = std::shared_ptr<CodedHandle>(new (std::nothrow) CodedHandle);
    if (!handle) {
        DebugOutput("[QOR]QORPLAYER_CodedOpen() out of memory.\n");
        return 0;
    }
    // On failure the handle is dropped before it is given an id.
    if (!handle->reader.OpenFile(pFileName)) {
        DebugOutput("[QOR]QORPLAYER_CodedOpen() cannot read %s as a recording.\n", pFileName);
        return 0;
    }
    // A null decoder does not stop the open; only the PCM fields and decode calls are affected.
    handle->pAudioDecoder = MakeAudioDecoder(handle->reader.Facts());
    std::lock_guard<std::mutex> lock(g_handlesLock);
    // The lock is held from here to the insert, so the size check, the id choice and the emplace
    // are one step against other opens.
    if (g_handles.size() >= kMaxOpenHandles) {
        DebugOutput("[QOR]QORPLAYER_CodedOpen() too many open handles.\n");
        return 0;
    }
    // Numbers are not reused soon, so a stale handle finds nothing.
    while (g_handles.count(g_nextHandle) != 0 || g_nextHandle <= 0) {
        // E.g. with ids 5 and 6 open and g_nextHandle at 5, the loop stops at 7; a value at or
        // below 0 restarts at 1.
        g_nextHandle = g_nextHandle <= 0 ? 1 : g_nextHandle + 1;
    }
    const int32_t id = g_nextHandle;
    // Wraps instead of incrementing INT32_MAX, so the counter never overflows.
    g_nextHandle = id == INT32_MAX ? 1 : id + 1;
    g_handles.emplace(id, std::move(handle));
    *piHandle = id;
    return 1;
}

QORPLAYER_API int32_t QORPLAYER_CodedClose(int32_t iHandle) {
    std::shared_ptr<CodedHandle> closed;
    {
        std::lock_guard<std::mutex> lock(g_handlesLock);
        auto it = g_handles.find(iHandle);
        if (it == g_handles.end()) {
            DebugOutput("[QOR]QORPLAYER_CodedClose() handle error, handle=%d.\n", int(iHandle));
            return 0;
        }
        // The entry leaves the table under the lock, so no new HandleUse can find it afterwards.
        closed = std::move(it->second);
        g_handles.erase(it);
    }
    // A call still running on another thread keeps its own reference; the
    // reader goes when the last one does, outside the table's lock.
    closed.reset();
    return 1;
}

QORPLAYER_API int32_t QORPLAYER_CodedGetStreamInfo(int32_t iHandle, QorCodedStreamInfo* pInfo) {
    return WithHandle("QORPLAYER_CodedGetStreamInfo", iHandle, pInfo, "pInfo", 0, [&](CodedHandle& handle) {
        const CodedStreamFacts& facts = handle.reader.Facts();
        // On this failure pInfo is left untouched.
        if (facts.config.size() > QOR_CODED_CONFIG_CAPACITY) {
            DebugOutput("[QOR]QORPLAYER_CodedGetStreamInfo() configuration of %zu bytes does not fit.\n",
                        facts.config.size());
            return 0;
        }
        std::memset(pInfo, 0, sizeof(*pInfo));
        pInfo->iFamily = FamilyCode(facts.family);
        pInfo->iCodec = facts.codec == CodedVideoCodec::H264         ? QOR_CODEC_H264
                        : facts.codec == CodedVideoCodec::Mpeg4Part2 ? QOR_CODEC_MPEG4_PART2
                                                                     : QOR_CODEC_NONE;
        pInfo->iMediaStreamType = facts.iMediaStreamType;
        pInfo->iWidth = facts.iWidth;
        pInfo->iHeight = facts.iHeight;
        pInfo->iFrameRate = facts.iFrameRate;
        pInfo->iFrameRateNum = facts.iFrameRateNum;
        pInfo->iFrameRateDen = facts.iFrameRateDen;
        pInfo->iAudioKind = AudioCode(facts.audio);
        pInfo->iAudioSampleRate = facts.iAudioSampleRate;
        pInfo->iAudioChannels = facts.iAudioChannels;
        // Without a decoder, the PCM fields stay 0 from the memset.
        if (handle.pAudioDecoder) {
            const WaveFormat format = handle.pAudioDecoder->GetOutputFormat();
            // The MPEG decoder keeps the stream's rate and always gives two channels.
            pInfo->iPcmSampleRate = facts.audio == CodedAudioKind::Mpeg && facts.iAudioSampleRate > 0
                                        ? facts.iAudioSampleRate
                                        : int32_t(format.nSamplesPerSec);
            pInfo->iPcmChannels = format.nChannels;
        }
        pInfo->uFirstTime = facts.uFirstTime;
        pInfo->uLastTime = facts.uLastTime;
        pInfo->iFileSize = facts.iFileSize;
        pInfo->uConfigLength = uint32_t(facts.config.size());
        if (!facts.config.empty()) std::memcpy(pInfo->config, facts.config.data(), facts.config.size());
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_CodedReadFrame(int32_t iHandle, QorCodedFrame* pFrame) {
    return WithHandle("QORPLAYER_CodedReadFrame", iHandle, pFrame, "pFrame", -1, [&](CodedHandle& handle) {
        // Cleared first, so an ended or failed read leaves nothing for the decode calls.
        handle.bHaveFrame = false;
        CodedFrame frame;
        // Returns 1 for a frame, 0 at the end and -1 on a read error; an unknown handle or NULL
        // pFrame also gives -1.
        switch (handle.reader.ReadFrame(&frame)) {
            case CCodedFrameReader::ReadResult::End: return 0;
            case CCodedFrameReader::ReadResult::Failed:
                DebugOutput("[QOR]QORPLAYER_CodedReadFrame() read error.\n");
                return -1;
            case CCodedFrameReader::ReadResult::Frame: break;
        }
        // The copy is what DecodeAudio and GetPcmLength work from.
        handle.lastFrame = frame;
        handle.bHaveFrame = true;
        std::memset(pFrame, 0, sizeof(*pFrame));
        pFrame->iKind = frame.kind == CodedFrameKind::Key         ? QOR_CODED_KEY
                        : frame.kind == CodedFrameKind::Predicted ? QOR_CODED_PREDICTED
                                                                  : QOR_CODED_AUDIO;
        pFrame->uTimeStamp = frame.uTimeStamp;
        pFrame->iFilePosition = frame.iPosition;
        pFrame->pData = frame.pData;
        pFrame->uLength = frame.uLength;
        pFrame->uFlags = frame.bAfterHeader ? QOR_CODED_FLAG_AFTER_HEADER : 0;
        pFrame->iWidth = frame.iWidth;
        pFrame->iHeight = frame.iHeight;
        pFrame->iSkippedBefore = frame.iSkippedBefore;
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_CodedSeek(int32_t iHandle, uint32_t uTime, uint32_t* puKeyTime, int64_t* piKeyPosition) {
    // The output pointers are optional here, so the form without a NULL check is used.
    return WithHandle("QORPLAYER_CodedSeek", iHandle, 0, [&](CodedHandle& handle) {
        handle.bHaveFrame = false;
        uint32_t keyTime = 0;
        int64_t keyPosition = 0;
        if (!handle.reader.SeekToKey(uTime, &keyTime, &keyPosition)) {
            DebugOutput("[QOR]QORPLAYER_CodedSeek() no key picture to go to.\n");
            return 0;
        }
        // Only after a successful seek is the decoder replaced, dropping state from before the
        // jump.
        handle.pAudioDecoder = MakeAudioDecoder(handle.reader.Facts());
        if (puKeyTime != nullptr) *puKeyTime = keyTime;
        if (piKeyPosition != nullptr) *piKeyPosition = keyPosition;
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_CodedDecodeAudio(int32_t iHandle, QorCodedPcm* pPcm) {
    return WithHandle("QORPLAYER_CodedDecodeAudio", iHandle, pPcm, "pPcm", 0, [&](CodedHandle& handle) {
        std::memset(pPcm, 0, sizeof(*pPcm));
        // pPcm has already been zeroed, so every failure returns an empty result.
        if (!handle.bHaveFrame || handle.lastFrame.kind != CodedFrameKind::Audio) {
            DebugOutput("[QOR]QORPLAYER_CodedDecodeAudio() the last frame read is no audio frame.\n");
            return 0;
        }
        if (!handle.pAudioDecoder) {
            DebugOutput("[QOR]QORPLAYER_CodedDecodeAudio() the recording's sound has no decoder.\n");
            return 0;
        }
        DecodeFrame frame;
        frame.pData = handle.lastFrame.pData;
        frame.uLength = handle.lastFrame.uLength;
        frame.times.uTime = handle.lastFrame.uTimeStamp;
        // Decoded once: a second call would feed the same frame to the decoder again.
        handle.bHaveFrame = false;
        if (!handle.pAudioDecoder->DecodeAudioVOP(&frame)) {
            DebugOutput("[QOR]QORPLAYER_CodedDecodeAudio() the frame does not decode.\n");
            return 0;
        }
        const CodedStreamFacts& facts = handle.reader.Facts();
        const WaveFormat format = handle.pAudioDecoder->GetOutputFormat();
        pPcm->pData = frame.pPcm;
        pPcm->uLength = frame.uPcmLength;
        // Same rate rule as in GetStreamInfo, so both calls report one PCM rate.
        pPcm->iSampleRate = facts.audio == CodedAudioKind::Mpeg && facts.iAudioSampleRate > 0
                                ? facts.iAudioSampleRate
                                : int32_t(format.nSamplesPerSec);
        pPcm->iChannels = format.nChannels;
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_CodedGetPcmLength(int32_t iHandle, uint32_t* puLength) {
    return WithHandle("QORPLAYER_CodedGetPcmLength", iHandle, puLength, "puLength", 0, [&](CodedHandle& handle) {
        *puLength = 0;
        // Returns 0 with *puLength at 0 when there is no pending audio frame or no decoder; unlike
        // DecodeAudio, this leaves bHaveFrame set.
        if (!handle.bHaveFrame || handle.lastFrame.kind != CodedFrameKind::Audio || !handle.pAudioDecoder) return 0;
        const int64_t length = handle.pAudioDecoder->PcmLengthOf(handle.lastFrame.uLength);
        // A negative length from the decoder means it cannot tell, which is reported as failure.
        if (length < 0) return 0;
        *puLength = static_cast<uint32_t>(length);
        return 1;
    });
}

QORPLAYER_API int32_t QORPLAYER_CodedGetSkippedBytes(int32_t iHandle, int64_t* piBytes) {
    return WithHandle("QORPLAYER_CodedGetSkippedBytes", iHandle, piBytes, "piBytes", 0, [&](CodedHandle& handle) {
        *piBytes = handle.reader.SkippedBytes();
        return 1;
    });
}

}  // extern "C"
