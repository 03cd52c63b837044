// A recording opened for reading its coded frames through the library's
// public functions, closed on every way out, and the recording's length as
// its coded frames tell it.
//
// Threading: one handle belongs to one thread at a time, as the library asks.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "converter/job/conversion_settings.h"
#include "player/api/qor_player.h"

namespace vidorra {

class CodedHandle {
public:
    // Get() is 0 when the recording could not be opened.
    explicit CodedHandle(const std::string& source) {
        if (QORPLAYER_CodedOpen(source.c_str(), &m_handle) != 1) m_handle = 0;
    }
    ~CodedHandle() {
        if (m_handle > 0) QORPLAYER_CodedClose(m_handle);
    }
    CodedHandle(const CodedHandle&) = delete;
    CodedHandle& operator=(const CodedHandle&) = delete;
    int32_t Get() const { return m_handle; }

private:
    int32_t m_handle = 0;
};

// From the first picture to the end of the last, which lasts one picture
// interval at the recording's rate (AviFrameRateFor): 250 pictures at 25
// per second last 10 s. -1 when the stamps tell no length.
inline int64_t CodedRecordingLengthMs(const QorCodedStreamInfo& info) {
    if (info.uLastTime < info.uFirstTime) return -1;
    const AviFrameRate rate = AviFrameRateFor(info.iHeight);
    return int64_t{info.uLastTime} - info.uFirstTime + std::llround(1000.0 * rate.scale / rate.rate);
}

}  // namespace vidorra
