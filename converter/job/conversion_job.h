// ConversionJob turns one recording into one AVI file: it probes the
// recording's duration, opens a second player in stream mode, pushes the
// file's bytes into it in 1 MiB pieces, encodes every picture and every PCM
// block the player hands back, and writes the encoded pieces to the AVI
// writer, audio before video by time stamp.
//
// The batch converter and the window's worker run the same job; a
// JobFrontEnd says how each is told about progress and failure and whether
// the job can be paused or cancelled.
//
// Threading: Run blocks the calling thread (the job's thread). The player
// calls VideoDecCallBack and AudioDecCallBack on its own video and audio
// threads; they take the video lock and the audio lock respectively. With
// several encoders the video callback only packs the picture: the job's
// encode worker encodes it on one of its encoders' threads (one encoder per
// processor, each on its own segments) and the result is queued in picture
// order under the video lock. With one encoder the callback encodes the
// picture itself, holding the callback-encode lock (taken before the video
// lock, never after it). The job thread takes both locks, always video
// first, to flush and to clean up; the final flush comes once the player has
// delivered every frame it took and every picture handed in is encoded.
// Several jobs may run at once, each with its own player: the callbacks find
// their job by the player's number.
// JobControl flags are written by the window's thread and polled by the job
// and the callbacks; progress and report are called on the job's thread with
// neither the video nor the audio lock held (report after the job has ended).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/avi/avi_output.h"
#include "converter/avi/mp3_encoder.h"
#include "converter/avi/mpeg4_encoder.h"
#include "converter/job/audio_track.h"
#include "converter/job/conversion_losses.h"
#include "converter/job/conversion_settings.h"
#include "converter/job/encoded_frame_queue.h"
#include "converter/job/pcm_accumulator.h"
#include "converter/job/picture_order.h"
#include "converter/job/picture_widening.h"
#include "converter/job/player_interface.h"
#include "converter/job/safe_output.h"
#include "converter/job/video_encode_worker.h"
#include "platform/file.h"

namespace vidorra {

// Requests from the window's thread to its worker (dialog front end only).
struct JobControl {
    std::atomic<bool> converting{false};
    std::atomic<bool> cancelCurrentFile{false};
    std::atomic<bool> cancelAllFiles{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> exit{false};
};

// Whether the current file is to stop: cancelled, or the program exits.
inline bool StopRequested(const JobControl* control) {
    return control != nullptr && (control->cancelCurrentFile.load() || control->exit.load());
}

enum class JobFailure {
    None,
    UnknownFormat,       // the probe could not open the recording
    CannotOpenSource,    // the source could not be read
    StreamOpen,          // the conversion player refused the header
    StreamWrite,         // the conversion player stopped taking the source's bytes
    VideoEncoder,        // the MPEG-4 encoder could not be created
    NoAudioFormat,       // the player reported no audio format
    AudioSettings,       // sample rate not converted, or the MP3 encoder refused it
    CannotCreateTarget,  // the AVI file could not be created
    WriteFailed,         // a write to the AVI file failed (full disk and the like)
    NoPicture,           // not one picture was decoded and encoded; the AVI is removed
    ClipOutside,         // the clip asked for lies outside the recording (reason gives its length)
};

enum class JobOutcome { Succeeded, Cancelled, Failed };

struct JobResult {
    JobResult() = default;
    JobResult(JobOutcome o, JobFailure f, std::string r = {}) : outcome(o), failure(f), reason(std::move(r)) {}

