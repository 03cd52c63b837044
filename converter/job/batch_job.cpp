#include "converter/job/conversion_job.h"

#include <cstdint>

namespace vidorra {

ConversionResult ConvertRecording(const std::string& source, const std::string& target,
                                  const ConversionSettings& settings,
                                  std::function<void(int32_t producedFrames, int32_t totalFrames)> progress,
                                  JobControl* control) {
    JobFrontEnd batch;
    if (progress) {
        // The probe counts frame intervals (the length over the interval); the
        // recording holds one picture more, as many as the outcome line names.
        batch.progress = [progress = std::move(progress)](int32_t producedFrames, int32_t totalFrames) {
            progress(producedFrames, totalFrames > 0 && totalFrames < INT32_MAX ? totalFrames + 1 : totalFrames);
        };
    }
    batch.control = control;
    // A rerun must not take an interrupted file for a finished one.
    batch.cancelledOutput = CancelledOutput::LeaveUnfinished;
    ConversionJob job(LibraryPlayerInterface(), settings, std::move(batch));
    ConversionResult result;
    result.job = job.Run(source, target);
    result.pictures = job.ProducedFrames();
    result.seconds = job.WrittenSeconds();
    return result;
}

}  // namespace vidorra
