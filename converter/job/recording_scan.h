// RecordingScan walks a recording's frame headers from one frame to the next
// by their lengths, without decoding, to find where the bytes are not
// frames: damaged (overwritten) stretches and a last frame cut short. What
// the decoder then delivered is compared with this to tell a hole in time
// (the recorder wrote nothing: the frames follow each other, only their time
// stamps jump) from damage (bytes that are no frame, or frames that did not
// decode).
//
// Threading: plain functions; the file form opens a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vidorra {

struct DamagedStretch {
    int64_t offset = 0;  // first byte that is no frame
    int64_t bytes = 0;
    // Time stamps of the nearest frames around it; hasBefore/hasAfter false
    // at the start or the end of the recording.
    bool hasBefore = false;
    bool hasAfter = false;
    uint32_t beforeMs = 0;
    uint32_t afterMs = 0;
};

struct RecordingScan {
    bool usable = false;               // frames were found where the data starts
    std::vector<uint32_t> videoTimes;  // time stamps of the intact video frames, in file order
    std::vector<DamagedStretch> damage;
    int64_t intactBytes = 0;           // of the frames found whole
    bool cutShort = false;             // the last frame runs past the end of the file
    bool cutFrameIsVideo = false;
    uint32_t cutMs = 0;                // its time stamp
};

// Reads up to count bytes at offset into buffer; the bytes read, 0 or less
// past the end or on an error.
using ReadAt = std::function<int64_t(uint8_t* buffer, size_t count, int64_t offset)>;

// Scans size bytes read through readAt, from dataStart (right after the file
// header) to the end.
RecordingScan ScanRecordingBytes(const ReadAt& readAt, int64_t size, int64_t dataStart);

// The same over a file; nothing usable when it cannot be read.
RecordingScan ScanRecording(const std::string& path, int64_t dataStart);

}  // namespace vidorra
