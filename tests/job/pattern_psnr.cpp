/*
 * Scores how closely an AVI's decoded luma matches the generator's test pattern. ffmpeg decodes
 * the file to raw yuv420p through a pipe, and for each picture the matching pattern picture is
 * generated again and packed to the AVI's width by PackPicture. The function then averages the
 * per-picture PSNR.
 */
#include "pattern_psnr.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "converter/job/picture_widening.h"
#include "recording_generator.h"

double LumaPsnr(const std::string& avi, int sourceWidth, int width, int height, int frames, int firstIndex) {
    // Only as many pictures as are compared, so ffmpeg never writes into a closed pipe.
    const std::string command = "ffmpeg -nostdin -v error -i '" + avi + "' -fps_mode passthrough -frames:v " +
                                std::to_string(frames) + " -f rawvideo -pix_fmt yuv420p -";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0.0;
    // Both the decoded and the expected pictures use PackedPictureSize for the target width, so
    // their layouts match byte for byte.
    const size_t frameBytes = vidorra::PackedPictureSize(width, height);
    std::vector<uint8_t> decoded(frameBytes), source(vidorra::PackedPictureSize(sourceWidth, height)),
        expected(frameBytes);
    double total = 0.0;
    int counted = 0;
    // The loop stops early if ffmpeg delivers fewer full pictures than requested, and only the
    // pictures actually read are averaged.
    for (int i = 0; i < frames && fread(decoded.data(), 1, frameBytes, pipe) == frameBytes; ++i) {
        uint8_t* y = source.data();
        // The source planes sit in one buffer in Y, U, V order, with U and V each a quarter of the
        // luma size.
        uint8_t* u = y + sourceWidth * height;
        uint8_t* v = u + (sourceWidth / 2) * (height / 2);
        qor::recgen::TestPattern(firstIndex + i, sourceWidth, height, y, sourceWidth, u, v, sourceWidth / 2);
        vidorra::PackPicture({sourceWidth, height, y, u, v, sourceWidth, sourceWidth / 2, sourceWidth / 2}, width,
                             height, expected.data(), expected.size());
        double squared = 0.0;
        // Only the first width*height bytes, the luma plane, are compared.
        for (int p = 0; p < width * height; ++p) {
            const double d = static_cast<double>(decoded[p]) - expected[p];
            squared += d * d;
        }
        const double mse = squared / (width * height);
        // Identical pictures have an MSE of 0 and count as 99 dB; for example, an MSE of 6.5 gives
        // 10*log10(65025/6.5), about 40 dB.
        total += mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
        ++counted;
    }
    pclose(pipe);
    // Returns 0 when popen fails or no picture was read.
    return counted > 0 ? total / counted : 0.0;
}

