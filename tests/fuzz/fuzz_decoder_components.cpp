// The three decoder components, each on the video frames of arbitrary bytes:
// the MPEG-4 ones created from the header's configuration when there is one,
// the H.264 one at the header's size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/avc/avc_decoder.h"
#include "decoders/marlin/marlin_decoder.h"
#include "decoders/osprey/osprey_decoder.h"
#include "tests/fuzz/fuzz_frames.h"

namespace {

// Type -1 marks a plain piece of an input that is not a recording; type 3, audio, is left out.
bool IsVideo(const qor::fuzz::CodedFrame& frame) { return frame.type == -1 || (frame.type >= 0 && frame.type <= 2); }

void TouchPlane(const uint8_t* plane, int stride, int width, int height) {
    if (plane == nullptr || width <= 0 || height <= 0) return;
    // Reads only the first and last byte of the visible area. For 176x144 with stride 176 the last
    // byte is at 143×176+175 = 25343, so a plane shorter than it claims is read past its end.
    volatile uint8_t sink = plane[0] ^ plane[static_cast<size_t>(height - 1) * size_t(stride) + size_t(width - 1)];
    (void)sink;
}

void Marlin(const qor::fuzz::CutInput& input, int width, int height) {
    // Without a header the decoder is still created, from a zeroed configuration of the expected
    // length.
    static const uint8_t kNoConfig[qor::kVideoConfigLength] = {};
    MarlinDecoderParams params{};
    params.pConfig = input.haveHeader ? input.header.data() + qor::kHeaderVideoConfigOffset : kNoConfig;
    params.uConfigLength = qor::kVideoConfigLength;
    params.iWidth = width;
    params.iHeight = height;
    params.uModelCode = QOR_MARLIN_MODEL_MARLIN;
    MarlinOutputDesc out{};
    MarlinDecoderHandle handle = OrcaMarlinDecoder_CreateDecoder(&params, &out);
    if (handle == nullptr) return;
    for (const auto& frame : input.frames) {
        if (!IsVideo(frame)) continue;
        // Each frame's coded bytes go in through the configuration fields of a copy of the
        // creation parameters.
        MarlinDecoderParams in = params;
        in.pConfig = frame.data.data();
        in.uConfigLength = static_cast<uint32_t>(frame.data.size());
        // A return of 0 means a picture came out; its U plane is half the width and height of Y.
        if (OrcaMarlinDecoder_DecoderOneFrame(handle, &in, &out) == 0) {
            TouchPlane(out.pY, out.iStrideY, out.iWidth, out.iHeight);
            TouchPlane(out.pU, out.iStrideU, out.iWidth / 2, out.iHeight / 2);
        }
    }
    OrcaMarlinDecoder_ReleaseDecoder(handle);
}

void Osprey(const qor::fuzz::CutInput& input, int width) {
    // Global set-up runs once per process; if it failed, every call skips this component.
    static const bool initialised = [] {
        OspreyGlobalSettings settings{QOR_OSPREY_VERSION, 0};
        return orcaOsprey_global(nullptr, QOR_OSPREY_GLOBAL_INIT, &settings, nullptr) == 0;
    }();
    if (!initialised) return;
    OspreyCreateRecord create{QOR_OSPREY_VERSION, nullptr};
    if (orcaOsprey_decore(nullptr, QOR_OSPREY_DEC_CREATE, &create, nullptr) != 0 || create.hHandle == nullptr) return;
    for (const auto& frame : input.frames) {
        if (!IsVideo(frame)) continue;
        OspreyFrameRecord record{};
        record.uVersion = QOR_OSPREY_VERSION;
        record.uFlags = 1;
        record.pData = frame.data.data();
        record.iLength = static_cast<int32_t>(frame.data.size());
        record.iColorSpace = QOR_OSPREY_COLORSPACE_I420;
        // The stride is the width chosen from the header, or the 176 default.
        record.iStride = width;
        // A frame may begin with a stream header the component reports first.
        for (int round = 0; round < 4 && record.iLength > 0; ++round) {
            OspreyStatistics stats{};
            stats.uVersion = QOR_OSPREY_VERSION;
            const int32_t used = orcaOsprey_decore(create.hHandle, QOR_OSPREY_DEC_DECODE, &record, &stats);
            // Stops when nothing was used, or when more was claimed than is left, which would move
            // pData past the frame; four rounds bound the loop.
            if (used <= 0 || used > record.iLength) break;
            // Only statistics of picture kind or above come with planes to read.
            if (stats.iType >= QOR_OSPREY_STATS_PICTURE) {
                TouchPlane(record.pPlanes[0], record.iStrides[0], stats.iWidth, stats.iHeight);
            }
            record.pData += used;
            record.iLength -= used;
        }
    }
    orcaOsprey_decore(create.hHandle, QOR_OSPREY_DEC_DESTROY, nullptr, nullptr);
}

void Avc(const qor::fuzz::CutInput& input, int width, int height) {
    H264DecoderContext* context = h264_init(width, height);
    if (context == nullptr) return;
    context->bLowDelay = 1;
    // Room for one I420 picture at the chosen size: 176×144 luma plus two quarter-size chroma
    // planes is 38016 bytes.
    std::vector<uint8_t> filtered(size_t(width) * size_t(height) * 3 / 2);
    for (const auto& frame : input.frames) {
        if (!IsVideo(frame)) continue;
        context->pData = frame.data.data();
        context->uLength = static_cast<uint32_t>(frame.data.size());
        // Post-filters only at the size the buffer was made for, since a stream can decode to
        // another size.
        if (h264_decode_one_frame(context) == QOR_AVC_PICTURE_READY && context->iWidth == width &&
            context->iHeight == height) {
            context->bPostFilter = 1;
            postfilter(context, filtered.data(), 0);
        }
    }
    h264_destroy(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qor::fuzz::Silence();
    // At most 24 frames, against Cut's default of 64, because every frame goes through three
    // decoders.
    const qor::fuzz::CutInput input = qor::fuzz::Cut(data, size, 24);
    int width = 176;
    int height = 144;
    if (input.haveHeader) {
        const int w = qor::ReadLe16(input.header.data() + qor::kHeaderWidthOffset);
        const int h = qor::ReadLe16(input.header.data() + qor::kHeaderHeightOffset);
        // Sizes a header would be refused for never reach a decoder.
        if (qor::IsRecorderPictureSize(w, h) && w * h <= 720 * 576) {
            width = w;
            height = h;
        }
    }
    Marlin(input, width, height);
    Osprey(input, width);
    Avc(input, width, height);
    return 0;
}
