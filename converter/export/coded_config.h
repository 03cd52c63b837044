// The decoder configuration (VOL or SPS/PPS) a coded-frame handle reports,
// read no further than the record holds, whatever length it claims.
//
// Threading: a pure function on the record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "player/api/qor_player_records.h"

namespace vidorra {

inline std::vector<uint8_t> CodedConfig(const QorCodedStreamInfo& info) {
    return {info.config, info.config + std::min<uint32_t>(info.uConfigLength, QOR_CODED_CONFIG_CAPACITY)};
}

}  // namespace vidorra
