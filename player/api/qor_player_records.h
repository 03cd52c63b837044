/* Records that cross the player library's interface: what the decode
 * callbacks receive and what the wave-out query fills. Plain C so that C and
 * C++ callers share one definition. Integers are 32-bit as the interface
 * defines them; pointers have the caller's native size, so on a 64-bit build
 * the records are larger than on the recorders' 32-bit hosts (the field order
 * is the same).
 *
 * Threading: the library fills these records on its video and audio threads
 * and hands them to the callbacks; a record and the memory it points to are
 * valid only during the call. */
#ifndef QOR_PLAYER_RECORDS_H
#define QOR_PLAYER_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 18-byte WAVEFORMATEX layout, packed so that it stays 18 bytes. */
#pragma pack(push, 1)
typedef struct QorWaveFormat {
    uint16_t wFormatTag;      /* 1 = PCM */
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} QorWaveFormat;
#pragma pack(pop)

/* Picture format codes of VideoDecodeFrameInfo.iFormat. */
enum {
    QOR_PICTURE_PLANAR_YUV420 = 4 /* the normal case: three planes */
};

/* One decoded picture, handed to the video decode callback. The planes are
 * the decoder's own picture, valid during the call only and read-only: the
 * decoder predicts the next pictures from it, so copy before changing it. */
typedef struct VideoDecodeFrameInfo {
    int32_t iFormat;          /* 4 planar YUV 4:2:0; other codes: packed picture */
    int32_t iWidth;           /* as coded: 528 stays 528 */
    int32_t iHeight;
    int32_t iFrameRate;
    uint32_t uTimeStamp;      /* ms on the recording's own time base */
    uint8_t* pPackedData;     /* packed picture when iFormat != 4, else null */
    uint32_t uPackedLength;
    uint8_t* pY;              /* planes when iFormat == 4, else null */
    uint8_t* pU;
    uint8_t* pV;
    int32_t iYStride;
    int32_t iUStride;
    int32_t iVStride;
    uint32_t uUserValue;
} VideoDecodeFrameInfo;

/* One block of 16-bit PCM, handed to the audio decode callback. */
typedef struct AudioDecodeFrameInfo {
    uint32_t uTimeStamp;
    QorWaveFormat waveFormat;
    uint8_t reserved[2];
    uint8_t* pData;
    uint32_t uLength;         /* bytes */
    uint32_t uUserValue;
} AudioDecodeFrameInfo;

/* Picture facts handed to the picture callback DecCallBack. */
typedef struct DecodedPictureInfo {
    int32_t iReserved;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iFrameRate;
    uint32_t uTimeStamp;
    int32_t iFormat;
} DecodedPictureInfo;

/* The decoder's picture descriptor from its packed-data field on, the last
 * argument of DecCallBack. */
typedef struct DecoderPictureDescriptor {
    uint8_t* pPackedData;
    uint32_t uPackedLength;
    uint32_t uReserved1;
    uint32_t uReserved2;
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
    int32_t iYStride;
    int32_t iUStride;
    int32_t iVStride;
    uint32_t uUserValue;
    uint32_t uReserved3;
    uint32_t uDataLength;
} DecoderPictureDescriptor;

/* ---- Coded frames (QORPLAYER_Coded* functions) ---- */

/* QorCodedFrame.iKind */
enum { QOR_CODED_KEY = 0, QOR_CODED_PREDICTED = 1, QOR_CODED_AUDIO = 2 };
/* QorCodedStreamInfo.iFamily */
enum { QOR_FAMILY_MARLIN = 0, QOR_FAMILY_HERON = 1, QOR_FAMILY_OSPREY = 2, QOR_FAMILY_YUV = 3 };
/* QorCodedStreamInfo.iCodec */
enum { QOR_CODEC_NONE = 0, QOR_CODEC_MPEG4_PART2 = 1, QOR_CODEC_H264 = 2 };
/* QorCodedStreamInfo.iAudioKind */
enum { QOR_AUDIO_NONE = 0, QOR_AUDIO_G726 = 1, QOR_AUDIO_G711 = 2, QOR_AUDIO_MPEG = 3 };
/* QorCodedFrame.uFlags */
enum {
    /* A file header (or a seek) came before this frame: the stream's
     * configuration may have changed, read QorCodedStreamInfo again. */
    QOR_CODED_FLAG_AFTER_HEADER = 1
};

