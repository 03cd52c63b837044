/*
 * Finds frame and file headers in a buffer of recording bytes, scanning forward from the start or
 * backward from the end for a requested frame type. Both scans stop at any file header, whatever
 * type was asked for. Outside a header, only offsets whose third byte is 0x01 are tried as starts.
 * When nothing is found, pRest reports how many edge bytes were never tried as a header start, so
 * that the caller can carry them into its next block.
 */
#include "player/container/frame_search.h"

#include <cstring>

#include "player/container/format.h"

namespace qor {

namespace {

bool TypeMatches(int iType, int iWanted) {
    if (iWanted == kFrameAny) return true;
    if (iWanted == kFrameAnyVideo) return iType >= kFrameKey && iType <= kFramePredicted2;
    return iType == iWanted;
}

// A header cut by the buffer edge has at most 19 of its 20 bytes inside this buffer.
constexpr int kKeptBytes = kFrameHeaderSize - 1;

// Both start codes (00 00 01 B7 and 00 00 01 B2) have 0x01 as their third
// byte. Skipping to the next such byte with memchr keeps a scan over long
// stretches of zeros or noise (a preallocated or damaged recording) at
// memory speed instead of comparing words at every byte; the positions
// tried are the same.
int64_t NextCandidate(const uint8_t* pBuffer, int64_t iFrom, int64_t iLast) {
    if (iFrom > iLast) return iFrom;
    // Byte k+2 being 0x01 makes k a candidate. From iFrom 5, a hit at byte 9 gives 7, and no hit
    // gives iLast + 1, which ends the caller's loop.
    const void* hit = std::memchr(pBuffer + iFrom + 2, 0x01, size_t(iLast - iFrom + 1));
    return hit != nullptr ? static_cast<const uint8_t*>(hit) - pBuffer - 2 : iLast + 1;
}

int PreviousCandidate(const uint8_t* pBuffer, int iFrom) {
    if (iFrom < 0) return -1;
    const void* hit = ::memrchr(pBuffer + 2, 0x01, size_t(iFrom) + 1);
    return hit != nullptr ? int(static_cast<const uint8_t*>(hit) - pBuffer - 2) : -1;
}

}  // namespace

int SearchFrameForward(const uint8_t* pBuffer, int iLength, int iWanted, int* pType, int* pRest, int64_t* pResume) {
    if (pBuffer == nullptr || iLength < kFrameHeaderSize) {
        if (pRest != nullptr) *pRest = iLength > 0 ? iLength : 0;
        if (pResume != nullptr) *pResume = 0;
        return -1;
    }
    int64_t p = 0;
    while (p <= int64_t(iLength) - kFrameHeaderSize) {
        const uint8_t* frame = pBuffer + p;
        uint32_t code = ReadLe32(frame);
        if (code == kFrameStartCode) {
            int type = FrameTypeOf(frame);
            if (iWanted == kFrameAny) {
                if (pType != nullptr) *pType = type;
                return int(p);
            }
            int length = FrameLengthOf(frame);
            // FrameLengthOf gives -1 past the length limit. Neither that nor a zero length can be
            // jumped over, so the scan moves on by one byte.
            if (length < 1) {
                ++p;  // a false start code
                continue;
            }
            if (TypeMatches(type, iWanted)) {
                if (pType != nullptr) *pType = type;
                return int(p);
            }
            // A sound length jumps over the frame body, so p can end beyond iLength, and it is
            // then returned through pResume.
            p += length;
        } else if (code == kFileHeaderStartCode) {
            if (pType != nullptr) *pType = kFrameFileHeader;
            return int(p);
        } else {
            p = NextCandidate(pBuffer, p + 1, int64_t(iLength) - kFrameHeaderSize);
        }
    }
    if (pRest != nullptr) *pRest = kKeptBytes;
    if (pResume != nullptr) *pResume = p;
    return -1;
}

int SearchFrameBackward(const uint8_t* pBuffer, int iLength, int iWanted, int* pType, int* pRest) {
    if (pRest != nullptr) *pRest = iLength < kKeptBytes ? (iLength > 0 ? iLength : 0) : kKeptBytes;
    if (pBuffer == nullptr) return -1;
    int p = iLength - kFrameHeaderSize;
    while (p >= 0) {
        const uint8_t* frame = pBuffer + p;
        uint32_t code = ReadLe32(frame);
        if (code == kFrameStartCode) {
            int type = FrameTypeOf(frame);
            if (TypeMatches(type, iWanted)) {
                if (pType != nullptr) *pType = type;
                return p;
            }
            // A frame spans at least its header, so no earlier header can start in the 20 bytes
            // before this one.
            p -= kFrameHeaderSize;
        } else if (code == kFileHeaderStartCode) {
            if (pType != nullptr) *pType = kFrameFileHeader;
            return p;
        } else {
            p = PreviousCandidate(pBuffer, p - 1);
        }
    }
    return -1;
}

}  // namespace qor
