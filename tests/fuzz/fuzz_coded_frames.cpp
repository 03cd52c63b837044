// The coded frame reader on arbitrary bytes held in memory: every frame it
// hands out, its configuration, and seeks through the index it builds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/container/coded_frame_reader.h"
#include "tests/fuzz/fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::fuzz::QuietIndexBuilds();
    // Exact-size copy so that any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    qor::CCodedFrameReader reader;
    if (!reader.OpenMemory(copy.data(), copy.size())) return 0;
    const qor::CodedStreamFacts& facts = reader.Facts();
    volatile uint8_t sink = 0;
    for (uint8_t b : facts.config) sink = sink ^ b;
    qor::CodedFrame frame;
    int64_t lastPosition = -1;
    uint32_t times[4] = {0, 0, 0, 0xFFFFFFFFu};
    int frames = 0;
    while (reader.ReadFrame(&frame) == qor::CCodedFrameReader::ReadResult::Frame) {
        // File order, and every byte handed out readable.
        if (frame.iPosition <= lastPosition || frame.iPosition + 20 > int64_t(size)) std::abort();
        lastPosition = frame.iPosition;
        if (frame.uLength > 0) sink = sink ^ frame.pData[0] ^ frame.pData[frame.uLength - 1];
        if (frames < 2) times[1 + frames] = frame.uTimeStamp + 1;
        ++frames;
    }
    if (reader.SkippedBytes() < 0 || reader.SkippedBytes() > int64_t(size)) std::abort();
    for (uint32_t time : times) {
        uint32_t keyTime = 0;
        int64_t keyPosition = 0;
        if (!reader.SeekToKey(time, &keyTime, &keyPosition)) break;
        if (keyPosition < 0 || keyPosition >= int64_t(size)) std::abort();
        for (int i = 0; i < 3 && reader.ReadFrame(&frame) == qor::CCodedFrameReader::ReadResult::Frame; ++i) {
            if (frame.uLength > 0) sink = sink ^ frame.pData[frame.uLength - 1];
        }
    }
    (void)sink;
    return 0;
}
