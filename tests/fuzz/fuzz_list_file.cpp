// List-file lines from arbitrary bytes, split at line ends as the reader
// splits them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "converter/app/list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        (void)vidorra::ParseListLine(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
