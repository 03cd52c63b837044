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
    bool osd = true;                              // the on-screen status line
    bool index = true;                            // build the key-frame index while playing
    bool help = false;                            // --help: print the usage, play nothing
};

// False with a message in *error for a bad command line.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

const char* Usage();

}  // namespace qorplay
