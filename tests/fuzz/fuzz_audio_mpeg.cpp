// The MPEG audio decoder on the audio frames of arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "player/decoding/audio_decoder_osprey.h"
#include "tests/fuzz/fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::fuzz::Silence();
    const qor::fuzz::CutInput input = qor::fuzz::Cut(data, size);
    qor::CAudioDecoderOsprey decoder;
    decoder.Initialize(nullptr);
    for (const auto& frame : input.frames) {
        if (frame.type != qor::kFrameAudio && frame.type != -1) continue;
        qor::DecodeFrame f;
        f.pData = frame.data.data();
        f.uLength = static_cast<uint32_t>(frame.data.size());
        if (decoder.DecodeAudioVOP(&f) && f.uPcmLength > 0) {
            volatile uint8_t sink = f.pPcm[0] ^ f.pPcm[f.uPcmLength - 1];
            (void)sink;
        }
    }
    return 0;
}
