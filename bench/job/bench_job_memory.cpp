// Peak memory of a conversion whose sound stops early against the same
// recording with sound throughout. Pictures that wait for sound that never
// comes would pile up in memory; they must not.
//
// Usage: bench_job_memory [minutes=5] [sound seconds=10] [width=704 height=576]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/job/job_bench.h"
#include "converter/job/conversion_job.h"
#include "recording_generator.h"

namespace {

using bench::InChild;
using bench::Measure;

// Converts in a child process; 0 when the job succeeded with every picture.
Measure Convert(const std::string& recording, const std::string& avi, int pictures) {
    // The lambda runs in a forked child and its return value becomes that child's exit status, so
    // this process's own memory is not counted in peakKiB.
    return InChild([&] {
        vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(), vidorra::ConversionSettings::ForQualityLevel(2),
                                   vidorra::JobFrontEnd{});
        const bool succeeded = job.Run(recording, avi).outcome == vidorra::JobOutcome::Succeeded;
        // A job that succeeds but produces fewer pictures than the recording holds still counts as
        // a failure (status 1).
        return succeeded && job.ProducedFrames() == pictures ? 0 : 1;
    });
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const double soundSeconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    // Width and height are read only when both are given (argc > 4), so "bench_job_memory 5 10
    // 640" keeps 704x576.
    const int width = argc > 4 ? std::atoi(argv[3]) : 704;
    const int height = argc > 4 ? std::atoi(argv[4]) : 576;
    char dirTemplate[] = "/tmp/bench_job_memory_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);

    // With the defaults, 5 minutes × 60 × 25 gives 7500 pictures.
    qor::recgen::Options options = bench::MarlinRecording(minutes, width, height);
    qor::recgen::Recording info;
    std::string error;
    if (!qor::recgen::WriteRecording(options, dir + "/full.mp4", &info, &error)) {
        std::fprintf(stderr, "bench_job_memory: %s\n", error.c_str());
        return 1;
    }
    // The second recording differs only in its sound length (10 s becomes 10000 ms), so both
    // conversions expect the same options.frameCount.
    options.audioDurationMs = static_cast<int64_t>(soundSeconds * 1000);
    if (!qor::recgen::WriteRecording(options, dir + "/stops.mp4", &info, &error)) {
        std::fprintf(stderr, "bench_job_memory: %s\n", error.c_str());
        return 1;
    }
    std::printf("recordings: %d pictures %dx%d; sound throughout, and sound for the first %.0f s\n",
                options.frameCount, width, height, soundSeconds);

    // Each conversion runs in its own child process, so the second one's peak memory does not
    // include the first one's.
    const Measure full = Convert(dir + "/full.mp4", dir + "/full.avi", options.frameCount);
    const Measure stops = Convert(dir + "/stops.mp4", dir + "/stops.avi", options.frameCount);
    std::printf("sound throughout:   %.1f s, peak %ld KiB, %s\n", full.seconds, full.peakKiB,
                full.status == 0 ? "complete" : "FAILED");
    std::printf("sound stops early:  %.1f s, peak %ld KiB, %s\n", stops.seconds, stops.peakKiB,
                stops.status == 0 ? "complete" : "FAILED");
    // A ratio near 1.00 means pictures left without sound did not pile up in memory.
    std::printf("ratio (peak memory, sound stops / sound throughout): %.2f\n",
                static_cast<double>(stops.peakKiB) / static_cast<double>(full.peakKiB));
    // Setting BENCH_JOB_KEEP to any value leaves the recordings and AVIs on disk.
    if (std::getenv("BENCH_JOB_KEEP") == nullptr) std::system(("rm -rf '" + dir + "'").c_str());
    return full.status == 0 && stops.status == 0 ? 0 : 1;
}
