// What the batch tells its user and the programs around it: one line per
// conversion on standard error, a summary after several, and with --json one
// JSON object per conversion on standard output.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/app/batch_conversion.h"

namespace vidorra {

// "status" of the JSON line: "succeeded", "failed" or "skipped" (an
// interrupted conversion is a failed one).
std::string_view RecordStatusName(EntryStatus status);

// The line (with its "\n") that names the source and says what happened;
// a conversion with losses says them after the facts, separated by "; ".
std::string ConversionLine(const ConversionRecord& record);

// One text for each loss, in time order ("147 pictures lost to damage at
// 00:04.1–00:09.9", "a 5.0 s hole at 00:05.0 closed"); none for a clean
// recording. Times count from the recording's first picture.
std::vector<std::string> LossWarnings(const ConversionLosses& losses);

// What a succeeded conversion gives, as the window's Message column shows it:
// "250 pictures, 10.0 s, 639.2 kB", then the warnings.
std::string SucceededMessage(const ConversionRecord& record);

// The Message of a conversion refused for its losses (strict): the losses
// and where what was converted is kept.
std::string RefusedForLossesMessage(const ConversionRecord& record);

// "mm:ss.t" (hours are added as "h:mm:ss.t" past an hour).
std::string RecordingTime(int64_t milliseconds);

// "5 files: 3 converted, 2 failed, 0 skipped\n", then interrupted and not
// started when there are any; every conversion the batch names counts, so
// an interrupted list accounts for each of its lines. Empty for one file.
std::string SummaryLine(const BatchTally& tally);

// One JSON object on one line, with its "\n": source, target, status,
// message, pictures, duration_seconds, bytes, wall_seconds, warnings (a list
// of strings), lost_pictures, damaged_stretches, holes_closed, hole_seconds
// (closed), holes_filled, and "unfinished" (the file left under the
// unfinished name, which "bytes" then measures) when there is one; of a
// clip clip_start_seconds and clip_end_seconds; with hashes sha256 (the
// output's), source_sha256 and hash_file.
std::string JsonLine(const ConversionRecord& record);

// A JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD, so the line is always valid JSON.
std::string JsonString(std::string_view text);

}  // namespace vidorra
