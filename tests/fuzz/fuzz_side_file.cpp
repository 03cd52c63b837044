// The ".index" side file as the reader meets it on disk: a small recording
// written once, and the input as the side file's records behind the two
// validation blocks that match it. Whatever the reader accepts must be a
// whole table in order; anything else is refused without a trace.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "player/container/mpeg_parser_marlin.h"

namespace {

// Six key frames stamped 40 ms apart, so the recording's pictures run from 0 to 200 ms.
constexpr int kKeyFrames = 6;
constexpr uint32_t kFrameLength = 400;

// Builds a video-only recording: a header of kFileHeaderLength bytes with only the listed fields
// set, then kKeyFrames frames of kFrameLength bytes each. Each frame is filled with its own index
// byte and carries a start code, its length, a width and height byte and a time of k * 40 ms.
// Frame k therefore starts at kFileHeaderLength + k * 400, so the last one is at kFileHeaderLength
// + 2000.
std::vector<uint8_t> MakeRecording() {
    std::vector<uint8_t> bytes(qor::kFileHeaderLength, 0);
    qor::WriteLe32(bytes.data(), qor::kFileHeaderStartCode);
    qor::WriteLe32(bytes.data() + qor::kHeaderFormatTypeOffset, qor::kFormatMarlin);
    qor::WriteLe32(bytes.data() + qor::kHeaderLengthOffset, qor::kFileHeaderLength);
    bytes[qor::kHeaderContentFlagsOffset + 1] = 0x40;  // video only
    bytes[qor::kHeaderWidthOffset] = 176;
    bytes[qor::kHeaderHeightOffset] = 144;
    bytes[qor::kHeaderFrameRateOffset] = 25;
    bytes[qor::kHeaderVideoConfigOffset + 2] = 1;
    for (int k = 0; k < kKeyFrames; ++k) {
        std::vector<uint8_t> frame(kFrameLength, uint8_t(k));
        qor::WriteLe32(frame.data(), qor::kFrameStartCode);
        qor::WriteLe32(frame.data() + 4, kFrameLength);  // type 0: key
        frame[8] = 176;
        frame[10] = 144;
        qor::WriteLe32(frame.data() + 12, uint32_t(k * 40));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

void WriteFile(const std::string& path, const uint8_t* pData, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pData), std::streamsize(size));
}

// Holds, for the whole process, a scratch directory with the recording written once and the two
// validation blocks the side file must begin with.
struct Folder {
    std::string path;
    std::string recording;
    std::vector<uint8_t> blocks;  // the validation blocks of the recording
    Folder() {
        char pattern[] = "/tmp/fuzz_side_file_XXXXXX";
        // mkdtemp fills in the X's of pattern in place; without a directory no input can be tried,
        // so the run stops.
        if (::mkdtemp(pattern) == nullptr) std::abort();
        path = pattern;
        recording = path + "/rec.mpg";
        const std::vector<uint8_t> bytes = MakeRecording();
        WriteFile(recording, bytes.data(), bytes.size());
        // The first and the last key frame of the recording: kFileHeaderLength and
        // kFileHeaderLength + 5 * 400.
        const int64_t keys[2] = {qor::kFileHeaderLength, qor::kFileHeaderLength + (kKeyFrames - 1) * int64_t(kFrameLength)};
        for (int64_t at : keys) {
            // 1024 bytes from each key frame, 2048 in all. The last frame holds only 400 bytes
            // before the end of the file, so the rest of its block is padded with 0x55.
            for (int64_t i = at; i < at + 1024; ++i) blocks.push_back(i < int64_t(bytes.size()) ? bytes[size_t(i)] : 0x55);
        }
    }
    // Runs at process exit, because the only Folder is a function-local static; it removes the
    // side file first so that rmdir finds the directory empty.
    ~Folder() {
        ::unlink((path + "/rec.index").c_str());
        ::unlink(recording.c_str());
        ::rmdir(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once, on the first input; the debug sink is silenced before any parser exists.
    static Folder folder = [] {
        qor::SetDebugSink([](std::string_view) {});
        return Folder();
    }();
    std::vector<uint8_t> side = folder.blocks;
    side.insert(side.end(), data, data + size);
    // Truncating rewrite, so each input replaces the previous input's side file entirely.
    WriteFile(folder.path + "/rec.index", side.data(), side.size());

    qor::PlayerFileInfo info;
    // Matches the 40 ms frame spacing; it also sets the time limit the accepted table is checked
    // against.
    info.iFrameDuration = 40;
    qor::CMpegParserMarlin parser(&info);
    // The recording never changes, so a failed Init is a fault of the parser, not of the input.
    if (!parser.Init(folder.recording.c_str(), false)) __builtin_trap();
    const bool loaded = parser.GetIndexFromIndexFile();
    if (!loaded && (!info.indexTable.empty() || !info.headerPositions.empty())) __builtin_trap();
    if (loaded) {
        qor::IndexRecordLimits limits;
        limits.iFirstKeyFramePosition = info.iFirstKeyFramePosition;
        limits.iHeaderPosition = info.iHeaderPosition;
        limits.iFileSize = info.iFileSize;
        limits.uFirstTime = info.uFirstTime;
        // The last time the table may hold is one frame past the last frame's time, e.g. 200 + 40
        // = 240 ms for this recording.
        limits.iLastTimeLimit = int64_t(info.uLastFrameTime) + info.iFrameDuration;
        limits.iLastKeyFramePosition = info.iLastKeyFramePosition;
        // An accepted table must end in the sentinel, rise strictly in time and have entries that
        // do not overlap.
        if (!qor::IndexEntriesCoverRecording(info.indexTable, limits)) __builtin_trap();
    }
    return 0;
}
