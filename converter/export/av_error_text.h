// libavformat's and libavcodec's error codes as text for messages and
// debug lines.
//
// Threading: no state.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace vidorra {

inline std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace vidorra
