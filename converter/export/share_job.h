// The share export: a recording as an MP4 that browsers and phones play,
// H.264 video and AAC sound. The chain: the library's coded frames (the
// public QORPLAYER_Coded* functions) decoded on a thread of their own
// (ShareSource), x264 on its own threads (H264Encoder), the library's own
// sound decoders raised to a rate every AAC decoder takes
// (PolyphaseUpsampler, AacEncoder), and libavformat's MP4 muxer (AvMuxer)
// with the index in front.
//
// Each picture keeps its recording time (a variable rate: a hole stays a
// hole, held on the picture before it); the sound starts with the first
// picture and ends with the last. A recording already coded as H.264 that
// every browser decodes keeps its pictures unchanged, only the sound is
// encoded. The display aspect of the recorders' analogue sizes (4:3) is in
// the stream and in the container.
//
// The output follows the same rules as a conversion (OutputClaim: lock,
// unfinished name, rename only our own file); losses are told as the copy
// tells them and a strict run refuses them.
//
// Threading: ShareRecording blocks the calling thread (where progress is
// called) and starts and joins its own threads; control's flags may be set
// from any thread or a signal handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "converter/job/conversion_job.h"
#include "converter/job/conversion_settings.h"

namespace vidorra {

ConversionResult ShareRecording(const std::string& source, const std::string& target,
                                const ConversionSettings& settings,
                                const std::function<void(int32_t produced, int32_t total)>& progress,
                                JobControl* control);

// The sound rate the share export writes for a recording's PCM rate: 8, 16
// and 24 kHz are raised to 48 kHz (11.025 and 22.05 to 44.1), the rest stay.
int ShareSoundRate(int pcmRate);

}  // namespace vidorra
