// Stream input: the caller's bytes collect in one buffer of at most 2 MiB,
// whole frames are cut out on the writer's thread and dispatched, and the
// writer is held back while the controller holds as many pictures as it
// will queue.
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/debug_output.h"
#include "player/container/format.h"
#include "player/engine/mpeg_player.h"

namespace qor {

namespace {
// Steady-clock milliseconds, meaningful only as differences.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Polls each millisecond while the sync controller is full. It returns false on a stop or empty
// request, on a callback thread, or once more than iWaitLimit rounds have passed when that limit
// is positive; zero or less waits without limit. pRounds carries across calls, so one limit covers
// a whole write.
bool CMpegPlayer::WaitWhileFull(int iWaitLimit, int* pRounds) {
    while (m_pAVSyncController->IsFull()) {
        if (m_bStop.load() || m_bEmptyRequest.load()) return false;
        // Room is made by the video thread: a callback writing on it would
        // wait for itself.
        if (OnCallbackThread()) return false;
        if (iWaitLimit > 0 && ++*pRounds > iWaitLimit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Grants the single writer flag under m_streamTurnLock. A positive iWaitLimit is a deadline in
// milliseconds; zero or less waits until the flag is free or a stop request arrives.
bool CMpegPlayer::TakeStreamTurn(int iWaitLimit) {
    std::unique_lock<std::mutex> guard(m_streamTurnLock);
    // A callback thread only tries: the writer it would wait for may be
    // waiting for that very thread to make room.
    const bool patient = !OnCallbackThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitLimit);
    while (m_bStreamWriterInside) {
        if (!patient || m_bStop.load()) return false;
        if (iWaitLimit > 0 && std::chrono::steady_clock::now() >= deadline) return false;
        // In short slices, so that a stop request is seen without a signal.
        m_streamTurnFree.wait_for(guard, std::chrono::milliseconds(10));
    }
    m_bStreamWriterInside = true;
    return true;
}

void CMpegPlayer::GiveStreamTurn() {
    {
        std::lock_guard<std::mutex> guard(m_streamTurnLock);
        // The flag is cleared under the lock before the notify, so a woken writer finds it free.
        m_bStreamWriterInside = false;
    }
    m_streamTurnFree.notify_one();
}

// Returns iLength when the bytes were taken, otherwise 0. m_iWritersInside counts this call for
// its whole length, refusals included, and the Turn guard gives the turn back on every return
// path.
int CMpegPlayer::StreamWriteToBuf(const uint8_t* pData, int iLength, int iWaitLimit) {
    struct Inside {
        std::atomic<int>& count;
        explicit Inside(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
        ~Inside() { count.fetch_sub(1); }
    } inside(m_iWritersInside);
    if (m_bStop.load() || !m_pMpegParser || m_iOpenMode.load() != kOpenStream || !m_pAVSyncController) return 0;
    // One writer at a time: the buffer grows under the frames being cut from
    // it.
    if (!TakeStreamTurn(iWaitLimit)) {
        DebugOutput("[QOR]StreamWriteToBuf() another writer holds the stream, refused.\n");
        return 0;
    }
    struct Turn {
        CMpegPlayer* player;
        ~Turn() { player->GiveStreamTurn(); }
    } turn{this};
    // Released while this writer waited for its turn.
    if (m_bStop.load()) return 0;
    try {
        // A pending empty request is served by the writer: the player is reset and any held bytes
        // are dropped before the new ones are taken.
        if (m_bEmptyRequest.load()) {
            ResetPlayer();
            m_iStreamHeld.store(0);
            m_bEmptyRequest.store(false);
        }
        // Null data, a negative length or one above the buffer limit is refused; a length of 0 is
        // accepted.
        if (pData == nullptr || iLength < 0 || iLength > kStreamBufferLimit) return 0;
        m_iLastInputMs.store(NowMs());
        int rounds = 0;
        if (!WaitWhileFull(iWaitLimit, &rounds)) return 0;

        const int held = m_iStreamHeld.load();
        bool taken = false;
        // The buffer grows only to the size needed and never past kStreamBufferLimit. A write that
        // would pass it is not copied and returns 0, but the held bytes are still cut, which can
        // make room for a retry.
        if (int64_t(held) + iLength <= int64_t(m_streamBuffer.size())) {
            std::memcpy(m_streamBuffer.data() + held, pData, size_t(iLength));
            taken = true;
        } else if (int64_t(held) + iLength <= kStreamBufferLimit) {
            try {
                m_streamBuffer.resize(size_t(held + iLength));
            } catch (const std::bad_alloc&) {
                DebugOutput("[QOR]StreamWriteToBuf() new m_pStreamWriteBuf error.\n");
                return 0;
            }
            std::memcpy(m_streamBuffer.data() + held, pData, size_t(iLength));
            taken = true;
        }
        const int total = taken ? held + iLength : held;
        m_iStreamHeld.store(total);
        // Cutting starts only once a whole frame header may be held.
        if (total >= m_pMpegParser->GetFrameHeaderSize()) CutStreamFrames(iWaitLimit);
        m_iLastInputMs.store(NowMs());
        return taken ? iLength : 0;
    } catch (...) {
        DebugOutput("[QOR]StreamWriteToBuf() report ZRV.\n");
        return 0;
    }
}

// Cuts every whole frame from the buffer start, dispatches it by type and moves the rest to the
// front. While a key picture is awaited, audio and other video are dropped and the key's stamp
// resets the clocks. A file header is parsed with the stream's own parser, may change the frame
// interval, and makes the stream wait for a key again.
void CMpegPlayer::CutStreamFrames(int iWaitLimit) {
    uint8_t* const buffer = m_streamBuffer.data();
    const int total = m_iStreamHeld.load();
    const int headerSize = m_pMpegParser->GetFrameHeaderSize();
    int pos = 0;
    int rounds = 0;
    while (total - pos >= headerSize) {
        // Without a start the tail kept may hold a header cut by the write.
        const int at = pos;
        if (!FindUnitStart(buffer, total, &pos)) break;
        // When FindUnitStart moved ahead, the loop rechecks that a whole header remains from the
        // new start; with no start found, the tail is kept.
        if (pos != at) continue;
        const uint8_t* frame = buffer + pos;
        const int type = m_pMpegParser->GetFrameType(frame);
        int size = kFileHeaderLength;
        if (type != kFrameFileHeader) {
            size = m_pMpegParser->GetFrameLength(frame);
            if (size < headerSize) {
                DebugOutput("[QOR]StreamWriteToBuf() input frame size error.\n");
                // With a length that cannot be used there is no way to find the next frame, so all
                // held bytes are dropped.
                m_iStreamHeld.store(0);
                return;
            }
        }
        // A partial frame stays for the next write.
        if (total - pos < size) break;

        switch (type) {
            case kFrameAudio:
                if (m_bWaitingForKeyFrame.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    DealAudioFrame(MakeFrameRecord(frame, size, type, -1), 0);
                }
                break;
            case kFrameKey:
            case kFramePredicted:
            case kFramePredicted2:
                if (m_bWaitingForKeyFrame.load()) {
                    if (type != kFrameKey) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        break;
                    }
                    const uint32_t stamp = m_pMpegParser->GetTimeStamp(frame);
                    if (stamp != 0xFFFFFFFFu) {
                        m_uFirstTime.store(stamp);
                        m_uCurrentTime.store(stamp);
                        m_uPlayClock.store(stamp);
                        m_uLastFrameTime.store(stamp);
                        m_bHaveLastFrameTime.store(true);
                    }
                    m_uSecondTime.store(0);
                    m_bWaitingForKeyFrame.store(false);
                }
                DealVideoFrame(MakeFrameRecord(frame, size, type, -1), 0);
                break;
            case kFrameMixed: {
                const int sub = m_pMpegParser->GetMixedFrameType(frame);
                if (m_bWaitingForKeyFrame.load()) {
                    if (sub != kFrameKey) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        break;
                    }
                    m_bWaitingForKeyFrame.store(false);
                }
                DealMixedFrame(MakeFrameRecord(frame, size, type, -1), 0);
                break;
            }
            case kFrameFileHeader: {
                bool changed = false;
                int delay = 0;
                if (!m_pStreamHeaderParser->ParseMpegFileHeaderInfo(frame, &changed, &delay)) {
                    DebugOutput("[QOR]call ParseMpegFileHeaderInfo() error.\n");
                    break;
                }
                const int rate = ReadLe16(frame + kHeaderFrameRateOffset);
                // E.g. a rate of 25 gives an interval of 40 ms; rates outside 1 to 100 leave the
                // interval unchanged.
                if (rate >= 1 && rate <= 100) m_iFrameInterval.store(1000 / rate);
                DealFileHeaderFrame(MakeFrameRecord(frame, size, type, -1), 0);
                // Frames after a new header wait for a key picture, so decoding resumes on a key
                // under that header.
                m_bWaitingForKeyFrame.store(true);
                break;
            }
            default:
                DebugOutput("[QOR]Frame type error, ignore this frame.\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
        }
        pos += size;
        if (m_bStop.load() || m_bEmptyRequest.load()) break;
        // Room is waited for only while bytes remain; if the wait fails, the rest stays held.
        if (pos < total && !WaitWhileFull(iWaitLimit, &rounds)) break;
    }
    const int rest = total - pos;
    // memmove, since the remaining bytes and the buffer start can overlap.
    if (rest > 0 && pos > 0) std::memmove(buffer, buffer + pos, size_t(rest));
    m_iStreamHeld.store(rest);
}

int CMpegPlayer::StreamGetBufferedFrames() const {
    return m_pAVSyncController ? m_pAVSyncController->PictureCount() : 0;
}

void CMpegPlayer::StreamSetDelayFrames(int iFrames) {
    // Values outside 1 to 999 are ignored.
    if (iFrames >= 1 && iFrames <= 999) m_iDelayFrames.store(iFrames);
}

void CMpegPlayer::StreamSetBufferedFrames(int iFrames) {
    if (iFrames < 1 || iFrames > 999) return;
    m_iBufferedFrames.store(iFrames);
    // In data-driven mode the controller keeps 0 buffered frames; the stored value is applied
    // again when data-driven mode is turned off.
    if (m_pAVSyncController && !m_bDataDriven.load()) m_pAVSyncController->SetBufferedFrames(iFrames);
}

void CMpegPlayer::SetDataDriven(bool bEnable) {
    if (m_iOpenMode.load() != kOpenStream) return;
    // For this family, data-driven mode is only entered when an audio display callback is set,
    // read under the callback lock.
    if (m_iFamilyCode == kFamilyOsprey) {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        if (m_fpAudioDisplayCallBack == nullptr) return;
    }
    m_bDataDriven.store(bEnable);
    // Its ticks do nothing for a data-driven stream; waking every
    // millisecond would only take the processor from the decoder.
    m_timer.SetIdle(bEnable);
    if (m_pVideoPlayer) m_pVideoPlayer->KeepFewPictures(bEnable);
    // Data-driven mode sets 0 buffered frames; leaving it restores the stored count.
    if (m_pAVSyncController) m_pAVSyncController->SetBufferedFrames(bEnable ? 0 : m_iBufferedFrames.load());
}

void CMpegPlayer::SetRemoteFilePlay(bool bEnable) {
    m_bRemoteFilePlay.store(bEnable);
    // The tolerance follows this engine's own flag; other players keep theirs.
    m_iAudioTolerance.store(bEnable ? 200 : 400);
}

bool CMpegPlayer::ThrownFrames(int iValue) {
    // Fails only when there is no sync controller.
    if (!m_pAVSyncController) return false;
    m_pAVSyncController->SetThrownFrames(iValue);
    return true;
}

}  // namespace qor
