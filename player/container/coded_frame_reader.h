// CCodedFrameReader: hands out a recording's frames in file order as they are
// coded, without decoding them, together with what a standard decoder needs
// to start (MPEG-4 Part 2 VOS/VO/VOL headers, H.264 parameter sets), and
// seeks to key pictures through the key-frame index.
//
// It reads through its own CMpegParserMarlin and CFileController, never
// starts the index thread and never writes a side file: the index is loaded
// from a valid ".index" file or built in memory at the first seek.
//
// Threading: one reader is used by one thread at a time. Pointers it hands
// out stay valid until its next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/container/file_controller.h"
#include "player/container/format.h"
#include "player/container/mpeg_parser_marlin.h"
#include "player/container/player_file_info.h"

namespace qor {

enum class CodedVideoCodec { None, Mpeg4Part2, H264 };
enum class CodedAudioKind { None, G726, G711, Mpeg };
enum class CodedFrameKind { Key, Predicted, Audio };

struct CodedStreamFacts {
    Family family = Family::Unsupported;
    CodedVideoCodec codec = CodedVideoCodec::None;
    int iMediaStreamType = kMediaInvalid;
    int iWidth = 0;
    int iHeight = 0;
    int iFrameRate = 25;  // the header's rate as the player uses it
    int iFrameRateNum = 25;
    int iFrameRateDen = 1;
    CodedAudioKind audio = CodedAudioKind::None;
    uint32_t uAudioType = 0;  // header word at offset 72
    int iAudioSampleRate = 0;  // coded rate; MPEG audio: from its first frame
    int iAudioChannels = 0;
    uint32_t uFirstTime = 0;   // first key picture
    uint32_t uLastTime = 0;    // last picture
    int64_t iFileSize = 0;
    std::vector<uint8_t> config;  // decoder configuration, empty when none was found
};

struct CodedFrame {
    CodedFrameKind kind = CodedFrameKind::Key;
    uint32_t uTimeStamp = 0;
    int64_t iPosition = 0;           // file position of the frame header
    const uint8_t* pData = nullptr;  // after the frame header and its extension
    uint32_t uLength = 0;
    int iWidth = 0;                  // picture size in the frame header
    int iHeight = 0;
    bool bAfterHeader = false;       // a file header (maybe a new configuration) came before it
    int64_t iSkippedBefore = 0;      // damaged bytes skipped right before it
};

class CCodedFrameReader {
public:
    CCodedFrameReader();
    ~CCodedFrameReader();
    CCodedFrameReader(const CCodedFrameReader&) = delete;
    CCodedFrameReader& operator=(const CCodedFrameReader&) = delete;

    // A recording on disk: refused unless it is a regular file.
    bool OpenFile(const char* pFileName);
    // A recording held in memory (the bytes must outlive the reader).
    bool OpenMemory(const uint8_t* pData, size_t uSize);

    const CodedStreamFacts& Facts() const { return m_facts; }

    enum class ReadResult { Frame, End, Failed };
    ReadResult ReadFrame(CodedFrame* pFrame);

    // Goes to the key picture at or before uTime (the first one for a time
    // before it, the last for a time past the end). The next ReadFrame
    // returns that picture.
    bool SeekToKey(uint32_t uTime, uint32_t* pKeyTime, int64_t* pKeyPosition);

    // Bytes passed over because no sound frame started there.
    int64_t SkippedBytes() const { return m_iSkippedBytes; }

    // For the memory source's read callback.
    struct MemorySource {
        const uint8_t* pData = nullptr;
        size_t uSize = 0;
    };

private:
    bool OpenCommon(const char* pFileName);
    bool EnsureHeld(int iCount);
    bool BuildIndex();
    void RefreshFacts();
    bool ReadFirstKeyFrame(std::vector<uint8_t>* pData);
    // The configuration a key picture carries in its own data, if any.
    void TakeInBandConfig(const uint8_t* pData, size_t uLength);
    void FindMpegAudioRate();
    bool ReadAt(int64_t iPosition, uint8_t* pBuffer, int iCount);
    bool IsTrailerAt(int64_t iPosition);
    // Offsets below count from the cursor, which stays valid when the
    // buffer is refilled. A frame, a file header, the trailer or the end of
    // the file begins at iOffset.
    bool UnitStartsAt(int iOffset);
    // A sound frame begins at iOffset and is followed by such a unit.
    bool FrameChainsAt(int iOffset);
    // The first such frame in [iFrom, iTo), or -1.
    int FindChainedFrame(int iFrom, int iTo);

    PlayerFileInfo m_fileInfo;
    std::unique_ptr<CMpegParserMarlin> m_pParser;
    CFileController m_controller;
    MemorySource m_memory;
    CodedStreamFacts m_facts;
    std::vector<uint8_t> m_inBandConfig;

    std::vector<uint8_t> m_buffer;
    int64_t m_iBufferPosition = 0;  // file position of m_buffer[0]
    int m_iHeld = 0;
    int m_iCursor = 0;
    int64_t m_iSkippedBytes = 0;
    bool m_bAfterHeader = false;
    bool m_bIndexTried = false;
    bool m_bFromFile = false;
    bool m_bConfigFromNextKey = false;
};

// The MPEG-4 Part 2 configuration a decoder starts from: a visual object
// sequence and visual object header, then the VO and VOL given.
std::vector<uint8_t> BuildMpeg4Configuration(const uint8_t* pVoVol, size_t uLength);
// The headers that open MPEG-4 coded data (VOS, VO, VOL; up to the first GOV
// or VOP), empty when it opens with none of them.
std::vector<uint8_t> LeadingMpeg4Headers(const uint8_t* pData, size_t uLength);
// The SPS and PPS NAL units of H.264 Annex B data, each behind a 4-byte start code.
std::vector<uint8_t> H264ParameterSets(const uint8_t* pData, size_t uLength);

}  // namespace qor
