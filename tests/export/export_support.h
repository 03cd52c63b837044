// Helpers for the export tests: shell commands (ffmpeg, ffprobe, GStreamer,
// MPlayer) with their output, the program run with arguments, and the
// recording's own video written as an elementary stream through the public
// coded-frame functions, the reference a copy is compared with.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qor_player.h"
#include "tests/convprep/program_support.h"

namespace vidorra::test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command: its exit status, standard output and error.
inline Outcome Shell(const TempDir& dir, const std::string& command) {
    const std::string errFile = dir / "shell.err";
    Outcome outcome;
    if (FILE* pipe = ::popen((command + " 2>'" + errFile + "'").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            outcome.out += buffer;
        const int status = ::pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    outcome.err = ReadAll(errFile);
    return outcome;
}

#ifdef VIDORRA_PROGRAM
// Runs Vidorra with arguments and waits for it.
inline Outcome RunVidorra(const TempDir& dir, const std::vector<std::string>& arguments) {
    const std::string out = dir / "vidorra.out";
    const std::string err = dir / "vidorra.err";
    const pid_t pid = StartProgram(VIDORRA_PROGRAM, arguments, out, err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
}
#endif

// The recording's own video as an elementary stream, through the public
// coded-frame functions: the configuration, then every picture as recorded.
inline std::string WriteElementaryStream(const TempDir& dir, const std::string& recording, std::string* extension) {
    int32_t handle = 0;
    if (QORPLAYER_CodedOpen(recording.c_str(), &handle) != 1) return "";
    QorCodedStreamInfo info{};
    QORPLAYER_CodedGetStreamInfo(handle, &info);
    *extension = info.iCodec == QOR_CODEC_H264 ? ".h264" : ".m4v";
    const std::string path = dir / ("own" + *extension);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(info.config), info.uConfigLength);
    QorCodedFrame frame{};
    while (QORPLAYER_CodedReadFrame(handle, &frame) == 1) {
        if (frame.iKind != QOR_CODED_AUDIO) out.write(reinterpret_cast<const char*>(frame.pData), frame.uLength);
    }
    QORPLAYER_CodedClose(handle);
    return path;
}

}  // namespace vidorra::test
