/*
 * Decodes a recording's audio into 16-bit little-endian PCM in a 16384-byte buffer that the
 * decoder owns. Initialize or InitializeForAudioType must pick the audio type first. Type 0x10000
 * expands each byte as one G.711 mu-law sample. Each other accepted type splits every byte into
 * two 4-bit codes, which the G.726 decoder turns into mu-law bytes before expansion.
 * DecodeAudioVOP hands back a pointer into that one buffer, so each call overwrites the previous
 * frame's PCM.
 */
#include "player/decoding/audio_decoder_marlin.h"

#include <cstring>

#include "platform/debug_output.h"
#include "player/container/player_file_info.h"
#include "player/decoding/g711.h"

namespace qor {

namespace {

constexpr int kAudioTypeOffset = 72;

// Writes the low byte first, whatever the host byte order.
void StoreSample(uint8_t* pOut, int16_t iSample) {
    const auto value = static_cast<uint16_t>(iSample);
    pOut[0] = static_cast<uint8_t>(value & 0xFF);
    pOut[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

bool CAudioDecoderMarlin::Initialize(PlayerFileInfo* pFileInfo) {
    // The four type bytes at offset 72 must lie inside the header copy, so the copy must hold at
    // least 76 bytes.
    if (!pFileInfo || !pFileInfo->pMpegFileHeader || pFileInfo->iMpegFileHeaderLength < kAudioTypeOffset + 4) {
        DebugOutput("[QOR]audio type error!\n");
        return false;
    }
    const uint8_t* p = pFileInfo->pMpegFileHeader + kAudioTypeOffset;
    const uint32_t type = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return InitializeForAudioType(type, pFileInfo);
}

bool CAudioDecoderMarlin::InitializeForAudioType(uint32_t uAudioType, PlayerFileInfo* pFileInfo) {
    uint32_t avgBytes = 0;
    uint16_t bits = 0;
    int kind = kAudioKindG726;
    switch (uAudioType) {
        case 0x4000: avgBytes = 2000; bits = 2; break;
        case 0x6000: avgBytes = 3000; bits = 3; break;
        case 0x8000: avgBytes = 4000; bits = 4; break;
        case 0x10000: avgBytes = 5000; bits = 5; kind = kAudioKindG711; break;
        // An unknown type returns before any assignment, so the formats and m_uAudioType keep
        // their previous values.
        default:
            DebugOutput("[QOR]audio type error!\n");
            return false;
    }
    m_uAudioType = uAudioType;
    m_sourceFormat = WaveFormat{kWaveFormatG726, 1, 8000, avgBytes, 1, bits, 0};
    m_outputFormat = WaveFormat{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
    if (pFileInfo) pFileInfo->iAudioKind = kind;
    return true;
}

int64_t CAudioDecoderMarlin::PcmLengthOf(uint32_t uLength) const {
    // As DecodeAudioVOP: a frame too long for the buffer gives nothing.
    if (4 * size_t{uLength} > kPcmBufferSize) return 0;
    // Example: 100 coded bytes give 200 PCM bytes for type 0x10000 and 400 for the others; both
    // kinds refuse frames above 4096 bytes.
    return m_uAudioType == 0x10000 ? 2 * int64_t{uLength} : 4 * int64_t{uLength};
}

bool CAudioDecoderMarlin::DecodeAudioVOP(DecodeFrame* pFrame) {
    if (!pFrame) return false;
    pFrame->pPcm = nullptr;
    pFrame->uPcmLength = 0;
    const size_t n = pFrame->uLength;
    if (4 * n > kPcmBufferSize) {
        DebugOutput("[QOR]DecodeAudioVOP() too long audio frame error.\n");
        return false;
    }
    if (n > 0 && !pFrame->pData) return false;
    uint8_t* out = m_pcmBuffer.data();
    if (m_uAudioType == 0x10000) {
        for (size_t i = 0; i < n; ++i) StoreSample(out + 2 * i, MuLawToLinear(pFrame->pData[i]));
        pFrame->uPcmLength = static_cast<uint32_t>(2 * n);
    } else {
        // Only the first non-empty frame resets the G.726 state; later frames continue from the
        // state the previous frame left.
        if (m_iResetCount > 0 && n > 0) {
            m_g726.Reset();
            m_iResetCount = 0;
        }
        for (size_t i = 0; i < n; ++i) {
            const uint8_t byte = pFrame->pData[i];
            // High nibble first: each byte yields two samples, which is four PCM bytes.
            StoreSample(out + 4 * i, MuLawToLinear(m_g726.Decode(byte >> 4)));
            StoreSample(out + 4 * i + 2, MuLawToLinear(m_g726.Decode(byte & 0x0F)));
        }
        pFrame->uPcmLength = static_cast<uint32_t>(4 * n);
    }
    pFrame->pPcm = out;
    return true;
}

}  // namespace qor
