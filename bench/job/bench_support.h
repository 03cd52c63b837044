// Pieces both conversion benchmarks share: the elementary streams ffmpeg is
// given, and the median of the runs.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "recording_generator.h"

namespace bench {

// Writes the payloads of one kind of frame (video or audio) one after another.
inline bool ExtractStream(const std::string& recording, const qor::recgen::Recording& info, bool video,
                          const std::vector<uint8_t>& prefix, const std::string& path) {
    qor::File in;
    if (!in.Open(recording, qor::File::Mode::Read)) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    std::vector<uint8_t> buffer;
    for (const auto& frame : info.frames) {
        const bool isVideo = frame.type == 0 || frame.type == 1;
        if ((video && !isVideo) || (!video && frame.type != 3)) continue;
        const uint32_t skip = 20 + frame.extensionLength;
        if (frame.length <= skip) continue;
        buffer.resize(frame.length - skip);
        if (in.ReadAt(buffer.data(), buffer.size(), frame.position + skip) != static_cast<int64_t>(buffer.size()))
            return false;
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    }
    return static_cast<bool>(out);
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace bench
