#include "converter/export/conversion_route.h"

#include "converter/export/copy_job.h"
#include "platform/debug_output.h"

namespace vidorra {

ConversionResult ConvertByRoute(const std::string& source, const std::string& target,
                                const ConversionSettings& settings,
                                std::function<void(int32_t produced, int32_t total)> progress, JobControl* control,
                                const std::function<void(const std::string&)>& notice) {
    switch (settings.output.route) {
        case VideoRoute::Encode:
            return ConvertRecording(source, target, settings, std::move(progress), control);
        case VideoRoute::Copy: {
            const auto tell = [&notice](const std::string& text) {
                if (notice) notice(text);
            };
            return CopyOrConvertRecording(source, target, settings, std::move(progress), control, tell);
        }
        case VideoRoute::Share:
            break;
    }
    qor::DebugOutput("[AAA]ConvertByRoute() no chain for the MP4 to share.\n");
    ConversionResult result;
    result.job = JobResult(JobOutcome::Failed, JobFailure::CannotCreateTarget, "MP4 to share is not built yet");
    return result;
}

}  // namespace vidorra
