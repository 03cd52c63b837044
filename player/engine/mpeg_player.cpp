/*
 * Builds and runs one player: DetectFamily scans the start of the input for a header marker and
 * picks a family code. BuildMpegPlayer then makes, in order, the parser, video decoder, video
 * output, sound decoder and output, optional index thread and the synchronisation controller.
 * Several later steps read the file information the parser has filled. InitBody calls these and
 * starts the threads last, and any failure goes through Teardown, which stops and joins every
 * thread before it frees what they use. The setters keep their values in members, so a video
 * output made later still receives them, and they forward the values when it already exists.
 */
#include "player/engine/mpeg_player.h"

#include <chrono>
#include <cstring>
#include <new>

#include "platform/debug_output.h"
#include "player/container/format.h"
#include "player/container/mpeg_parser_marlin.h"
#include "player/decoding/audio_decoder_marlin.h"
#include "player/decoding/audio_decoder_osprey.h"
#include "player/decoding/decoder_components.h"
#include "player/decoding/video_decoder_marlin.h"
#include "player/decoding/video_decoder_osprey.h"
#include "player/decoding/video_decoder_yuv.h"

namespace qor {

namespace {

// Bytes read per step of the family search; consecutive reads overlap by three bytes.
constexpr int kDetectBlockSize = 10240;
// A recording's header lies at its start, after at most a damaged stretch;
// bytes this far in without any marker are no recording, and searching on
// would take minutes over a large file and for ever over an endless one.
constexpr int64_t kFamilySearchBytes = int64_t(4) << 20;
// Longest file name InitBody accepts; a longer one fails before anything is created.
constexpr int kMaxFileNameLength = 260;
// Sound output sizes: bytes of buffer and number of blocks, larger for files than for streams; the
// buffer size also sets m_iSoundLeadMs.
constexpr int kFileSoundBuffer = 32768, kFileSoundBlocks = 8;
constexpr int kStreamSoundBuffer = 4096, kStreamSoundBlocks = 2;

// Splits the word into its high and low 16 bits and looks the pair up in the table; an unmatched
// pair gives 0, which InitBody rejects as an unsupported type.
int FamilyFromTypeWord(uint32_t uWord) {
    const uint32_t high = uWord >> 16, low = uWord & 0xFFFF;
    struct Row { uint32_t high, low; int code; };
    static constexpr Row kRows[] = {{6, 2, 1}, {6, 8, 2}, {9, 2, 5}, {6, 7, 6},
                                    {6, 16, 8}, {7, 1, 9}, {6, 1800, 11}, {6, 9, 12}};
    for (const Row& row : kRows) {
        if (row.high == high && row.low == low) return row.code;
    }
    return 0;
}

// Frame rate from the file header; the interval the pictures are paced by.
int FrameIntervalFromHeader(const uint8_t* pHeader) {
    // A missing header or a rate outside 1 to 100 gives 40 ms, that is 25 pictures a second.
    if (pHeader == nullptr) return 40;
    int rate = ReadLe16(pHeader + kHeaderFrameRateOffset);
    return rate >= 1 && rate <= 100 ? 1000 / rate : 40;
}

}  // namespace

// Tries every byte offset as a little-endian 32-bit word, and the first recognised marker decides.
// It returns -1 when there is no marker, or for null data or fewer than four bytes, so that
// DetectFamily keeps reading; 0 for a header marker with an unmatched or absent type word; 7 for
// either stream start code; 3 or 4 for the container code.
int DetectFamilyCode(const uint8_t* pData, int iLength) {
    if (pData == nullptr) return -1;
    for (int i = 0; i + 4 <= iLength; ++i) {
        const uint32_t word = ReadLe32(pData + i);
        if (word == kFileHeaderStartCode) {
            // The type word lies right after the marker; a marker at the very
            // end of the bytes has none and counts as an unknown type.
            return i + 8 <= iLength ? FamilyFromTypeWord(ReadLe32(pData + i + 4)) : 0;
        }
        if (word == kForeignStreamStartCode || word == kProgramStreamStartCode) return 7;
        if (word == kForeignContainerCode) {
            // With i + 5 >= iLength the byte at i + 5 lies outside the data, so the container
            // counts as kind 3.
            if (i + 5 >= iLength) return 3;
            return pData[i + 5] >= 7 && pData[i + 5] <= 10 ? 4 : 3;
        }
    }
    return -1;
}

// The flag is set under the lock, so a Wait that has not yet begun still sees it; one Signal
// satisfies at most one Wait.
void AutoResetEvent::Signal() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bSignalled = true;
    }
    m_cv.notify_one();
}

