// Shares a generated 704x576 Marlin recording (G.726 sound) at quality level
// 2 and has ffmpeg do the same work on the same elementary streams: decode
// MPEG-4 Part 2 and G.726, libx264 with the same preset, quality value,
// profile, level and key interval, the sound at 48 kHz through AAC at the same
// bit rate, MP4 with the index in front. Each side runs in a child process;
// they alternate over several runs and the medians are compared (wall time
// and CPU time). Then a YUV recording of the same length, whose pictures are
// copied and only the sound encoded, gives its speed as a multiple of real
// time.
//
// Usage: bench_share [seconds=60] [runs=5]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/job/bench_support.h"
#include "bench/job/job_bench.h"
#include "converter/export/h264_encoder.h"
#include "converter/export/share_job.h"
#include "recording_generator.h"

namespace {

int Share(const std::string& recording, const std::string& mp4) {
    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    const vidorra::ConversionResult result = vidorra::ShareRecording(recording, mp4, settings, {}, nullptr);
    return result ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char pattern[] = "/tmp/bench_share_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;

    qor::recgen::Options options = bench::MarlinRecording(seconds / 60.0, 704, 576);
    const std::string recording = dir + "/marlin.mpg";
    qor::recgen::Recording info;
    std::string error;
    if (!qor::recgen::WriteRecording(options, recording, &info, &error)) {
        std::fprintf(stderr, "bench_share: %s\n", error.c_str());
        return 1;
    }
    const std::string videoEs = dir + "/video.m4v";
    const std::string audioEs = dir + "/audio.g726";
    if (!bench::ExtractStream(recording, info, true, info.videoConfig, videoEs) ||
        !bench::ExtractStream(recording, info, false, {}, audioEs)) {
        std::fprintf(stderr, "bench_share: cannot extract the elementary streams\n");
        return 1;
    }
    const vidorra::ShareQualityRow& row = vidorra::kShareQualityTable[2];
    const std::string ffmpeg =
        "ffmpeg -y -nostdin -v error -threads 1 -f m4v -r 25 -i '" + videoEs +
        "' -f g726le -code_size 4 -sample_rate 8000 -i '" + audioEs + "' -map 0:v -map 1:a -c:v libx264 -preset " +
        std::string(row.preset) + " -crf " + std::to_string(row.crf) +
        " -profile:v high -level 4.0 -g 50 -pix_fmt yuv420p -c:a aac -ar 48000 -b:a " +
        std::to_string(vidorra::kShareAacBitRatePerChannel / 1000) + "k -movflags +faststart '" + dir +
        "/ffmpeg.mp4'";
    std::printf("%.0f s of 704x576 at 25 pictures/s, level 2 (%s, crf %d), %d runs each\n", seconds,
                std::string(row.preset).c_str(), row.crf, runs);

    // Alternating, so that a change in the machine's load falls on both.
    std::vector<double> oursWall, oursCpu, theirsWall, theirsCpu;
    for (int run = 0; run < 2 * runs; ++run) {
        const bool ours = run % 2 == 0;
        const bench::Measure m = ours ? bench::InChild([&] { return Share(recording, dir + "/ours.mp4"); })
                                      : bench::InChild([&] { return std::system(ffmpeg.c_str()) == 0 ? 0 : 1; });
        if (m.status != 0) {
            std::fprintf(stderr, "bench_share: %s failed\n", ours ? "the share" : "ffmpeg");
            return 1;
        }
        std::printf("  run %d %s: %.2f s wall, %.2f s CPU\n", run / 2 + 1, ours ? "ours  " : "ffmpeg", m.seconds,
                    m.cpuSeconds);
        (ours ? oursWall : theirsWall).push_back(m.seconds);
        (ours ? oursCpu : theirsCpu).push_back(m.cpuSeconds);
    }
    const double pictures = options.frameCount;
    const double ours = bench::Median(oursWall), theirs = bench::Median(theirsWall);
    std::printf("ours:   median %.2f s wall, %.2f s CPU, %.1f pictures/s, %.0f KiB\n", ours, bench::Median(oursCpu),
                pictures / ours, std::filesystem::file_size(dir + "/ours.mp4") / 1024.0);
    std::printf("ffmpeg: median %.2f s wall, %.2f s CPU, %.1f pictures/s, %.0f KiB\n", theirs,
                bench::Median(theirsCpu), pictures / theirs,
                std::filesystem::file_size(dir + "/ffmpeg.mp4") / 1024.0);
    std::printf("ratio (ours / ffmpeg, medians): wall %.2f, CPU %.2f\n", ours / theirs,
                bench::Median(oursCpu) / bench::Median(theirsCpu));

    // A YUV recording: its pictures are copied, only the sound is encoded.
    options.family = qor::recgen::Family::Yuv;
    const std::string yuv = dir + "/yuv.mpg";
    if (!qor::recgen::WriteRecording(options, yuv, nullptr, &error)) {
        std::fprintf(stderr, "bench_share: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> copyWall;
    for (int run = 0; run < runs; ++run) {
        const bench::Measure m = bench::InChild([&] { return Share(yuv, dir + "/yuv.mp4"); });
        if (m.status != 0) return 1;
        copyWall.push_back(m.seconds);
    }
    const double copy = bench::Median(copyWall);
    std::printf("yuv copy: median %.3f s wall for %.0f s: %.0f times real time\n", copy, seconds, seconds / copy);
    std::filesystem::remove_all(dir);
    return 0;
}
