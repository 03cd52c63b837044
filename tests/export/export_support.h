// Helpers for the export and share tests: shell commands (ffmpeg, ffprobe,
// GStreamer, MPlayer) with their output, the program run with arguments,
// recordings of a family and size or with damage, an MP4's top-level boxes,
// and the recording's own video written as an elementary stream through the
// public coded-frame functions, the reference a copy is compared with.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// ffprobe's answer (csv, without keys) to arguments about file, line ends
// kept; what it complains of is added to *errors.
inline std::string ProbeText(const TempDir& dir, const std::string& file, const std::string& arguments,
                             std::string* errors) {
    const Outcome probe = Shell(dir, "ffprobe -v error " + arguments + " -of csv=p=0 '" + file + "'");
    *errors += probe.err;
    return probe.out;
}

// One entry of the streams selected ("v", "a": one each in these files),
// without the line end.
inline std::string ProbeEntry(const TempDir& dir, const std::string& file, const char* stream, const char* entry,
                              std::string* errors) {
    std::string text =
        ProbeText(dir, file, std::string("-select_streams ") + stream + " -show_entries stream=" + entry, errors);
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    return text;
}

// The same entry as a number.
inline double Probe(const TempDir& dir, const std::string& file, const char* stream, const char* entry,
                    std::string* errors) {
    return std::atof(ProbeEntry(dir, file, stream, entry, errors).c_str());
}

// GStreamer's demuxer takes the file's video and sound to the end without a word.
inline ::testing::AssertionResult GStreamerReads(const TempDir& dir, const std::string& file, const char* demuxer) {
    const Outcome gst = Shell(dir, "gst-launch-1.0 -q filesrc location='" + file + "' ! " + demuxer +
                                       " name=d d.video_0 ! queue ! fakesink d.audio_0 ! queue ! fakesink");
    if (gst.status == 0 && gst.err.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "gst-launch " << demuxer << " exit " << gst.status << ": " << gst.err;
}

// MPlayer plays the file through without a word.
inline ::testing::AssertionResult MPlayerReads(const TempDir& dir, const std::string& file) {
    const Outcome mplayer = Shell(dir, "mplayer -nolirc -really-quiet -vo null -ao null -benchmark '" + file + "'");
    if (mplayer.status == 0 && mplayer.err.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "mplayer exit " << mplayer.status << ": " << mplayer.err;
}

// The top-level boxes of an MP4 file, in order.
inline std::vector<std::string> TopLevelBoxes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> boxes;
    for (uint64_t at = 0;;) {
        unsigned char header[16];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), 8)) break;
        uint64_t size = (uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        if (size == 1 && in.read(reinterpret_cast<char*>(header + 8), 8)) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
        }
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

// An MP4's index (moov) stands before its data (mdat), so that playing can
// start before the whole file is there.
inline ::testing::AssertionResult IndexBeforeData(const std::string& file) {
    const std::vector<std::string> boxes = TopLevelBoxes(file);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    if (moov != boxes.end() && mdat != boxes.end() && moov < mdat) return ::testing::AssertionSuccess();
    std::string order;
    for (const std::string& box : boxes) order += box + " ";
    return ::testing::AssertionFailure() << file << " has the top-level boxes " << order;
}

// Writes the recording options ask for at path (made: what went into it);
// a failure carries the generator's reason.
inline ::testing::AssertionResult Recorded(const qor::recgen::Options& options, const std::string& path,
                                           qor::recgen::Recording* made = nullptr) {
    std::string error;
    if (qor::recgen::WriteRecording(options, path, made, &error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot write " << path << ": " << error;
}

// A generated recording of frames pictures of one family and size; with
// ntsc its pictures are 1001/30 ms apart.
inline qor::recgen::Options RecordingOptions(qor::recgen::Family family, int width, int height, bool ntsc,
                                             int frames) {
    qor::recgen::Options options;
    options.family = family;
    options.width = width;
    options.height = height;
    options.ntscRate = ntsc;
    options.frameCount = frames;
    return options;
}

// 60 pictures whose size changes from 352x288 to 176x144 at the 30th,
// which one stream of a container cannot hold as they are.
inline qor::recgen::Options SizeChangingOptions() {
    qor::recgen::Options options;
    options.frameCount = 60;
    options.extraHeaders.push_back({30, 176, 144});
    return options;
}

// Damage a copy and a share read past and tell: junk between pictures, an
// end cut off. A strict run refuses both.
struct DamageCase {
    const char* name;
    std::vector<int> junkBefore;
    int64_t truncateBytes;
    const char* told;  // in the outcome
};

inline const DamageCase kDamage[] = {
    {"junk_between_frames", {30}, 0, "damaged data skipped at 00:01.2"},
    {"cut_off_end", {}, 3000, "the recording is cut off at"},
};

// 60 pictures with that damage.
inline qor::recgen::Options DamagedOptions(const DamageCase& damage) {
    qor::recgen::Options options;
    options.frameCount = 60;
    options.unknownBefore = damage.junkBefore;
    options.truncateBytes = damage.truncateBytes;
    return options;
}

inline std::string DamageName(const ::testing::TestParamInfo<DamageCase>& info) {
    return info.param.name;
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