// Returns whether a signal came within the time and clears the flag either way, so the next Wait
// needs a new Signal.
bool AutoResetEvent::Wait(int iMilliseconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    const bool signalled =
        m_cv.wait_for(lock, std::chrono::milliseconds(iMilliseconds), [this] { return m_bSignalled; });
    m_bSignalled = false;
    return signalled;
}

// Always reports success; the output factory installed here is what BuildMpegPlayer asks for the
// video and sound outputs.
CMpegPlayer::CMpegPlayer(bool* pSuccess) {
    m_outputFactory = HeadlessOutputFactory();
    if (pSuccess != nullptr) *pSuccess = true;
}

// InitBody's failure paths already call Teardown, so this may run it again on members that are
// already empty.
CMpegPlayer::~CMpegPlayer() { Teardown(); }

// Must come before Init: with a callback set, InitBody skips the file name and both file
// controllers and the parser read through it.
void CMpegPlayer::SetReadFileCallBack(ReadCallBack fpCallBack, void* pUser, int64_t iTotalSize) {
    m_fileInfo.fpReadCallBack = fpCallBack;
    m_fileInfo.pReadUser = pUser;
    m_fileInfo.iFileSize = iTotalSize;
}

// Must come before Init, because InitBody keeps software video only when both this and the
// parameters ask for it.
void CMpegPlayer::SetVideoDecoderType(bool bSoftware, int iParam1, int iParam2) {
    m_bSoftwareVideo = bSoftware;
    m_iCardParam1 = iParam1;
    m_iCardParam2 = iParam2;
}

bool CMpegPlayer::Init(const EngineInitParams& params) {
    return SafeCall(1, [&] { return InitBody(params); });
}

bool CMpegPlayer::InitBody(const EngineInitParams& params) {
    m_bCreateIndexTable = params.bCreateIndexTable;
    m_bCreateIndexFile = params.bCreateIndexFile;
    m_iOpenMode.store(params.iOpenMode);
    m_bSoftwareVideo = params.bSoftwareVideo && m_bSoftwareVideo;
    const bool fileMode = params.iOpenMode == kOpenFile;

    if (fileMode) {
        if (m_fileInfo.fpReadCallBack == nullptr) {
            // Fails before anything is made, so there is nothing to tear down.
            if (params.fileName.size() > size_t(kMaxFileNameLength)) {
                DebugOutput("[QOR]file name too long error!\n");
                return false;
            }
            m_fileName = params.fileName;
            m_fileInfo.pFileName = m_fileName.c_str();
        }
        m_pFileController.reset(new (std::nothrow) CFileController);
        if (!m_pFileController ||
            !m_pFileController->Create(m_fileInfo.fpReadCallBack ? nullptr : m_fileName.c_str(), &m_fileInfo)) {
            DebugOutput("[QOR]new CFileController error!\n");
            Teardown();
            return false;
        }
    } else if (params.pHeader == nullptr || params.iHeaderLength <= 0) {
        DebugOutput("[QOR]unAvailable pHeaderBuffer, report ZRV!\n");
        return false;
    }

    // -1 means a read failure or no marker within the search limit; 0 means an unknown type.
    const int family = DetectFamily(params);
    if (family < 0) {
        DebugOutput("[QOR]parse mpeg file type error!\n");
        Teardown();
        return false;
    }
    // Codes 1 to 12 pass here, but BuildMpegPlayer's switch still refuses every code it does not
    // name.
    if (family < 1 || family > 12) {
        DebugOutput("[QOR]mpeg file type NOT supported!\n");
        Teardown();
        return false;
    }
    m_iFamilyCode = family;
    m_bBackPlay.store(false);
    if (!BuildMpegPlayer(family, params)) {
        Teardown();
        return false;
    }

    if (!fileMode) {
        // The caller's header goes through the stream input like any frame.
        StreamWriteToBuf(params.pHeader, params.iHeaderLength, 0);
    }
    m_bVideoOutput = params.bVideoOutput;
    EnableVideoOutput(params.bVideoOutput);

    if (fileMode) {
        m_bFollowGrowingFile.store(params.bFollowGrowingFile);
        // No thread runs yet, so the seek needs no quiescing.
        SeekingPlayTime(0, true);
    }
    // The same count goes to the controller; with 15, late stream sound is held back only while
    // more than int(15 * 0.5) = 7 pictures wait, unless the stream is data-driven.
    m_iBufferedFrames.store(15);
    m_pAVSyncController->SetBufferedFrames(15);

    // Last, once every member the threads touch has been built.
    StartThreads();
    return true;
}

