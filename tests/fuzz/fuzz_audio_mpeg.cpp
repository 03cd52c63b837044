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
    qor::fuzz::DecodeAudio(decoder, input);
    return 0;
}
