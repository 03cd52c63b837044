#include "converter/job/conversion_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "converter/job/coded_handle.h"
#include "converter/job/output_format.h"
#include "converter/job/output_tags.h"
#include "converter/job/picture_widening.h"
#include "converter/job/vop_retiming.h"
#include "platform/debug_output.h"
#include "platform/source_file.h"
#include "player/api/qor_player.h"
#include "player/container/format.h"

namespace vidorra {

namespace {

constexpr size_t kChunkBytes = 1048576;
constexpr int32_t kHeaderBytes = 1024;

// The player library looks for the file header this far into a file and no
// further; without one there the probe can only fail, so the job says why.
constexpr int64_t kHeaderSearchBytes = int64_t(4) << 20;

// Where the file header starts. A damaged or cut recording can carry bytes in
// front of it, and the stream must begin with the header itself, so the job
// starts there. 0 when no header is found as far as the library looks: the
// library then reports the file as unknown.
int64_t FindFileHeader(qor::File* source) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kHeaderSearchBytes + kHeaderBytes));
    const int64_t got = source->ReadAt(bytes.data(), bytes.size(), 0);
    for (int64_t p = 0; p + kHeaderBytes <= got; ++p) {
        const uint8_t* b = bytes.data() + p;
        if (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0x01 && b[3] == 0xB2 && b[8] == 0x00 && b[9] == 0x04 &&
            b[10] == 0x00 && b[11] == 0x00) {
            return p;
        }
    }
    return 0;
}
constexpr uint32_t kMaxAudioBlock = 16384;

// Why path could not be opened for writing; asked again without blocking,
// since the writer's error is not kept.
std::string WriteOpenFailure(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return CreateFailureReason(path, errno);
    ::close(fd);
    return path + ": cannot be opened for writing";
}

// Why source is no recording ("" when a file header starts within reach).
std::string NotARecordingReason(const std::string& source) {
    constexpr std::string_view kHeaderMarker("\x00\x00\x01\xB2", 4);
    int64_t searched = 0;
    if (qor::FindInFileStart(source, kHeaderMarker, kHeaderSearchBytes, &searched) >= 0) return "";
    if (searched == 0) return source + ": is empty";
    return source + ": is not a recording (no file header found in the first " + std::to_string(searched) + " bytes)";
}

// The planes of a picture packed as PackPicture packs it.
EncoderPlanes PackedPlanes(const uint8_t* packed, int width, int height) {
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    return {{packed, packed + luma, packed + luma + chroma}, {width, width / 2, width / 2}};
}
constexpr int32_t kAudioLeadTimeMs = 1000;
// Pointers the recorders' debug heap fills freed memory with.
constexpr uintptr_t kFreedMemoryPattern = 0xCDCDCDCD;

// The callbacks carry only the player's number; this says whose job it is,
// so that several conversions can run at once.
std::mutex g_jobsByPlayerLock;  // guards g_jobsByPlayer
std::map<uint32_t, ConversionJob*> g_jobsByPlayer;

void AddJobForPlayer(uint32_t player, ConversionJob* job) {
    std::lock_guard<std::mutex> lock(g_jobsByPlayerLock);
    g_jobsByPlayer[player] = job;
}

// Only its own entry: once released, the number may already serve another job.
void RemoveJobForPlayer(uint32_t player, const ConversionJob* job) {
    std::lock_guard<std::mutex> lock(g_jobsByPlayerLock);
    const auto it = g_jobsByPlayer.find(player);
    if (it != g_jobsByPlayer.end() && it->second == job) g_jobsByPlayer.erase(it);
}

// The job stays alive while its player can call: it is removed here only
// after its player was released.
ConversionJob* JobForPlayer(uint32_t player) {
    std::lock_guard<std::mutex> lock(g_jobsByPlayerLock);
    const auto it = g_jobsByPlayer.find(player);
    return it != g_jobsByPlayer.end() ? it->second : nullptr;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The probe player reads the recording through the job rather than by name,
// so that a stop request fails its next read: its scans over a large damaged
// file then end at once instead of after reading all of it. The callback has
// only a 32-bit user value, so readers are found by number.
class ProbeReader {
public:
    ProbeReader(const std::string& source, const JobControl* control) : m_control(control) {
        if (!m_file.Open(source, qor::File::Mode::Read)) return;
        m_size = m_file.Size();
        std::lock_guard<std::mutex> lock(s_readersLock);
        m_number = ++s_lastNumber;
        s_readers[m_number] = this;
    }
    // Only after the probe player was released: until then it may read.
    ~ProbeReader() {
        std::lock_guard<std::mutex> lock(s_readersLock);
        s_readers.erase(m_number);
    }
    ProbeReader(const ProbeReader&) = delete;
    ProbeReader& operator=(const ProbeReader&) = delete;

    bool Usable() const { return m_number != 0 && m_size >= 0; }
    uint32_t Number() const { return m_number; }
    // Sizes of 4 GiB and more do not fit; the library refuses anything from
    // 2 GiB on, so the largest value says "too large" just as well.
    uint32_t Size32() const { return static_cast<uint32_t>(std::min<int64_t>(m_size, UINT32_MAX)); }

    static int32_t Read(uint8_t* pBuffer, int32_t iCount, uint32_t uPosition, int32_t, uint32_t uUserValue) {
        ProbeReader* reader = nullptr;
        {
            std::lock_guard<std::mutex> lock(s_readersLock);
            const auto it = s_readers.find(uUserValue);
            if (it != s_readers.end()) reader = it->second;
        }
        if (reader == nullptr || pBuffer == nullptr || iCount <= 0 || reader->Stopping()) return 0;
        const int64_t got = reader->m_file.ReadAt(pBuffer, static_cast<size_t>(iCount), uPosition);
        return got > 0 ? static_cast<int32_t>(got) : 0;
    }

private:
    bool Stopping() const {
        return m_control != nullptr && (m_control->cancelCurrentFile.load() || m_control->exit.load());
    }

    static inline std::mutex s_readersLock;  // guards s_readers and s_lastNumber
    static inline std::map<uint32_t, ProbeReader*> s_readers;
    static inline uint32_t s_lastNumber = 0;

    const JobControl* m_control;
    qor::File m_file;  // read with ReadAt only, so that threads need no lock
    int64_t m_size = -1;
    uint32_t m_number = 0;
};

// Adds the time the scope took to *total.
class TimeInto {
public:
    explicit TimeInto(double* total) : m_total(total), m_start(std::chrono::steady_clock::now()) {}
    ~TimeInto() { *m_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }
    TimeInto(const TimeInto&) = delete;
    TimeInto& operator=(const TimeInto&) = delete;

private:
    double* m_total;
    std::chrono::steady_clock::time_point m_start;
};

bool BadPointer(const void* p) { return p == nullptr || reinterpret_cast<uintptr_t>(p) == kFreedMemoryPattern; }

int64_t Since(uint32_t origin, uint32_t time) { return static_cast<int32_t>(time - origin); }

double IntervalMs(AviFrameRate rate) { return rate.rate > 0 ? 1000.0 * rate.scale / rate.rate : 40.0; }

}  // namespace