// In stream mode a missing marker becomes 0, so InitBody reports an unsupported type rather than a
// parse error.
int CMpegPlayer::DetectFamily(const EngineInitParams& params) {
    if (params.iOpenMode != kOpenFile) {
        const int code = DetectFamilyCode(params.pHeader, params.iHeaderLength);
        return code < 0 ? 0 : code;
    }
    // A local controller separate from m_pFileController, closed when this returns.
    CFileController controller;
    if (!controller.Create(m_fileInfo.fpReadCallBack ? nullptr : m_fileName.c_str(), &m_fileInfo)) {
        DebugOutput("[QOR]new CFileController error!\n");
        return -1;
    }
    std::vector<uint8_t> block(kDetectBlockSize);
    int64_t position = 0;
    // No pause between blocks: this runs once, at open, before any playback
    // needs the disk, and a caller probing a file waits for it.
    while (position < kFamilySearchBytes) {
        int got = 0;
        controller.Seek(position, 0);
        if (!controller.Read(block.data(), kDetectBlockSize, &got)) {
            DebugOutput("[QOR]call pFileController->ReadFile() error!\n");
            return -1;
        }
        const int code = DetectFamilyCode(block.data(), got);
        if (code >= 0) return code;
        // Three bytes or fewer means the end of the input; it also stops the loop, since position
        // would advance by got - 3 <= 0.
        if (got <= 3) return -1;
        // Step back so that a marker split across two blocks is seen whole.
        position += got - 3;
    }
    // Reached only after kFamilySearchBytes (4 MiB) has been read; for example each full
    // 10240-byte read moves position on by 10237.
    DebugOutput("[QOR]no file header in the first %lld bytes.\n", static_cast<long long>(kFamilySearchBytes));
    return -1;
}

