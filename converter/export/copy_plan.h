// The copy run once more with nothing stored, on a thread of its own, so
// that an output follower (output_follower.h) learns every patch and the
// length the real file will get before the writer makes them. It reads the
// recording through a handle of its own, from the same place, and feeds the
// same writer (our AVI, or the MKV muxer) the same pictures and the same
// lengths of sound as the real copy. An MP4 with its index moved in front
// reads its own file back and cannot be planned.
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
#include "converter/job/output_choice.h"
#include "player/api/qor_player_records.h"

namespace vidorra {

class OutputFollower;

// What the real copy was given.
struct CopyPlanInput {
    std::string source;
    std::string target;  // the real file's name, for a muxer that keeps it
    Container container = Container::Avi;
    uint32_t startTime = 0;  // the recording time (ms) the copy went to first; 0 for none
    QorCodedStreamInfo info{};
    bool sound = false;
    int64_t lastMs = 0;
    std::vector<std::pair<std::string, std::string>> tags;
};

class CopyPlan {
public:
    // Whether a copy into container can be planned.
    static bool Plans(Container container) { return container != Container::Mp4; }

    CopyPlan(OutputFollower* follower, CopyPlanInput input);
    ~CopyPlan();
    CopyPlan(const CopyPlan&) = delete;
    CopyPlan& operator=(const CopyPlan&) = delete;

    // Lets the plan run to its end.
    void Wait();

private:
    void Run(const CopyPlanInput& input);

    OutputFollower* const m_follower;
    JobControl m_control;
    std::thread m_thread;  // last: starts once the members it uses exist
};

}  // namespace vidorra
