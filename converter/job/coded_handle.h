// A recording opened for reading its coded frames through the library's
// public functions, closed on every way out.
//
// Threading: one handle belongs to one thread at a time, as the library asks.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace vidorra
