// Helpers of the robustness tests: recordings in memory and on disk, and the
// converter program run the way a script runs it, with a time bound.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "recording_generator.h"

namespace qor::robustness {

struct ProgramResult {
    bool exited = false;  // false: killed by a signal (a crash) or the time bound
    int status = -1;      // exit status when exited
};

// Runs Vidorra on source into target, headless and silent, killed after
// seconds (timeout's status 124 counts as not exited).
inline ProgramResult Convert(const std::string& source, const std::string& target, int seconds) {
    const std::string command = "timeout -s KILL " + std::to_string(seconds) + " " + VIDORRA_PROGRAM + " ':i " +
                                source + "' ':o " + target + "' </dev/null >/dev/null 2>&1";
    const int raw = std::system(command.c_str());
    ProgramResult result;
    if (raw != -1 && WIFEXITED(raw)) {
        const int status = WEXITSTATUS(raw);
        // 124 is timeout's own status; 128 and above are signals seen by the shell.
        result.exited = status < 124;
        result.status = status;
    }
    return result;
}

inline std::vector<uint8_t> Recording(const recgen::Options& options) {
    std::vector<uint8_t> bytes;
    recgen::Recording info;
    std::string error;
    recgen::MakeRecording(options, &bytes, &info, &error);
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace qor::robustness
