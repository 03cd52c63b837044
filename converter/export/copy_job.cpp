/*
 * Copies a recording's coded video, and its PCM sound when it has any, into AVI, MP4 or MKV
 * without re-encoding, and falls back to a re-encoding when no copy can be made. CopyRecording
 * opens the coded frames and checks the clip, then locks the target and creates an unfinished file
 * through OutputClaim. It picks an AviCopySink or an AvCopySink and hands it to CopyRun, which
 * feeds in the pictures. When an OutputFollower is set, it traces the sink's writes and, for
 * containers CopyPlan plans, gets a CopyPlan. CopyOrConvertRecording treats an empty optional from
 * CopyRecording as the signal to re-encode: MP4 and MKV go through the share chain, AVI through
 * the plain one.
 */
#include "converter/export/copy_job.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "converter/export/av_copy_sink.h"
#include "converter/export/avi_copy_sink.h"
#include "converter/export/copy_plan.h"
#include "converter/export/copy_run.h"
#include "converter/export/output_follower.h"
#include "converter/export/share_job.h"
#include "converter/job/coded_handle.h"
#include "converter/job/output_format.h"
#include "converter/job/safe_output.h"
#include "platform/debug_output.h"
#include "player/api/qor_player.h"

namespace vidorra {

namespace {

ConversionResult Failed(JobFailure failure, std::string reason) {
    ConversionResult result;
    result.job = {JobOutcome::Failed, failure, std::move(reason)};
    return result;
}

}  // namespace

// Returns nullopt when no copy was made and the caller should re-encode. *notCopyable then holds
// the reason, or stays empty when the source cannot be read as coded frames at all. Every other
// outcome, failures included, comes back as a result.
std::optional<ConversionResult> CopyRecording(const std::string& source, const std::string& target,
                                              const ConversionSettings& settings,
                                              const std::function<void(int32_t produced, int32_t total)>& progress,
                                              JobControl* control, std::string* notCopyable) {
    notCopyable->clear();
    CodedHandle coded(source);
    if (coded.Get() <= 0) return std::nullopt;
    QorCodedStreamInfo info{};
    if (QORPLAYER_CodedGetStreamInfo(coded.Get(), &info) != 1) return std::nullopt;
    if (info.iCodec == QOR_CODEC_NONE || info.iMediaStreamType == 2) {
        *notCopyable = "the recording has no video";
        return std::nullopt;
    }
    if (!UsesUnfinishedName(target)) {
        *notCopyable = "the output is not a regular file";
        return std::nullopt;
    }

    // The clip, in the frames' own times: from the key picture at or before
    // its start to the last picture not past its end.
    const OutputChoice& output = settings.output;
    const int64_t lengthMs = std::max<int64_t>(0, CodedRecordingLengthMs(info));
    const bool clip = output.fromMs != kNoClipTime || output.toMs != kNoClipTime;
    if (clip) {
        if (std::string problem = ClipRangeProblem(output.fromMs, output.toMs, lengthMs); !problem.empty()) {
            return Failed(JobFailure::ClipOutside, std::move(problem));
        }
    }
    const int64_t fromMs = std::max<int64_t>(output.fromMs, 0);
    const int64_t toMs = output.toMs == kNoClipTime ? lengthMs : std::min(output.toMs, lengthMs);
    // startTime is in the recording's own clock: with uFirstTime 10000 and fromMs 5000 the copy
    // seeks to 15000, and 0 means no seek.
    const uint32_t startTime = fromMs > 0 ? static_cast<uint32_t>(info.uFirstTime + fromMs) : 0;
    if (startTime != 0 && QORPLAYER_CodedSeek(coded.Get(), startTime, nullptr, nullptr) != 1) {
        return Failed(JobFailure::CannotOpenSource, source + ": cannot go to " + ClipTimeText(fromMs));
    }
    // The end is not part of the clip, as for the re-encoding and the share:
    // a picture stamped exactly at --to belongs to what follows.
    const int64_t lastMs =
        output.toMs == kNoClipTime ? INT64_MAX : int64_t{info.uFirstTime} + std::max<int64_t>(0, output.toMs - 1);

    ConversionResult result;
    JobResult& job = result.job;
    // The target is locked before the unfinished file is created, and either failure returns
    // CannotCreateTarget before any sink exists.
    OutputClaim claim(target, source);
    if (!claim.Lock(&job.reason)) {
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, job.reason};
        return result;
    }
    if (!claim.CreateUnfinished(&job.reason)) {
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, job.reason};
        return result;
    }
    const bool sound = info.iMediaStreamType != 1 && info.iPcmSampleRate > 0 && info.iPcmChannels > 0;
    std::unique_ptr<CopySink> sink;
    std::string error;
    // A hash asked for is taken while our AVI is written, and from a muxer's
    // file as soon as it is complete (output_follower.h).
    OutputFollower* const follower = output.follower;
    // The sink's writes are traced, and a plan is made, only when a follower is set and CopyPlan
    // plans this container.
    const bool followed = follower != nullptr && CopyPlan::Plans(output.container);
    std::optional<CopyPlan> plan;
    if (output.container == Container::Avi) {
        auto avi = std::make_unique<AviCopySink>(info);
        if (!avi->Open(claim.UnfinishedFile(), output.tags, followed ? follower->FileTrace() : nullptr)) {
            error = claim.UnfinishedFile() + ": cannot be written";
        }
        sink = std::move(avi);
    } else {
        auto av = std::make_unique<AvCopySink>(info);
        if (!av->Open(output.container, claim.UnfinishedFile(), output.tags, &error,
                      followed ? follower->FileTrace() : nullptr)) {
            error = claim.UnfinishedFile() + ": " + error;
        }
        sink = std::move(av);
    }
    if (error.empty() && followed) {
        plan.emplace(follower, CopyPlanInput{source, claim.UnfinishedFile(), output.container, startTime, info, sound,
                                             lastMs, output.tags});
    }
    // The sink is destroyed first, so the file it opened is closed before it is removed.
    if (!error.empty()) {
        sink.reset();
        claim.RemoveUnfinished();
        job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, error};
        return result;
    }

    // The pictures the clip's span promises, for the progress line.
    const AviFrameRate rate = AviFrameRateFor(info.iHeight);
    // From 0 to 10000 ms at rate 25 and scale 1, this gives 250 + 1 = 251 pictures.
    const int32_t total =
        static_cast<int32_t>(std::llround(std::max<int64_t>(0, toMs - fromMs) * rate.rate / (1000.0 * rate.scale))) + 1;
    CopyRun run(coded.Get(), info, sink.get(), sound, lastMs);
    std::string why;
    const CopyRun::End end = run.Run(progress, total, control, &why);
    // Nothing copyable came out. The sink, the plan and the follower let go of the file, the file
    // is removed, and the caller re-encodes; an empty reason gets a default text.
    if (end == CopyRun::End::NotCopyable) {
        sink.reset();
        plan.reset();
        // The re-encoding that follows must not wait with the removed
        // file still held open.
        if (follower != nullptr) follower->Abandon();
        claim.RemoveUnfinished();
        *notCopyable = why.empty() ? "no picture could be read" : why;
        return std::nullopt;
    }
    // A cancelled copy is completed too: what was written stays readable.
    const bool padded = end == CopyRun::End::WriteFailed || run.FinishSound();
    const bool finished = end != CopyRun::End::WriteFailed && padded && sink->Finish(&error);
    // Only a completed, uncancelled copy is reported complete to the follower, and only that copy
    // waits for its plan.
    if (follower != nullptr && finished && end == CopyRun::End::Done) follower->OutputComplete(claim.UnfinishedFile());
    result.pictures = sink->Pictures();
    result.seconds = sink->Seconds();
    // The counts are read before the sink is destroyed.
    sink.reset();
    if (follower != nullptr) {
        follower->OutputEnded(finished);
        // A stopped copy does not wait for the rest of its plan.
        if (finished && end == CopyRun::End::Done && plan) plan->Wait();
    }
    if (end == CopyRun::End::Stopped) {
        job = {JobOutcome::Cancelled, JobFailure::None};
    } else if (!finished) {
        qor::DebugOutput(output.container == Container::Avi ? "[AVI]copy: a write to the AVI file failed.\n"
                                                            : "[MUX]copy: a write to the output failed.\n");
        job = {JobOutcome::Failed, JobFailure::WriteFailed, claim.UnfinishedFile()};
    } else {
        job.outcome = JobOutcome::Succeeded;
        job.losses = run.Losses();
        // Times from the recording's first picture, as every outcome tells them.
        const int64_t startMs = int64_t{run.FirstTime()} - info.uFirstTime;
        for (LossSpan& span : job.losses.spans) span.startMs += startMs;
        job.pictures = result.pictures;
        job.seconds = result.seconds;
        if (clip) {
            job.clipStartMs = startMs;
            job.clipEndMs = startMs + std::llround(result.seconds * 1000.0);
        }
        // When refuseLosses is set and there is any loss, the file is not promoted but the outcome
        // stays Succeeded with its losses. It is then reported through unfinishedPath if the claim
        // left it in place.
        const bool refused = settings.refuseLosses && job.losses.Any();
        std::string reason;
        if (!refused && !claim.Promote(&reason)) job = {JobOutcome::Failed, JobFailure::CannotCreateTarget, reason};
    }
    if (claim.Left()) job.unfinishedPath = claim.UnfinishedFile();
    return result;
}

