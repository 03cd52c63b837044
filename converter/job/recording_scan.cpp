#include "converter/job/recording_scan.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "player/container/format.h"

namespace vidorra {

namespace {

constexpr int64_t kSearchBlock = 65536;

bool IsVideoType(int type) {
    return type == qor::kFrameKey || type == qor::kFramePredicted || type == qor::kFramePredicted2;
}

// A frame header at offset whose length is sound; *length is the frame's
// whole length (a header copy counts as its 1024 bytes).
bool FrameAt(const ReadAt& read, int64_t offset, uint8_t (&header)[qor::kFrameHeaderSize], int64_t* length) {
    if (read(header, sizeof header, offset) != static_cast<int64_t>(sizeof header)) return false;
    const uint32_t code = qor::ReadLe32(header);
    if (code == qor::kFileHeaderStartCode) {
        *length = qor::kFileHeaderLength;
        return true;
    }
    if (code != qor::kFrameStartCode || !qor::IsFrameLengthSound(header)) return false;
    *length = qor::FrameLengthOf(header);
    return true;
}

// The next offset at or after from holding a frame that is followed by
// another frame (or by the end of the file), so that a start code inside
// overwritten bytes is not taken for a frame; -1 when none is left.
int64_t Resynchronise(const ReadAt& read, int64_t from, int64_t size) {
    std::vector<uint8_t> block(static_cast<size_t>(kSearchBlock) + 3);
    for (int64_t at = from; at + 4 <= size; at += kSearchBlock) {
        const int64_t got = read(block.data(), block.size(), at);
        if (got < 4) return -1;
        for (int64_t i = 0; i + 4 <= got && i < kSearchBlock; ++i) {
            const uint8_t* b = block.data() + i;
            if (b[0] != 0 || b[1] != 0 || b[2] != 1 || (b[3] != 0xB7 && b[3] != 0xB2)) continue;
            uint8_t header[qor::kFrameHeaderSize];
            int64_t length = 0;
            if (!FrameAt(read, at + i, header, &length)) continue;
            const int64_t next = at + i + length;
            uint8_t following[qor::kFrameHeaderSize];
            int64_t nextLength = 0;
            if (next == size || (next < size && FrameAt(read, next, following, &nextLength))) return at + i;
        }
    }
    return -1;
}

}  // namespace

RecordingScan ScanRecording(const std::string& path, int64_t dataStart) {
    qor::File file;
    if (!file.Open(path, qor::File::Mode::Read)) return {};
    return ScanRecordingBytes(
        [&file](uint8_t* buffer, size_t count, int64_t offset) { return file.ReadAt(buffer, count, offset); },
        file.Size(), dataStart);
}

RecordingScan ScanRecordingBytes(const ReadAt& read, int64_t size, int64_t dataStart) {
    RecordingScan scan;
    bool haveTime = false;
    uint32_t lastTime = 0;
    int frames = 0;
    int64_t at = dataStart;
    while (at < size) {
        uint8_t header[qor::kFrameHeaderSize];
        int64_t length = 0;
        if (FrameAt(read, at, header, &length)) {
            if (at + length > size) {
                // The recording ends inside this frame.
                scan.cutShort = true;
                const bool frame = qor::ReadLe32(header) == qor::kFrameStartCode;
                scan.cutFrameIsVideo = frame && IsVideoType(qor::FrameTypeOf(header));
                // A header copy carries no time of its own.
                scan.cutMs =
                    frame && !qor::IsUnsetTimeStamp(qor::TimeStampOf(header)) ? qor::TimeStampOf(header) : lastTime;
                break;
            }
            if (qor::ReadLe32(header) == qor::kFrameStartCode) {
                const uint32_t time = qor::TimeStampOf(header);
                const int type = qor::FrameTypeOf(header);
                if (!qor::IsUnsetTimeStamp(time)) {
                    if (IsVideoType(type)) scan.videoTimes.push_back(time);
                    lastTime = time;
                    haveTime = true;
                    if (!scan.damage.empty() && !scan.damage.back().hasAfter) {
                        scan.damage.back().hasAfter = true;
                        scan.damage.back().afterMs = time;
                    }
                }
                ++frames;
            }
            scan.intactBytes += length;
            at += length;
            continue;
        }
        if (size - at < qor::kFrameHeaderSize && frames > 0) {
            // A few bytes of a header: cut short before its time stamp.
            scan.cutShort = true;
            scan.cutMs = lastTime;
            break;
        }
        const int64_t next = Resynchronise(read, at + 1, size);
        DamagedStretch stretch;
        stretch.offset = at;
        stretch.bytes = (next < 0 ? size : next) - at;
        stretch.hasBefore = haveTime;
        stretch.beforeMs = lastTime;
        scan.damage.push_back(stretch);
        if (next < 0) break;
        at = next;
    }
    // Damage right where the data starts and nothing after it: this is not
    // a container the walk knows, so it tells nothing.
    scan.usable = frames > 0;
    return scan;
}

}  // namespace vidorra