std::string_view FailureMessage(JobFailure failure) {
    switch (failure) {
        case JobFailure::None:
            return "";
        case JobFailure::UnknownFormat:
            return "the source file format is unknown!";
        case JobFailure::CannotOpenSource:
            return "cannot open the source file, ensure it is not occupied by other applications!";
        case JobFailure::StreamOpen:
        case JobFailure::StreamWrite:
            return "reading the source file failed!";
        case JobFailure::VideoEncoder:
            return "video compress error, please contact the developper!";
        case JobFailure::NoAudioFormat:
            return "cannot get the audio data format, please contact the developper!";
        case JobFailure::AudioSettings:
            return "setting audio compress option error, please contact the developper!";
        case JobFailure::CannotCreateTarget:
            return "cannot create the target file!";
        case JobFailure::WriteFailed:
            return "writing the target file failed!";
        case JobFailure::NoPicture:
            return "no picture could be converted!";
        case JobFailure::ClipOutside:
            return "the clip lies outside the recording!";
    }
    return "";
}

std::string FailureText(JobFailure failure, std::string_view reason) {
    std::string text(FailureMessage(failure));
    if (!reason.empty()) {
        text += " (";
        text += reason;
        text += ')';
    }
    return text;
}

std::string_view OutcomeStatus(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::Succeeded:
            return "succeeded";
        case JobOutcome::Cancelled:
            return "cancelled";
        case JobOutcome::Failed:
            return "failed";
    }
    return "failed";
}

int GapFillRepeats(uint32_t lastTimeStamp, uint32_t timeStamp, AviFrameRate frameRate) {
    constexpr uint32_t kLongestFilledGapMs = 600;
    const uint32_t gap = timeStamp - lastTimeStamp;
    if (timeStamp == lastTimeStamp || gap >= kLongestFilledGapMs || frameRate.rate == 0) return 0;
    // Repeat k (from 0) is due while (k + 1.5) intervals < gap, the interval
    // being 1000 * scale / rate ms; in integers: (2k + 3) * 1000 * scale < 2 * gap * rate.
    const uint64_t interval2 = 1000ull * frameRate.scale;
    const uint64_t limit = 2ull * gap * frameRate.rate;
    int repeats = 0;
    while ((2ull * repeats + 3) * interval2 < limit) ++repeats;
    return repeats;
}

ConversionJob::ConversionJob(const PlayerInterface& player, const ConversionSettings& settings, JobFrontEnd frontEnd,
                             JobTiming timing)
    : m_player(player), m_settings(settings), m_frontEnd(std::move(frontEnd)), m_timing(timing) {
    m_queueAudio = [this](const uint8_t* frame, size_t length, uint32_t timeStamp) {
        m_queues.AddMp4VideoToList(0, frame, static_cast<uint32_t>(length), timeStamp);
    };
}

ConversionJob::~ConversionJob() = default;

JobResult ConversionJob::Run(const std::string& source, const std::string& outputPath) {
    JobResult result;
    if (!UsesUnfinishedName(outputPath)) {
        result = Convert(source, outputPath, nullptr);
    } else {
        OutputClaim claim(outputPath, source);
        if (!claim.Lock(&result.reason)) {
            result.outcome = JobOutcome::Failed;
            result.failure = JobFailure::CannotCreateTarget;
        } else {
            result = Convert(source, outputPath, &claim);
            const bool refused = m_settings.refuseLosses && result.losses.Any();
            const bool keep = (result.outcome == JobOutcome::Succeeded && !refused) ||
                              (result.outcome == JobOutcome::Cancelled &&
                               m_frontEnd.cancelledOutput == CancelledOutput::KeepUnderFinalName);
            std::string reason;
            if (keep && !claim.UnfinishedFile().empty() && !claim.Promote(&reason)) {
                // What was written stays under its unfinished name.
                result = {JobOutcome::Failed, JobFailure::CannotCreateTarget, reason};
            } else if (result.failure == JobFailure::NoPicture || result.failure == JobFailure::CannotCreateTarget) {
                // Nothing worth keeping was written.
                claim.RemoveUnfinished();
            }
            if (claim.Left()) result.unfinishedPath = claim.UnfinishedFile();
        }
    }
    if (m_frontEnd.dialog) {
        if (m_frontEnd.report) m_frontEnd.report(result);
        m_producedFrames.store(0);
        if (m_frontEnd.control != nullptr) m_frontEnd.control->cancelCurrentFile.store(false);
    }
    return result;
}

