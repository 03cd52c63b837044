// Copy conversion: a recording's own coded pictures go into the container
// the output choice names (AVI, MP4 or MKV) unchanged, bit for bit, read
// through the library's coded-frame functions (the same public interface any
// other caller has), with every picture at its recording time counted from
// the copy's first picture. What each container needs is added by its sink
// (avi_copy_sink.h, av_copy_sink.h); the sound is decoded and goes in as PCM
// (AVI, MKV) or AAC (MP4).
//
// A clip (settings.output fromMs/toMs) starts at the key picture at or
// before its start and ends with the last picture not past its end; its
// times start at 0 there, and the result says where it really lies.
//
// Streams a plain copy would break (B-pictures, a picture size that changes
// midway) are not copied: the caller re-encodes them instead, into an AVI;
// an MP4 or MKV target then fails, saying why. The output follows the same
// rules as a conversion (OutputClaim: lock, unfinished name, rename only our
// own file).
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
// For MP4 and MKV targets it fails instead ("copy not possible: <why>; MP4
// and MKV are written only by copying"), as re-encoding writes an AVI.
ConversionResult CopyOrConvertRecording(const std::string& source, const std::string& target,
                                        const ConversionSettings& settings,
                                        std::function<void(int32_t produced, int32_t total)> progress,
                                        JobControl* control, const std::function<void(const std::string&)>& notice);

}  // namespace vidorra
