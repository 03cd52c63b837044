// The G.726/G.711 audio decoder on the audio frames of arbitrary bytes, under
// every audio type a header may name.
#include <cstddef>
#include <cstdint>

#include "player/decoding/audio_decoder_marlin.h"
#include "tests/fuzz/fuzz_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::fuzz::Silence();
    const qor::fuzz::CutInput input = qor::fuzz::Cut(data, size);
    uint32_t types[] = {0x4000, 0x6000, 0x8000, 0x10000, 0};
    if (input.haveHeader) types[4] = qor::ReadLe32(input.header.data() + qor::kHeaderAudioTypeOffset);
    for (uint32_t type : types) {
        qor::CAudioDecoderMarlin decoder;
        if (!decoder.InitializeForAudioType(type)) continue;
        qor::fuzz::DecodeAudio(decoder, input);
    }
    return 0;
}
