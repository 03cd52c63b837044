// For tests that look at a real window under X: whether a display answers,
// running a shell command, and photographing a window (xwd, then convert to
// a binary PPM) into pixels a test can check.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

// True when an X server answers on DISPLAY.
inline bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
    // Kept open for the whole run: an X server resets when its last client
    // leaves, and refuses connections while it does.
    static xcb_connection_t* keepAlive = [] {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        for (int attempt = 0; attempt < 40 && xcb_connection_has_error(connection) != 0; ++attempt) {
            xcb_disconnect(connection);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            connection = xcb_connect(nullptr, nullptr);
        }
        return connection;
    }();
    return xcb_connection_has_error(keepAlive) == 0;
}

// What the command printed on its standard output.
inline std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        pclose(pipe);
    }
    return output;
}

// 8-bit RGB pixels, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Reads a binary PPM (P6, maxval 255).
inline bool ReadPpm(const std::string& path, Image* image) {
    std::ifstream in(path, std::ios::binary);
    // Header tokens, skipping the comments a converter may add (the window name).
    auto token = [&in]() {
        std::string text;
        while (in >> text && text[0] == '#') {
            std::string rest;
            std::getline(in, rest);
        }
        return text;
    };
    const std::string magic = token();
    image->width = std::atoi(token().c_str());
    image->height = std::atoi(token().c_str());
    const int maxval = std::atoi(token().c_str());
    in.get();
    if (magic != "P6" || maxval != 255 || image->width <= 0 || image->height <= 0) return false;
    image->rgb.resize(size_t(image->width) * size_t(image->height) * 3);
    in.read(reinterpret_cast<char*>(image->rgb.data()), std::streamsize(image->rgb.size()));
    return bool(in);
}

// Photographs a window through dir/name.xwd and dir/name.ppm; false when
// there is no photograph (the window has gone, or a tool failed). The old
// PPM goes first, so a failed photograph never reads as the last one.
inline bool PhotographWindow(const std::string& dir, const std::string& name, unsigned long long window,
                             Image* image) {
    const std::string xwd = dir + "/" + name + ".xwd";
    const std::string ppm = dir + "/" + name + ".ppm";
    std::remove(ppm.c_str());
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", window);
    RunCommand("xwd -silent -id " + std::string(id) + " -out " + xwd + " && convert " + xwd + " " + ppm);
    return ReadPpm(ppm, image);
}

}  // namespace qor::test
