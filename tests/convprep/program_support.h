// Helpers for the tests that run the built programs: reading what they
// wrote, making recordings, and reading the AVI files back with ffmpeg.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/mkrec/recording_generator.h"

namespace vidorra::test {

using qor::test::TempDir;

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A small generated recording of frames pictures with sound.
// ntsc: 352x240 at 30000/1001 instead of 352x288 at 25.
inline std::string MakeRecording(const TempDir& dir, const std::string& name, int frames, bool ntsc = false) {
    qor::recgen::Options options;
    options.frameCount = frames;
    if (ntsc) {
        options.height = 240;
        options.ntscRate = true;
    }
    std::string error;
    const std::string path = dir / name;
    if (!qor::recgen::WriteRecording(options, path, nullptr, &error)) return "";
    return path;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// True once path exists and holds at least bytes, within a generous time.
inline bool WaitForFile(const std::string& path, uintmax_t bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ignored;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(path) && std::filesystem::file_size(path, ignored) >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Video packets an independent reader finds, -1 when it reports errors.
inline int ReadableVideoPackets(const std::string& path) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1";
    std::string errors;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) errors += buffer;
        if (::pclose(pipe) != 0 || !errors.empty()) return -1;
    }
    const std::string count = "ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets "
                              "-of csv=p=0 '" + path + "'";
    int packets = -1;
    if (FILE* pipe = ::popen(count.c_str(), "r")) {
        if (std::fscanf(pipe, "%d", &packets) != 1) packets = -1;
        ::pclose(pipe);
    }
    return packets;
}

// The video stream's fourcc as ffprobe reads it, in upper case ("XVID",
// "FMP4", "H264"); "" when there is none.
inline std::string VideoFourcc(const std::string& path) {
    const std::string command =
        "ffprobe -v error -select_streams v -show_entries stream=codec_tag_string -of csv=p=0 '" + path + "' 2>/dev/null";
    std::string tag;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) tag += buffer;
        ::pclose(pipe);
    }
    while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
    for (char& c : tag) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return tag;
}

// Starts program with arguments, standard output and error going to the
// files named; in a session of its own when asked. Returns its process id.
inline pid_t StartProgram(const char* program, const std::vector<std::string>& arguments, const std::string& out,
                          const std::string& err, bool ownSession = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ownSession) ::setsid();
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace vidorra::test
