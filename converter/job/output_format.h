// The words and names of the output choices, as the command line, the list
// file and the window read and show them: containers by name and by a file
// name's extension, and clip times.
//
// Threading: no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converter/job/output_choice.h"

namespace vidorra {

// "avi", "mp4", "mkv" in any case; nullopt for any other word.
std::optional<Container> ContainerNamed(std::string_view word);

// The extension a container's files get, with its dot: ".avi".
std::string_view ExtensionOf(Container container);

// The container a file name's extension asks for; nullopt when the name has
// no extension (the last part has no '.'). *extension gets what follows the
// last '.', so that an extension no container has can be named.
std::optional<Container> ContainerOfName(std::string_view path, std::string* extension = nullptr);

// The latest time a clip can name (some 596 hours), far past any recording.
constexpr int64_t kLongestClipTimeMs = INT32_MAX;

// "[[hh:]mm:]ss[.mmm]" in milliseconds: "90", "1:30", "00:01:30.5",
// "75.250". nullopt for anything else (negative, minutes or seconds of 60 or
// more after a larger unit, more than three decimals, empty, later than
// kLongestClipTimeMs).
std::optional<int64_t> ParseClipTime(std::string_view text);

// A time as clips and outcome lines show it: "mm:ss.mmm", with hours in
// front from an hour on ("1:02:03.040").
std::string ClipTimeText(int64_t ms);

// Why a clip from fromMs to toMs (either kNoClipTime) cannot be cut from a
// recording lasting lengthMs, "" when it can; the text names the
// recording's length. A start at or past the end holds no picture; an end
// past the recording's is no problem: the clip ends with the recording.
std::string ClipRangeProblem(int64_t fromMs, int64_t toMs, int64_t lengthMs);

}  // namespace vidorra
