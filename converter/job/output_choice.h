// What a conversion writes beyond the plain re-encoded AVI: how the video
// gets there, in which container, which stretch of the recording, and the
// tags the output carries. The defaults are the plain conversion.
//
// Threading: plain values, copied into each conversion.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vidorra {

class OutputFollower;

enum class VideoRoute {
    Encode,  // decoded and encoded again (MPEG-4 and MP3 in AVI)
    Copy,    // the recording's own coded pictures, bit for bit
    Share,   // H.264 and AAC in MP4, for browsers and phones
};

enum class Container { Avi, Mp4, Mkv };

constexpr int64_t kNoClipTime = -1;

struct OutputChoice {
    VideoRoute route = VideoRoute::Encode;
    Container container = Container::Avi;
    // The clip, in milliseconds from the recording's first picture;
    // kNoClipTime: from the start, to the end.
    int64_t fromMs = kNoClipTime;
    int64_t toMs = kNoClipTime;
    // NAME.EXT.sha256 beside the output, with the output's and the source's
    // SHA-256, and both in the outcome.
    bool hash = false;
    // Name and value pairs for the output's own metadata (AVI INFO list,
    // MP4 and MKV tags), e.g. the source's name and hash.
    std::vector<std::pair<std::string, std::string>> tags;
    // Set by the hashing around a conversion whose output can be hashed
    // while it is written (output_follower.h); not owned. Null otherwise.
    OutputFollower* follower = nullptr;
};

}  // namespace vidorra
