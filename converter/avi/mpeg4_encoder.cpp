/*
 * Wraps the XviD encoder behind the opaque Mpeg4Encoder. enc_init runs the library-wide set-up
 * through InitLibrary, creates a library encoder with a single-pass rate-control plugin and the
 * timing from Mpeg4TimingFor, and stores the handle with a bound on picture size. enc_encode and
 * enc_encode_planes both go through EncodeFrame. On each call it picks the quality preset, applies
 * the pixel aspect and any pending forced key frame, and encodes either straight into the caller's
 * buffer or into scratch, which it then copies. enc_set_pixel_aspect and enc_force_key_frame only
 * set fields that the next EncodeFrame reads. enc_stop destroys the library handle and frees the
 * struct.
 */
#include "converter/avi/mpeg4_encoder.h"

#include <xvid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace vidorra {

struct Mpeg4Encoder {
    void* handle = nullptr;
    int width = 0;
    int height = 0;
    float frameRate = 0;
    int bitRate = 0;
    int keyInterval = 0;
    int bFrames = 0;
    Mpeg4Timing timing{};
    // Set by enc_force_key_frame. Cleared only by an encode call that supplies a picture, so a
    // flush call leaves the request pending.
    bool forceKey = false;
    int parWidth = 1;  // pixel aspect written into the stream's VOL header
    int parHeight = 1;
    size_t worstCase = 0;          // bound on one encoded picture
    std::vector<uint8_t> scratch;  // used only when the caller's buffer is smaller
};

namespace {

// Indexed by the clamped quality. Each pair is handed to the library unchanged, as the vop flags
// and the motion flags.
constexpr Mpeg4Preset kPresets[7] = {
    {0x00, 0x0000}, {0x00, 0x0001}, {0x02, 0x0011}, {0x06, 0x0053},
    {0x06, 0x3053}, {0x0E, 0x3053}, {0x8E, 0x3C53},
};

constexpr unsigned kForcePlainCode = 0x80000000u;  // XVID_CPU_FORCE with no extensions
constexpr int kProfileAdvancedSimpleL4 = 0xF4;

// The library does not bound its writes, so the adapter does. Even with
// every coefficient escape-coded (30 bits) a 4:2:0 picture takes under six
// bytes per luma pixel; eight leaves room for macroblock headers, and the
// constant for the stream headers.
size_t WorstCaseBytes(int width, int height) {
    // Both sides are rounded up to whole 16-pixel macroblocks. 1920×1080 becomes 1920×1088:
    // 2,088,960 × 8 + 65,536 = 16,777,216 bytes.
    const size_t w = (static_cast<size_t>(width) + 15) / 16 * 16;
    const size_t h = (static_cast<size_t>(height) + 15) / 16 * 16;
    return w * h * 8 + 65536;
}

// The library's initialisation rewrites tables and function pointers that
// every encoder reads, so it runs once, not while conversions encode. Only a
// change of the processor extensions asked for runs it again.
int InitLibrary(unsigned cpuFlags) {
    static std::mutex initLock;  // guards initialised and flags
    static bool initialised = false;
    static unsigned flags = 0;
    std::lock_guard<std::mutex> lock(initLock);
    // initialised records whether the last attempt succeeded, so a failed initialisation is tried
    // again on the next call. A different flag value re-initialises even while other encoders
    // exist.
    if (initialised && flags == cpuFlags) return 0;
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof init);
    init.version = kXvidApiVersion;
    init.cpu_flags = cpuFlags;
    init.debug = 0;
    const int result = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    initialised = result >= 0;
    flags = cpuFlags;
    return result;
}

}  // namespace

// Out-of-range quality takes the nearest end: 9 gives preset 6, and -1 gives preset 0.
Mpeg4Preset Mpeg4PresetFor(int quality) { return kPresets[std::clamp(quality, 0, 6)]; }

