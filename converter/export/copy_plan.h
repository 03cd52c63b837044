// The copy into AVI run once more with nothing stored, on a thread of its
// own, so that an output follower (output_follower.h) learns every patch
// and the length the real file will get before the writer makes them. It
// reads the recording through a handle of its own, from the same place, and
// feeds the same writer the same pictures and sound as the real copy.
//
// Threading: runs on its own thread from construction; Wait joins it.
// Destroying a plan that was not waited for stops it first.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "converter/job/conversion_job.h"
#include "player/api/qor_player_records.h"

namespace vidorra {

class OutputFollower;

class CopyPlan {
public:
    // startTime: the recording time (ms, the frames' own) the real copy
    // went to first, or 0 when it starts at the beginning; info, sound,
    // lastMs and tags as the real copy has them.
    CopyPlan(OutputFollower* follower, const std::string& source, uint32_t startTime, const QorCodedStreamInfo& info,
             bool sound, int64_t lastMs, std::vector<std::pair<std::string, std::string>> tags);
    ~CopyPlan();
    CopyPlan(const CopyPlan&) = delete;
    CopyPlan& operator=(const CopyPlan&) = delete;

    // Lets the plan run to its end.
    void Wait();

private:
    void Run(const std::string& source, uint32_t startTime, const QorCodedStreamInfo& info, bool sound,
             int64_t lastMs, const std::vector<std::pair<std::string, std::string>>& tags);

    OutputFollower* const m_follower;
    JobControl m_control;
    std::thread m_thread;  // last: starts once the members it uses exist
};

}  // namespace vidorra
