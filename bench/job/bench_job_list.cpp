// Converts a list of twenty ten-second 352x288 Marlin recordings (G.726) with
// the program's list file (`Vidorra :f`) and has ffmpeg do the same work on
// the same elementary streams, one file after another (decode MPEG-4, libxvid
// at the same bitrate, key interval 25, no B-frames, motion preset 4 with
// four motion vectors, G.726 -> 16 kHz MP3 at 32 kbit/s, AVI). Short files
// are where a fixed wait per conversion would show. The two sides alternate
// over several runs and the medians are compared.
//
// Usage: bench_job_list [files=20] [seconds=10] [runs=5]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/job/bench_support.h"
#include "bench/job/job_bench.h"
#include "converter/job/conversion_job.h"
#include "platform/file.h"
#include "recording_generator.h"

namespace {



}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    char dirTemplate[] = "/tmp/bench_job_list_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);

    qor::recgen::Options options = bench::MarlinRecording(seconds / 60.0, 352, 288);
    options.headersInKeyFrames = true;  // the video elementary stream then stands alone
    qor::recgen::Recording info;
    std::string error;
    const std::string first = dir + "/rec0.mp4";
    if (!qor::recgen::WriteRecording(options, first, &info, &error)) {
        std::fprintf(stderr, "bench_job_list: cannot generate the recording: %s\n", error.c_str());
        return 1;
    }
    std::ofstream list(dir + "/list.txt");
    for (int i = 0; i < files; ++i) {
        const std::string name = dir + "/rec" + std::to_string(i) + ".mp4";
        if (i > 0) std::system(("cp '" + first + "' '" + name + "'").c_str());
        list << name << "," << dir << "/ours\n";
    }
    list.close();
    std::system(("mkdir -p '" + dir + "/ours' '" + dir + "/ffmpeg'").c_str());
    const std::string videoEs = dir + "/video.m4v";
    const std::string audioEs = dir + "/audio.g726";
    if (!bench::ExtractStream(first, info, true, info.videoConfig, videoEs) ||
        !bench::ExtractStream(first, info, false, {}, audioEs)) {
        std::fprintf(stderr, "bench_job_list: cannot extract the elementary streams\n");
        return 1;
    }
    const int totalSeconds = (options.frameCount - 1) * 40 / 1000;
    const int32_t bitrate = vidorra::TargetBitrate(static_cast<uint64_t>(info.fileSize), totalSeconds, 1.0f);
    std::printf("%d recordings of %d frames 352x288, %.1f MB each; target bitrate %d bit/s; %d runs\n", files,
                options.frameCount, info.fileSize / 1e6, bitrate, runs);

    const std::string ours = std::string("'") + VIDORRA_PROGRAM + "' :f '" + dir + "/list.txt' 2>/dev/null";
    std::string ffmpeg = "for i in $(seq 0 " + std::to_string(files - 1) + "); do ffmpeg -y -nostdin -v error -f m4v -r 25 -i '" +
                         videoEs + "' -f g726le -code_size 4 -sample_rate 8000 -i '" + audioEs +
                         "' -map 0:v -map 1:a -c:v libxvid -b:v " + std::to_string(bitrate) +
                         " -g 25 -bf 0 -me_quality 4 -flags +mv4 -c:a libmp3lame -ar 16000 -b:a 32k '" + dir +
                         "/ffmpeg/rec$i.avi' || exit 1; done";

    std::vector<double> oursWall, theirsWall, oursCpu, theirsCpu;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (run % 2 == 0);
            const std::string& command = oursNow ? ours : ffmpeg;
            const bench::Measure m = bench::InChild([&] { return std::system(command.c_str()) == 0 ? 0 : 1; });
            ok = ok && m.status == 0;
            (oursNow ? oursWall : theirsWall).push_back(m.seconds);
            (oursNow ? oursCpu : theirsCpu).push_back(m.cpuSeconds);
            std::printf("  run %d %s: %.2f s wall, %.2f s CPU%s\n", run + 1, oursNow ? "ours  " : "ffmpeg", m.seconds,
                        m.cpuSeconds, m.status == 0 ? "" : " FAILED");
        }
    }
    const double frames = static_cast<double>(files) * options.frameCount;
    std::printf("ours:   median %.2f s wall, %.2f s CPU, %.1f frames/s\n", bench::Median(oursWall), bench::Median(oursCpu),
                frames / bench::Median(oursWall));
    std::printf("ffmpeg: median %.2f s wall, %.2f s CPU, %.1f frames/s\n", bench::Median(theirsWall), bench::Median(theirsCpu),
                frames / bench::Median(theirsWall));
    std::printf("ratio (ours / ffmpeg wall time, medians): %.2f\n", bench::Median(oursWall) / bench::Median(theirsWall));
    if (std::getenv("BENCH_JOB_KEEP") == nullptr) std::system(("rm -rf '" + dir + "'").c_str());
    return ok ? 0 : 1;
}