// Any false return makes InitBody call Teardown, which frees whatever steps had already succeeded.
bool CMpegPlayer::BuildMpegPlayer(int iFamily, const EngineInitParams& params) {
    const bool fileMode = params.iOpenMode == kOpenFile;
    const char* videoName = "CVideoDecoderMarlin";
    const char* audioName = "CAudioDecoderMarlin";
    switch (iFamily) {
        case kFamilyMarlin: break;
        case kFamilyHeron: audioName = "CAudioDecoderHeron"; break;
        case kFamilyOsprey:
            videoName = "CVideoDecoderOsprey";
            audioName = "CAudioDecoderOsprey";
            if (!m_bSoftwareVideo) {
                DebugOutput("[QOR]orcaOsprey NOT support hardDecoder!\n");
                return false;
            }
            break;
        case kFamilyYuv:
            videoName = "CVideoDecoderYUV";
            m_pParserName = "CMpegParserYUV";
            if (!m_bSoftwareVideo) {
                DebugOutput("[QOR]YUV NOT support hardDecoder now!\n");
                return false;
            }
            break;
        default:
            DebugOutput("[QOR]call buildMpegPlayer() error!\n");
            return false;
    }
    // The card path is refused silently by the families that do not name it.
    if (!m_bSoftwareVideo) return false;

    // 1. Parser.
    m_pMpegParser.reset(new (std::nothrow) CMpegParserMarlin(&m_fileInfo));
    if (!m_pMpegParser) {
        DebugOutput("[QOR]create %s error!\n", m_pParserName);
        return false;
    }
    // Set before the parser's Init so that Init sees it.
    m_fileInfo.bCreateSideFile = m_bCreateIndexFile;
    bool parsed = false;
    if (fileMode) {
        // The index thread starts once the decoders have published their
        // facts into the file information it reads.
        parsed = m_pMpegParser->Init(m_fileInfo.fpReadCallBack ? nullptr : m_fileName.c_str(), false);
    } else {
        parsed = m_pMpegParser->Init4Stream(params.pHeader, params.iHeaderLength);
    }
    if (!parsed) {
        DebugOutput("[QOR]call %s::Init error!\n", m_pParserName);
        return false;
    }
    m_iFrameInterval.store(FrameIntervalFromHeader(m_fileInfo.pMpegFileHeader));
    // The rate is rebuilt from the interval by integer division, so it can differ from the header:
    // 60 gives 1000 / 60 = 16 ms, then 1000 / 16 = 62.
    m_iFrameRate.store(1000 / m_iFrameInterval.load());
    m_iWidth.store(m_fileInfo.iWidth);
    m_iHeight.store(m_fileInfo.iHeight);
    if (fileMode) {
        m_uFirstTime.store(m_fileInfo.uFirstTime);
        m_uLastTime.store(m_fileInfo.uLastFrameTime);
        m_uCurrentTime.store(m_fileInfo.uFirstTime);
        m_uPlayClock.store(m_fileInfo.uFirstTime);
        // Frame data begins right after the file header.
        m_iStartOfData = m_fileInfo.iHeaderPosition + kFileHeaderLength;
    } else {
        m_uFirstTime.store(0);
        m_uCurrentTime.store(0);
        m_uPlayClock.store(0);
        m_pStreamHeaderParser.reset(new (std::nothrow) CMpegParserMarlin(&m_streamHeaderInfo));
        if (!m_pStreamHeaderParser) {
            DebugOutput("[QOR]create %s error!\n", m_pParserName);
            return false;
        }
    }

    // 2. Video decoder.
    if (m_pComponents == nullptr) m_pComponents = GetDecoderComponents();
    if (m_pComponents == nullptr) m_pComponents = LoadDecoderComponents();
    if (m_bSoftwareVideo) {
        CVideoDecoder* decoder = nullptr;
        if (m_pComponents != nullptr) {
            if (iFamily == kFamilyOsprey) {
                decoder = new (std::nothrow) CVideoDecoderOsprey(&m_fileInfo, m_pComponents);
            } else if (iFamily == kFamilyYuv) {
                decoder = new (std::nothrow) CVideoDecoderYUV(&m_fileInfo, m_pComponents);
            } else {
                decoder = new (std::nothrow) CVideoDecoderMarlin(&m_fileInfo, m_pComponents);
            }
        }
        m_pVideoDecoder.reset(decoder);
        if (!m_pVideoDecoder || !m_pVideoDecoder->Initialize()) {
            DebugOutput("[QOR]create %s error!\n", videoName);
            return false;
        }
    }

    // 3. Video output.
    VideoOutputSettings settings;
    settings.uPlayerId = m_uPlayerId;
    settings.iWidth = m_fileInfo.iWidth;
    settings.iHeight = m_fileInfo.iHeight;
    settings.iFrameRate = m_iFrameRate.load();
    settings.iDisplayMode = params.iDisplayMode;
    settings.hWnd = params.hWnd;
    settings.bHasRect = params.pRect != nullptr;
    if (params.pRect != nullptr) settings.rect = *params.pRect;
    if (m_outputFactory.makeVideoOutput) m_pVideoPlayer = m_outputFactory.makeVideoOutput(settings);
    if (!m_pVideoPlayer) {
        DebugOutput("[QOR]create CVideoPlayer error!\n");
        return false;
    }
    if (!m_pVideoPlayer->SetDisplayMode(params.iDisplayMode)) {
        DebugOutput("[QOR]call m_pVideoPlayer->SetDisplayMode() error!\n");
        return false;
    }
    if (!m_pVideoPlayer->SetVideoWindow(params.hWnd, params.pRect)) {
        DebugOutput("[QOR]call m_pVideoPlayer->SetVideoWindow() error!\n");
        return false;
    }
    // After the window is set, so the decoder is given the area of the window just attached.
    PassDisplayArea();
    m_pVideoPlayer->SetVideoDecodeCallBack(m_fpVideoDecodeCallBack, m_uVideoUserValue);
    // Only a data-driven stream keeps few pictures in the output.
    m_pVideoPlayer->KeepFewPictures(m_iOpenMode.load() == kOpenStream && m_bDataDriven.load());
    // The callback and whole-block buffer may have been set before Init; they reach the player
    // only here.
    if (m_fpDecCallBack != nullptr) m_pVideoPlayer->SetDecCallBack(m_fpDecCallBack, m_uVideoUserValue, m_pWholeBlock.get());

    // 4. Sound: a recording whose audio cannot be set up still plays, silently.
    if (m_pMpegParser->HasAudio()) {
        bool ok = false;
        if (iFamily == kFamilyOsprey) {
            auto* decoder = new (std::nothrow) CAudioDecoderOsprey;
            ok = decoder != nullptr && decoder->Initialize(&m_fileInfo);
            m_pAudioDecoder.reset(decoder);
        } else {
            auto* decoder = new (std::nothrow) CAudioDecoderMarlin;
            ok = decoder != nullptr && decoder->Initialize(&m_fileInfo);
            m_pAudioDecoder.reset(decoder);
        }
        if (!ok) {
            DebugOutput("[QOR]create %s error!\n", audioName);
            m_pAudioDecoder.reset();
        } else {
            const WaveFormat format = m_pAudioDecoder->GetOutputFormat();
            if (m_outputFactory.makeSoundOutput) {
                m_pAudioPlayer = fileMode
                                     ? m_outputFactory.makeSoundOutput(format, kFileSoundBuffer, kFileSoundBlocks)
                                     : m_outputFactory.makeSoundOutput(format, kStreamSoundBuffer, kStreamSoundBlocks);
            }
            const int bufferBytes = fileMode ? kFileSoundBuffer : kStreamSoundBuffer;
            // Half the buffer's duration: 32768 bytes at 16000 bytes a second gives 32768 * 500 /
            // 16000 = 1024 ms, the amount StartSoundIfPlaying waits to have queued; a zero byte
            // rate gives 0.
            m_iSoundLeadMs = format.nAvgBytesPerSec > 0 ? int(int64_t(bufferBytes) * 500 / format.nAvgBytesPerSec) : 0;
            if (!m_pAudioPlayer) {
                DebugOutput("[QOR]create m_pAudioPlayer error!\n");
                // The decoder is dropped with its missing output, so the player never keeps a
                // decoder it cannot play through.
                m_pAudioDecoder.reset();
            }
        }
    }

    // Only for a file opened by name with an index table requested, and only after the decoders
    // (comment above); its failure fails the build.
    if (fileMode && m_bCreateIndexTable && m_fileInfo.fpReadCallBack == nullptr && !m_pMpegParser->StartIndexThread()) {
        DebugOutput("[QOR]call %s::Init error!\n", m_pParserName);
        return false;
    }

    // 5. Synchronisation controller.
    const bool audio = HasAudio();
    if (fileMode) {
        m_pAVSyncController.reset(new (std::nothrow) CFileAVSyncController(audio));
    } else {
        m_pAVSyncController.reset(new (std::nothrow) CStreamAVSyncController(audio));
    }
    if (!m_pAVSyncController) {
        DebugOutput("[QOR]create CAVSyncController error!\n");
        return false;
    }
    return true;
}

