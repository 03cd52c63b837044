// Copy conversion: a recording's own coded pictures go into an AVI file
// unchanged, bit for bit, read through the library's coded-frame functions
// (the same public interface any other caller has). Only what the container
// needs is added: the decoder configuration in front of key pictures that do
// not carry it, so a reader can start at any key frame, empty chunks for the
// frame slots of a hole (readers hold the last picture there), and the sound
// decoded to 16-bit PCM with silence where it has holes.
//
// The AVI has one rate (AviFrameRateFor), so each picture goes at the frame
// slot of its recording time counted from the first picture: a picture's time
// in the file is its time in the recording.
//
// Streams a plain copy would break (B-pictures, a picture size that changes
// midway) are not copied: the caller re-encodes them instead. The output
// follows the same rules as a conversion (OutputClaim: lock, unfinished name,
// rename only our own file).
//
// Threading: CopyRecording blocks the calling thread and shares nothing with
// other calls; control's flags may be set from any thread or a signal handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "converter/job/conversion_job.h"
#include "converter/job/conversion_settings.h"

namespace vidorra {

// Copies source into target. nullopt when the recording is not copied at
// all; *notCopyable then says why ("the video has B-pictures"), or stays
// empty when the recording could not be read as coded frames (the normal
// conversion tells the reason then). Nothing is left at target in that case.
std::optional<ConversionResult> CopyRecording(const std::string& source, const std::string& target,
                                              const ConversionSettings& settings,
                                              const std::function<void(int32_t produced, int32_t total)>& progress,
                                              JobControl* control, std::string* notCopyable);

// The batch's copy chain: CopyRecording, and where it cannot copy, the normal
// conversion, after telling notice "copy not possible: <why>; re-encoding".
ConversionResult CopyOrConvertRecording(const std::string& source, const std::string& target,
                                        const ConversionSettings& settings,
                                        std::function<void(int32_t produced, int32_t total)> progress,
                                        JobControl* control, const std::function<void(const std::string&)>& notice);

}  // namespace vidorra
