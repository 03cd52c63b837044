/*
 * Reads a recording from disk or from memory through CMpegParserMarlin and CFileController, and
 * hands out its coded frames one at a time from a sliding buffer without decoding them. Opening
 * initialises the parser, which fills m_fileInfo. It then takes any configuration carried inside
 * the first key frame, derives the stream facts, probes MPEG audio for its rate, and rewinds to
 * just past the first file header. ReadFrame walks the buffer through EnsureHeld: it absorbs
 * repeated file headers, steps over damaged lengths and resynchronises on start codes. SeekToKey
 * builds the key-frame index on first use and repositions the buffer so the next ReadFrame returns
 * the chosen key picture.
 */
#include "player/container/coded_frame_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/debug_output.h"
#include "player/container/frame_search.h"

namespace qor {

namespace {

// Twice the longest frame, so that a whole frame always fits behind what is
// kept of the block before it.
constexpr int kReadBlock = 2 * kMaxFrameLength + kFileHeaderLength;
// The trailer runs from its start up to and including the byte at kTrailerValueDistance.
constexpr int kTrailerLength = kTrailerValueDistance + 1;
// How far the first MPEG audio frame is looked for at open.
constexpr int kAudioProbeFrames = 400;

// Copies at most iCount bytes starting at uPosition and returns 0 at or past the end; the unnamed
// int is ignored. Example: size 100, position 90, count 32 gives 10 bytes.
int ReadFromMemory(uint8_t* pBuffer, int iCount, uint32_t uPosition, int, void* pUser) {
    const auto* source = static_cast<const CCodedFrameReader::MemorySource*>(pUser);
    if (uPosition >= source->uSize) return 0;
    const size_t n = std::min(source->uSize - uPosition, size_t(iCount));
    std::memcpy(pBuffer, source->pData + uPosition, n);
    return int(n);
}

// Reads three bytes, so callers must keep p + 2 inside their data.
bool IsStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The object type of the first VOL in the bytes, 0 when there is none.
int Mpeg4ObjectType(const uint8_t* p, size_t n) {
    // The bound i + 6 keeps p[i + 5] in range. The mask accepts start codes 0x20 to 0x2F. Example:
    // byte 4 = 0x88, byte 5 = 0x80 gives (0x08 << 1) | 1 = 17.
    for (size_t i = 0; i + 6 <= n; ++i) {
        if (IsStartCodePrefix(p + i) && (p[i + 3] & 0xF0) == 0x20) {
            // random_accessible_vol (1 bit), then the 8-bit object type.
            return ((p[i + 4] & 0x7F) << 1) | (p[i + 5] >> 7);
        }
    }
    // An object type that really is 0 is reported the same as no VOL, so HoldsVol treats it as
    // absent.
    return 0;
}

bool HoldsVol(const uint8_t* p, size_t n) { return Mpeg4ObjectType(p, n) != 0; }

}  // namespace

// When only zeros are given, the result is just the 10-byte sequence and visual object prefix.
std::vector<uint8_t> BuildMpeg4Configuration(const uint8_t* pVoVol, size_t uLength) {
    // Zero bytes padding the header's field would only stuff the stream.
    while (uLength > 0 && pVoVol[uLength - 1] == 0) --uLength;
    // The profile names what the layer needs: Advanced Simple for its object
    // type (17), otherwise Simple at the level of a full D1 picture.
    const uint8_t profile = Mpeg4ObjectType(pVoVol, uLength) == 17 ? 0xF5 : 0x05;
    std::vector<uint8_t> out = {0, 0, 1, 0xB0, profile,
                                // visual object: no identifier, type video,
                                // no signal type, then stuffing to the byte.
                                0, 0, 1, 0xB5, 0x09};
    out.insert(out.end(), pVoVol, pVoVol + uLength);
    return out;
}

// Skips leading zero bytes until a start code prefix appears. It returns empty unless the first
// start code is a sequence (0xB0), a visual object (0xB5) or one of 0x00 to 0x2F.
std::vector<uint8_t> LeadingMpeg4Headers(const uint8_t* pData, size_t uLength) {
    size_t start = 0;
    while (start + 4 <= uLength && pData[start] == 0 && !IsStartCodePrefix(pData + start)) ++start;
    if (start + 4 > uLength || !IsStartCodePrefix(pData + start)) return {};
    const uint8_t first = pData[start + 3];
    const bool header = first == 0xB0 || first == 0xB5 || first <= 0x2F;
    if (!header) return {};
    size_t end = start + 4;
    for (; end + 4 <= uLength; ++end) {
        if (IsStartCodePrefix(pData + end) && (pData[end + 3] == 0xB3 || pData[end + 3] == 0xB6)) break;
    }
    if (end + 4 > uLength) end = uLength;
    return std::vector<uint8_t>(pData + start, pData + end);
}

// Each NAL unit runs from its start code to the next one, or to the end of the data. Only type 7
// and type 8 units are copied, each behind 00 00 00 01.
std::vector<uint8_t> H264ParameterSets(const uint8_t* pData, size_t uLength) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + 3 <= uLength) {
        if (!IsStartCodePrefix(pData + i)) {
            ++i;
            continue;
        }
        const size_t nal = i + 3;
        size_t next = nal;
        while (next + 3 <= uLength && !IsStartCodePrefix(pData + next)) ++next;
        if (next + 3 > uLength) next = uLength;
        size_t end = next;
        // Zero bytes in front of the next start code belong to it.
        while (end > nal && pData[end - 1] == 0) --end;
        // Skips empty units, such as two start codes in a row.
        if (nal < end) {
            const int type = pData[nal] & 0x1F;
            if (type == 7 || type == 8) {
                out.insert(out.end(), {0, 0, 0, 1});
                out.insert(out.end(), pData + nal, pData + end);
            }
        }
        i = next;
    }
    return out;
}

