// Stream input: arbitrary bytes pushed into a stream-mode engine the way the
// converter pushes a recording, in pieces whose sizes come from the input,
// with headless outputs (decode callbacks only). The engine must take or
// refuse each piece, decode what it can, and shut down cleanly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "player/engine/mpeg_player.h"
#include "tests/fuzz/fuzz_frames.h"

namespace {

void OnPicture(uint32_t, const VideoDecodeFrameInfo* info) {
    if (info != nullptr && info->pY != nullptr && info->iWidth > 0 && info->iHeight > 0) {
        volatile uint8_t sink = info->pY[0];
        (void)sink;
    }
}

void OnSound(uint32_t, const AudioDecodeFrameInfo* info) {
    if (info != nullptr && info->pData != nullptr && info->uLength > 0) {
        volatile uint8_t sink = info->pData[info->uLength - 1];
        (void)sink;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::fuzz::Silence();
    if (size < 4) return 0;
    // The last byte chooses the piece size, so one input tries one way of
    // cutting and the fuzzer varies it.
    const size_t piece = size_t(1) << (data[size - 1] % 17);
    // and whether two threads write into the one player at once, as a
    // caller may: their writes must take turns, never corrupt the buffer.
    const bool twoWriters = ((data[size - 1] / 17) & 1) != 0;
    size -= 1;
    bool ok = false;
    auto player = std::make_unique<qor::CMpegPlayer>(&ok);
    if (!ok) return 0;
    player->SetPlayerId(1);
    player->SetVideoDecodeCallBack(&OnPicture, 0);
    player->SetAudioDecodeCallBack(&OnSound, 1000, 0);
    qor::EngineInitParams params;
    params.iOpenMode = qor::kOpenStream;
    params.pHeader = data;
    params.iHeaderLength = int(std::min<size_t>(size, qor::kFileHeaderLength));
    params.bCreateIndexTable = false;
    params.bCreateIndexFile = false;
    if (!player->Init(params)) return 0;
    player->DisableSynchronize();
    player->SetDataDriven(true);
    player->Play();
    // A write waits while the engine's queue is full; a limit keeps a stuck
    // engine from stalling the run, and a stall shows as a timeout. Writers
    // take the pieces in turn from a shared counter.
    const size_t start = size_t(params.iHeaderLength);
    const size_t pieces = (size - start + piece - 1) / piece;
    std::atomic<size_t> next{0};
    auto write = [&] {
        for (size_t i = next.fetch_add(1); i < pieces; i = next.fetch_add(1)) {
            const size_t offset = start + i * piece;
            const size_t n = std::min(piece, size - offset);
            if (player->StreamWriteToBuf(data + offset, int(n), 2000) != int(n)) break;
        }
    };
    std::thread second;
    if (twoWriters) second = std::thread(write);
    write();
    if (second.joinable()) second.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (player->StreamGetBufferedFrames() > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    player.reset();
    return 0;
}