JobResult ConversionJob::Convert(const std::string& source, const std::string& outputPath, OutputClaim* claim) {
    m_waits = JobWaits{};
    m_producedFrames.store(0);
    m_totalFrames.store(0);
    m_audioTrack.Reset();
    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        m_haveLastVideoTime = false;
        m_pictureTimes.clear();
    }
    if (m_frontEnd.dialog && m_frontEnd.control != nullptr) {
        m_frontEnd.control->paused.store(false);
        m_frontEnd.control->cancelCurrentFile.store(false);
        m_frontEnd.control->cancelAllFiles.store(false);
    }

    // A source that is gone or unreadable must not be reported as a file of
    // unknown format, which is all the probe could say about it; a device or
    // a pipe is refused before anything waits on it.
    if (const std::string problem = qor::SourceFileProblem(source); !problem.empty()) {
        qor::DebugOutput("[QOR]open source file error.\n");
        return {JobOutcome::Failed, JobFailure::CannotOpenSource, source + ": " + problem};
    }
    // A probe ended by a stop request goes on as a cancel does.
    if (!Probe(source) && !Stopping()) {
        return {JobOutcome::Failed, JobFailure::UnknownFormat, NotARecordingReason(source)};
    }

    JobFailure failure = JobFailure::None;
    std::string reason;
    if (!PlanClip(source, &reason)) {
        qor::DebugOutput("[QOR]the clip lies outside the recording.\n");
        return {JobOutcome::Failed, JobFailure::ClipOutside, reason};
    }
    if (!SetUp(source, outputPath, claim, &failure, &reason)) {
        CleanUp();
        return {JobOutcome::Failed, failure, reason};
    }

    bool writeFailed = false;
    const bool fed = Feed(&writeFailed);
    if (fed && !writeFailed && !Stopping()) {
        Drain();
        FinishAudio();
        Flush(true);
    } else if (!writeFailed && Stopping()) {
        // A stopped conversion keeps what was already encoded: pictures that
        // waited for their sound to interleave with would otherwise be lost,
        // and a stop soon after the start would leave a file of nothing.
        Flush(true);
    }
    ReportProgress();

    // An exit stops the job as a cancel does; the file is then incomplete
    // and must not be reported as a success.
    const bool cancelled = m_frontEnd.control != nullptr &&
                           (m_frontEnd.control->cancelCurrentFile.load() || m_frontEnd.control->exit.load());
    bool closed = true;
    {
        std::scoped_lock locks(m_videoLock, m_audioLock);
        // Close completes the indexes and patches the sizes even after a
        // failed write, so that the part written stays readable.
        closed = m_writer->Close();
    }
    CleanUp();
    if (writeFailed || !closed) return {JobOutcome::Failed, JobFailure::WriteFailed};
    if (!fed) return {JobOutcome::Failed, JobFailure::StreamWrite};
    if (!cancelled && m_producedFrames.load() == 0) {
        // Every picture was refused or undecodable: a file of sound alone, or
        // of nothing, is no conversion of the recording.
        // The file is removed by the run, and only when it created it: a
        // device written directly stays.
        qor::DebugOutput("[QOR]no picture could be converted!\n");
        return {JobOutcome::Failed, JobFailure::NoPicture};
    }
    JobResult result{cancelled ? JobOutcome::Cancelled : JobOutcome::Succeeded, JobFailure::None};
    result.pictures = m_producedFrames.load();
    result.seconds = WrittenSeconds();
    if (!cancelled) {
        // The player's threads are gone, so the times are complete and no
        // longer change.
        const AviFrameRate rate = AviFrameRateFor(m_height);
        if (!m_clip.active) {
            result.losses = FindLosses(ScanRecording(source, m_dataStart), m_pictureTimes, rate);
        } else {
            result.losses = FindClipLosses(ScanRecording(source, m_dataStart), m_pictureTimes, rate, m_clip.origin,
                                           m_clip.fromMs, m_clip.toMs);
            // Where the output really starts and ends: its first picture, and
            // the end of its last.
            bool first = true;
            for (const uint32_t time : m_pictureTimes) {
                if (qor::IsUnsetTimeStamp(time)) continue;
                if (first) result.clipStartMs = Since(m_clip.origin, time);
                first = false;
                result.clipEndMs = Since(m_clip.origin, time) + std::llround(IntervalMs(rate));
            }
        }
    }
    return result;
}

double ConversionJob::WrittenSeconds() const {
    const AviFrameRate rate = AviFrameRateFor(m_height);
    if (rate.rate == 0) return 0.0;
    return static_cast<double>(m_producedFrames.load()) * rate.scale / rate.rate;
}

bool ConversionJob::Probe(const std::string& source) {
    const int32_t probe = m_player.CreatePlayer(5, 0);
    m_player.DisableCreateIndexTable(static_cast<uint32_t>(probe));
    ProbeReader reader(source, m_frontEnd.control);
    if (m_player.RegisterReadFileCallBack != nullptr && reader.Usable() && probe >= 0) {
        m_player.RegisterReadFileCallBack(static_cast<uint32_t>(probe), &ProbeReader::Read, reader.Number(), 0,
                                          reader.Size32());
    }
    if (m_player.FileOpen(static_cast<uint32_t>(probe), source.c_str(), 0) == 0) {
        qor::DebugOutput("[QOR]call QORPLAYER_FileOpen() error.\n");
        if (probe >= 0) m_player.ReleasePlayer(static_cast<uint32_t>(probe));
        return false;
    }
    // The batch shows no frame total of its own, but the terminal's progress
    // line uses it, so only the window complains about a missing one.
    const int32_t totalFrames = m_player.FileGetTotalFrame(static_cast<uint32_t>(probe));
    if (totalFrames < 1 && m_frontEnd.dialog) {
        qor::DebugOutput("[QOR]QORPLAYER_FileGetTotalFrame() return value error!\n");
    }
    m_totalFrames.store(totalFrames > 0 ? totalFrames : 0);
    // A negative total would read as some 50 days and starve the encoder of
    // bits; it is as unusable as a missing one.
    const int32_t totalMs = m_player.FileGetTotalTime(static_cast<uint32_t>(probe));
    m_totalSeconds = totalMs > 0 ? totalMs / 1000 : 0;
    m_totalMs = totalMs > 0 ? totalMs : 0;
    if (m_totalSeconds <= 0) qor::DebugOutput("[QOR]QORPLAYER_FileGetTotalTime() return value error!\n");
    if (probe >= 0) m_player.ReleasePlayer(static_cast<uint32_t>(probe));
    return true;
}

