/*
 * Implements the parser for one header family: fixed-size file headers carrying a start code and a
 * length field, and frames whose fields are read little-endian. Searches, frame type, time stamp,
 * length, extension and I2I offset delegate to the frame_search helpers. ParseMpegFileHeaderInfo
 * validates a header and copies its media type, picture size, format type and video configuration
 * into the shared file information. The mixed-frame operations report that no mixed data exists,
 * and the record-word operations write single words into caller-owned records.
 */
#include "player/container/mpeg_parser_marlin.h"

#include <cstring>

#include "platform/debug_output.h"
#include "player/container/frame_search.h"

namespace qor {

// Carry size 0 makes the base header reader keep three bytes between reads. The video
// configuration length is published at once, before any header is parsed.
CMpegParserMarlin::CMpegParserMarlin(PlayerFileInfo* pFileInfo)
    : CMpegParser(pFileInfo, kFileHeaderLength, kFileHeaderStartCode, 0) {
    if (m_pFileInfo != nullptr) m_pFileInfo->iVideoConfigLength = kVideoConfigLength;
}

// The index thread calls the virtual searches, so it must end before this
// part of the object goes away.
CMpegParserMarlin::~CMpegParserMarlin() { StopIndexThread(); }

// Reads width and height as little-endian 16-bit words at frame offsets 8 and 10 and updates only
// the current size, not the header's size. bPal is recomputed only on change. True tells the
// caller the picture size moved, e.g. a 352x288 frame after 704x576.
bool CMpegParserMarlin::UpdatePictureSize(const uint8_t* pFrame) {
    int width = ReadLe16(pFrame + 8);
    int height = ReadLe16(pFrame + 10);
    bool changed = false;
    if (width != m_pFileInfo->iCurWidth) {
        m_pFileInfo->iCurWidth = width;
        changed = true;
    }
    if (height != m_pFileInfo->iCurHeight) {
        m_pFileInfo->iCurHeight = height;
        changed = true;
    }
    if (changed) m_pFileInfo->bPal = IsPal(height);
    return changed;
}

// The start code is compared as a little-endian 32-bit word, so its bytes in memory run in reverse
// order of the constant's hex digits.
bool CMpegParserMarlin::IsFrameStartCode(const uint8_t* pData) { return ReadLe32(pData) == m_uFrameStartCode; }

const uint8_t* CMpegParserMarlin::SearchForward(const uint8_t* pBuffer, int iLength, int* pType, int* pRest) {
    // *pType is both the wanted type and, on success, the type found; a negative offset from the
    // helper becomes nullptr.
    int offset = SearchFrameForward(pBuffer, iLength, *pType, pType, pRest);
    return offset < 0 ? nullptr : pBuffer + offset;
}

const uint8_t* CMpegParserMarlin::SearchBackward(const uint8_t* pBuffer, int iLength, int* pType, int* pRest) {
    int offset = SearchFrameBackward(pBuffer, iLength, *pType, pType, pRest);
    return offset < 0 ? nullptr : pBuffer + offset;
}

int CMpegParserMarlin::GetFrameType(const uint8_t* pFrame) { return FrameTypeOf(pFrame); }

// This family has no mixed frames, so every frame reports kMixedTypeNone (8).
int CMpegParserMarlin::GetMixedFrameType(const uint8_t* /*pFrame*/) { return kMixedTypeNone; }

const uint8_t* CMpegParserMarlin::GetVideoData(const uint8_t* pFrame, int* pLength) {
    // An extension longer than the frame would give a negative length and a
    // pointer past the frame.
    if (!IsFrameLengthSound(pFrame)) {
        if (pLength != nullptr) *pLength = 0;
        return nullptr;
    }
    int extension = ExtensionLengthOf(pFrame);
    // The payload starts after the fixed frame header and the extension, so its length excludes
    // both. For example, a 1000-byte frame with a 24-byte extension yields 1000 - 24 -
    // kFrameHeaderSize bytes.
    if (pLength != nullptr) *pLength = FrameLengthOf(pFrame) - extension - kFrameHeaderSize;
    return pFrame + kFrameHeaderSize + extension;
}

uint32_t CMpegParserMarlin::GetTimeStamp(const uint8_t* pFrame) { return TimeStampOf(pFrame); }

int CMpegParserMarlin::GetMixedAudioData(const uint8_t* /*pFrame*/, const uint8_t** ppData) {
    // This family has no mixed audio: for any frame the data pointer is cleared and -1 is
    // returned.
    if (ppData != nullptr) *ppData = nullptr;
    return -1;
}

int CMpegParserMarlin::GetFrameLength(const uint8_t* pFrame) { return FrameLengthOf(pFrame); }

int16_t CMpegParserMarlin::GetFrameDuration() { return int16_t(m_pFileInfo->iFrameDuration); }

bool CMpegParserMarlin::ParseMpegFileHeaderInfo(const uint8_t* pHeader, bool* pChanged, int* pDecoderDelay) {
    // The outputs are reset first so that every failure return leaves them as false and 0.
    if (pDecoderDelay != nullptr) *pDecoderDelay = 0;
    if (pChanged != nullptr) *pChanged = false;
    if (!m_pMpegFileHeader || m_pFileInfo == nullptr || pHeader == nullptr) return false;
    // A header is accepted only with the family's start code and a length field equal to the
    // configured header length.
    if (ReadLe32(pHeader) != m_uHeaderStartCode ||
        ReadLe32(pHeader + kHeaderLengthOffset) != uint32_t(m_iHeaderLength)) {
        DebugOutput("[QOR]Marlins mpeg file header data error!\n");
        return false;
    }
    bool changed = false;
    uint16_t flags = ReadLe16(pHeader + kHeaderContentFlagsOffset) & kContentFlagsMask;
    int mediaType = kMediaInvalid;
    // The masked content flags are matched against the three known patterns, and the matching
    // index becomes the media stream type. A later match overwrites an earlier one. With no match,
    // the stream type is marked invalid in the file information before the method fails.
    for (int i = 0; i < 3; ++i) {
        if (flags == m_contentFlags[i]) mediaType = i;
    }
    if (mediaType == kMediaInvalid) {
        DebugOutput("[QOR]neither video nor audio found error!\n");
        m_pFileInfo->iMediaStreamType = kMediaInvalid;
        return false;
    }
    const int height = ReadLe16(pHeader + kHeaderHeightOffset);
    const int width = ReadLe16(pHeader + kHeaderWidthOffset);
    // Sound-only recordings need no picture size.
    if (mediaType != kMediaAudioOnly && !IsRecorderPictureSize(width, height)) {
        DebugOutput("[QOR]picture size %dx%d in the mpeg file header is invalid!\n", width, height);
        return false;
    }
    // Each field is compared with the file information before it is written, so changed is true
    // only when something differs. A new height also resets the current height and bPal; a new
    // width resets the current width.
    if (mediaType != m_pFileInfo->iMediaStreamType) {
        m_pFileInfo->iMediaStreamType = mediaType;
        changed = true;
    }
    if (height != m_pFileInfo->iHeight) {
        m_pFileInfo->iHeight = height;
        m_pFileInfo->iCurHeight = height;
        m_pFileInfo->bPal = IsPal(height);
        changed = true;
    }
    if (width != m_pFileInfo->iWidth) {
        m_pFileInfo->iWidth = width;
        m_pFileInfo->iCurWidth = width;
        changed = true;
    }
    // A new decoder configuration at the same size still needs a new decoder.
    if (std::memcmp(m_pFileInfo->videoConfig, pHeader + kHeaderVideoConfigOffset, kVideoConfigLength) != 0) {
        changed = true;
    }
    // The format type is stored on every successful parse and does not by itself set changed.
    m_pFileInfo->uFormatType = ReadLe32(pHeader + kHeaderFormatTypeOffset);
    // The header copy and the video configuration are refreshed only on change, so a repeated
    // identical header costs no copy.
    if (changed) {
        std::memcpy(m_pMpegFileHeader.get(), pHeader, size_t(m_iHeaderLength));
        std::memcpy(m_pFileInfo->videoConfig, pHeader + kHeaderVideoConfigOffset, kVideoConfigLength);
        m_pFileInfo->iVideoConfigLength = kVideoConfigLength;
    }
    if (pChanged != nullptr) *pChanged = changed;
    return true;
}

bool CMpegParserMarlin::HasExtension(const uint8_t* pFrame) { return HasExtensionOf(pFrame); }

uint32_t CMpegParserMarlin::GetPictureSizeWord(const uint8_t* pFrame) { return PictureSizeWordOf(pFrame); }

uint32_t CMpegParserMarlin::GetI2IOffset(const uint8_t* pFrame) { return I2IOffsetOf(pFrame); }

// Multiplies the per-frame duration by the count, e.g. 40 per frame times 25 frames gives 1000.
int CMpegParserMarlin::GetFramesDuration(int iFrames) { return GetFrameDuration() * iFrames; }

void CMpegParserMarlin::FillFileInfoWords(uint32_t* pWords) {
    if (pWords == nullptr) return;
    // Only words 4 and 5 are written; words 0 to 3 of the caller's record keep their values.
    pWords[4] = 2;
    pWords[5] = 0;
}

// Returning true tells the caller the value was stored in word 3; the base version stores nothing
// and returns false.
bool CMpegParserMarlin::StoreRecordWord3(uint32_t* pRecord, uint32_t uValue) {
    if (pRecord == nullptr) return false;
    pRecord[3] = uValue;
    return true;
}

// As with word 3: true means word 5 now holds the value, and a null record returns false without
// writing.
bool CMpegParserMarlin::StoreRecordWord5(uint32_t* pRecord, uint32_t uValue) {
    if (pRecord == nullptr) return false;
    pRecord[5] = uValue;
    return true;
}

}  // namespace qor