Mpeg4Timing Mpeg4TimingFor(float frameRate, int keyInterval) {
    Mpeg4Timing t{};
    const float whole = std::trunc(frameRate);
    // Only a rate with no fraction takes the first branch: 25.0 gives 25/1. 29.97 gives fbase
    // 29.97 × 1001 truncated, 29999, with fincr 1001.
    if (frameRate - whole < 1e-10f) {
        t.fincr = 1;
        t.fbase = static_cast<int>(whole);
    } else {
        t.fincr = 1001;
        t.fbase = static_cast<int>(frameRate * 1001);
    }
    // With no key interval given, it is ten times the whole frame rate: 25 fps gives 250, and
    // 29.97 gives 290.
    t.maxKeyInterval = keyInterval > 0 ? keyInterval : 10 * static_cast<int>(whole);
    return t;
}

Mpeg4Encoder* enc_init(int useCpuExtensions, int width, int height, float frameRate, int bitRate, int keyInterval,
                       int bFrames, int* error) {
    // A zero useCpuExtensions asks for plain code. Because the flags are library-wide, this
    // re-initialises the library for every encoder.
    int result = InitLibrary(useCpuExtensions ? 0u : kForcePlainCode);
    if (result < 0 || width <= 0 || height <= 0) {
        // A library error takes precedence; a bad size alone reports XVID_ERR_FAIL.
        if (error) *error = result < 0 ? result : XVID_ERR_FAIL;
        return nullptr;
    }

    xvid_plugin_single_t single;
    std::memset(&single, 0, sizeof single);
    single.version = kXvidApiVersion;
    single.bitrate = bitRate;

    xvid_enc_plugin_t plugin;
    plugin.func = xvid_plugin_single;
    plugin.param = &single;

    const Mpeg4Timing timing = Mpeg4TimingFor(frameRate, keyInterval);
    xvid_enc_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = kXvidApiVersion;
    create.profile = kProfileAdvancedSimpleL4;
    create.width = width;
    create.height = height;
    create.num_zones = 0;
    create.zones = nullptr;
    create.num_plugins = 1;
    create.plugins = &plugin;
    create.num_threads = 0;
    create.max_bframes = bFrames;
    create.global = 0;
    create.fincr = timing.fincr;
    create.fbase = timing.fbase;
    create.max_key_interval = timing.maxKeyInterval;
    create.frame_drop_ratio = 0;
    create.bquant_ratio = 150;
    create.bquant_offset = 100;

    result = xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr);
    // *error receives the creation result whether it succeeded or not. Nothing is allocated when
    // it failed.
    if (error) *error = result;
    if (result < 0 || create.handle == nullptr) return nullptr;

    auto* encoder = new Mpeg4Encoder;
    encoder->handle = create.handle;
    encoder->width = width;
    encoder->height = height;
    encoder->frameRate = frameRate;
    encoder->bitRate = bitRate;
    encoder->keyInterval = keyInterval;
    encoder->bFrames = bFrames;
    encoder->timing = timing;
    encoder->worstCase = WorstCaseBytes(width, height);
    return encoder;
}

