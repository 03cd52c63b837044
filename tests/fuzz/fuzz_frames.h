// Cuts a fuzz input into the frames a decoder would meet: a buffer shaped
// like a recording (the generated seeds are) gives its header facts and its
// frames, anything else is taken as coded data in pieces, so that every byte
// reaches a decoder either way. Also the quiet set-up the targets share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/debug_output.h"
#include "player/container/format.h"
#include "player/decoding/audio_decoder.h"
#include "player/container/frame_search.h"
#include "player/container/mpeg_parser.h"

namespace qor::fuzz {

struct CodedFrame {
    int type;  // 0-2 video, 3 audio
    std::vector<uint8_t> data;
};

struct CutInput {
    bool haveHeader = false;
    std::vector<uint8_t> header;  // kFileHeaderLength bytes when haveHeader
    std::vector<CodedFrame> frames;
};

inline void Silence() {
    static const bool once = [] {
        SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)once;
}

// Silent, and key-frame index builds without the pauses that leave disk
// time to playback: a fuzz run has no playback to leave it to.
inline void QuietIndexBuilds() {
    static const bool once = [] {
        Silence();
        SetIndexBuildPauses(false);
        return true;
    }();
    (void)once;
}

inline CutInput Cut(const uint8_t* data, size_t size, size_t maxFrames = 64) {
    CutInput out;
    const int length = static_cast<int>(std::min<size_t>(size, 1 << 24));
    size_t offset = 0;
    while (out.frames.size() < maxFrames && offset + kFrameHeaderSize <= size_t(length)) {
        int type = 5;
        int rest = 0;
        const int found = SearchFrameForward(data + offset, length - int(offset), 5, &type, &rest);
        if (found < 0) break;
        const size_t at = offset + size_t(found);
        if (type == kFrameFileHeader) {
            if (at + kFileHeaderLength > size_t(length)) break;
            if (!out.haveHeader) {
                out.header.assign(data + at, data + at + kFileHeaderLength);
                out.haveHeader = true;
            }
            offset = at + kFileHeaderLength;
            continue;
        }
        const int frameLength = FrameLengthOf(data + at);
        const int extension = ExtensionLengthOf(data + at);
        if (frameLength < kFrameHeaderSize + extension || at + size_t(frameLength) > size_t(length)) {
            offset = at + 1;
            continue;
        }
        const uint8_t* coded = data + at + kFrameHeaderSize + extension;
        out.frames.push_back({type, std::vector<uint8_t>(coded, data + at + size_t(frameLength))});
        offset = at + size_t(frameLength);
    }
    if (out.frames.empty()) {
        // Not a recording: the bytes themselves, in pieces of up to 4 KiB.
        for (size_t at = 0; at < size && out.frames.size() < maxFrames; at += 4096) {
            const size_t n = std::min<size_t>(4096, size - at);
            out.frames.push_back({-1, std::vector<uint8_t>(data + at, data + at + n)});
        }
    }
    return out;
}

// Hands every audio frame (or every piece of a non-recording) to the decoder
// and reads the whole of each PCM block it gives back.
inline void DecodeAudio(CAudioDecoder& decoder, const CutInput& input) {
    for (const auto& frame : input.frames) {
        if (frame.type != kFrameAudio && frame.type != -1) continue;
        DecodeFrame f;
        f.pData = frame.data.data();
        f.uLength = static_cast<uint32_t>(frame.data.size());
        if (decoder.DecodeAudioVOP(&f) && f.uPcmLength > 0) {
            volatile uint8_t sink = f.pPcm[0] ^ f.pPcm[f.uPcmLength - 1];
            (void)sink;
        }
    }
}

}  // namespace qor::fuzz