    JobOutcome outcome = JobOutcome::Failed;
    JobFailure failure = JobFailure::None;
    // What the user must fix: the path and why ("/rec/a.mpg: is a folder",
    // "/out: Permission denied"); empty when the failure says it all.
    std::string reason;
    // The file that keeps what was written when it did not take the final
    // name (interrupted, or failed after writing): "NAME.avi.part", or the
    // run's own "NAME.avi.<pid>.part". Empty when none was left.
    std::string unfinishedPath;
    // Of a conversion that succeeded: pictures written (repeats included),
    // how long they last at the AVI's rate, and what the recording held that
    // the AVI does not.
    int32_t pictures = 0;
    double seconds = 0.0;
    ConversionLosses losses{};
    // Of a clip: where the output really starts and ends, in milliseconds
    // from the recording's first picture; kNoClipTime for the whole recording.
    int64_t clipStartMs = kNoClipTime;
    int64_t clipEndMs = kNoClipTime;
    // With a hash asked for: the SHA-256 (lower-case hex) of the output and
    // of the source, and the file beside the output that holds both.
    std::string outputSha256;
    std::string sourceSha256;
    std::string hashFile;
};

// The window's Message column text for a failure ("" for None).
std::string_view FailureMessage(JobFailure failure);
// FailureMessage followed by " (reason)" when there is a reason: the text
// every front end shows for a failed conversion.
std::string FailureText(JobFailure failure, std::string_view reason);
// The window's Status column text: "succeeded", "cancelled" or "failed".
std::string_view OutcomeStatus(JobOutcome outcome);

struct JobFrontEnd {
    // false: the batch (probe reads the total time only as far as debug lines
    // go, no pause). true: the window's worker.
    bool dialog = false;
    // Must outlive Run. The batch uses only cancel current file and exit,
    // to stop on an interrupt.
    JobControl* control = nullptr;
    // Where a cancelled or stopped job's AVI file ends up.
    CancelledOutput cancelledOutput = CancelledOutput::KeepUnderFinalName;
    // Produced frames against the probe's total (which may be 0); called
    // between pieces of input.
    std::function<void(int32_t producedFrames, int32_t totalFrames)> progress;
    // Dialog only: the job's end, for the Status and Message columns.
    std::function<void(const JobResult& result)> report;
    // Dialog only: shown before a sample rate that is not converted is refused.
    std::function<void()> audioFormatRefused;
};

// Pacing of the feed loop and the drain. The defaults are the product's;
// tests shorten the drain.
struct JobTiming {
    int feedPollMs = 1;
    int drainPollMs = 10;
    int drainIdlePolls = 100;  // polls with nothing buffered before the final flush
    // The player waits for room itself, so a piece it keeps refusing this
    // long will never be taken (its stream is gone).
    int writeStallMs = 10000;
};

// Where the job's threads waited, in seconds, for the benchmarks.
struct JobWaits {
    double feedWriting = 0.0;        // inside StreamWriteToBuf: the player's queue was full (decoding behind)
    double feedForPictures = 0.0;    // waiting for the player's queue to empty between pieces
    double drain = 0.0;              // from the last write to the last picture delivered
    EncodeWaits encode;              // the decoder's thread for buffers, the encoders for pictures
    int encoders = 0;
};

// Extra repeats of a picture that arrives timeStamp after the previous one at
// lastTimeStamp: gaps of more than one and a half picture intervals and less
// than 600 ms are filled at the recording's picture interval (40 ms, or
// 1001/30 ms for NTSC, counted exactly so that long gaps do not drift).
// At 25/1, 120 ms gives 2 and 600 ms none. Unsigned arithmetic.
int GapFillRepeats(uint32_t lastTimeStamp, uint32_t timeStamp, AviFrameRate frameRate = {1, 25});

class ConversionJob {
public:
    ConversionJob(const PlayerInterface& player, const ConversionSettings& settings, JobFrontEnd frontEnd,
                  JobTiming timing = {});
    ~ConversionJob();
    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    // Converts source into outputPath (the front end chose the name),
    // writing under an unfinished name until the job has ended well, and
    // holding the target's lock meanwhile (see OutputClaim): a target
    // another conversion writes fails at once with CannotCreateTarget.
    JobResult Run(const std::string& source, const std::string& outputPath);

    int32_t ProducedFrames() const { return m_producedFrames.load(); }
    // Seconds the AVI's pictures last at its picture rate (0 before a picture).
    double WrittenSeconds() const;
    int32_t TotalFrames() const { return m_totalFrames.load(); }
    int32_t TargetBitrate() const { return m_bitrate; }
    // Of the last Run; read after it returned.
    JobWaits Waits() const { return m_waits; }

    // The callbacks registered with the conversion player.
    static void VideoDecCallBack(uint32_t uPlayerId, const VideoDecodeFrameInfo* pInfo);
    static void AudioDecCallBack(uint32_t uPlayerId, const AudioDecodeFrameInfo* pInfo);

private:
    // claim: null for a target written directly (a device).
    JobResult Convert(const std::string& source, const std::string& outputPath, OutputClaim* claim);
    bool Probe(const std::string& source);
    // With a clip asked for: where it lies and where feeding starts and
    // stops; false when it lies outside the recording (*reason says why).
    bool PlanClip(const std::string& source, std::string* reason);
    // Whether a picture at timeStamp belongs to the output (the clip's).
    bool TakesPicture(uint32_t timeStamp);
    bool SetUp(const std::string& source, const std::string& outputPath, OutputClaim* claim, JobFailure* failure,
               std::string* reason);
    // False when the player stopped taking the source's bytes.
    bool Feed(bool* writeFailed);
    void Drain();
    void CleanUp();
    void Flush(bool final);
    // Ends the sound: the last samples and what the MP3 encoder still holds.
    void FinishAudio();
    bool WriterFailed() const;

