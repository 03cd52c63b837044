// The export choices as the command line and a list line ask for them
// (--copy, --share, --hash, --format, --from, --to), and the rule that turns
// them and the output's name into what a conversion writes: its route, its
// container and the extension of the names derived for it.
//
// Threading: no state; DecideOutput looks at the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "converter/job/output_choice.h"

namespace vidorra {

struct ExportRequest {
    bool copy = false;   // the recording's own video, not re-encoded
    bool share = false;  // H.264 and AAC in MP4
    bool hash = false;   // SHA-256 of the output and the source
    std::optional<Container> format;  // the container asked for by name
    int64_t fromMs = kNoClipTime;
    int64_t toMs = kNoClipTime;
};

// A list line's choices added to the command line's: flags add up, a
// format or time on the line replaces the command line's.
ExportRequest Combined(const ExportRequest& base, const ExportRequest& line);

// Why the choices cannot go together ("--copy and --share exclude each
// other"), "" when they can. Said before anything runs.
std::string RequestProblem(const ExportRequest& request);

struct OutputDecision {
    OutputChoice choice;
    // Why nothing is written ("clip.mov: Vidorra writes .avi, .mp4 or .mkv
    // files"); "" when choice holds.
    std::string problem;
};

// The container: --format first, else the extension of an output that names
// a file, else AVI (MP4 for --share). An MP4 or MKV without --copy or
// --share is written by the copy route, the only one that writes them
// otherwise. An output that names an existing directory, or a new one (last
// part without '.'), has no say.
OutputDecision DecideOutput(const ExportRequest& request, const std::optional<std::string>& output);

}  // namespace vidorra