bool ConversionJob::PlanClip(const std::string& source, std::string* reason) {
    m_clip = ClipPlan{};
    m_clipPassed.store(false);
    m_clipEndTime.store(-1);
    const OutputChoice& output = m_settings.output;
    if (output.fromMs == kNoClipTime && output.toMs == kNoClipTime) return true;
    m_clip.active = true;
    m_clip.fromMs = output.fromMs;
    m_clip.toMs = output.toMs;

    // The recording's first picture and length, and the key-frame index to
    // start near the clip rather than decode everything before it.
    CodedHandle coded(source);
    QorCodedStreamInfo info{};
    int64_t lengthMs = m_totalMs;
    double intervalMs = 40.0;
    const bool indexed = coded.Get() > 0 && QORPLAYER_CodedGetStreamInfo(coded.Get(), &info) == 1 &&
                         info.iCodec != QOR_CODEC_NONE && Since(info.uFirstTime, info.uLastTime) >= 0;
    if (indexed) {
        intervalMs = IntervalMs(AviFrameRateFor(info.iHeight));
        lengthMs = CodedRecordingLengthMs(info);
        m_clip.originKnown = true;
        m_clip.origin = info.uFirstTime;
    } else {
        // Without the index the clip is found by decoding from the start:
        // the first picture delivered is the recording's first.
        qor::DebugOutput("[QOR]no key-frame index for the clip; decoding from the start.\n");
    }
    if (lengthMs > 0) {
        *reason = ClipRangeProblem(m_clip.fromMs, m_clip.toMs, lengthMs);
        if (!reason->empty()) return false;
        const int64_t start = std::max<int64_t>(0, m_clip.fromMs);
        const int64_t end = m_clip.toMs != kNoClipTime ? std::min(m_clip.toMs, lengthMs) : lengthMs;
        m_totalFrames.store(static_cast<int32_t>(std::llround((end - start) / intervalMs)));
    }
    if (!indexed) return true;
    m_clipEndTime.store(m_clip.toMs != kNoClipTime ? int64_t{m_clip.origin + static_cast<uint32_t>(m_clip.toMs)} : -1);
    const int32_t handle = coded.Get();
    uint32_t keyTime = 0;
    int64_t keyPosition = -1;
    if (m_clip.fromMs > 0 &&
        QORPLAYER_CodedSeek(handle, m_clip.origin + static_cast<uint32_t>(m_clip.fromMs), &keyTime, &keyPosition) ==
            1 &&
        keyPosition > 0) {
        m_clip.feedFrom = keyPosition;
    }
    if (m_clip.toMs != kNoClipTime &&
        QORPLAYER_CodedSeek(handle, m_clip.origin + static_cast<uint32_t>(m_clip.toMs), nullptr, nullptr) == 1) {
        // Up to the second picture past the end: the player may need the
        // frame after the clip's last before it hands that one over.
        int pastEnd = 0;
        QorCodedFrame frame{};
        while (QORPLAYER_CodedReadFrame(handle, &frame) == 1) {
            if (frame.iKind == QOR_CODED_AUDIO || qor::IsUnsetTimeStamp(frame.uTimeStamp)) continue;
            if (Since(m_clip.origin, frame.uTimeStamp) >= m_clip.toMs && ++pastEnd == 2) {
                m_clip.feedTo = frame.iFilePosition;
                break;
            }
        }
    }
    return true;
}

bool ConversionJob::TakesPicture(uint32_t timeStamp) {
    if (!m_clip.active) return true;
    std::lock_guard<std::mutex> lock(m_videoLock);
    if (m_clip.passed) return false;
    // A picture without a time follows the one before it.
    if (qor::IsUnsetTimeStamp(timeStamp)) return m_haveLastVideoTime;
    if (!m_clip.originKnown) {
        m_clip.originKnown = true;
        m_clip.origin = timeStamp;
        if (m_clip.toMs != kNoClipTime) m_clipEndTime.store(int64_t{timeStamp + static_cast<uint32_t>(m_clip.toMs)});
    }
    const int64_t at = Since(m_clip.origin, timeStamp);
    if (m_clip.fromMs != kNoClipTime && at < m_clip.fromMs) return false;
    if (m_clip.toMs != kNoClipTime && at >= m_clip.toMs) {
        m_clip.passed = true;
        m_clipPassed.store(true);
        return false;
    }
    return true;
}