// The read thread runs in file mode only; the hardware-audio thread needs sound and neither
// software video nor software audio; the video thread starts last.
void CMpegPlayer::StartThreads() {
    if (m_iOpenMode.load() == kOpenFile) m_readThread = std::thread([this] { ReadThreadFunc(); });
    m_timer.Start(std::chrono::milliseconds(1), [this] { TimerProc(); });
    if (HasAudio()) {
        m_audioThread = std::thread([this] { AudioThreadProc(); });
        if (!m_bSoftwareVideo && !m_bSoftwareAudio) m_audioHardThread = std::thread([this] { AudioHardThreadProc(); });
    }
    m_videoThread = std::thread([this] { VideoThreadProc(); });
}

// The flag is set under m_stopWakeLock so that a thread testing it before it waits on m_stopWake
// cannot miss the notification; the pacing event and the controller are woken too.
void CMpegPlayer::RequestStop() {
    {
        std::lock_guard<std::mutex> guard(m_stopWakeLock);
        m_bStop.store(true);
    }
    m_stopWake.notify_all();
    m_event.Signal();
    if (m_pAVSyncController) m_pAVSyncController->Wake();
}

void CMpegPlayer::StopAndJoinThreads() {
    RequestStop();
    if (m_readThread.joinable()) m_readThread.join();
    // The audio threads are joined later in Teardown; their loops use neither the video decoder
    // nor the video output freed before then.
    if (m_videoThread.joinable()) m_videoThread.join();
    // A write blocked on a full queue sees the stop flag within a millisecond.
    while (m_iWritersInside.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CMpegPlayer::Teardown() {
    // The device is paused first so it stops sounding before the threads are stopped.
    if (m_pAudioPlayer) m_pAudioPlayer->Pause();
    // Every thread is joined before anything it touches is freed; the stop
    // flag and the wake-ups make the joins prompt.
    StopAndJoinThreads();
    m_pVideoDecoder.reset();
    m_pVideoPlayer.reset();
    if (m_audioThread.joinable()) m_audioThread.join();
    if (m_audioHardThread.joinable()) m_audioHardThread.join();
    m_timer.Stop();
    m_pAVSyncController.reset();
    m_pAudioDecoder.reset();
    m_pMpegParser.reset();
    m_pStreamHeaderParser.reset();
    m_pAudioPlayer.reset();
    {
        std::lock_guard<std::mutex> guard(m_frameListLock);
        m_backPlayList.clear();
    }
    m_pFileController.reset();
    // shrink_to_fit gives back the buffer's memory, not just its contents.
    m_streamBuffer.clear();
    m_streamBuffer.shrink_to_fit();
}

// --- callbacks ---

void CMpegPlayer::SetVideoDecodeCallBack(VideoDecodeCallBack fpCallBack, uint32_t uUserValue) {
    // Kept so that BuildMpegPlayer can hand it to a video output made later.
    m_fpVideoDecodeCallBack = fpCallBack;
    m_uVideoUserValue = uUserValue;
    if (m_pVideoPlayer) m_pVideoPlayer->SetVideoDecodeCallBack(fpCallBack, uUserValue);
}

void CMpegPlayer::SetDecCallBack(DecCallBack fpCallBack, uint32_t uUserValue, bool bWholeBlock) {
    m_fpDecCallBack = fpCallBack;
    // Shares m_uVideoUserValue with SetVideoDecodeCallBack, so whichever is called last sets the
    // value for both.
    m_uVideoUserValue = uUserValue;
    // Allocated once and kept across calls; if the nothrow allocation fails the player is given
    // null.
    if (bWholeBlock && !m_pWholeBlock) m_pWholeBlock.reset(new (std::nothrow) uint8_t[kWholeBlockBufferSize]);
    if (m_pVideoPlayer) m_pVideoPlayer->SetDecCallBack(fpCallBack, uUserValue, bWholeBlock ? m_pWholeBlock.get() : nullptr);
}

void CMpegPlayer::SetAudioDecodeCallBack(AudioDecodeCallBack fpCallBack, int iLeadTime, uint32_t uUserValue) {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_fpAudioDisplayCallBack = fpCallBack;
    m_uAudioUserValue = uUserValue;
    // Without a callback the lead resets to 200 ms; with one, HoldAudioForCallback holds a block
    // until it is no more than this lead ahead of the current picture time.
    m_iAudioLeadTime.store(fpCallBack != nullptr ? iLeadTime : 200);
}

void CMpegPlayer::SetEndOfFileNotify(EndOfFileNotify notify) {
    std::lock_guard<std::mutex> guard(m_notifyLock);
    m_endOfFileNotify = std::move(notify);
}

void CMpegPlayer::SetIndexNotification(const IndexNotification& notification) {
    // Before Init there is no parser and the notification is dropped.
    if (m_pMpegParser) m_pMpegParser->SetIndexNotification(notification);
}

// --- information and output settings ---

bool CMpegPlayer::GetPictureSize(int* pWidth, int* pHeight) const {
    int width = m_iWidth.load();
    if (width == 528) width = 704;
    if (pWidth != nullptr) *pWidth = width;
    if (pHeight != nullptr) *pHeight = m_iHeight.load();
    return true;
}

bool CMpegPlayer::FillParserFileInfoWords(uint32_t* pWords) {
    if (!m_pMpegParser || pWords == nullptr) return false;
    m_pMpegParser->FillFileInfoWords(pWords);
    return true;
}

bool CMpegPlayer::GetAudioWaveOutInfo(WaveFormat* pFormat) const {
    if (!m_pAudioDecoder || pFormat == nullptr) return false;
    *pFormat = m_pAudioDecoder->GetOutputFormat();
    return true;
}

int CMpegPlayer::GetMediaStreamType() const {
    const int type = m_fileInfo.iMediaStreamType;
    // Only 0, 1 and 2 are passed on; anything else is reported as 4.
    return type >= 0 && type <= 2 ? type : 4;
}

bool CMpegPlayer::SetPostFilter(int iLevel) {
    if (!m_pVideoDecoder) return false;
    // Waits for a decode in progress rather than change the decoder under it.
    std::lock_guard<std::mutex> guard(m_decoderLock);
    return m_pVideoDecoder->SetPostFilterLevel(iLevel);
}

// Does nothing without a decoder, an output or a display area; the decoder lock keeps a decode
// from running while these four settings change, in this order.
void CMpegPlayer::PassDisplayArea() {
    if (!m_pVideoDecoder || !m_pVideoPlayer) return;
    int width = 0, height = 0, screenWidth = 0, screenHeight = 0;
    if (!m_pVideoPlayer->DisplayArea(&width, &height, &screenWidth, &screenHeight)) return;
    std::lock_guard<std::mutex> guard(m_decoderLock);
    m_pVideoDecoder->SetDisplayArea(width, height);
    m_pVideoDecoder->SetScreenSize(screenWidth, screenHeight);
    m_pVideoDecoder->ChooseOutputMode();
    m_pVideoDecoder->RefreshQualityAndPostFilter();
}

bool CMpegPlayer::SetVideoWindow(NativeWindow hWnd, const DisplayRect* pRect) {
    const bool ok = m_pVideoPlayer && m_pVideoPlayer->SetVideoWindow(hWnd, pRect);
    // The decoder is told the new area only once the window change succeeded.
    if (ok) PassDisplayArea();
    return ok;
}

bool CMpegPlayer::SetDisplayMode(int iMode) { return m_pVideoPlayer && m_pVideoPlayer->SetDisplayMode(iMode); }

// Always succeeds; the value is kept even without an output, and InitBody applies it after the
// build.
bool CMpegPlayer::EnableVideoOutput(bool bEnable) {
    m_bVideoOutput = bEnable;
    if (m_pVideoPlayer) m_pVideoPlayer->EnableOutput(bEnable);
    return true;
}

bool CMpegPlayer::RefreshWindow() { return m_pVideoPlayer && m_pVideoPlayer->Redraw(); }

}  // namespace qor
