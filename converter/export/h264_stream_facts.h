// What the share export needs to know about a recording's own H.264 before
// copying it into an MP4: whether a browser decodes it (its profile, chroma
// format and bit depth from the SPS), and whether pictures come out in
// another order than they are stored (B slices), which the copy's plain
// picture times cannot express.
//
// Threading: pure functions on byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vidorra {

struct H264SpsFacts {
    int profile = 0;      // profile_idc: 66 Baseline, 77 Main, 100 High, ...
    int level = 0;        // level_idc
    int chromaFormat = 1; // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int lumaBits = 8;
    int chromaBits = 8;
};

// The facts of the first SPS in an Annex B buffer (start codes); nullopt
// when there is none or it is cut short.
std::optional<H264SpsFacts> FirstSpsFacts(const uint8_t* data, size_t size);

// Whether the facts describe a stream every browser and phone decodes:
// Baseline, Main or High profile, 4:2:0, 8 bits.
bool BrowsersDecode(const H264SpsFacts& facts);

// Whether any slice in an Annex B buffer is a B slice.
bool HasBSlice(const uint8_t* data, size_t size);

}  // namespace vidorra