bool ConversionJob::SetUp(const std::string& source, const std::string& outputPath, OutputClaim* claim,
                          JobFailure* failure, std::string* reason) {
    if (!m_source.Open(source, qor::File::Mode::Read)) {
        qor::DebugOutput("[QOR]open source file error.\n");
        *failure = JobFailure::CannotOpenSource;
        return false;
    }
    const int64_t size = m_source.Seek(0, qor::File::Origin::End);
    m_bitrate =
        vidorra::TargetBitrate(size > 0 ? static_cast<uint64_t>(size) : 0, m_totalSeconds, m_settings.bitrateFactor);
    uint8_t header[kHeaderBytes] = {};
    const int64_t headerAt = FindFileHeader(&m_source);
    m_source.Seek(headerAt, qor::File::Origin::Begin);
    const int64_t headerRead = m_source.Read(header, sizeof header);
    m_dataStart = headerAt + kHeaderBytes;

    m_playerId = m_player.CreatePlayer(5, 0);
    const uint32_t player = static_cast<uint32_t>(m_playerId);
    if (m_playerId >= 0) AddJobForPlayer(player, this);
    // Both report 0: no engine exists before the open; the slot keeps them.
    m_player.RegisterVideoDecodeCallBack(player, &ConversionJob::VideoDecCallBack, 0);
    m_player.RegisterAudioDecodeCallBack(player, &ConversionJob::AudioDecCallBack, kAudioLeadTimeMs, 0);
    // Anything but 1 is a failure: the library answers -1 when its decoder
    // component is unusable.
    if (headerRead < 0 || m_player.StreamOpen(player, header, kHeaderBytes, 100) != 1) {
        qor::DebugOutput("[QOR]call QORPLAYER_StreamOpen() error.\n");
        *failure = JobFailure::StreamOpen;
        return false;
    }
    m_player.DisableSynchronize(player);
    m_player.StreamEnableDataDriven(player, 1);
    m_player.SetPostFilter(player, m_settings.postFilterLevel);
    int32_t width = 0;
    int32_t height = 0;
    m_player.GetPictureSize(player, &width, &height);
    m_width = width;
    m_height = height;
    // The library's rule for the picture's pixel shape; the stream and the
    // AVI header both say it, so every reader shows 4:3 pictures as 4:3.
    int32_t pixelWidth = 1;
    int32_t pixelHeight = 1;
    if (m_player.GetPixelAspect == nullptr || m_player.GetPixelAspect(player, &pixelWidth, &pixelHeight) != 1) {
        pixelWidth = 1;
        pixelHeight = 1;
    }

    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        const size_t pictureBytes = PackedPictureSize(width, height);
        const int encoders = EncoderCount(m_settings.encoders);
        int error = 0;
        for (int e = 0; e < encoders && pictureBytes > 0 && error == 0; ++e) {
            // The encoder's time base must be the AVI's, or readers see two rates.
            Mpeg4Encoder* encoder = enc_init(1, width, height, EncoderFrameRate(AviFrameRateFor(height)), m_bitrate,
                                             m_settings.keyFrameInterval, m_settings.bFrameCount, &error);
            if (encoder == nullptr) break;
            enc_set_pixel_aspect(encoder, pixelWidth, pixelHeight);
            m_encoders.push_back(encoder);
        }
        m_videoEncoder = m_encoders.empty() ? nullptr : m_encoders.front();
        if (static_cast<int>(m_encoders.size()) != encoders || error != 0) {
            qor::DebugOutput("[QOR]call enc_init() error.\n");
            *failure = JobFailure::VideoEncoder;
            return false;
        }
        // Sized from the reported picture, not a fixed largest size.
        m_bitstreams.assign(m_encoders.size(), std::vector<uint8_t>(pictureBytes * 2, 0));
        m_pictureOrder.Clear();
        // Segments of one key-frame interval: each encoder's segment starts
        // with the key frame a single encoder would put there anyway. The
        // pool holds a segment per encoder and a little more, so every
        // encoder has work while the decoder fills the next segment.
        if (encoders > 1) {
            const int segmentFrames = m_settings.keyFrameInterval > 0 ? m_settings.keyFrameInterval : 25;
            const size_t slots = static_cast<size_t>(encoders) * (segmentFrames + 2);
            m_encodeWorker = std::make_unique<VideoEncodeWorker>(
                pictureBytes, slots, encoders, segmentFrames,
                [this, width, height](uint8_t* picture, const EncodeRequest& request, const EncodePlace& place) {
                    EncodePicture(PackedPlanes(picture, width, height), request, place);
                });
        }
    }

    {
        // Not under the video lock: a callback takes this lock first.
        std::lock_guard<std::mutex> callbackLock(m_callbackEncodeLock);
        // One encoder gains nothing from a thread of its own when the
        // processors are shared with other conversions, or there is only
        // one: handing pictures over costs a copy and a thread switch each.
        m_callbackEncoding = m_encoders.size() == 1;
        m_callbackSequence = 0;
        m_callbackFrames = 0;
    }

    m_writer = std::make_unique<AVIOutput>();
    m_videoStream = m_writer->AddVideoStream();
    SetAviVideoStream(m_videoStream, width, height);
    const FrameAspect shape = FrameAspectFor(width, height, pixelWidth, pixelHeight);
    m_videoStream->SetFrameAspect(shape.width, shape.height);

    m_hasAudio = m_player.GetAudioWaveOutInfo(player, &m_waveFormat) != 0;
    if (!m_hasAudio) {
        // A recording made without sound (media stream type 1) becomes an AVI
        // with a video stream only; a recording with sound the player cannot
        // describe still fails, since converting it would lose the sound.
        const bool videoOnly = m_player.GetMediaStreamType != nullptr && m_player.GetMediaStreamType(player) == 1;
        if (!videoOnly) {
            qor::DebugOutput("[QOR]call QORPLAYER_GetAudioWaveOutInfo() error.\n");
            *failure = JobFailure::NoAudioFormat;
            return false;
        }
    }
    if (m_hasAudio) {
        m_audioStream = m_writer->AddAudioStream();
        std::lock_guard<std::mutex> lock(m_audioLock);
        if (AudioSettingsFor(m_waveFormat.nSamplesPerSec) == nullptr && m_frontEnd.dialog &&
            m_frontEnd.audioFormatRefused) {
            m_frontEnd.audioFormatRefused();
        }
        if (!SetAviAudioStream(m_audioStream, m_waveFormat, &m_mp3)) {
            qor::DebugOutput("[QOR]call SetAviAudioStream() error.\n");
            *failure = JobFailure::AudioSettings;
            return false;
        }
        const AviFrameRate pictureRate = AviFrameRateFor(height);
        m_audioTrack.Start(&m_mp3, m_waveFormat.nSamplesPerSec == 8000,
                           AudioSettingsFor(m_waveFormat.nSamplesPerSec)->mp3SampleRate,
                           1000.0 * pictureRate.scale / pictureRate.rate);
    }

    // Created last, so that a run failing before it leaves no file behind.
    if (claim != nullptr && !claim->CreateUnfinished(reason)) {
        *failure = JobFailure::CannotCreateTarget;
        return false;
    }
    const std::string written = claim != nullptr ? claim->UnfinishedFile() : outputPath;
    m_writer->SetInfo(AviInfoEntries(m_settings.output.tags));
    if (!m_writer->Open(written)) {
        *failure = JobFailure::CannotCreateTarget;
        *reason = WriteOpenFailure(written);
        return false;
    }
    return true;
}

