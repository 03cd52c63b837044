/*
 * Implements the shared part of the recording parser. The constructor allocates the zeroed
 * file-header buffer and publishes it through the file information. Init (file mode) or
 * Init4Stream (stream mode) then locates the header and hands it to the subclass's
 * ParseMpegFileHeaderInfo. In file mode, Init opens one CFileController, stores the file size,
 * then runs ReadMpegFileHeader, ScanFirstKeyFrame and GetFinalFrameInfo in that order, before it
 * closes the controller and may start the index thread. The entry points shown here return false
 * at once when the header buffer could not be allocated.
 */
#include "player/container/mpeg_parser.h"

#include <cstring>
#include <new>

#include "platform/debug_output.h"
#include "player/container/frame_search.h"

namespace qor {

CMpegParser::CMpegParser(PlayerFileInfo* pFileInfo, int iHeaderLength, uint32_t uHeaderStartCode,
                         int iHeaderCarrySize)
    : m_pFileInfo(pFileInfo),
      m_iHeaderLength(iHeaderLength),
      m_uHeaderStartCode(uHeaderStartCode),
      m_iHeaderCarrySize(iHeaderCarrySize) {
    // The buffer is zero-initialised and allocated without throwing. A failed allocation leaves it
    // null, which Init, Init4Stream and ReadMpegFileHeader test before doing anything else.
    m_pMpegFileHeader.reset(new (std::nothrow) uint8_t[size_t(iHeaderLength)]());
    if (!m_pMpegFileHeader) {
        DebugOutput("[QOR]new m_pMpegFileHeader error!\n");
    } else if (m_pFileInfo != nullptr) {
        m_pFileInfo->pMpegFileHeader = m_pMpegFileHeader.get();
        m_pFileInfo->iMpegFileHeaderLength = iHeaderLength;
    }
}

CMpegParser::~CMpegParser() {
    StopIndexThread();
    // The index thread is stopped first because it writes into the file information. The published
    // header is then cleared only while it is still this parser's buffer, so a record now pointing
    // at another parser's header is left alone.
    if (m_pFileInfo != nullptr && m_pFileInfo->pMpegFileHeader == m_pMpegFileHeader.get()) {
        m_pFileInfo->pMpegFileHeader = nullptr;
        m_pFileInfo->iMpegFileHeaderLength = 0;
    }
}

// Any height other than 240 and 480 counts as PAL: 576 or 288 give true, 240 or 480 give false,
// and a zero height also gives true.
bool CMpegParser::IsPal(int iHeight) { return iHeight != 240 && iHeight != 480; }

bool CMpegParser::HasAudio() const {
    return m_pFileInfo != nullptr &&
           (m_pFileInfo->iMediaStreamType == kMediaVideoAudio || m_pFileInfo->iMediaStreamType == kMediaAudioOnly);
}

const uint8_t* CMpegParser::SearchForwardResume(const uint8_t* pBuffer, int iLength, int* pType, int64_t* pResume) {
    int rest = 0;
    // The remaining-byte count is discarded; only the resume offset, which may lie past the
    // buffer's end, goes back to the caller.
    int offset = SearchFrameForward(pBuffer, iLength, *pType, pType, &rest, pResume);
    return offset < 0 ? nullptr : pBuffer + offset;
}

bool CMpegParser::ReadMpegFileHeader(CFileController* pController) {
    if (!m_pMpegFileHeader || m_pFileInfo == nullptr || pController == nullptr) return false;
    const int length = m_iHeaderLength;
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    const int kept = 3 + m_iHeaderCarrySize;  // a start code split across two reads
    if (pController->Seek(0, 0) != 0) {
        DebugOutput("[QOR]read mpeg file header error!\n");
        return false;
    }
    int64_t bufferPosition = 0;  // file position of buffer[0]
    int held = 0;
    for (;;) {
        int got = 0;
        if (!pController->Read(buffer.data() + held, length - held, &got)) {
            DebugOutput("[QOR]read mpeg file header error!\n");
            return false;
        }
        held += got;
        // The header is accepted only when its start code sits at buffer[0] and a whole header
        // length is held. A start code at 0 with a short buffer loops to read the rest behind it.
        int found = FindStartCode(buffer.data(), held, m_uHeaderStartCode);
        if (found == 0 && held == length) break;
        // Drops the bytes before the start code and counts them into the file position. For
        // example, with a 1024-byte header and the code found at 100, 924 bytes stay, the position
        // becomes 100 and the next read asks for the remaining 100.
        if (found > 0) {
            std::memmove(buffer.data(), buffer.data() + found, size_t(held - found));
            held -= found;
            bufferPosition += found;
            continue;
        }
        if (found < 0) {
            // With no start code, only the last 3 + carry bytes are kept, because they may hold
            // the beginning of a code that the next read completes. With carry 0 and 1024 bytes
            // held, the position advances by 1021.
            int keep = held < kept ? held : kept;
            std::memmove(buffer.data(), buffer.data() + held - keep, size_t(keep));
            bufferPosition += held - keep;
            held = keep;
        }
    }
    // The header's own position, so that a file with leading garbage points at
    // the header rather than at the last read.
    m_pFileInfo->iHeaderPosition = bufferPosition;
    bool changed = false;
    int delay = 0;
    // The changed flag and the decoder delay are not needed here; only success matters.
    if (!ParseMpegFileHeaderInfo(buffer.data(), &changed, &delay)) {
        DebugOutput("[QOR]call ParseMpegFileHeaderInfo() error.\n");
        return false;
    }
    return true;
}

bool CMpegParser::Init(const char* pFileName, bool bStartIndexThread) {
    if (!m_pMpegFileHeader || m_pFileInfo == nullptr) return false;
    // A null name is stored as an empty string, and m_bHasFileName tells the two cases apart.
    m_bHasFileName = pFileName != nullptr;
    m_fileName = pFileName != nullptr ? pFileName : "";
    std::unique_ptr<CFileController> controller(new (std::nothrow) CFileController);
    if (!controller) {
        DebugOutput("[QOR]new CFileController error!\n");
        return false;
    }
    if (!controller->Create(pFileName, m_pFileInfo)) return false;
    int64_t size = controller->Size();
    if (size < 0) {
        DebugOutput("[QOR]get mpeg file's size error!\n");
        return false;
    }
    m_pFileInfo->iFileSize = size;
    // The three steps run in this order on the same controller and stop at the first failure. On
    // failure the controller is destroyed by the unique_ptr rather than closed explicitly.
    if (!ReadMpegFileHeader(controller.get()) || !ScanFirstKeyFrame(controller.get()) ||
        !GetFinalFrameInfo(controller.get(), kFrameAnyVideo)) {
        DebugOutput("[QOR]CMpegParser initialization error!\n");
        return false;
    }
    controller->Close();
    // The index thread starts only after this controller is closed, since it reads through a
    // controller of its own, and its start result becomes Init's result.
    if (bStartIndexThread) return StartIndexThread();
    return true;
}

bool CMpegParser::Init4Stream(const uint8_t* pBuffer, int iLength) {
    if (!m_pMpegFileHeader || m_pFileInfo == nullptr) return false;
    int found = FindStartCode(pBuffer, iLength, m_uHeaderStartCode);
    if (found < 0) {
        DebugOutput("[QOR]Init4Stream() not find file header error.\n");
        return false;
    }
    // The whole header must lie in this first buffer because it is parsed in place from the start
    // code. For example, a code at 200 in a 1100-byte buffer leaves 900 bytes, short of a
    // 1024-byte header.
    if (iLength - found < m_iHeaderLength) {
        DebugOutput("[QOR]Init4Stream() find file header unCompleted error.\n");
        return false;
    }
    bool changed = false;
    int delay = 0;
    if (!ParseMpegFileHeaderInfo(pBuffer + found, &changed, &delay)) {
        DebugOutput("[QOR]call ParseMpegFileHeaderInfo() error.\n");
        return false;
    }
    // In stream mode the header position is the offset of the start code within the first buffer.
    m_pFileInfo->iHeaderPosition = found;
    return true;
}

// Copies the file information's positions, size and times into the limits that ParseIndexRecords
// and IndexEntriesCoverRecording check records against. m_pFileInfo is dereferenced unchecked, so
// it must not be null here.
IndexRecordLimits CMpegParser::RecordLimits() const {
    IndexRecordLimits limits;
    limits.iFirstKeyFramePosition = m_pFileInfo->iFirstKeyFramePosition;
    limits.iHeaderPosition = m_pFileInfo->iHeaderPosition;
    limits.iFileSize = m_pFileInfo->iFileSize;
    limits.uFirstTime = m_pFileInfo->uFirstTime;
    // The time is widened to 64 bits before the duration is added, so a last time near the top of
    // the 32-bit range does not wrap: 0xFFFFFFF0 plus 40 gives 0x100000018.
    limits.iLastTimeLimit = int64_t(m_pFileInfo->uLastFrameTime) + m_pFileInfo->iFrameDuration;
    limits.iLastKeyFramePosition = m_pFileInfo->iLastKeyFramePosition;
    return limits;
}

}  // namespace qor
