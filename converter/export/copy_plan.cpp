/*
 * Replays a copy on its own thread, from a coded handle of its own into a sink opened with the
 * follower's PlanTrace, storing nothing. Run picks the sink by container, seeks to startTime, runs
 * CopyRun with sound only measured, then tells PlanEnded whether the run, the sound and the sink's
 * Finish all succeeded.
 */
#include "converter/export/copy_plan.h"

#include <memory>

#include "converter/export/av_copy_sink.h"
#include "converter/export/avi_copy_sink.h"
#include "converter/export/copy_run.h"
#include "converter/export/output_follower.h"
#include "converter/job/coded_handle.h"
#include "player/api/qor_player.h"

namespace vidorra {

CopyPlan::CopyPlan(OutputFollower* follower, CopyPlanInput input)
    : m_follower(follower), m_thread([this, input = std::move(input)] { Run(input); }) {}

CopyPlan::~CopyPlan() {
    // CopyRun checks this flag before each frame, so the join below does not wait for the whole
    // recording.
    m_control.cancelCurrentFile.store(true);
    Wait();
}

void CopyPlan::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

void CopyPlan::Run(const CopyPlanInput& input) {
    bool complete = false;
    CodedHandle coded(input.source);
    std::unique_ptr<CopySink> sink;
    std::string error;
    if (input.container == Container::Avi) {
        auto avi = std::make_unique<AviCopySink>(input.info);
        if (avi->OpenPlan(input.tags, m_follower->PlanTrace())) sink = std::move(avi);
    } else if (Plans(input.container)) {
        auto av = std::make_unique<AvCopySink>(input.info);
        if (av->OpenPlan(input.container, input.target, input.tags, m_follower->PlanTrace(), &error)) {
            sink = std::move(av);
        }
    }
    // A startTime of 0 skips the seek; a failed seek leaves complete false.
    if (sink && coded.Get() > 0 &&
        (input.startTime == 0 || QORPLAYER_CodedSeek(coded.Get(), input.startTime, nullptr, nullptr) == 1)) {
        CopyRun run(coded.Get(), input.info, sink.get(), input.sound, input.lastMs);
        // Only where the sound lies shapes the file: 16-bit PCM in both.
        run.MeasureSoundOnly();
        std::string why;
        complete = run.Run({}, 0, &m_control, &why) == CopyRun::End::Done && run.FinishSound() &&
                   sink->Finish(&error);
    }
    // The sink is destroyed before PlanEnded, so the follower hears the result only after the sink
    // is gone.
    sink.reset();
    m_follower->PlanEnded(complete);
}

}  // namespace vidorra
