// Seeking, stepping, back-play and positions. Every operation that moves the
// engine parks its threads first (the quiescing protocol), works on the
// caller's thread with the decoders to itself, and lets the threads go on
// from the new position.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/debug_output.h"
#include "player/container/format.h"
#include "player/engine/mpeg_player.h"

namespace qor {

namespace {
// Byte window read from the key picture when the seek has no index entry to measure the group,
// which only happens on the exact seek to play time zero.
constexpr int kStartWindow = 512000;
// Upper bound on any one window read: WalkGroup clamps to it, and ScannedKeyBefore gives up once a
// window would pass eight times it (128 MiB).
constexpr int kMaxWindow = 16 * 1024 * 1024;
}  // namespace

// Parks every running thread before a reposition. The speed is saved for EndQuiesce and forced to
// 1.0, m_bSeeking asks the threads to idle, and the event wakes any thread blocked on it. It
// returns false only if a stop request arrives while waiting; speed and flag are then restored and
// the caller must not call EndQuiesce.
bool CMpegPlayer::BeginQuiesce() {
    m_fSavedSpeed = m_fPlaySpeed.load();
    m_fPlaySpeed.store(1.0f);
    m_bSeeking.store(true);
    m_event.Signal();
    const auto start = std::chrono::steady_clock::now();
    // Only the audio hardware thread gets a time limit: 100 frame intervals, e.g. 4000 ms at 40 ms
    // per frame. The read, video and audio threads are waited for until they idle or a stop
    // arrives.
    const int hardLimitMs = 100 * m_iFrameInterval.load();
    for (;;) {
        if (m_bStop.load()) {
            m_fPlaySpeed.store(m_fSavedSpeed);
            m_bSeeking.store(false);
            return false;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start).count();
        const bool read = !m_readThread.joinable() || m_bReadIdle.load();
        // When called from the video or audio thread itself (e.g. from a callback), that thread
        // cannot report idle while it is running this loop, so it counts as parked.
        const bool video = !m_videoThread.joinable() || m_bVideoIdle.load() || OnVideoThread();
        const bool audio = !m_audioThread.joinable() || m_bAudioIdle.load() || OnAudioThread();
        const bool hard = !m_audioHardThread.joinable() || m_bHardIdle.load() || elapsed > hardLimitMs;
        if (read && video && audio && hard) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Sync and sound state are cleared only after every thread is parked, so no thread adds
    // old-position data while they are being emptied.
    if (m_pAVSyncController) {
        m_pAVSyncController->Clear();
        m_pAVSyncController->ResetDrift();
    }
    // Sound queued for the old position must not steer the new one.
    if (m_pAudioPlayer) m_pAudioPlayer->Reset();
    m_bSoundStarted.store(false);
    m_bAudioClockValid.store(false);
    // The guard holds until return, so the back-play list is emptied under the frame-list lock.
    std::lock_guard<std::mutex> guard(m_frameListLock);
    m_backPlayList.clear();
    return true;
}

// Undoes a successful BeginQuiesce. The read thread resumes at the end of the last shown picture
// when one is known (m_iShownEnd >= 0); with -1 the read position is left as it was.
void CMpegPlayer::EndQuiesce() {
    if (m_pAVSyncController) m_pAVSyncController->Clear();
    int64_t resume = -1;
    {
        std::lock_guard<std::mutex> guard(m_frameListLock);
        resume = m_iShownEnd;
    }
    // The new read position is stored before m_bSeeking is cleared, so a resuming read thread
    // already sees the new position.
    if (resume >= 0) SetReadPosition(resume);
    m_fPlaySpeed.store(m_fSavedSpeed);
    m_bSeeking.store(false);
}

void CMpegPlayer::SetReadPosition(int64_t iPosition) {
    m_iReadPosition.store(iPosition);
    m_bRepositioned.store(true);
}

// Works on a local CFileController rather than m_pFileController, so the player's own read
// position is untouched. With a read callback set, no file name is passed. The output is sized to
// iLength and then cut to the bytes actually read, so a read that ends at the file end returns
// true with fewer bytes; a failed create, seek or read returns false.
bool CMpegPlayer::ReadAt(int64_t iPosition, int iLength, std::vector<uint8_t>* pBytes) {
    CFileController controller;
    if (!controller.Create(m_fileInfo.fpReadCallBack ? nullptr : m_fileName.c_str(), &m_fileInfo)) {
        DebugOutput("[QOR]create CFileController error!\n");
        return false;
    }
    pBytes->assign(size_t(iLength), 0);
    if (controller.Seek(iPosition, 0) != iPosition) return false;
    int got = 0;
    if (!controller.Read(pBytes->data(), iLength, &got)) return false;
    pBytes->resize(size_t(got));
    return true;
}

// Finds the nearest file header at or before iPosition. It starts from the file's first header,
// raises the answer to the latest indexed header position not past iPosition, then to the latest
// cached key-picture header, and finally checks the header-length slot right in front of
// iPosition. If the controller cannot be created, only the index result is returned.
int64_t CMpegPlayer::HeaderBefore(int64_t iPosition) {
    int64_t best = m_fileInfo.iHeaderPosition;
    std::lock_guard<std::mutex> indexGuard(m_indexLock);
    const bool indexed = m_fileInfo.bIndexReady.load();
    if (indexed) {
        for (uint32_t position : m_fileInfo.headerPositions) {
            if (int64_t(position) <= iPosition && int64_t(position) > best) best = position;
        }
    }
    // A recorder that restarts writes a header right before its first key
    // picture. The index may not list those, so the keys are checked for one
    // in front of them, once per index.
    CFileController controller;
    if (!controller.Create(m_fileInfo.fpReadCallBack ? nullptr : m_fileName.c_str(), &m_fileInfo)) return best;
    // True only when four bytes read at the position equal the file header start code; negative
    // positions are rejected before any seek.
    auto headerAt = [&](int64_t position) {
        uint8_t code[4] = {};
        int got = 0;
        return position >= 0 && controller.Seek(position, 0) == position && controller.Read(code, 4, &got) &&
               got == 4 && ReadLe32(code) == kFileHeaderStartCode;
    };
    // The cache is rebuilt whenever the index size differs from the size last scanned, so a
    // growing or replaced index is probed once per size. Zero-length entries and candidates not
    // after the first header are skipped; e.g. a key at 10000 is probed at 10000 -
    // kFileHeaderLength.
    if (indexed && m_iKeyHeadersScanned != m_fileInfo.indexTable.size()) {
        m_keyHeaders.clear();
        for (const IndexEntry& entry : m_fileInfo.indexTable) {
            const int64_t candidate = int64_t(entry.uPosition) - kFileHeaderLength;
            if (entry.uLength != 0 && candidate > m_fileInfo.iHeaderPosition && headerAt(candidate)) {
                m_keyHeaders.push_back(candidate);
            }
        }
        m_iKeyHeadersScanned = m_fileInfo.indexTable.size();
    }
    for (int64_t position : m_keyHeaders) {
        if (position <= iPosition && position > best) best = position;
    }
    // Covers a header right before iPosition that neither the index nor the cache lists, e.g. when
    // iPosition is a key picture not yet indexed.
    if (iPosition - kFileHeaderLength > best && headerAt(iPosition - kFileHeaderLength)) best = iPosition - kFileHeaderLength;
    return best;
}

// Parses the header governing iPosition so the parser's state matches the stretch about to be
// decoded. The read must return the whole header length. If the header changed the picture size,
// the video output is reinitialised and m_bNewHeaderPending is set; read or parse failure returns
// false.
bool CMpegPlayer::CheckHeaderAt(int64_t iPosition) {
    const int64_t headerPosition = HeaderBefore(iPosition);
    std::vector<uint8_t> header;
    if (!ReadAt(headerPosition, kFileHeaderLength, &header) || int(header.size()) < kFileHeaderLength) {
        DebugOutput("[QOR]read file(for SeekPlayTime) error!\n");
        return false;
    }
    bool changed = false;
    int delay = 0;
    if (!m_pMpegParser->ParseMpegFileHeaderInfo(header.data(), &changed, &delay)) {
        DebugOutput("[QOR]ParseMpegFileHeaderInfo(for SeekPlayTime) error!\n");
        return false;
    }
    if (changed) {
        m_iWidth.store(m_fileInfo.iWidth);
        m_iHeight.store(m_fileInfo.iHeight);
        if (m_pVideoPlayer) m_pVideoPlayer->Reinitialise(m_fileInfo.iWidth, m_fileInfo.iHeight, m_iFrameRate.load());
        m_bNewHeaderPending.store(true);
    }
    return true;
}

// Reads one window from the key position and walks its frames in order. For each video frame the
// visitor is called before decoding with a null picture (it may answer StopBefore) and again after
// a successful decode (it may answer StopAt). Audio and mixed frames are skipped, headers go to
// HandleHeaderUnit, and an unknown type aborts with false. The result is true when at least one
// picture was decoded, with pLast and pLastFrame describing the last one.
bool CMpegPlayer::WalkGroup(int64_t iKeyPosition, int iWindow, const PictureVisitor& visit, const char* pWindowError,
                            VideoDecodeFrameInfo* pLast, FrameRecord* pLastFrame) {
    std::vector<uint8_t> bytes;
    // A zero or negative request becomes one frame header; anything above kMaxWindow is cut to it.
    iWindow = std::clamp(iWindow, kFrameHeaderSize, kMaxWindow);
    if (!ReadAt(iKeyPosition, iWindow, &bytes)) {
        DebugOutput("[QOR]read file(for SeekPlayTime) error!\n");
        return false;
    }
    const int held = int(bytes.size());
    int pos = 0;
    bool havePicture = false;
    bool stopped = false;
    uint32_t previousTime = 0;
    bool havePrevious = false;
    while (held - pos >= kFrameHeaderSize) {
        const uint8_t* frame = bytes.data() + pos;
        const int type = m_pMpegParser->GetFrameType(frame);
        if (type == kFrameFileHeader) {
            // A header cut off by the window end ends the walk rather than being handled in part.
            if (held - pos < kFileHeaderLength) break;
            FrameRecord header;
            header.pBytes.reset(new uint8_t[kFileHeaderLength]);
            std::memcpy(header.pBytes.get(), frame, kFileHeaderLength);
            HandleHeaderUnit(header);
            pos += kFileHeaderLength;
            continue;
        }
        if (type == kFrameUnknown) {
            DebugOutput("[QOR]Frame type error! in FileRead().\n");
            return false;
        }
        const int size = m_pMpegParser->GetFrameLength(frame);
        // A length below the header size would keep pos from moving forward, and a frame reaching
        // past the window cannot be copied whole; both end the walk.
        if (size < kFrameHeaderSize || held - pos < size) break;
        if (type == kFrameAudio || type == kFrameMixed) {
            pos += size;
            continue;
        }
        FrameRecord record;
        record.iType = type;
        record.iLength = size;
        record.iPosition = iKeyPosition + pos;
        uint32_t stamp = m_pMpegParser->GetTimeStamp(frame);
        // A frame stamped 0xFFFFFFFF after an earlier frame takes the previous stamp plus one
        // frame interval, e.g. 1000 with 40 ms gives 1040. The first frame keeps its raw value.
        if (stamp == 0xFFFFFFFFu && havePrevious) stamp = previousTime + uint32_t(m_iFrameInterval.load());
        record.uTime = stamp;
        previousTime = stamp;
        havePrevious = true;
        int dataLength = 0;
        const uint8_t* data = m_pMpegParser->GetVideoData(frame, &dataLength);
        record.pBytes.reset(new uint8_t[size_t(size)]);
        std::memcpy(record.pBytes.get(), frame, size_t(size));
        // A frame with no video data gets its data start at the frame end and a data length of 0.
        record.iDataStart = data != nullptr ? int(data - frame) : size;
        record.iDataLength = data != nullptr ? dataLength : 0;

        const PictureStep step = visit(record, nullptr);
        if (step == PictureStep::StopBefore) {
            stopped = true;
            break;
        }
        VideoDecodeFrameInfo info{};
        // While m_bNeedKeyPicture is set, only key pictures are decoded; other frames are seen by
        // the visitor's first call but never decoded or kept as last.
        if ((!m_bNeedKeyPicture.load() || type == kFrameKey) && DecodePicture(record, &info)) {
            *pLast = info;
            pLastFrame->uTime = record.uTime;
            pLastFrame->iPosition = record.iPosition;
            pLastFrame->iLength = record.iLength;
            pLastFrame->iType = record.iType;
            havePicture = true;
            if (visit(record, &info) == PictureStep::StopAt) {
                stopped = true;
                break;
            }
        }
        pos += size;
    }
    // The message is logged only when the window ran out without a visitor stop and the caller
    // supplied one; the result still depends only on whether a picture was decoded.
    if (!stopped && pWindowError != nullptr) DebugOutput("%s", pWindowError);
    return havePicture;
}

// Copies a decoded picture into one packed 4:2:0 buffer without stride padding: Y is w×h, then U
// and V at (w/2)×(h/2) each. For 640×480 the buffer is 460800 bytes, U starts at 307200 and V at
// 384000.
CMpegPlayer::KeptPicture CMpegPlayer::KeepPicture(const VideoDecodeFrameInfo& decoded, uint32_t uTime,
                                                  int64_t iPosition) {
    KeptPicture kept;
    kept.uTime = uTime;
    kept.iPosition = iPosition;
    kept.iWidth = decoded.iWidth;
    kept.iHeight = decoded.iHeight;
    const size_t w = size_t(decoded.iWidth), h = size_t(decoded.iHeight);
    kept.planes.resize(w * h * 3 / 2);
    for (size_t row = 0; row < h; ++row)
        std::memcpy(kept.planes.data() + row * w, decoded.pY + row * size_t(decoded.iYStride), w);
    uint8_t* u = kept.planes.data() + w * h;
    uint8_t* v = kept.planes.data() + w * h * 5 / 4;
    for (size_t row = 0; row < h / 2; ++row) {
        std::memcpy(u + row * (w / 2), decoded.pU + row * size_t(decoded.iUStride), w / 2);
        std::memcpy(v + row * (w / 2), decoded.pV + row * size_t(decoded.iVStride), w / 2);
    }
    return kept;
}

// Describes a kept picture as a decoder-style picture without copying. The pointers borrow
// picture.planes, so the result is only usable while that picture lives and its vector is not
// resized.
VideoDecodeFrameInfo CMpegPlayer::KeptPictureInfo(const KeptPicture& picture, int iFrameRate) {
    VideoDecodeFrameInfo info{};
    info.iFormat = QOR_PICTURE_PLANAR_YUV420;
    info.iWidth = picture.iWidth;
    info.iHeight = picture.iHeight;
    info.iFrameRate = iFrameRate;
    info.uTimeStamp = picture.uTime;
    const size_t luma = size_t(picture.iWidth) * size_t(picture.iHeight);
    info.pY = const_cast<uint8_t*>(picture.planes.data());
    info.pU = const_cast<uint8_t*>(picture.planes.data()) + luma;
    info.pV = const_cast<uint8_t*>(picture.planes.data()) + luma * 5 / 4;
    info.iYStride = picture.iWidth;
    info.iUStride = info.iVStride = picture.iWidth / 2;
    return info;
}

// Publishes the result of a seek or step: the video output keeps it, a packed copy is stored as
// m_chosenPicture with its pending flag, and the last frame time is updated. The end-of-file flags
// are cleared so play can go on after seeking back from the end, and pacing restarts from this
// picture.
void CMpegPlayer::ShowChosenPicture(const VideoDecodeFrameInfo& info, const FrameRecord& frame) {
    // Shown from the caller's thread only as the output's current picture
    // (for snapshots and redraws); callbacks get it on the video thread.
    NoteShown(info, frame);
    if (m_pVideoPlayer) m_pVideoPlayer->Keep(info);
    {
        // The copy is made before the lock is taken, so the lock is held only for the move and the
        // flag store.
        KeptPicture kept = KeepPicture(info, info.uTimeStamp, frame.iPosition);
        std::lock_guard<std::mutex> guard(m_frameListLock);
        m_chosenPicture = std::move(kept);
        m_bChosenPending.store(true);
    }
    m_uLastFrameTime.store(frame.uTime);
    m_bHaveLastFrameTime.store(true);
    m_bEndOfFile.store(false);
    m_bEndNotified.store(false);
    m_bPacingFirst.store(true);
}

// Scans the index up to the zero-length sentinel for the latest entry whose time is at or before
// the target (exact) or strictly before it (not exact). The following entry is also returned to
// bound the group, so the match must not be the table's last entry. With times 0, 2000, 4000, 6000
// and target 4000, exact gives the 4000 entry and not exact gives 2000.
bool CMpegPlayer::FindIndexEntry(uint32_t uAbsTime, bool bExact, IndexEntry* pFound, IndexEntry* pNext) {
    std::lock_guard<std::mutex> indexGuard(m_indexLock);
    if (!m_fileInfo.bIndexReady.load()) return false;
    const std::vector<IndexEntry>& table = m_fileInfo.indexTable;
    int found = -1;
    for (int i = 0; i < int(table.size()); ++i) {
        if (table[size_t(i)].uLength == 0) break;  // the sentinel
        const bool before = bExact ? table[size_t(i)].uTime <= uAbsTime : table[size_t(i)].uTime < uAbsTime;
        if (!before) break;
        found = i;
    }
    if (found < 0 || found + 1 >= int(table.size())) return false;
    *pFound = table[size_t(found)];
    *pNext = table[size_t(found) + 1];
    return true;
}

bool CMpegPlayer::KeyBefore(int64_t iPosition, IndexEntry* pFound, IndexEntry* pNext) {
    if (IndexedKeyBefore(iPosition, pFound, pNext)) return true;
    // No finished index (none wanted, a read-file callback, or still being
    // built): the key picture is found in the file itself.
    return ScannedKeyBefore(iPosition, pFound, pNext, true);
}

// Same scan by file position: the last entry starting at or before iPosition, plus the entry after
// it. It fails when no index is ready, no entry qualifies, or the match is the last entry.
bool CMpegPlayer::IndexedKeyBefore(int64_t iPosition, IndexEntry* pFound, IndexEntry* pNext) {
    std::lock_guard<std::mutex> indexGuard(m_indexLock);
    if (!m_fileInfo.bIndexReady.load()) return false;
    const std::vector<IndexEntry>& table = m_fileInfo.indexTable;
    int found = -1;
    for (int i = 0; i < int(table.size()); ++i) {
        if (table[size_t(i)].uLength == 0 || int64_t(table[size_t(i)].uPosition) > iPosition) break;
        found = i;
    }
    if (found < 0 || found + 1 >= int(table.size())) return false;
    *pFound = table[size_t(found)];
    *pNext = table[size_t(found) + 1];
    return true;
}

// Finds the key picture at or before iPosition by reading the file. The window runs from iPosition
// - span (not before the data start) to one header past iPosition; span starts at kReadBlockSize
// and doubles until a chain of frames is accepted, the data start is reached, or the window would
// exceed 8 × kMaxWindow. The last key not past iPosition becomes found and the first key after it
// becomes next.
bool CMpegPlayer::ScannedKeyBefore(int64_t iPosition, IndexEntry* pFound, IndexEntry* pNext, bool bOnBoundary) {
    if (!m_pMpegParser || iPosition < m_iStartOfData) return false;
    const int headerSize = m_pMpegParser->GetFrameHeaderSize();
    const int64_t fileSize = m_fileInfo.iFileSize;
    // A run of frames cut from some start in the window counts only when it
    // meets the frame that starts at iPosition or right after it (on a
    // boundary), or runs on unbroken up to iPosition; a start code inside
    // coded data is so never taken for a frame.
    auto meets = [iPosition, bOnBoundary](int64_t start) {
        return bOnBoundary ? start == iPosition || start == iPosition + 1 : start >= iPosition;
    };
    std::vector<uint8_t> bytes;
    for (int64_t span = kReadBlockSize;; span *= 2) {
        const int64_t windowStart = std::max<int64_t>(m_iStartOfData, iPosition - span);
        // The window reaches one header past iPosition so the frame starting there can be typed;
        // with no known file size it is not clipped.
        const int64_t windowEnd = std::min<int64_t>(iPosition + 1 + headerSize, fileSize > 0 ? fileSize : iPosition + 1 + headerSize);
        if (windowEnd - windowStart > kMaxWindow * 8) return false;
        if (!ReadAt(windowStart, int(windowEnd - windowStart), &bytes)) return false;
        const int held = int(bytes.size());
        // Only starts at or before iPosition are tried, since a chain starting later cannot hold
        // the key before it.
        for (int candidate = 0; candidate < held - headerSize && windowStart + candidate <= iPosition;) {
            int pos = candidate;
            if (!FindUnitStart(bytes.data(), held, &pos)) break;
            bool valid = false;
            IndexEntry found{}, next{};
            bool haveFound = false, haveNext = false;
            for (int at = pos; at <= held - headerSize;) {
                const int64_t start = windowStart + at;
                if (meets(start)) valid = true;
                const uint8_t* frame = bytes.data() + at;
                // The chain ends at the first bytes that are neither a frame start code nor the
                // file header code, which is where a false start's lengths usually lead.
                if (!m_pMpegParser->IsFrameStartCode(frame) && ReadLe32(frame) != kFileHeaderStartCode) break;
                const int type = m_pMpegParser->GetFrameType(frame);
                int size = kFileHeaderLength;
                if (type != kFrameFileHeader) {
                    size = m_pMpegParser->GetFrameLength(frame);
                    if (size < headerSize) break;
                }
                if (type == kFrameKey) {
                    const IndexEntry entry{m_pMpegParser->GetTimeStamp(frame), uint32_t(start), uint32_t(size)};
                    if (start <= iPosition) {
                        found = entry;
                        haveFound = true;
                        haveNext = false;
                    } else if (!haveNext) {
                        next = entry;
                        haveNext = true;
                    }
                }
                // The walk ends with the first frame starting beyond iPosition + 1; that frame has
                // already been checked for being the next key.
                if (start > iPosition + 1) break;
                // Off a boundary, a chain whose frame crosses the window end has run unbroken up
                // to the frame holding iPosition, because the window ends just past iPosition.
                if (!bOnBoundary && at + size > held) valid = true;  // the frame iPosition lies in
                at += size;
            }
            if (valid) {
                if (!haveFound) break;  // no key picture in this window: a larger one
                *pFound = found;
                *pNext = haveNext ? next : IndexEntry{0, uint32_t(fileSize > 0 ? fileSize : iPosition + 1), 0};
                return true;
            }
            // The next try starts one byte past the rejected start, so a start code inside the
            // false chain gets its own try.
            candidate = pos + 1;
        }
        // A span that already reached the data start without an accepted chain ends the search
        // with false.
        if (windowStart == m_iStartOfData) return false;
    }
}

bool CMpegPlayer::SeekingPlayTime(int iPlayTime, bool bExact) {
    return SafeCall(2, [&] { return SeekingPlayTimeBody(iPlayTime, bExact); });
}

// iPlayTime is an offset from the first time stamp. The key picture and window come from the first
// key for an exact seek to zero, otherwise from the index; then the threads are parked, the
// decoder reset, the governing header parsed, the group walked up to the target, and the chosen
// picture shown. Times past TotalTime() or below zero are refused.
bool CMpegPlayer::SeekingPlayTimeBody(int iPlayTime, bool bExact) {
    if (iPlayTime < 0 || iPlayTime > TotalTime()) {
        DebugOutput("[QOR]SeekingPlayTime() iPlayTime unavailable error.\n");
        return false;
    }
    if (!m_pFileController) return false;
    const uint32_t target = m_uFirstTime.load() + uint32_t(iPlayTime);
    int64_t keyPosition = 0;
    int window = kStartWindow;
    if (iPlayTime == 0 && bExact) {
        // The first key picture when its position is known, else the start of data, read with the
        // default kStartWindow.
        keyPosition = m_fileInfo.iFirstKeyFramePosition > 0 ? m_fileInfo.iFirstKeyFramePosition : m_iStartOfData;
    } else {
        // A table the caller handed in counts even with index creation off.
        uint32_t firstIndex = 0, lastIndex = 0;
        bool indexed = false;
        {
            std::lock_guard<std::mutex> indexGuard(m_indexLock);
            indexed = m_fileInfo.bIndexReady.load() && !m_fileInfo.indexTable.empty();
            if (indexed) {
                firstIndex = m_fileInfo.indexTable.front().uTime;
                lastIndex = m_fileInfo.indexTable.back().uTime;
            }
        }
        if (!indexed) {
            DebugOutput("[QOR]SeekingPlayTime find no index table error.");
            // Returns before m_seekLock is taken here; ScanningSeek takes it itself.
            return ScanningSeek(iPlayTime);
        }
        IndexEntry found, next;
        if (!FindIndexEntry(target, bExact, &found, &next)) {
            DebugOutput("[QOR]no available index(for SeekPlayTime) error! iPlayTime=%d, firstIndex=%d, lastIndex=%d.\n",
                        iPlayTime, int(firstIndex), int(lastIndex));
            return false;
        }
        // The window is 1.5 times the distance between the two keys, e.g. keys at 100000 and
        // 300000 give 300000 bytes, so the walk can run somewhat past the next key. A next entry
        // at or before found gives zero or less and is refused.
        window = int(1.5 * double(int64_t(next.uPosition) - int64_t(found.uPosition)));
        if (window <= 0) {
            DebugOutput("[QOR]index's filePos(for SeekPlayTime) error!\n");
            return false;
        }
        keyPosition = found.uPosition;
    }

    // The seek lock stays held from parking to EndQuiesce, so repositions run one at a time.
    std::lock_guard<std::mutex> seekGuard(m_seekLock);
    if (!BeginQuiesce()) return false;
    ResetVideoDecoder();
    bool ok = CheckHeaderAt(keyPosition);
    if (ok) {
        const int interval = m_iFrameInterval.load();
        VideoDecodeFrameInfo last{};
        FrameRecord lastFrame;
        auto visit = [&](const FrameRecord& frame, const VideoDecodeFrameInfo* decoded) {
            if (decoded == nullptr) return PictureStep::Go;
            // An exact seek stops at the first decoded picture whose interval reaches the target:
            // with target 5000 and 40 ms, the picture at 4960 stops (4960 + 40 = 5000) while 4920
            // goes on. A seek that is not exact stops at the first decoded picture.
            if (!bExact || int64_t(frame.uTime) + interval >= int64_t(target)) return PictureStep::StopAt;
            return PictureStep::Go;
        };
        ok = WalkGroup(keyPosition, window, visit, "[QOR]frame group data(for SeekPlayTime) error!\n", &last, &lastFrame);
        if (ok) ShowChosenPicture(last, lastFrame);
    }
    // EndQuiesce runs after failure too, so the threads resume from the last shown position.
    EndQuiesce();
    return ok;
}

bool CMpegPlayer::ScanningSeek(int iPlayTime) {
    return SafeCall(3, [&] { return ScanningSeekBody(iPlayTime); });
}

// Seeks without an index: the byte position is estimated from the average bytes per millisecond,
// the file is searched forward from there block by block for a key picture, and only that key
// picture is decoded and shown. Play time 0 is refused here.
bool CMpegPlayer::ScanningSeekBody(int iPlayTime) {
    const int total = TotalTime();
    if (iPlayTime <= 0 || iPlayTime > total || !m_pFileController) return false;
    std::lock_guard<std::mutex> seekGuard(m_seekLock);
    if (!BeginQuiesce()) return false;

    ResetVideoDecoder();
    const int64_t size = m_fileInfo.iFileSize;
    // E.g. 60000000 bytes over 600000 ms gives 100 bytes/ms, so time 30000 maps to 3000000,
    // clamped into [start of data, size - 1].
    const int64_t bytesPerMs = total > 0 ? size / total : 0;
    int64_t position = std::clamp<int64_t>(bytesPerMs * iPlayTime, m_iStartOfData, std::max<int64_t>(size - 1, 0));
    bool ok = false;
    std::vector<uint8_t> block;
    // The search also ends on a failed or empty read, leaving ok false.
    while (!ok && position < size && !m_bStop.load()) {
        if (!ReadAt(position, kReadBlockSize, &block) || block.empty()) break;
        int type = kFrameKey;
        int rest = 0;
        const uint8_t* key = m_pMpegParser->SearchForward(block.data(), int(block.size()), &type, &rest);
        int64_t keyPosition = -1;
        if (key != nullptr && type == kFrameKey) {
            keyPosition = position + (key - block.data());
        } else if (position + int64_t(block.size()) < size) {
            // Each next block starts one frame header before the previous block's end, so a key
            // header cut by the block end is found in the next read.
            position += int64_t(block.size()) - kFrameHeaderSize;
            continue;
        } else {
            // No key picture after the estimate (the last group of the
            // file): the one before it.
            IndexEntry found, next;
            // The fallback searches backward from the unclamped estimate, limited to the last
            // byte, with bOnBoundary false because the estimate rarely falls on a frame start.
            if (!ScannedKeyBefore(std::min<int64_t>(bytesPerMs * iPlayTime, size - 1), &found, &next, false)) break;
            keyPosition = found.uPosition;
        }
        if (!CheckHeaderAt(keyPosition)) break;
        VideoDecodeFrameInfo last{};
        FrameRecord lastFrame;
        auto visit = [](const FrameRecord&, const VideoDecodeFrameInfo* decoded) {
            return decoded != nullptr ? PictureStep::StopAt : PictureStep::Go;
        };
        // One maximum frame is enough, since the visitor stops at the first decoded picture.
        ok = WalkGroup(keyPosition, kMaxFrameLength, visit, nullptr, &last, &lastFrame);
        if (ok) ShowChosenPicture(last, lastFrame);
        break;
    }
    EndQuiesce();
    return ok;
}

// Values above 1 are read as percent, e.g. 50 becomes 0.5, and m_bPercentPositions is set and
// stays set. The fraction scales TotalTime(): 0.5 of 600000 gives 300000.
bool CMpegPlayer::SetPosition(float fPosition) {
    if (m_iOpenMode.load() != kOpenFile) return false;
    if (fPosition > 1.0f) {
        fPosition *= 0.01f;
        m_bPercentPositions.store(true);
    }
    // Written negated so that NaN fails as well.
    if (!(fPosition >= 0.0f && fPosition <= 1.0f)) {
        DebugOutput("[QOR]FileSetPosition() fPercent error.\n");
        return false;
    }
    return SetPlayTime(int(fPosition * float(TotalTime())));
}

bool CMpegPlayer::SetPlayTime(int iPlayTime) {
    if (m_iOpenMode.load() != kOpenFile) return false;
    // The index seek is tried first; on any failure the scanning seek runs.
    if (SeekingPlayTime(iPlayTime, true)) return true;
    return ScanningSeek(iPlayTime);
}

bool CMpegPlayer::SetPlayFrame(int iFrame) {
    if (m_iOpenMode.load() != kOpenFile || !m_pMpegParser) return false;
    return SetPlayTime(m_pMpegParser->GetFramesDuration(iFrame));
}

// Gives the position of the latest index entry whose time is at or before the current time, or
// with bNext the entry after it. The loop runs from the end, so the first hit is the latest. A
// next entry is only given when one more entry follows it: with 5 entries and a hit at index 3, 3
// + 2 >= 5 fails. On failure the output stays 0.
bool CMpegPlayer::GetKeyFramePos(uint32_t* pPosition, bool bNext) {
    if (pPosition == nullptr) return false;
    *pPosition = 0;
    if (m_iOpenMode.load() != kOpenFile) return false;
    const char* error = bNext ? "[QOR]no available index(for FileGetNextKeyFramePos) error!\n"
                              : "[QOR]no available index(for FileGetKeyFramePos) error!\n";
    std::lock_guard<std::mutex> indexGuard(m_indexLock);
    if (!m_fileInfo.bIndexReady.load()) {
        DebugOutput("%s", error);
        return false;
    }
    const std::vector<IndexEntry>& table = m_fileInfo.indexTable;
    const uint32_t now = m_uCurrentTime.load();
    for (int i = int(table.size()) - 1; i >= 0; --i) {
        if (table[size_t(i)].uTime > now) continue;
        if (!bNext) {
            *pPosition = table[size_t(i)].uPosition;
            return true;
        }
        if (i + 2 >= int(table.size())) break;
        *pPosition = table[size_t(i) + 1].uPosition;
        return true;
    }
    DebugOutput("%s", error);
    return false;
}

bool CMpegPlayer::FileResetEndOfFile() {
    if (!m_pMpegParser) return false;
    const bool ok = m_pMpegParser->FileResetEndOfFile();
    // The last time is refreshed only when the parser succeeds; the end-of-file flags are cleared
    // in either case.
    if (ok) m_uLastTime.store(m_fileInfo.uLastFrameTime);
    m_bEndOfFile.store(false);
    m_bEndNotified.store(false);
    return ok;
}

bool CMpegPlayer::SetFileIndexTable(const uint8_t* pData, int iLength) {
    if (!m_pMpegParser || !m_pFileController) return false;
    // The caller's table replaces whatever the index thread would make: the
    // thread is stopped first, so that it neither appends to the new table
    // nor empties it when its own build ends.
    m_pMpegParser->StopIndexThread();
    // The parser replaces the table under the index lock, so the readers in this file, which all
    // take it, see either the old table or the new one.
    std::lock_guard<std::mutex> guard(m_indexLock);
    return m_pMpegParser->SetFileIndexTable(pData, iLength);
}

bool CMpegPlayer::ResetPlayer() {
    return SafeCall(4, [&] { return ResetPlayerBody(); });
}

// Parks the threads, resets the video decoder and stops audio output, then lets the threads go on
// and waits 100 ms before returning.
bool CMpegPlayer::ResetPlayerBody() {
    std::lock_guard<std::mutex> seekGuard(m_seekLock);
    if (!BeginQuiesce()) return false;
    ResetVideoDecoder();
    if (m_pAudioDecoder && m_pAudioPlayer) m_pAudioPlayer->Stop();
    // In stream mode, CutStreamFrames then drops audio and non-key video until a key picture
    // arrives.
    if (m_iOpenMode.load() == kOpenStream) m_bWaitingForKeyFrame.store(true);
    EndQuiesce();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

// --- steps ---

bool CMpegPlayer::DecodeUpTo(int64_t iTarget, bool bBefore, const char* pKeyError) {
    // Shows either the first picture at or after iTarget (bBefore false) or the last picture
    // before it (bBefore true), decoding from the key picture before it. In before mode the key is
    // searched from iTarget - 1, so a key picture at iTarget itself is not taken as the start. The
    // caller must have parked the threads.
    IndexEntry found, next;
    const int64_t anchor = bBefore ? iTarget - 1 : iTarget;
    if (anchor < 0 || !KeyBefore(anchor, &found, &next)) {
        DebugOutput("%s", pKeyError);
        return false;
    }
    ResetVideoDecoder();
    // The window covers key to target plus one maximum frame, so the frame at the target is read
    // whole; e.g. key 1000000 and target 1150000 give 150000 + kMaxFrameLength, capped at
    // kMaxWindow.
    const int window = int(std::min<int64_t>(iTarget - int64_t(found.uPosition) + kMaxFrameLength, kMaxWindow));
    VideoDecodeFrameInfo last{};
    FrameRecord lastFrame;
    auto visit = [&](const FrameRecord& frame, const VideoDecodeFrameInfo* decoded) {
        // In before mode the walk stops ahead of decoding the first frame at or past the target,
        // so last holds the picture just before it; otherwise it stops right after decoding that
        // frame.
        if (decoded == nullptr) return bBefore && frame.iPosition >= iTarget ? PictureStep::StopBefore : PictureStep::Go;
        return !bBefore && frame.iPosition >= iTarget ? PictureStep::StopAt : PictureStep::Go;
    };
    if (!WalkGroup(int64_t(found.uPosition), window, visit, nullptr, &last, &lastFrame)) return false;
    // In before mode a last picture at or past the target means none was decoded before it.
    if (bBefore && lastFrame.iPosition >= iTarget) return false;
    ShowChosenPicture(last, lastFrame);
    return true;
}

bool CMpegPlayer::StepPlay(bool bForward) {
    return SafeCall(5, [&] { return StepPlayBody(bForward); });
}

// A file step pauses audio, parks the threads, leaves back-play and enters the step-wait state.
// Forward decodes the next video frame found after the shown picture's end, or sets the
// steps-exhausted state when none is found; backward decodes the picture before the shown one.
bool CMpegPlayer::StepPlayBody(bool bForward) {
    if (m_iOpenMode.load() == kOpenStream) {
        // A stream cannot go back, and steps only with remote file play.
        if (!bForward || !m_bRemoteFilePlay.load()) return false;
        return StreamStepForward();
    }
    if (m_iOpenMode.load() != kOpenFile) return false;
    if (m_pAudioPlayer) m_pAudioPlayer->Pause();
    std::lock_guard<std::mutex> seekGuard(m_seekLock);
    if (!BeginQuiesce()) return false;
    m_bBackPlay.store(false);
    if (m_iState.load() != kStateStepWait) m_iState.store(kStateStepWait);
    m_bWaiting.store(true);
    int64_t shown = -1, shownEnd = -1;
    {
        std::lock_guard<std::mutex> guard(m_frameListLock);
        shown = m_iShownPosition;
        shownEnd = m_iShownEnd;
    }
    bool ok = false;
    if (bForward) {
        // The next picture after the one shown.
        std::vector<uint8_t> block;
        int64_t next = -1;
        // One maximum frame plus a header from the shown picture's end, so the next video frame's
        // header lies in the block unless longer frames come in between.
        if (shownEnd >= 0 && ReadAt(shownEnd, kMaxFrameLength + kFrameHeaderSize, &block) && !block.empty()) {
            int type = kFrameAnyVideo;
            int rest = 0;
            const uint8_t* frame = m_pMpegParser->SearchForward(block.data(), int(block.size()), &type, &rest);
            if (frame != nullptr) next = shownEnd + (frame - block.data());
        }
        if (next < 0) {
            m_iState.store(kStateStepsExhausted);
        } else {
            ok = DecodeUpTo(next, false, "[QOR]FileStepBack() no any I vop in buffer error.\n");
        }
    } else if (shown >= 0) {
        ok = DecodeUpTo(shown, true, "[QOR]FileStepBack() no any I vop in buffer error.\n");
    }
    EndQuiesce();
    return ok;
}

// Asks the video thread for one more picture and waits for its answer: m_iStepAnswer is -1 while
// pending and 1 on success. It waits at most 2000 ms in 1 ms polls and ends early on a stop
// request.
bool CMpegPlayer::StreamStepForward() {
    if (m_pAudioPlayer) m_pAudioPlayer->Pause();
    std::lock_guard<std::mutex> seekGuard(m_seekLock);
    if (!m_videoThread.joinable() || !m_pAVSyncController) return false;
    // The answer is reset before the request is raised, so an answer left from an earlier step is
    // never read.
    m_iStepAnswer.store(-1);
    m_iState.store(kStateStepWait);
    if (OnVideoThread()) {
        // Asked from a picture callback: the video thread answers at once
        // rather than waiting for itself.
        AnswerStreamStep();
        return m_iStepAnswer.load() == 1;
    }
    m_bStepWanted.store(true);
    // One picture takes a few milliseconds to decode; the limit only keeps a
    // caller from hanging on a thread that is parked for a reset.
    constexpr int kStepWaitMs = 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepWaitMs);
    while (m_iStepAnswer.load() < 0 && !m_bStop.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_bStepWanted.store(false);
    return m_iStepAnswer.load() == 1;
}

// After stepping or back-play, redecodes up to the shown picture so the decoder matches it and
// EndQuiesce resumes reading after it; the state is left paused.
bool CMpegPlayer::RepositionAfterSteps() {
    std::lock_guard<std::mutex> seekGuard(m_seekLock);
    if (!BeginQuiesce()) return false;
    int64_t shown = -1;
    {
        std::lock_guard<std::mutex> guard(m_frameListLock);
        shown = m_iShownPosition;
    }
    bool ok = shown >= 0 && DecodeUpTo(shown, false, "[QOR]GetKeyFramePosByFilePos() error.\n");
    m_bBackPlay.store(false);
    m_bWaiting.store(false);
    m_iState.store(kStatePaused);  // Play sets playing once we return
    EndQuiesce();
    return ok;
}

// --- back-play ---

bool CMpegPlayer::BackPlay() {
    return SafeCall(6, [&] { return BackPlayBody(); });
}

// When back-play is already set and waiting, only the playing state is restored. Otherwise the
// threads are parked, the shown position becomes the back-play limit, and the flags for back-play
// from there are set; BeginQuiesce has already emptied the back-play list.
bool CMpegPlayer::BackPlayBody() {
    if (m_iOpenMode.load() != kOpenFile) return false;
    if (m_bWaiting.load() && m_bBackPlay.load()) {
        m_iState.store(kStatePlaying);
        return true;
    }
    std::lock_guard<std::mutex> seekGuard(m_seekLock);
    if (!BeginQuiesce()) return false;
    {
        std::lock_guard<std::mutex> guard(m_frameListLock);
        m_iBackPlayLimit = m_iShownPosition;
    }
    m_bWaiting.store(true);
    m_bBackPlay.store(true);
    m_bEndOfFile.store(false);
    m_bEndNotified.store(false);
    m_bPacingFirst.store(true);
    m_iState.store(kStatePlaying);
    EndQuiesce();
    return true;
}

// Decodes the group before m_iBackPlayLimit and keeps each picture in decode order, then appends
// them to m_backPlayList and moves the limit to that group's key, so the next call takes the group
// before. A limit of 0 or less leaves nothing before it. The walk's result is not checked, so a
// group with no decoded picture still moves the limit back.
bool CMpegPlayer::FillBackPlayGroup() {
    int64_t limit = -1;
    {
        std::lock_guard<std::mutex> guard(m_frameListLock);
        limit = m_iBackPlayLimit;
    }
    IndexEntry found, next;
    if (limit <= 0 || !KeyBefore(limit - 1, &found, &next)) return false;
    ResetVideoDecoder();
    std::deque<KeptPicture> group;
    auto visit = [&](const FrameRecord& frame, const VideoDecodeFrameInfo* decoded) {
        // The frame at the limit belongs to the group already queued, so the walk stops ahead of
        // it.
        if (decoded == nullptr) return frame.iPosition >= limit ? PictureStep::StopBefore : PictureStep::Go;
        group.push_back(KeepPicture(*decoded, frame.uTime, frame.iPosition));
        return PictureStep::Go;
    };
    // The window reaches one header past the limit, enough to type the frame at the limit and stop
    // there.
    const int window = int(std::min<int64_t>(limit - int64_t(found.uPosition) + kFrameHeaderSize, kMaxWindow));
    VideoDecodeFrameInfo last{};
    FrameRecord lastFrame;
    WalkGroup(int64_t(found.uPosition), window, visit, nullptr, &last, &lastFrame);
    std::lock_guard<std::mutex> guard(m_frameListLock);
    m_iBackPlayLimit = int64_t(found.uPosition);
    for (KeptPicture& picture : group) m_backPlayList.push_back(std::move(picture));
    return true;
}

}  // namespace qor