namespace {

struct EncodeOutputs {
    int* keyFrame;
    int* frameType;
    int* quant;
    int* length;
    int* sseY;
    int* sseU;
    int* sseV;
};

// One picture (csp and planes as the library takes them; XVID_CSP_NULL asks
// for what it still holds).
int EncodeFrame(Mpeg4Encoder* encoder, int quality, int csp, const EncoderPlanes& input, uint8_t* out, int capacity,
                const EncodeOutputs& outputs) {
    auto [keyFrame, frameType, quant, length, sseY, sseU, sseV] = outputs;
    if (encoder == nullptr || encoder->handle == nullptr || out == nullptr || capacity < 0) return XVID_ERR_FAIL;

    // Direct encoding needs the whole worst case to fit. Otherwise scratch grows once to worstCase
    // and is reused by later calls.
    const bool direct = static_cast<size_t>(capacity) >= encoder->worstCase;
    uint8_t* target = out;
    if (!direct) {
        if (encoder->scratch.size() < encoder->worstCase) encoder->scratch.resize(encoder->worstCase);
        target = encoder->scratch.data();
    }

    const Mpeg4Preset preset = Mpeg4PresetFor(quality);
    xvid_enc_frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.version = kXvidApiVersion;
    frame.vol_flags = 0;
    // With square pixels par stays at the zero left by the memset.
    if (encoder->parWidth != encoder->parHeight) {
        frame.par = XVID_PAR_EXT;
        frame.par_width = encoder->parWidth;
        frame.par_height = encoder->parHeight;
    }
    frame.vop_flags = preset.vopFlags;
    frame.motion = preset.motionFlags;
    const bool picture = csp != XVID_CSP_NULL;
    frame.input.csp = csp;
    for (int p = 0; p < 3 && picture; ++p) {
        frame.input.plane[p] = const_cast<uint8_t*>(input.plane[p]);
        frame.input.stride[p] = input.stride[p];
    }
    // A forced key frame applies only to a real picture. A call that asks for held pictures
    // neither uses the request nor clears it.
    frame.type = encoder->forceKey && picture ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
    if (picture) encoder->forceKey = false;
    frame.quant = 0;
    frame.bframe_threshold = 0;
    frame.bitstream = target;
    frame.length = -1;

    xvid_enc_stats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = kXvidApiVersion;

    const int result = xvid_encore(encoder->handle, XVID_ENC_ENCODE, &frame, &stats);
    // From scratch, a result that does not fit leaves out untouched. The call returns
    // kEncOutputTooSmall with only *length set, to the size needed. The other outputs are not
    // written then.
    if (result > 0 && !direct) {
        if (result > capacity) {
            if (length) *length = result;
            return kEncOutputTooSmall;
        }
        std::memcpy(out, target, static_cast<size_t>(result));
    }
    // keyFrame receives the masked bit itself, so a key frame is any nonzero value, not
    // necessarily 1.
    if (keyFrame) *keyFrame = frame.out_flags & XVID_KEYFRAME;
    if (frameType) *frameType = stats.type;
    if (quant) *quant = stats.quant;
    if (length) *length = stats.length;
    if (sseY) *sseY = stats.sse_y;
    if (sseU) *sseU = stats.sse_u;
    if (sseV) *sseV = stats.sse_v;
    return result;
}

}  // namespace

int enc_encode(Mpeg4Encoder* encoder, int quality, const uint8_t* picture, uint8_t* out, int capacity, int* keyFrame,
               int* frameType, int* quant, int* length, int* sseY, int* sseU, int* sseV) {
    if (encoder == nullptr) return XVID_ERR_FAIL;
    // Only plane 0 and the luma stride are given. The I420 input is read as one contiguous buffer
    // holding Y, then U, then V. A null picture switches to XVID_CSP_NULL.
    EncoderPlanes packed{{picture, nullptr, nullptr}, {encoder->width, 0, 0}};
    return EncodeFrame(encoder, quality, picture != nullptr ? XVID_CSP_I420 : XVID_CSP_NULL, packed, out, capacity,
                       {keyFrame, frameType, quant, length, sseY, sseU, sseV});
}

int enc_encode_planes(Mpeg4Encoder* encoder, int quality, const EncoderPlanes& picture, uint8_t* out, int capacity,
                      int* keyFrame) {
    // All three planes are required here; EncodeFrame checks for a null encoder.
    if (picture.plane[0] == nullptr || picture.plane[1] == nullptr || picture.plane[2] == nullptr) return XVID_ERR_FAIL;
    return EncodeFrame(encoder, quality, XVID_CSP_PLANAR, picture, out, capacity,
                       {keyFrame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
}

void enc_set_pixel_aspect(Mpeg4Encoder* encoder, int width, int height) {
    if (encoder == nullptr) return;
    // The VOL header holds each side in 8 bits; anything else stays square.
    const bool fits = width >= 1 && width <= 255 && height >= 1 && height <= 255;
    // A side outside 1 to 255 resets both to square: 16:11 is kept, but 300:1 becomes 1:1.
    encoder->parWidth = fits ? width : 1;
    encoder->parHeight = fits ? height : 1;
}

void enc_force_key_frame(Mpeg4Encoder* encoder) {
    if (encoder != nullptr) encoder->forceKey = true;
}

// A null encoder gives an all-zero timing.
Mpeg4Timing enc_timing(const Mpeg4Encoder* encoder) { return encoder != nullptr ? encoder->timing : Mpeg4Timing{}; }

void enc_stop(Mpeg4Encoder* encoder) {
    if (encoder == nullptr) return;
    if (encoder->handle != nullptr) xvid_encore(encoder->handle, XVID_ENC_DESTROY, nullptr, nullptr);
    // Deleting the struct also frees its scratch buffer.
    delete encoder;
}

}  // namespace vidorra