    bool CallbacksWork() const;
    bool Stopping() const;  // dialog: cancel current file or exit
    void OnVideo(const VideoDecodeFrameInfo& info);
    // One encoder: the picture is encoded on the player's thread, straight
    // from the decoder's planes when it has the encoder's size.
    void EncodeOnCallbackThread(const DecodedPicture& picture, uint32_t timeStamp);
    // Gap-filling repeats before a picture at timeStamp; the sound starts at the first.
    int NextPictureRepeats(uint32_t timeStamp);
    // On an encode worker's thread, or the player's with one encoder.
    void EncodePicture(const EncoderPlanes& picture, const EncodeRequest& request, const EncodePlace& place);
    void OnAudio(const AudioDecodeFrameInfo& info);
    void ReportProgress();

    const PlayerInterface& m_player;
    const ConversionSettings m_settings;
    const JobFrontEnd m_frontEnd;
    const JobTiming m_timing;
    JobWaits m_waits;  // the job's thread only

    std::atomic<int32_t> m_totalFrames{0};
    int32_t m_totalSeconds = 0;
    int32_t m_totalMs = 0;
    int32_t m_bitrate = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_playerId = -1;
    qor::File m_source;
    int64_t m_dataStart = 0;  // file position right after the file header

    // A clip: set by PlanClip before the player starts, then read by the
    // callbacks; originKnown, origin and passed are guarded by m_videoLock.
    struct ClipPlan {
        bool active = false;
        int64_t fromMs = kNoClipTime;  // as asked, from the recording's first picture
        int64_t toMs = kNoClipTime;
        bool originKnown = false;  // the recording's first picture (else the first delivered)
        uint32_t origin = 0;
        int64_t feedFrom = -1;  // file position of the key picture at or before the start; -1: the data's start
        int64_t feedTo = -1;    // where the bytes the clip needs end; -1: the end of the file
        bool passed = false;    // a picture past the end came
    };
    ClipPlan m_clip;
    std::atomic<bool> m_clipPassed{false};
    // The recording time (ms) at which a clip's sound ends; -1: none or not yet known.
    std::atomic<int64_t> m_clipEndTime{-1};
    std::vector<uint8_t> m_chunk;
    QorWaveFormat m_waveFormat{};

    // Guarded by m_videoLock. Each encoder and its bitstream buffer belong
    // to one of the encode worker's threads while the worker runs.
    std::mutex m_videoLock;
    Mpeg4Encoder* m_videoEncoder = nullptr;  // the first of m_encoders
    std::vector<Mpeg4Encoder*> m_encoders;
    std::unique_ptr<VideoEncodeWorker> m_encodeWorker;  // several encoders
    std::vector<std::vector<uint8_t>> m_bitstreams;
    PictureOrder m_pictureOrder;
    bool m_haveLastVideoTime = false;
    uint32_t m_lastVideoTime = 0;
    std::vector<uint32_t> m_pictureTimes;  // of every picture delivered, to find what was lost
    std::atomic<int32_t> m_producedFrames{0};

    // With one encoder (no worker): held while a callback encodes, so that
    // clean-up never frees the encoder under it.
    std::mutex m_callbackEncodeLock;  // guards the members below
    bool m_callbackEncoding = false;  // the encoder takes pictures from the callback
    uint64_t m_callbackSequence = 0;  // pictures encoded so far
    uint64_t m_callbackFrames = 0;    // frames, repeats included
    std::vector<uint8_t> m_callbackScratch;  // a picture scaled to the encoder's size

    // Guarded by m_audioLock.
    std::mutex m_audioLock;
    Mp3EncoderState m_mp3;
    AudioTrack m_audioTrack;
    AudioTrack::ChunkSink m_queueAudio;  // queues one MP3 frame
    bool m_hasAudio = true;  // false for a recording made without sound

    // Guarded by both locks (each queue by its own, flushes take both).
    EncodedFrameQueue m_queues;
    std::unique_ptr<AVIOutput> m_writer;
    AVIOutputStream* m_videoStream = nullptr;
    AVIOutputStream* m_audioStream = nullptr;
};

// What the batch form tells about one conversion.
struct ConversionResult {
    JobResult job;
    int32_t pictures = 0;  // pictures written, repeats included
    double seconds = 0.0;  // how long they last at the AVI's picture rate
    explicit operator bool() const { return job.outcome == JobOutcome::Succeeded; }
};

// The batch form: converts source into target with the library's players;
// true only when the AVI file was written completely. progress, when given,
// is called on the calling thread between pieces of input, with the pictures
// written so far and the pictures the recording's length promises (0 when
// unknown; gaps filled with repeats can pass it). control, when
// given, stops the job on cancel current file or exit; the file written so
// far then stays under its unfinished name.
ConversionResult ConvertRecording(const std::string& source, const std::string& target,
                                  const ConversionSettings& settings,
                                  std::function<void(int32_t producedFrames, int32_t totalFrames)> progress = {},
                                  JobControl* control = nullptr);

}  // namespace vidorra
