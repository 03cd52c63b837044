// qorplay's command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qorplay {

struct Options {
    std::string recording;
    std::string snapshotPath;                     // where S saves; default qorplay-<n>.bmp
    int quitAfterMs = 0;                          // 0: run until Q
    std::vector<std::pair<int, char>> keyPresses; // (ms after start, key) fed in as if typed
    bool mute = false;
    bool stdinKeys = false;                       // keys also come as characters on standard input
    bool osd = true;                              // status line, seek bar and messages over the picture
    bool index = true;                            // build the key-frame index while playing
    int startMs = 0;                              // --start: where playing begins (and loops back to)
    float speed = 1.0f;                           // --speed
    bool loop = false;                            // --loop: play again from startMs at the end
    bool help = false;                            // --help: print the usage, play nothing
};

// False with a message in *error for a bad command line.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// "[[hh:]mm:]ss[.mmm]" to milliseconds: "90", "1:30", "0:01:30.5" are all
// 90 s (and half a second for the last). Minutes and seconds after a larger
// unit stay below 60; at most three digits after the point. False for
// anything else, leaving *ms alone.
bool ParseTime(const std::string& text, int* ms);

const char* Usage();

}  // namespace qorplay
