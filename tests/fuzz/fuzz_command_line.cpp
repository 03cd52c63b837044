// The command line from arbitrary bytes: as one text (the way the window's
// start-up passes it) and as an argument vector split at zero bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)vidorra::DecideStart(vidorra::ParseCommandLineText(text));
    std::vector<std::string> pieces{"Vidorra"};
    size_t start = 0;
    while (start <= text.size() && pieces.size() < 64) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& p : pieces) argv.push_back(p.c_str());
    argv.push_back(nullptr);
    (void)vidorra::DecideStart(vidorra::ParseCommandLine(static_cast<int>(pieces.size()), argv.data()));
    return 0;
}