bool ConversionJob::Stopping() const {
    if (m_frontEnd.control == nullptr) return false;
    return m_frontEnd.control->cancelCurrentFile.load() || m_frontEnd.control->exit.load();
}

bool ConversionJob::WriterFailed() const { return m_writer->HasError(); }

void ConversionJob::Flush(bool final) {
    // The last flush must see every picture handed in. A partial one writes
    // what is encoded so far and leaves the rest to the next, so the encoder
    // goes on with the last pictures of a piece while the next is fed.
    if (final && m_encodeWorker) m_encodeWorker->WaitIdle();
    std::scoped_lock locks(m_videoLock, m_audioLock);
    if (m_mp3.handle != nullptr) m_audioTrack.Pump(m_queueAudio);
    // Without sound there is nothing to interleave with, so every picture can go out at once.
    m_queues.FlushQueues(
        final || !m_hasAudio,
        [this](uint32_t flags, const uint8_t* data, uint32_t length) {
            return m_videoStream->Write(flags, data, length, 1);
        },
        // The audio stream counts bytes (sample size 1 at the MP3 byte rate), so a
        // chunk stands for its length in units; counting it as one unit would
        // make the stream's length, and so its duration, almost nothing.
        [this](uint32_t flags, const uint8_t* data, uint32_t length) {
            return m_audioStream->Write(flags, data, length, length);
        });
}

void ConversionJob::ReportProgress() {
    if (m_frontEnd.progress) m_frontEnd.progress(m_producedFrames.load(), m_totalFrames.load());
}

bool ConversionJob::Feed(bool* writeFailed) {
    const uint32_t player = static_cast<uint32_t>(m_playerId);
    m_chunk.resize(kChunkBytes);
    // A clip starts at its key picture and ends where its bytes do.
    int64_t position = m_clip.feedFrom > m_dataStart ? m_clip.feedFrom : m_dataStart;
    const auto readPiece = [this, &position]() -> int64_t {
        size_t want = kChunkBytes;
        if (m_clip.feedTo >= 0) want = static_cast<size_t>(std::clamp<int64_t>(m_clip.feedTo - position, 0, want));
        if (want == 0) return 0;
        const int64_t got = m_source.Read(m_chunk.data(), want);
        if (got > 0) position += got;
        return got;
    };
    m_source.Seek(position, qor::File::Origin::Begin);
    int64_t count = readPiece();
    while (count > 0) {
        int64_t remaining = count;
        const uint8_t* data = m_chunk.data();
        // The library takes a piece whole or not at all.
        auto lastTaken = std::chrono::steady_clock::now();
        while (remaining > 0 && !Stopping()) {
            int32_t taken = 0;
            {
                TimeInto timed(&m_waits.feedWriting);
                taken = m_player.StreamWriteToBuf(player, data, static_cast<int32_t>(remaining), 0, 0, 0);
            }
            SleepMs(m_timing.feedPollMs);
            if (taken > 0) {
                data += taken;
                remaining -= taken;
                lastTaken = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastTaken >
                       std::chrono::milliseconds(m_timing.writeStallMs)) {
                qor::DebugOutput("[QOR]call QORPLAYER_StreamWriteToBuf() error.\n");
                return false;
            }
        }
        {
            TimeInto timed(&m_waits.feedForPictures);
            // Pictures still queued take at least a tenth of a millisecond
            // each to decode, so looking again that much later wastes no
            // time, and wakes this thread, which takes a processor from the
            // decoder and the encoders, far less often.
            for (int32_t buffered; (buffered = m_player.StreamGetBufferedFrames(player)) > 0 && !Stopping();) {
                SleepMs(std::clamp(buffered / 10, m_timing.feedPollMs, std::max(m_timing.feedPollMs, 5)));
            }
        }
        Flush(false);
        ReportProgress();
        if (WriterFailed()) {
            // The disk is full or gone; converting the rest would be lost work.
            *writeFailed = true;
            return true;
        }
        if (m_frontEnd.dialog && m_frontEnd.control != nullptr) {
            // A pause may last long; waking every millisecond would keep a core busy.
            while (m_frontEnd.control->paused.load() && !Stopping()) SleepMs(m_timing.drainPollMs);
        }
        if (Stopping() || m_clipPassed.load()) return true;
        count = readPiece();
    }
    return true;
}