ConversionResult CopyOrConvertRecording(const std::string& source, const std::string& target,
                                        const ConversionSettings& settings,
                                        std::function<void(int32_t produced, int32_t total)> progress,
                                        JobControl* control, const std::function<void(const std::string&)>& notice) {
    std::string notCopyable;
    if (std::optional<ConversionResult> copied =
            CopyRecording(source, target, settings, progress, control, &notCopyable)) {
        return *copied;
    }
    // For MP4 or MKV, an empty reason means the source is not coded frames at all, which fails.
    // With a reason, the job moves to the share route under a copy of the settings.
    if (settings.output.container != Container::Avi) {
        if (notCopyable.empty()) {
            return Failed(JobFailure::UnknownFormat,
                          source + ": cannot be read as coded frames; MP4 and MKV are written only from them");
        }
        // The plain re-encoding writes an AVI, which must not go out under an
        // MP4 or MKV name: these get H.264 and AAC, as files to share do.
        if (notice) notice(source + ": copy not possible: " + notCopyable + "; re-encoding to H.264 and AAC");
        ConversionSettings shared = settings;
        shared.output.route = VideoRoute::Share;
        return ShareRecording(source, target, shared, std::move(progress), control);
    }
    // AVI falls back to the plain re-encoding, and the reason is reported only when there is one.
    if (!notCopyable.empty() && notice) notice(source + ": copy not possible: " + notCopyable + "; re-encoding");
    return ConvertRecording(source, target, settings, std::move(progress), control);
}

}  // namespace vidorra
