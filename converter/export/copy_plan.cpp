#include "converter/export/copy_plan.h"

#include "converter/export/avi_copy_sink.h"
#include "converter/export/copy_run.h"
#include "converter/export/output_follower.h"
#include "converter/job/coded_handle.h"
#include "player/api/qor_player.h"

namespace vidorra {

CopyPlan::CopyPlan(OutputFollower* follower, const std::string& source, uint32_t startTime,
                   const QorCodedStreamInfo& info, bool sound, int64_t lastMs,
                   std::vector<std::pair<std::string, std::string>> tags)
    : m_follower(follower),
      m_thread([this, source, startTime, info, sound, lastMs, tags = std::move(tags)] {
          Run(source, startTime, info, sound, lastMs, tags);
      }) {}

CopyPlan::~CopyPlan() {
    m_control.cancelCurrentFile.store(true);
    Wait();
}

void CopyPlan::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

void CopyPlan::Run(const std::string& source, uint32_t startTime, const QorCodedStreamInfo& info, bool sound,
                   int64_t lastMs, const std::vector<std::pair<std::string, std::string>>& tags) {
    bool complete = false;
    CodedHandle coded(source);
    AviCopySink sink(info);
    if (coded.Get() > 0 && (startTime == 0 || QORPLAYER_CodedSeek(coded.Get(), startTime, nullptr, nullptr) == 1) &&
        sink.OpenPlan(tags, m_follower->PlanTrace())) {
        CopyRun run(coded.Get(), info, &sink, sound, lastMs);
        run.MeasureSoundOnly();
        std::string why;
        std::string error;
        complete = run.Run({}, 0, &m_control, &why) == CopyRun::End::Done && run.FinishSound() &&
                   sink.Finish(&error);
    }
    m_follower->PlanEnded(complete);
}

}  // namespace vidorra