#define QOR_CODED_CONFIG_CAPACITY 1024

/* What a standard decoder needs to start, filled into the caller's record. */
typedef struct QorCodedStreamInfo {
    int32_t iFamily;          /* QOR_FAMILY_ */
    int32_t iCodec;           /* QOR_CODEC_; NONE for a sound-only recording */
    int32_t iMediaStreamType; /* 0 video and audio, 1 video, 2 audio */
    int32_t iWidth;           /* as coded: 528 stays 528 */
    int32_t iHeight;
    int32_t iFrameRate;       /* the header's rate as the player uses it (25 when it gives none) */
    int32_t iFrameRateNum;    /* the same as a fraction: 30000/1001 for NTSC (240 and 480 lines at 30) */
    int32_t iFrameRateDen;
    int32_t iAudioKind;       /* QOR_AUDIO_ */
    int32_t iAudioSampleRate; /* coded sound: 8000 for G.726/G.711; MPEG audio from its first frame */
    int32_t iAudioChannels;
    int32_t iPcmSampleRate;   /* what QORPLAYER_CodedDecodeAudio gives (0 without sound) */
    int32_t iPcmChannels;
    uint32_t uFirstTime;      /* ms, the first key picture */
    uint32_t uLastTime;       /* ms, the last picture */
    int64_t iFileSize;
    /* MPEG-4 Part 2: VOS, visual object, VO and VOL headers (built in front
     * of the header's video configuration when the key pictures do not
     * carry them). H.264: the SPS and PPS NAL units with 4-byte start codes.
     * Empty (length 0) when the recording gives none. */
    uint32_t uConfigLength;
    uint8_t config[QOR_CODED_CONFIG_CAPACITY];
} QorCodedStreamInfo;

/* One frame as recorded. pData is the library's: valid until the next
 * QORPLAYER_Coded* call on the same handle, read-only. */
typedef struct QorCodedFrame {
    int32_t iKind;            /* QOR_CODED_ */
    uint32_t uTimeStamp;      /* ms, as recorded */
    int64_t iFilePosition;    /* of the 20-byte frame header */
    const uint8_t* pData;     /* the coded data: after the frame header and its extension */
    uint32_t uLength;
    uint32_t uFlags;          /* QOR_CODED_FLAG_ */
    int32_t iWidth;           /* picture size written in the frame header */
    int32_t iHeight;
    int64_t iSkippedBefore;   /* damaged bytes passed over right before this frame */
} QorCodedFrame;

/* 16-bit little-endian PCM, interleaved. pData is the library's: valid until
 * the next QORPLAYER_Coded* call on the same handle. */
typedef struct QorCodedPcm {
    const uint8_t* pData;
    uint32_t uLength;         /* bytes */
    int32_t iSampleRate;
    int32_t iChannels;
} QorCodedPcm;

typedef void (*VideoDecodeCallBack)(uint32_t uPlayerId, const VideoDecodeFrameInfo* pInfo);
typedef void (*AudioDecodeCallBack)(uint32_t uPlayerId, const AudioDecodeFrameInfo* pInfo);
typedef void (*DecCallBack)(uint32_t uPlayerId, const uint8_t* pData, uint32_t uLength,
                            const DecodedPictureInfo* pInfo, const DecoderPictureDescriptor* pDescriptor);

#ifdef __cplusplus
}
#endif

#endif /* QOR_PLAYER_RECORDS_H */
