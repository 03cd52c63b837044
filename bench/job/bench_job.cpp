// Converts a generated Marlin recording (G.726 audio) at quality level 2 and
// has ffmpeg do the same work on the same elementary streams: decode MPEG-4,
// encode with libxvid at the same bitrate (key interval 25, no B-frames,
// motion preset 4 and, as our preset 4 does, four motion vectors per
// macroblock: ffmpeg asks xvid for those only with +mv4) and G.726 -> 16 kHz
// MP3 at 32 kbit/s with libmp3lame, into AVI. Each side runs in a child process so that its peak memory is its own.
// The two alternate over several runs and the medians are compared. Then one
// conversion with a single encoder gives the reference for quality: the luma
// PSNR of both AVIs against the generator's pattern, and each file's video
// bitrate against the target.
//
// Usage: bench_job [minutes=1] [width=704 height=576] [runs=5] [--one-core]
// --one-core keeps both sides (and their children) on one processor.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/job/bench_support.h"
#include "bench/job/job_bench.h"
#include "converter/job/conversion_job.h"
#include "platform/file.h"
#include "pattern_psnr.h"
#include "recording_generator.h"

namespace {

using bench::InChild;
using bench::Measure;



// Keeps this process, and what it starts, on its first allowed processor.
void StayOnOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

// Bytes of the AVI's video packets.
double VideoBytes(const std::string& avi) {
    FILE* pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + avi + "'").c_str(), "r");
    if (pipe == nullptr) return 0.0;
    double total = 0.0;
    long size = 0;
    while (std::fscanf(pipe, "%ld", &size) == 1) total += static_cast<double>(size);
    pclose(pipe);
    return total;
}