CCodedFrameReader::CCodedFrameReader() = default;

CCodedFrameReader::~CCodedFrameReader() = default;

bool CCodedFrameReader::OpenFile(const char* pFileName) {
    struct stat info {};
    // A device or FIFO could block the open or never end; a folder has no frames.
    if (pFileName == nullptr || stat(pFileName, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Marks a disk source, which lets BuildIndex try the ".index" file.
    m_bFromFile = true;
    return OpenCommon(pFileName);
}

bool CCodedFrameReader::OpenMemory(const uint8_t* pData, size_t uSize) {
    // The bytes are read in place by ReadFromMemory through m_memory, so m_memory must stay where
    // it is for as long as the parser reads.
    if (pData == nullptr || uSize == 0 || uSize >= size_t(kMaxRecordingSize)) return false;
    m_memory.pData = pData;
    m_memory.uSize = uSize;
    m_fileInfo.fpReadCallBack = &ReadFromMemory;
    m_fileInfo.pReadUser = &m_memory;
    m_fileInfo.iFileSize = int64_t(uSize);
    return OpenCommon(nullptr);
}

// Order matters: Init fills m_fileInfo, which the controller, the first key frame and RefreshFacts
// all read. FindMpegAudioRate moves the buffer with ReadFrame, so the position is reset
// afterwards.
bool CCodedFrameReader::OpenCommon(const char* pFileName) {
    m_fileInfo.bCreateSideFile = false;
    m_pParser.reset(new (std::nothrow) CMpegParserMarlin(&m_fileInfo));
    if (!m_pParser) return false;
    m_pParser->DisableIndexPauses();
    if (!m_pParser->Init(pFileName, false)) return false;
    if (FamilyFromFormatType(m_fileInfo.uFormatType) == Family::Unsupported) return false;
    if (!m_controller.Create(pFileName, &m_fileInfo)) return false;
    try {
        // Holds kReadBlock bytes. An allocation failure is turned into a failed open.
        m_buffer.resize(size_t(kReadBlock));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<uint8_t> keyFrame;
    // The first key frame's own configuration must be taken before RefreshFacts, so that the facts
    // prefer it over the file header's.
    if (m_fileInfo.iMediaStreamType != kMediaAudioOnly && ReadFirstKeyFrame(&keyFrame)) {
        TakeInBandConfig(keyFrame.data(), keyFrame.size());
    }
    RefreshFacts();
    FindMpegAudioRate();
    // Reading starts right after the first file header, so ReadFrame never sees that header
    // itself.
    m_iBufferPosition = m_fileInfo.iHeaderPosition + kFileHeaderLength;
    m_iHeld = 0;
    m_iCursor = 0;
    return true;
}

// For H.264, a key picture without parameter sets keeps the previous ones. For MPEG-4 without a
// VOL, the in-band configuration is dropped. Headers that already open with a sequence start code
// are used as they are; otherwise a sequence and visual object header are put in front.
void CCodedFrameReader::TakeInBandConfig(const uint8_t* pData, size_t uLength) {
    m_bConfigFromNextKey = false;
    if (FamilyFromFormatType(m_fileInfo.uFormatType) == Family::Yuv) {
        // A key picture without parameter sets leans on the earlier ones.
        std::vector<uint8_t> sets = H264ParameterSets(pData, uLength);
        if (!sets.empty()) m_inBandConfig = std::move(sets);
        return;
    }
    std::vector<uint8_t> headers = LeadingMpeg4Headers(pData, uLength);
    if (!HoldsVol(headers.data(), headers.size())) {
        m_inBandConfig.clear();  // the file header's configuration applies
        return;
    }
    const bool hasSequence = headers.size() >= 4 && headers[3] == 0xB0;
    m_inBandConfig = hasSequence ? headers : BuildMpeg4Configuration(headers.data(), headers.size());
}

// True only when the seek lands exactly on iPosition and every requested byte arrives.
bool CCodedFrameReader::ReadAt(int64_t iPosition, uint8_t* pBuffer, int iCount) {
    int got = 0;
    return m_controller.Seek(iPosition, 0) == iPosition && m_controller.Read(pBuffer, iCount, &got) && got == iCount;
}

// Reads the frame header first to learn the length and checks the frame ends inside the file, then
// reads the whole frame from the same position. The data copied out is the part GetVideoData
// returns.
bool CCodedFrameReader::ReadFirstKeyFrame(std::vector<uint8_t>* pData) {
    uint8_t header[kFrameHeaderSize];
    const int64_t position = m_fileInfo.iFirstKeyFramePosition;
    if (!ReadAt(position, header, kFrameHeaderSize) || !IsFrameLengthSound(header)) return false;
    const int length = FrameLengthOf(header);
    if (position + length > m_fileInfo.iFileSize) return false;
    std::vector<uint8_t> frame(static_cast<size_t>(length));
    if (!ReadAt(position, frame.data(), length)) return false;
    int dataLength = 0;
    const uint8_t* data = m_pParser->GetVideoData(frame.data(), &dataLength);
    if (data == nullptr) return false;
    pData->assign(data, data + dataLength);
    return true;
}

// Rebuilt after each header change and each new in-band configuration. In the Osprey branch the
// sample rate and channels are left untouched, so what FindMpegAudioRate found survives later
// refreshes.
void CCodedFrameReader::RefreshFacts() {
    CodedStreamFacts& f = m_facts;
    f.family = FamilyFromFormatType(m_fileInfo.uFormatType);
    f.iMediaStreamType = m_fileInfo.iMediaStreamType;
    const bool video = f.iMediaStreamType != kMediaAudioOnly;
    f.codec = !video ? CodedVideoCodec::None
                     : (f.family == Family::Yuv ? CodedVideoCodec::H264 : CodedVideoCodec::Mpeg4Part2);
    f.iWidth = video ? m_fileInfo.iWidth : 0;
    f.iHeight = video ? m_fileInfo.iHeight : 0;
    const uint8_t* header = m_pParser->MpegFileHeader();
    const int rate = ReadLe16(header + kHeaderFrameRateOffset);
    // Rates outside 1 to 100 fall back to 25. Example: PAL 25 gives 25/1, while non-PAL 30 gives
    // 30000/1001.
    f.iFrameRate = rate >= 1 && rate <= 100 ? rate : 25;
    // NTSC recorders round their 30000/1001 rate to 30 in the header.
    const bool ntsc = !m_fileInfo.bPal && f.iFrameRate == 30;
    f.iFrameRateNum = ntsc ? 30000 : f.iFrameRate;
    f.iFrameRateDen = ntsc ? 1001 : 1;
    const bool audio = f.iMediaStreamType == kMediaVideoAudio || f.iMediaStreamType == kMediaAudioOnly;
    f.uAudioType = ReadLe32(header + kHeaderAudioTypeOffset);
    f.audio = CodedAudioKind::None;
    if (audio && f.family == Family::Osprey) {
        f.audio = CodedAudioKind::Mpeg;
    } else if (audio) {
        switch (f.uAudioType) {
            case 0x4000:
            case 0x6000:
            case 0x8000: f.audio = CodedAudioKind::G726; break;
            case 0x10000: f.audio = CodedAudioKind::G711; break;
            default: break;
        }
        f.iAudioSampleRate = f.audio == CodedAudioKind::None ? 0 : 8000;
        f.iAudioChannels = f.audio == CodedAudioKind::None ? 0 : 1;
    }
    f.uFirstTime = m_fileInfo.uFirstTime;
    f.uLastTime = m_fileInfo.uLastFrameTime;
    f.iFileSize = m_fileInfo.iFileSize;
    f.config.clear();
    if (!video) return;
    // In-band configuration wins. H.264 without it gets an empty config, because only MPEG-4 falls
    // back to the file header's videoConfig.
    if (!m_inBandConfig.empty()) {
        f.config = m_inBandConfig;
    } else if (f.codec == CodedVideoCodec::Mpeg4Part2 && HoldsVol(m_fileInfo.videoConfig, kVideoConfigLength)) {
        f.config = BuildMpeg4Configuration(m_fileInfo.videoConfig, kVideoConfigLength);
    }
}

// Looks at up to kAudioProbeFrames frames and stops at the first audio frame of at least 4 bytes,
// whether or not its header is valid.
void CCodedFrameReader::FindMpegAudioRate() {
    if (m_facts.audio != CodedAudioKind::Mpeg) return;
    m_iBufferPosition = m_fileInfo.iHeaderPosition + kFileHeaderLength;
    m_iHeld = 0;
    m_iCursor = 0;
    const int64_t skipped = m_iSkippedBytes;
    CodedFrame frame;
    for (int i = 0; i < kAudioProbeFrames && ReadFrame(&frame) == ReadResult::Frame; ++i) {
        if (frame.kind != CodedFrameKind::Audio || frame.uLength < 4) continue;
        // Sampling frequency index, halved for MPEG-2 and quartered for 2.5.
        static const int kRates[3] = {44100, 48000, 32000};
        const uint8_t* p = frame.pData;
        const int version = (p[1] >> 3) & 3;
        // Needs the 11-bit sync, and rejects version 1 and rate index 3. Example: p[1] = 0xFB
        // gives version 3 (MPEG-1); p[2] = 0x44 gives index 1, so 48000; version 2 would halve it
        // to 24000.
        if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || version == 1 || ((p[2] >> 2) & 3) == 3) break;
        m_facts.iAudioSampleRate = kRates[(p[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        // Channel mode 3 is mono; every other mode counts as two channels.
        m_facts.iAudioChannels = (p[3] >> 6) == 3 ? 1 : 2;
        break;
    }
    // Bytes skipped while probing are not counted against the recording.
    m_iSkippedBytes = skipped;
    m_bAfterHeader = false;
}

// True when at least iCount unread bytes lie past the cursor. A request larger than the buffer can
// never succeed.
bool CCodedFrameReader::EnsureHeld(int iCount) {
    if (m_iHeld - m_iCursor >= iCount) return true;
    const int64_t fileSize = m_fileInfo.iFileSize;
    // Everything up to the end of the file is already held.
    if (m_iBufferPosition + m_iHeld >= fileSize) return false;
    // Moves the unread bytes to the front and advances the position by the cursor, so offsets from
    // the cursor stay valid. Example: cursor 1000 and held 1500 leaves 500 bytes at the front.
    if (m_iCursor > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_iCursor, size_t(m_iHeld - m_iCursor));
        m_iBufferPosition += m_iCursor;
        m_iHeld -= m_iCursor;
        m_iCursor = 0;
    }
    const int64_t want = std::min<int64_t>(int64_t(m_buffer.size()) - m_iHeld, fileSize - (m_iBufferPosition + m_iHeld));
    if (want > 0) {
        int got = 0;
        const int64_t at = m_iBufferPosition + m_iHeld;
        if (m_controller.Seek(at, 0) != at || !m_controller.Read(m_buffer.data() + m_iHeld, int(want), &got)) {
            DebugOutput("[QOR]coded reader: read error at %lld.\n", static_cast<long long>(at));
            // After a read error, success depends only on what is already held.
            return m_iHeld - m_iCursor >= iCount;
        }
        m_iHeld += got;
    }
    return m_iHeld - m_iCursor >= iCount;
}

bool CCodedFrameReader::IsTrailerAt(int64_t iPosition) {
    // A trailer must end exactly at the end of the file and lie entirely in the buffer. Its
    // signature fills its last kTrailerSignatureLength bytes.
    if (m_fileInfo.iFileSize - iPosition != kTrailerLength) return false;
    const int offset = int(iPosition - m_iBufferPosition);
    if (offset < 0 || offset + kTrailerLength > m_iHeld) return false;
    return std::memcmp(m_buffer.data() + offset + kTrailerLength - kTrailerSignatureLength, kTrailerSignature,
                       kTrailerSignatureLength) == 0;
}

bool CCodedFrameReader::UnitStartsAt(int iOffset) {
    const int64_t at = m_iBufferPosition + m_iCursor + iOffset;
    // The end of the file counts as a boundary without reading anything.
    if (at == m_fileInfo.iFileSize) return true;
    if (!EnsureHeld(iOffset + 4)) return false;
    const uint32_t code = ReadLe32(m_buffer.data() + m_iCursor + iOffset);
    if (code == kFrameStartCode || code == kFileHeaderStartCode) return true;
    return EnsureHeld(iOffset + kTrailerLength) && IsTrailerAt(at);
}

bool CCodedFrameReader::FrameChainsAt(int iOffset) {
    if (!EnsureHeld(iOffset + kFrameHeaderSize)) return false;
    const uint8_t* unit = m_buffer.data() + m_iCursor + iOffset;
    // A start code alone may occur inside coded data. Requiring a sound length whose end also
    // starts a unit filters out such false hits.
    if (ReadLe32(unit) != kFrameStartCode || !IsFrameLengthSound(unit)) return false;
    const int length = FrameLengthOf(unit);
    if (m_iBufferPosition + m_iCursor + iOffset + length > m_fileInfo.iFileSize) return false;
    return UnitStartsAt(iOffset + length);
}

int CCodedFrameReader::FindChainedFrame(int iFrom, int iTo) {
    for (int offset = iFrom; offset < iTo;) {
        // Searches three bytes past iTo, so a 4-byte start code beginning just before iTo can
        // still match; matches at or beyond iTo are rejected.
        const int found = FindStartCode(m_buffer.data() + m_iCursor + offset, iTo - offset + 3, kFrameStartCode);
        if (found < 0) return -1;
        if (offset + found >= iTo) return -1;
        if (FrameChainsAt(offset + found)) return offset + found;
        // Steps one byte past a false hit and keeps searching.
        offset += found + 1;
    }
    return -1;
}

// Each loop turn absorbs a file header, jumps to an inner frame, returns a frame or steps forward
// to resynchronise. The local skipped counts only the damaged bytes before this frame, while
// m_iSkippedBytes keeps the total.
CCodedFrameReader::ReadResult CCodedFrameReader::ReadFrame(CodedFrame* pFrame) {
    if (!m_pParser || pFrame == nullptr) return ReadResult::Failed;
    int64_t skipped = 0;
    for (;;) {
        if (!EnsureHeld(kFrameHeaderSize)) {
            // What is left cannot hold a frame: the end of the file, a
            // trailer or the cut-off rest of a frame.
            const int64_t at = m_iBufferPosition + m_iCursor;
            if (at < m_fileInfo.iFileSize) {
                EnsureHeld(int(m_fileInfo.iFileSize - at));
                if (!IsTrailerAt(at)) m_iSkippedBytes += m_fileInfo.iFileSize - at;
            }
            // Rebases so that position plus cursor equals the file size, so every later call
            // returns End straight away.
            m_iCursor = m_iHeld;
            m_iBufferPosition = m_fileInfo.iFileSize - m_iHeld;
            return ReadResult::End;
        }
        const int64_t at = m_iBufferPosition + m_iCursor;
        const uint8_t* unit = m_buffer.data() + m_iCursor;
        const uint32_t code = ReadLe32(unit);
        // A file header counts only when its length field equals kFileHeaderLength. If parsing
        // fails, the bytes are tried as a frame or skipped.
        if (code == kFileHeaderStartCode && EnsureHeld(kFileHeaderLength) &&
            ReadLe32(m_buffer.data() + m_iCursor + kHeaderLengthOffset) == uint32_t(kFileHeaderLength)) {
            bool changed = false;
            int delay = 0;
            if (m_pParser->ParseMpegFileHeaderInfo(m_buffer.data() + m_iCursor, &changed, &delay)) {
                // A copy with a new configuration replaces what the key
                // frames said; the next one may say it again.
                if (changed) {
                    m_inBandConfig.clear();
                    m_bConfigFromNextKey = true;
                }
                RefreshFacts();
                m_bAfterHeader = true;
                m_iCursor += kFileHeaderLength;
                continue;
            }
        }
        if (code == kFrameStartCode && IsFrameLengthSound(unit)) {
            const int length = FrameLengthOf(unit);
            const int type = FrameTypeOf(unit);
            int inner = -1;
            // A length that runs past the next frame's start means a damaged
            // header: the frames it would swallow are read on their own.
            if (at + length <= m_fileInfo.iFileSize && EnsureHeld(length) && !UnitStartsAt(length)) {
                inner = FindChainedFrame(kFrameHeaderSize, length);
            }
            // inner is at least kFrameHeaderSize when found. The bytes before it are counted as
            // skipped.
            if (inner > 0) {
                m_iCursor += inner;
                skipped += inner;
                m_iSkippedBytes += inner;
                continue;
            }
            // A frame that fits in the file is returned even when no unit follows it and no inner
            // frame was found.
            if (at + length <= m_fileInfo.iFileSize && EnsureHeld(length)) {
                // EnsureHeld may have moved the buffer contents to the front, so the earlier unit
                // pointer can be stale; at is absolute and stays right.
                unit = m_buffer.data() + m_iCursor;
                int dataLength = 0;
                const uint8_t* data = m_pParser->GetVideoData(unit, &dataLength);
                pFrame->kind = type == kFrameKey     ? CodedFrameKind::Key
                               : type == kFrameAudio ? CodedFrameKind::Audio
                                                     : CodedFrameKind::Predicted;
                pFrame->uTimeStamp = TimeStampOf(unit);
                pFrame->iPosition = at;
                pFrame->pData = data;
                pFrame->uLength = uint32_t(dataLength);
                // The picture size sits at bytes 8 and 10 of the frame header.
                pFrame->iWidth = ReadLe16(unit + 8);
                pFrame->iHeight = ReadLe16(unit + 10);
                pFrame->bAfterHeader = m_bAfterHeader;
                pFrame->iSkippedBefore = skipped;
                m_bAfterHeader = false;
                m_iCursor += length;
                // After a changed header or a seek, the first key frame with data supplies the
                // configuration.
                if (m_bConfigFromNextKey && pFrame->kind == CodedFrameKind::Key && data != nullptr) {
                    TakeInBandConfig(data, size_t(dataLength));
                    RefreshFacts();
                }
                return ReadResult::Frame;
            }
        }
        // No sound frame here: resynchronise on the next start code.
        int rest = 0;
        int type = kFrameAny;
        const int available = m_iHeld - m_iCursor - 1;
        const int found = SearchFrameForward(m_buffer.data() + m_iCursor + 1, available, kFrameAny, &type, &rest);
        // Without a match, the step keeps the last kFrameHeaderSize - 1 bytes, so a start code cut
        // by the buffer end is found after a refill. Example: 100 unread bytes give available 99
        // and leave kFrameHeaderSize - 1 bytes.
        const int step = found >= 0 ? found + 1 : std::max(1, available + 1 - kFrameHeaderSize + 1);
        // Reaching the trailer ends reading without counting it as skipped.
        if (IsTrailerAt(at)) {
            m_iCursor = m_iHeld;
            m_iBufferPosition = m_fileInfo.iFileSize - m_iHeld;
            return ReadResult::End;
        }
        m_iCursor += step;
        skipped += step;
        m_iSkippedBytes += step;
    }
}

bool CCodedFrameReader::BuildIndex() {
    // Only the first call does any work; later calls report whether the table is non-empty.
    if (m_bIndexTried) return !m_fileInfo.indexTable.empty();
    m_bIndexTried = true;
    // Tries the ".index" file for disk sources, then the back-link table, then a full scan.
    bool ok = m_bFromFile && m_pParser->GetIndexFromIndexFile();
    if (!ok && m_fileInfo.bHasBackLinks) ok = m_pParser->CreateMpegFileIndexTableWithEx();
    if (!ok) ok = m_pParser->CreateMpegFileIndexTable();
    // Only real key frames count; the sentinel marks the end of the file.
    if (ok && !m_fileInfo.indexTable.empty() && m_fileInfo.indexTable.back().uLength == 0) {
        m_fileInfo.indexTable.pop_back();
    }
    return !m_fileInfo.indexTable.empty();
}

bool CCodedFrameReader::SeekToKey(uint32_t uTime, uint32_t* pKeyTime, int64_t* pKeyPosition) {
    if (!m_pParser || !BuildIndex()) return false;
    const std::vector<IndexEntry>& table = m_fileInfo.indexTable;
    const IndexEntry* best = nullptr;
    const IndexEntry* earliest = &table.front();
    for (const IndexEntry& entry : table) {
        if (entry.uTime < earliest->uTime) earliest = &entry;
        // Takes the latest entry at or before uTime, with ties going to the later entry. If none
        // qualifies, the earliest is used. Example: keys 1000, 2000, 3000 with uTime 2500 give
        // 2000; 500 gives 1000; 9999 gives 3000.
        if (entry.uTime <= uTime && (best == nullptr || entry.uTime >= best->uTime)) best = &entry;
    }
    if (best == nullptr) best = earliest;
    // The configuration is the one of the last header before the picture.
    int64_t headerPosition = m_fileInfo.iHeaderPosition;
    // Starts from the first header and takes the last recorded header position before the key.
    for (uint32_t position : m_fileInfo.headerPositions) {
        if (position < best->uPosition && int64_t(position) > headerPosition) headerPosition = position;
    }
    std::vector<uint8_t> header(kFileHeaderLength);
    bool changed = false;
    int delay = 0;
    // Re-parsing that header brings the facts into line with the key picture. A new configuration
    // drops the in-band one.
    if (ReadAt(headerPosition, header.data(), kFileHeaderLength) &&
        m_pParser->ParseMpegFileHeaderInfo(header.data(), &changed, &delay) && changed) {
        m_inBandConfig.clear();
        RefreshFacts();
    }
    // Set even without a change, so the key picture's own configuration replaces any earlier
    // in-band one.
    m_bConfigFromNextKey = true;
    // Empties the buffer at the key, so the next ReadFrame refills it from there and flags the
    // frame as coming after a header.
    m_iBufferPosition = best->uPosition;
    m_iHeld = 0;
    m_iCursor = 0;
    m_bAfterHeader = true;
    if (pKeyTime != nullptr) *pKeyTime = best->uTime;
    if (pKeyPosition != nullptr) *pKeyPosition = best->uPosition;
    return true;
}

}  // namespace qor
