// The one place a conversion's chain is picked, by settings.output.route:
// the plain re-encoding into AVI, the recording's own video copied (into
// AVI, MP4 or MKV), or the MP4 to share. The command line and the window
// both convert through it.
//
// Threading: blocks the calling thread like the chain it runs; control's
// flags may be set from any thread or a signal handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "converter/job/conversion_job.h"
#include "converter/job/conversion_settings.h"

namespace vidorra {

// Runs the chain settings.output.route names from source into target.
// notice gets the lines a user should read beside the outcome ("copy not
// possible: ...; re-encoding"); it may be empty.
ConversionResult ConvertByRoute(const std::string& source, const std::string& target,
                                const ConversionSettings& settings,
                                std::function<void(int32_t produced, int32_t total)> progress, JobControl* control,
                                const std::function<void(const std::string&)>& notice);

}  // namespace vidorra