// One conversion by the job; prints where its threads waited.
int ConvertOnce(const std::string& recording, const std::string& avi, int encoders, bool printWaits) {
    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    settings.encoders = encoders;
    vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), settings, vidorra::JobFrontEnd{});
    const vidorra::JobResult result = job.Run(recording, avi);
    if (printWaits) {
        const vidorra::JobWaits w = job.Waits();
        std::printf(
            "  ours, %d encoders: %d frames; waits: feed in write %.2f s, feed for the queue to empty %.2f s, drain "
            "%.2f s; decoder for a picture buffer %.2f s; encoders idle %.2f s, encoding %.2f s (summed)\n",
            w.encoders, job.ProducedFrames(), w.feedWriting, w.feedForPictures, w.drain, w.encode.producerForBuffer,
            w.encode.encodersForPicture, w.encode.encoding);
        std::fflush(stdout);
    }
    return result.outcome == vidorra::JobOutcome::Succeeded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool oneCore = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--one-core") {
            oneCore = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    const double minutes = args.size() > 0 ? std::atof(args[0].c_str()) : 1.0;
    const int width = args.size() > 2 ? std::atoi(args[1].c_str()) : 704;
    const int height = args.size() > 2 ? std::atoi(args[2].c_str()) : 576;
    const int runs = args.size() > 3 ? std::max(1, std::atoi(args[3].c_str())) : 5;
    char dirTemplate[] = "/tmp/bench_job_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string recording = dir + "/bench.mp4";

    qor::recgen::Options options = bench::MarlinRecording(minutes, width, height);
    options.headersInKeyFrames = true;  // the video elementary stream then stands alone
    qor::recgen::Recording info;
    std::string error;
    const auto genStart = std::chrono::steady_clock::now();
    if (!qor::recgen::WriteRecording(options, recording, &info, &error)) {
        std::fprintf(stderr, "bench_job: cannot generate the recording: %s\n", error.c_str());
        return 1;
    }
    const double genSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - genStart).count();
    const int totalSeconds = (options.frameCount - 1) * 40 / 1000;
    const int32_t bitrate = vidorra::TargetBitrate(static_cast<uint64_t>(info.fileSize), totalSeconds, 1.0f);
    std::printf("recording: %d frames %dx%d, %.1f MB, generated in %.1f s; target bitrate %d bit/s; %d runs%s\n",
                options.frameCount, width, height, info.fileSize / 1e6, genSeconds, bitrate, runs,
                oneCore ? " on one core" : "");

    const std::string videoEs = dir + "/video.m4v";
    const std::string audioEs = dir + "/audio.g726";
    if (!bench::ExtractStream(recording, info, true, info.videoConfig, videoEs) ||
        !bench::ExtractStream(recording, info, false, {}, audioEs)) {
        std::fprintf(stderr, "bench_job: cannot extract the elementary streams\n");
        return 1;
    }
    const std::string ffmpeg = "ffmpeg -y -nostdin -v error -f m4v -r 25 -i '" + videoEs +
                               "' -f g726le -code_size 4 -sample_rate 8000 -i '" + audioEs +
                               "' -map 0:v -map 1:a -c:v libxvid -b:v " + std::to_string(bitrate) +
                               " -g 25 -bf 0 -me_quality 4 -flags +mv4 -c:a libmp3lame -ar 16000 -b:a 32k '" + dir +
                               "/ffmpeg.avi'";

    // Alternating, so that a change in the machine's load falls on both.
    std::vector<double> oursWall, oursCpu, theirsWall, theirsCpu;
    long oursPeak = 0;
    long theirsPeak = 0;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (run % 2 == 0);
            const Measure m = oursNow ? InChild([&] {
                if (oneCore) StayOnOneCore();
                return ConvertOnce(recording, dir + "/ours.avi", 0, run == runs - 1);
            })
                                      : InChild([&] {
                                            if (oneCore) StayOnOneCore();
                                            return std::system(ffmpeg.c_str()) == 0 ? 0 : 1;
                                        });
            ok = ok && m.status == 0;
            (oursNow ? oursWall : theirsWall).push_back(m.seconds);
            (oursNow ? oursCpu : theirsCpu).push_back(m.cpuSeconds);
            long& peak = oursNow ? oursPeak : theirsPeak;
            peak = std::max(peak, m.peakKiB);
            std::printf("  run %d %s: %.2f s wall, %.2f s CPU%s\n", run + 1, oursNow ? "ours  " : "ffmpeg", m.seconds,
                        m.cpuSeconds, m.status == 0 ? "" : " FAILED");
        }
    }

    const double frames = options.frameCount;
    const double ours = bench::Median(oursWall);
    const double theirs = bench::Median(theirsWall);
    std::printf("ours:   median %.2f s wall, %.2f s CPU, %.1f frames/s, peak %ld KiB\n", ours, bench::Median(oursCpu),
                frames / ours, oursPeak);
    std::printf("ffmpeg: median %.2f s wall, %.2f s CPU, %.1f frames/s, peak %ld KiB\n", theirs, bench::Median(theirsCpu),
                frames / theirs, theirsPeak);
    std::printf("ratio (ours / ffmpeg wall time, medians): %.2f\n", ours / theirs);

    // Quality against one encoder at the same bitrate.
    if (!oneCore && std::getenv("BENCH_JOB_NO_QUALITY") == nullptr) {
        const Measure single = InChild([&] { return ConvertOnce(recording, dir + "/single.avi", 1, true); });
        ok = ok && single.status == 0;
        const double seconds = options.frameCount / 25.0;
        const double oursRate = VideoBytes(dir + "/ours.avi") * 8 / seconds;
        const double singleRate = VideoBytes(dir + "/single.avi") * 8 / seconds;
        const double oursPsnr = LumaPsnr(dir + "/ours.avi", width, width, height, options.frameCount);
        const double singlePsnr = LumaPsnr(dir + "/single.avi", width, width, height, options.frameCount);
        std::printf("one encoder: %.2f s wall, %.2f s CPU\n", single.seconds, single.cpuSeconds);
        std::printf("video bitrate: ours %.0f bit/s (%+.1f %% of the target), one encoder %.0f bit/s (%+.1f %%)\n",
                    oursRate, (oursRate / bitrate - 1) * 100, singleRate, (singleRate / bitrate - 1) * 100);
        std::printf("luma PSNR: ours %.2f dB, one encoder %.2f dB (difference %+.2f dB)\n", oursPsnr, singlePsnr,
                    oursPsnr - singlePsnr);
    }
    if (std::getenv("BENCH_JOB_KEEP") == nullptr) std::system(("rm -rf '" + dir + "'").c_str());
    return ok ? 0 : 1;
}