void ConversionJob::Drain() {
    const uint32_t player = static_cast<uint32_t>(m_playerId);
    TimeInto timed(&m_waits.drain);
    if (m_player.StreamGetPendingFrames != nullptr) {
        // The last write has returned, so every frame of the source has been
        // cut; once none is left undelivered the callbacks have seen the last
        // picture and the last block, however slowly they were decoded.
        int last = m_player.StreamGetPendingFrames(player);
        auto lastChange = std::chrono::steady_clock::now();
        while (last > 0) {
            if (Stopping()) return;
            SleepMs(m_timing.feedPollMs);
            const int pending = m_player.StreamGetPendingFrames(player);
            if (pending != last) {
                last = pending;
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange >
                       std::chrono::milliseconds(m_timing.writeStallMs)) {
                // The player stopped delivering; write what arrived.
                qor::DebugOutput("[QOR]call QORPLAYER_StreamGetPendingFrames() error.\n");
                break;
            }
        }
        Flush(true);
        return;
    }
    bool firstPass = true;
    int idle = 0;
    for (;;) {
        if (Stopping()) return;
        if (!firstPass && m_player.StreamGetBufferedFrames(player) <= 0) return;
        SleepMs(m_timing.drainPollMs);
        // Not reset when frames reappear: the final flush comes after about a
        // second of quiet in all.
        if (m_player.StreamGetBufferedFrames(player) <= 0 && ++idle > m_timing.drainIdlePolls) {
            Flush(true);
            firstPass = false;
        }
    }
}

void ConversionJob::CleanUp() {
    {
        // Waits for a picture being encoded on the player's thread.
        std::lock_guard<std::mutex> lock(m_callbackEncodeLock);
        m_callbackEncoding = false;
    }
    // Stopped outside the locks: the worker may be waiting for the video lock.
    m_waits.encoders = static_cast<int>(m_encoders.size());
    if (m_encodeWorker) {
        m_encodeWorker->Stop();
        m_waits.encode = m_encodeWorker->Waits();
    }
    {
        std::scoped_lock locks(m_videoLock, m_audioLock);
        if (m_writer) {
            m_writer->Close();
            m_writer.reset();
        }
        m_videoStream = nullptr;
        m_audioStream = nullptr;
        for (Mpeg4Encoder* encoder : m_encoders) enc_stop(encoder);
        m_encoders.clear();
        m_videoEncoder = nullptr;
        m_pictureOrder.Clear();
        if (m_mp3.handle != nullptr) mp3_close(&m_mp3);
        m_queues.Clear();
        m_audioTrack.Reset();
    }
    // Released after the locks are dropped: the release waits for the
    // player's threads, and a callback among them may be waiting for a lock.
    // Without encoders the callbacks return at once.
    if (m_playerId >= 0) {
        m_player.ReleasePlayer(static_cast<uint32_t>(m_playerId));
        RemoveJobForPlayer(static_cast<uint32_t>(m_playerId), this);
    }
    m_playerId = -1;
    m_source.Close();
    // Only now: until the player's threads were gone a callback could still
    // be asking the stopped worker for a buffer.
    std::lock_guard<std::mutex> lock(m_videoLock);
    m_encodeWorker.reset();
}

bool ConversionJob::CallbacksWork() const {
    if (!m_frontEnd.dialog || m_frontEnd.control == nullptr) return true;
    return m_frontEnd.control->converting.load() && !m_frontEnd.control->cancelCurrentFile.load();
}

void ConversionJob::VideoDecCallBack(uint32_t uPlayerId, const VideoDecodeFrameInfo* pInfo) {
    if (pInfo == nullptr || BadPointer(pInfo->pY)) {
        qor::DebugOutput("[QOR]wrong video frame data.\n");
        return;
    }
    ConversionJob* job = JobForPlayer(uPlayerId);
    if (job != nullptr) job->OnVideo(*pInfo);
}

void ConversionJob::AudioDecCallBack(uint32_t uPlayerId, const AudioDecodeFrameInfo* pInfo) {
    if (pInfo == nullptr || BadPointer(pInfo->pData) || pInfo->uLength > kMaxAudioBlock) {
        qor::DebugOutput("[QOR]wrong audio frame data.\n");
        return;
    }
    ConversionJob* job = JobForPlayer(uPlayerId);
    if (job != nullptr) job->OnAudio(*pInfo);
}

void ConversionJob::OnVideo(const VideoDecodeFrameInfo& info) {
    const DecodedPicture picture{info.iWidth, info.iHeight,  info.pY,       info.pU,
                                 info.pV,     info.iYStride, info.iUStride, info.iVStride};
    // Planes the copy would read past or through a null pointer.
    if (BadPointer(info.pU) || BadPointer(info.pV) || info.iWidth <= 0 || info.iHeight <= 0 ||
        info.iYStride < info.iWidth || info.iUStride < info.iWidth / 2 || info.iVStride < info.iWidth / 2) {
        qor::DebugOutput("[QOR]wrong video frame data.\n");
        return;
    }
    if (!TakesPicture(info.uTimeStamp)) return;
    VideoEncodeWorker* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_videoLock);
        if (!CallbacksWork()) return;
        worker = m_encodeWorker.get();
    }
    if (worker == nullptr) return EncodeOnCallbackThread(picture, info.uTimeStamp);
    // Waits while the encoder is behind; null once the job is cleaning up.
    uint8_t* packed = worker->Acquire();
    if (packed == nullptr) return;
    // A picture whose size differs from the encoder's (528-wide pictures,
    // reported as 704, or a size change inside the recording) is scaled to
    // it; the encoder takes one size for the whole file.
    if (!PackPicture(picture, m_width, m_height, packed, PackedPictureSize(m_width, m_height))) {
        worker->Discard(packed);
        qor::DebugOutput("[QOR]wrong video frame data.\n");
        return;
    }
    const EncodeRequest request{info.uTimeStamp, info.iWidth, info.iHeight, NextPictureRepeats(info.uTimeStamp)};
    worker->Submit(packed, request);
}

