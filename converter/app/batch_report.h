// What the batch tells its user and the programs around it: one line per
// conversion on standard error, a summary after several, and with --json one
// JSON object per conversion on standard output.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "converter/app/batch_conversion.h"

namespace vidorra {

// "status" of the JSON line: "succeeded", "failed" or "skipped" (an
// interrupted conversion is a failed one).
std::string_view RecordStatusName(EntryStatus status);

// The line (with its "\n") that names the source and says what happened.
std::string ConversionLine(const ConversionRecord& record);

// "5 files: 3 converted, 2 failed, 0 skipped\n"; empty after one conversion.
std::string SummaryLine(const BatchTally& tally);

// One JSON object on one line, with its "\n".
std::string JsonLine(const ConversionRecord& record);

// A JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD, so the line is always valid JSON.
std::string JsonString(std::string_view text);

}  // namespace vidorra
