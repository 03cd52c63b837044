/*
 * Runs external media tools through a shell and turns their text output into values tests can
 * compare. RunCommand is the single path to the tools: each other function builds a command line
 * with the file path in single quotes and parses what comes back. ProbeStream splits ffprobe's
 * key=value lines into a map, DecodeErrors hands back ffmpeg's warnings as printed,
 * ReadWithGstreamer counts sink buffers and gathers error lines, and PicturesAfterMp4Transcode
 * transcodes first and then reuses ProbeStream on the result.
 */
#include "media_probe.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

// Reads the pipe in 4096-byte chunks until fread returns 0 and returns an empty string when popen
// fails; the command's exit status is not returned, so a caller that needs it prints it into the
// output.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& kind) {
    // The `-count_frames` option makes ffprobe decode the stream so that nb_read_frames is filled,
    // and `kind + ":0"` picks the first stream of that kind; stderr is discarded, so a failed
    // probe yields an empty map.
    const std::string command =
        "ffprobe -v error -count_frames -select_streams " + kind +
        ":0 -show_entries stream=codec_name,codec_tag_string,width,height,r_frame_rate,avg_frame_rate,time_base,"
        "sample_rate,channels,bit_rate,nb_frames,nb_read_frames,duration -of default=nw=1 '" +
        path + "' 2>/dev/null";
    std::map<std::string, std::string> facts;
    std::istringstream lines(RunCommand(command));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // Lines without '=' are skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

std::string DecodeErrors(const std::string& path, double seekSeconds) {
    // A negative seekSeconds decodes the whole file; 2.5 gives " -ss 2.500000 -t 1", a one-second
    // decode starting at that point.
    const std::string seek = seekSeconds >= 0 ? " -ss " + std::to_string(seekSeconds) : "";
    const std::string span = seekSeconds >= 0 ? " -t 1" : "";
    return RunCommand("ffmpeg -nostdin -hide_banner -v warning" + seek + " -i '" + path + "'" + span +
                      " -f null - 2>&1");
}

GstRead ReadWithGstreamer(const std::string& path) {
    // Verbose, the sink reports each buffer it takes ("chain").
    const std::string out = RunCommand("gst-launch-1.0 -v filesrc location='" + path +
                                       "' ! avidemux ! fakesink silent=false 2>&1; echo \"exit=$?\"");
    GstRead read;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Each "last-message = chain" line counts as one picture; the echoed "exit=N" line is
        // reported only when N is not 0.
        if (line.find("last-message = chain") != std::string::npos) {
            ++read.pictures;
        } else if (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos ||
                   (line.rfind("exit=", 0) == 0 && line != "exit=0")) {
            read.errors += line + "\n";
        }
    }
    return read;
}

int PicturesAfterMp4Transcode(const std::string& path, const std::string& mp4) {
    const std::string transcode = "ffmpeg -nostdin -y -v error -i '" + path +
                                  "' -c:v libx264 -preset ultrafast -c:a aac '" + mp4 + "' 2>&1";
    // Any output at error level counts as a failed transcode, as does a probe without
    // nb_read_frames; both return -1.
    if (!RunCommand(transcode).empty()) return -1;
    const auto video = ProbeStream(mp4, "v");
    const auto it = video.find("nb_read_frames");
    return it == video.end() ? -1 : std::atoi(it->second.c_str());
}
