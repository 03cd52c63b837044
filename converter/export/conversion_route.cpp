/*
 * Sends a conversion to the re-encoding, copy or share chain according to settings.output.route.
 */
#include "converter/export/conversion_route.h"

#include "converter/export/copy_job.h"
#include "converter/export/share_job.h"

namespace vidorra {

ConversionResult ConvertByRoute(const std::string& source, const std::string& target,
                                const ConversionSettings& settings,
                                std::function<void(int32_t produced, int32_t total)> progress, JobControl* control,
                                const std::function<void(const std::string&)>& notice) {
    switch (settings.output.route) {
        case VideoRoute::Encode:
            return ConvertRecording(source, target, settings, std::move(progress), control);
        case VideoRoute::Copy: {
            // Wraps notice so the copy chain can call tell whatever notice holds; when notice is
            // empty, tell does nothing.
            const auto tell = [&notice](const std::string& text) {
                if (notice) notice(text);
            };
            return CopyOrConvertRecording(source, target, settings, std::move(progress), control, tell);
        }
        case VideoRoute::Share:
            break;
    }
    // Share, and any route the switch does not return for, ends up here; progress is passed as it
    // is, not moved.
    return ShareRecording(source, target, settings, progress, control);
}

}  // namespace vidorra
