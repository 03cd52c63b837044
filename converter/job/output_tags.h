// The names of the tags a conversion puts into its output's own metadata
// (OutputChoice::tags), and how the AVI writer's INFO list carries them.
//
// Threading: no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vidorra {

using OutputTags = std::vector<std::pair<std::string, std::string>>;

// The source recording's full path, and its SHA-256 in lower-case hex.
constexpr std::string_view kSourceTag = "source";
constexpr std::string_view kSourceSha256Tag = "source_sha256";

// The INFO list entries for tags: "source" as ISRC, "source_sha256" as ICMT
// ("source SHA-256 HEX"), any tag already named by a four-character INFO id
// as it is, and ISFT "Vidorra" whenever there is anything to tell. Empty for
// no tags, so that a plain conversion's file stays as it always was.
OutputTags AviInfoEntries(const OutputTags& tags);

}  // namespace vidorra