int ConversionJob::NextPictureRepeats(uint32_t timeStamp) {
    // The sound starts where the first picture does.
    m_audioTrack.SetStartTime(timeStamp);
    std::lock_guard<std::mutex> lock(m_videoLock);
    const int repeats = m_haveLastVideoTime ? GapFillRepeats(m_lastVideoTime, timeStamp, AviFrameRateFor(m_height)) : 0;
    m_lastVideoTime = timeStamp;
    m_haveLastVideoTime = true;
    m_pictureTimes.push_back(timeStamp);
    return repeats;
}

void ConversionJob::EncodeOnCallbackThread(const DecodedPicture& picture, uint32_t timeStamp) {
    std::lock_guard<std::mutex> lock(m_callbackEncodeLock);
    if (!m_callbackEncoding) return;
    EncoderPlanes planes{{picture.y, picture.u, picture.v}, {picture.yStride, picture.uStride, picture.vStride}};
    if (picture.width != m_width || picture.height != m_height || (m_width | m_height) & 1) {
        m_callbackScratch.resize(PackedPictureSize(m_width, m_height));
        if (!PackPicture(picture, m_width, m_height, m_callbackScratch.data(), m_callbackScratch.size())) {
            qor::DebugOutput("[QOR]wrong video frame data.\n");
            return;
        }
        planes = PackedPlanes(m_callbackScratch.data(), m_width, m_height);
    }
    const EncodeRequest request{timeStamp, picture.width, picture.height, NextPictureRepeats(timeStamp)};
    EncodePlace place;
    place.sequence = m_callbackSequence++;
    place.firstFrame = m_callbackFrames;
    place.segmentStart = place.sequence == 0;
    m_callbackFrames += 1 + static_cast<uint64_t>(request.repeats);
    EncodePicture(planes, request, place);
}

void ConversionJob::EncodePicture(const EncoderPlanes& picture, const EncodeRequest& request,
                                  const EncodePlace& place) {
    EncodedPicture encoded{request.timeStamp, request.width, request.height, {}};
    const size_t encoder = static_cast<size_t>(place.encoder);
    std::vector<uint8_t>& bitstream = m_bitstreams[encoder];
    // With several encoders each numbers its pictures from its own first one;
    // the stream's own time is put back.
    const bool joined = m_encoders.size() > 1;
    const Mpeg4Timing timing = enc_timing(m_encoders[encoder]);
    try {
        for (int n = 0; n <= request.repeats; ++n) {
            if (joined && n == 0 && place.segmentStart) enc_force_key_frame(m_encoders[encoder]);
            int keyFrame = 0;
            const int length = enc_encode_planes(m_encoders[encoder], m_settings.presetIndex, picture,
                                                 bitstream.data(), static_cast<int>(bitstream.size()), &keyFrame);
            if (length < 0) throw std::runtime_error("encoder");
            if (place.warmUp) continue;
            EncodedFrame frame;
            frame.flags = keyFrame != 0 ? kAviKeyFrame : 0u;
            const uint64_t number = place.firstFrame + static_cast<uint64_t>(n);
            if (!joined ||
                !RetimeFrame(bitstream.data(), static_cast<size_t>(length), TimeIncrementBits(timing.fbase),
                             VopTimeOf(number, timing.fincr, timing.fbase), &frame.bytes)) {
                frame.bytes.assign(bitstream.data(), bitstream.data() + length);
            }
            encoded.frames.push_back(std::move(frame));
        }
    } catch (...) {
        qor::DebugOutput("[QOR]VideoDecCallBack() report ZRV.\n");
        encoded.frames.clear();
    }
    if (place.warmUp) return;
    // Handed over even when empty: the pictures behind it wait for its turn.
    std::lock_guard<std::mutex> lock(m_videoLock);
    m_pictureOrder.Deliver(place.sequence, std::move(encoded), [this](const EncodedPicture& done) {
        for (const EncodedFrame& frame : done.frames) {
            m_queues.AddMp4VideoToList(frame.flags, frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()),
                                       done.width, done.height, done.timeStamp);
        }
        m_producedFrames.fetch_add(static_cast<int32_t>(done.frames.size()));
    });
}

void ConversionJob::OnAudio(const AudioDecodeFrameInfo& info) {
    std::lock_guard<std::mutex> lock(m_audioLock);
    if (m_mp3.handle == nullptr || !CallbacksWork()) return;
    size_t length = info.uLength;
    if (const int64_t end = m_clipEndTime.load(); end >= 0 && !qor::IsUnsetTimeStamp(info.uTimeStamp)) {
        // A clip's sound ends with its pictures.
        const int64_t left = Since(info.uTimeStamp, static_cast<uint32_t>(end));
        if (left <= 0) return;
        const size_t sampleBytes = size_t{2} * std::max<uint16_t>(1, m_waveFormat.nChannels);
        length = std::min(length, static_cast<size_t>(left * m_waveFormat.nSamplesPerSec / 1000) * sampleBytes);
    }
    try {
        m_audioTrack.AddBlock(info.uTimeStamp, info.pData, length, m_queueAudio);
    } catch (...) {
        qor::DebugOutput("[QOR]AudioDecCallBack() report ZRV.\n");
    }
}

void ConversionJob::FinishAudio() {
    int64_t videoEndMs = -1;
    {
        std::lock_guard<std::mutex> videoLock(m_videoLock);
        if (m_haveLastVideoTime) {
            const AviFrameRate rate = AviFrameRateFor(m_height);
            videoEndMs = int64_t(m_lastVideoTime) + (rate.rate > 0 ? int64_t(1000) * rate.scale / rate.rate : 40);
        }
    }
    std::lock_guard<std::mutex> lock(m_audioLock);
    if (m_mp3.handle == nullptr) return;
    try {
        m_audioTrack.Finish(m_queueAudio, videoEndMs);
    } catch (...) {
        qor::DebugOutput("[QOR]AudioDecCallBack() report ZRV.\n");
    }
}

}  // namespace vidorra
