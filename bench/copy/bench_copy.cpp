// Copies a long 704x576 Marlin recording at about 20 Mbit/s with the program
// (`Vidorra :i REC :o OUT.avi --copy`, and .mp4 / .mkv) and has ffmpeg remux
// the same video, written once as an elementary stream through the public
// coded-frame functions, into the same container with -c copy (MP4 with
// +faststart, as ours), followed by an fsync of its output: ours makes its
// output durable before it takes the final name, so the reference does too.
// Both read from a warm cache; the sides alternate over several runs and the
// medians are compared. With --hash (when the program understands it) a third
// side gives the cost of the hashes against the plain copy.
//
// The recording (about 1.5 GB for 600 s) and its elementary stream are made
// once and kept in the work folder for later runs; a stamp beside them says
// what they were made as.
//
// Usage: bench_copy [avi] [mp4] [mkv] [--seconds S=600] [--runs N=5] [--dir DIR=/tmp/qor_bench_copy]
//                   [--program VIDORRA]
// --program times another build of the program (this build's by default).
// Without a container: avi and mp4. A container or --hash the program does
// not take is skipped with a line saying so.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/job/bench_support.h"
#include "bench/job/job_bench.h"
#include "qor_player.h"
#include "recording_generator.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFrameRate = 25;
// Luma steps of the noise on the test pattern (centred on 0): what brings
// the pattern's coded pictures to about 20 Mbit/s at 704x576 and quantiser 2.
constexpr int kNoiseSteps = 16;

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

int64_t FileBytes(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// The test pattern with fresh noise in every picture, so that the encoder
// cannot predict it away: a camera's grain at a high rate.
void NoisyPicture(int index, int width, int height, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int cStride) {
    qor::recgen::TestPattern(index, width, height, y, yStride, u, v, cStride);
    uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(index + 1) | 1;
    for (int row = 0; row < height; ++row) {
        uint8_t* line = y + static_cast<ptrdiff_t>(row) * yStride;
        for (int col = 0; col < width; ++col) {
            // xorshift64: plenty for grain, and the same recording every time.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const int value = line[col] + static_cast<int>(state % kNoiseSteps) - kNoiseSteps / 2;
            line[col] = static_cast<uint8_t>(std::clamp(value, 16, 235));
        }
    }
}

// Runs a shell command and gives its standard output; *status its exit status.
std::string Shell(const std::string& command, int* status) {
    std::string out;
    *status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        const int raw = ::pclose(pipe);
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return out;
}

std::string FirstLine(const std::string& text) {
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "(no message)" : line;
}

// The recording's own video through the public coded-frame functions: the
// configuration, then every picture as recorded.
bool WriteElementaryStream(const std::string& recording, const std::string& path) {
    int32_t handle = 0;
    if (QORPLAYER_CodedOpen(recording.c_str(), &handle) != 1) return false;
    QorCodedStreamInfo info{};
    QORPLAYER_CodedGetStreamInfo(handle, &info);
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(info.config, 1, info.uConfigLength, out) == info.uConfigLength;
    QorCodedFrame frame{};
    int32_t read = 0;
    while (ok && (read = QORPLAYER_CodedReadFrame(handle, &frame)) == 1) {
        if (frame.iKind != QOR_CODED_AUDIO) ok = std::fwrite(frame.pData, 1, frame.uLength, out) == frame.uLength;
    }
    QORPLAYER_CodedClose(handle);
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    return ok && read == 0;
}

// Makes the recording and its elementary stream unless the work folder
// already holds them as this run wants them.
bool PrepareInputs(const std::string& dir, int seconds, std::string* recording, std::string* stream) {
    *recording = dir + "/recording.mpg";
    *stream = dir + "/video.m4v";
    const std::string stampPath = dir + "/stamp.txt";
    const std::string wanted = "marlin " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " " +
                               std::to_string(seconds) + " s, noise " + std::to_string(kNoiseSteps) +
                               " steps, quantiser 2";
    // The stamp: what was made, then the recording's size in bytes.
    const std::string stamp = ReadText(stampPath);
    const size_t lineEnd = stamp.find('\n');
    const std::string made = stamp.substr(0, lineEnd);
    const int64_t madeBytes = lineEnd == std::string::npos ? -2 : std::atoll(stamp.c_str() + lineEnd + 1);
    if (made == wanted && FileBytes(*recording) == madeBytes && FileBytes(*stream) > 0) {
        std::printf("recording: kept from an earlier run in %s\n", dir.c_str());
        return true;
    }
    fs::remove(stampPath);
    qor::recgen::Options options;
    options.family = qor::recgen::Family::Marlin;
    options.width = kWidth;
    options.height = kHeight;
    options.frameRate = kFrameRate;
    options.frameCount = seconds * kFrameRate;
    options.quality = 2;
    options.pictureSource = NoisyPicture;
    std::printf("recording: making %s (%d pictures; a few minutes for 600 s)...\n", recording->c_str(),
                options.frameCount);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    qor::recgen::Recording info;
    std::string error;
    if (!qor::recgen::WriteRecording(options, *recording, &info, &error)) {
        std::fprintf(stderr, "bench_copy: cannot make the recording: %s\n", error.c_str());
        return false;
    }
    if (!WriteElementaryStream(*recording, *stream)) {
        std::fprintf(stderr, "bench_copy: cannot write the elementary stream %s\n", stream->c_str());
        return false;
    }
    std::printf("recording: made in %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    WriteText(stampPath, wanted + "\n" + std::to_string(FileBytes(*recording)) + "\n");
    return true;
}

// What the program made of a copy of the probe recording into out.
bool ProbeCopy(const std::string& program, const std::string& dir, const std::string& probe,
               const std::string& container, const std::string& out, bool hash, std::string* why) {
    const std::string errPath = dir + "/probe.err";
    int status = 0;
    Shell(Quote(program) + " :i " + Quote(probe) + " :o " + Quote(out) + " --copy" + (hash ? " --hash" : "") +
              " >/dev/null 2>" + Quote(errPath),
          &status);
    const std::string err = ReadText(errPath);
    if (status != 0 || FileBytes(out) <= 0) {
        *why = "the program refuses it: " + FirstLine(err);
        return false;
    }
    if (err.find("copy not possible") != std::string::npos) {
        *why = "the program re-encodes instead: " + FirstLine(err);
        return false;
    }
    if (hash && FileBytes(out + ".sha256") <= 0) {
        *why = "the program wrote no sha256 file beside its output";
        return false;
    }
    const std::string format =
        Shell("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + Quote(out) + " 2>/dev/null", &status);
    const std::string expected = container == "mkv" ? "matroska" : container;
    if (format.find(expected) == std::string::npos) {
        *why = "the program wrote " + FirstLine(format) + " under the ." + container + " name";
        return false;
    }
    return true;
}

// Whether the program copies into this container (and with --hash when
// hash is set), tried on a two-second recording; *why says why not.
bool ProgramTakes(const std::string& program, const std::string& dir, const std::string& probe,
                  const std::string& container, bool hash, std::string* why) {
    const std::string out = dir + "/probe-out." + container;
    const bool takes = ProbeCopy(program, dir, probe, container, out, hash, why);
    fs::remove(out);
    fs::remove(out + ".sha256");
    return takes;
}

// One of the commands compared, and what its runs measured.
struct Side {
    std::string name;
    std::string output;
    std::string command;
    std::string timePath;  // /usr/bin/time's line for the program the command runs
    std::string errPath;
    std::vector<double> wall, user, system;
    long peakKiB = 0;
    bool failed = false;
};

// program is timed by /usr/bin/time; after (if any) runs once it is done.
Side MakeSide(const std::string& dir, const std::string& name, const std::string& tag, const std::string& output,
              const std::string& program, const std::string& after = "") {
    Side side;
    side.name = name;
    side.output = output;
    side.timePath = dir + "/" + tag + ".time";
    side.errPath = dir + "/" + tag + ".err";
    side.command = "/usr/bin/time -f '%U %S %M' -o " + Quote(side.timePath) + " " + program + " >/dev/null 2>" +
                   Quote(side.errPath) + after;
    return side;
}

void RunSide(Side* side, int run) {
    fs::remove(side->output);
    fs::remove(side->output + ".sha256");
    const bench::Measure m = bench::InChild([&] { return std::system(side->command.c_str()) == 0 ? 0 : 1; });
    // user seconds, system seconds, peak KiB
    double user = 0.0;
    double system = 0.0;
    long peak = 0;
    std::sscanf(ReadText(side->timePath).c_str(), "%lf %lf %ld", &user, &system, &peak);
    side->wall.push_back(m.seconds);
    side->user.push_back(user);
    side->system.push_back(system);
    side->peakKiB = std::max(side->peakKiB, peak);
    if (m.status != 0 && !side->failed) {
        std::printf("  %s FAILED: %s\n", side->name.c_str(), FirstLine(ReadText(side->errPath)).c_str());
    }
    side->failed = side->failed || m.status != 0;
    std::printf("  run %d %-12s %6.2f s wall, %5.2f s user, %5.2f s system, peak %ld KiB%s\n", run + 1,
                side->name.c_str(), m.seconds, user, system, peak, m.status == 0 ? "" : "  FAILED");
    std::fflush(stdout);
}

// Reads the inputs once, so that every run starts from the page cache, and
// has whatever is still to be written (a recording just made, the outputs of
// an earlier container) reach the disk, so that no run pays for it.
void Warm(const std::string& recording, const std::string& stream) {
    int status = 0;
    Shell("cat " + Quote(recording) + " " + Quote(stream) + " >/dev/null && sync", &status);
}

// The machine's load over the last minute: others' work slows both sides,
// the disk's writing more than the rest.
std::string LoadAverage() {
    const std::string text = ReadText("/proc/loadavg");
    return text.substr(0, text.find(' '));
}

// Video packets in a file, as ffprobe counts them; -1 when it cannot read it.
long VideoPackets(const std::string& path) {
    int status = 0;
    const std::string out = Shell("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                  "stream=nb_read_packets -of csv=p=0 " + Quote(path) + " 2>/dev/null",
                                  &status);
    return status == 0 && !out.empty() ? std::atol(out.c_str()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> containers;
    int seconds = 600;
    int runs = 5;
    std::string dir = "/tmp/qor_bench_copy";
    std::string program = VIDORRA_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "avi" || arg == "mp4" || arg == "mkv") {
            containers.push_back(arg);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_copy [avi] [mp4] [mkv] [--seconds S=600] [--runs N=5] "
                         "[--dir DIR=/tmp/qor_bench_copy] [--program VIDORRA]\n");
            return 2;
        }
    }
    if (containers.empty()) containers = {"avi", "mp4"};
    std::error_code made;
    fs::create_directories(dir, made);

    std::string recording;
    std::string stream;
    if (!PrepareInputs(dir, seconds, &recording, &stream)) return 1;
    const double recordingMB = FileBytes(recording) / 1e6;
    const double streamMB = FileBytes(stream) / 1e6;
    std::printf("recording: %d s %dx%d Marlin, %.1f MB (%.1f Mbit/s); its video stream for ffmpeg %.1f MB; %d runs\n",
                seconds, kWidth, kHeight, recordingMB, recordingMB * 8 / seconds, streamMB, runs);

    // A short recording of the same kind tells what the program takes.
    const std::string probe = dir + "/probe.mpg";
    qor::recgen::Options probeOptions;
    probeOptions.frameCount = 2 * kFrameRate;
    std::string error;
    if (!qor::recgen::WriteRecording(probeOptions, probe, nullptr, &error)) {
        std::fprintf(stderr, "bench_copy: cannot make the probe recording: %s\n", error.c_str());
        return 1;
    }

    bool ok = true;
    for (const std::string& container : containers) {
        std::string why;
        if (!ProgramTakes(program, dir, probe, container, false, &why)) {
            std::printf("%s: skipped: %s\n", container.c_str(), why.c_str());
            continue;
        }
        std::string hashWhy;
        const bool hash = ProgramTakes(program, dir, probe, container, true, &hashWhy);
        if (!hash) std::printf("%s --hash: skipped: %s\n", container.c_str(), hashWhy.c_str());

        const std::string vidorra = Quote(program) + " :i " + Quote(recording) + " :o ";
        const std::string oursOut = dir + "/ours." + container;
        const std::string hashOut = dir + "/ours-hash." + container;
        const std::string theirsOut = dir + "/ffmpeg." + container;
        Side ours = MakeSide(dir, "ours", "ours", oursOut, vidorra + Quote(oursOut) + " --copy");
        Side oursHash = MakeSide(dir, "ours --hash", "ours-hash", hashOut, vidorra + Quote(hashOut) + " --copy --hash");
        Side ffmpeg = MakeSide(dir, "ffmpeg+sync", "ffmpeg", theirsOut,
                               "ffmpeg -nostdin -v error -y -f m4v -r " + std::to_string(kFrameRate) + " -i " +
                                   Quote(stream) + " -c copy" + (container == "mp4" ? " -movflags +faststart" : "") +
                                   " " + Quote(theirsOut),
                               " && sync -d " + Quote(theirsOut));

        std::vector<Side*> sides = {&ours, &ffmpeg};
        if (hash) sides.push_back(&oursHash);
        Warm(recording, stream);
        std::printf("%s: load average %s at the start\n", container.c_str(), LoadAverage().c_str());
        // Each run starts with another side, so that a change in the
        // machine's load falls on all of them.
        for (int run = 0; run < runs; ++run) {
            for (size_t k = 0; k < sides.size(); ++k) RunSide(sides[(k + run) % sides.size()], run);
        }
        for (Side* side : sides) ok = ok && !side->failed;

        const double oursWall = bench::Median(ours.wall);
        const double theirsWall = bench::Median(ffmpeg.wall);
        std::printf("%s ours:        median %.2f s, %.0f MB/s of the recording, %.0fx real time (target >= 200x); "
                    "%.2f s user, %.2f s system; peak %.1f MB (target <= 64 MB)\n",
                    container.c_str(), oursWall, recordingMB / oursWall, seconds / oursWall, bench::Median(ours.user),
                    bench::Median(ours.system), ours.peakKiB / 1024.0);
        std::printf("%s ffmpeg+sync: median %.2f s, %.0f MB/s of its stream, %.0fx real time; "
                    "%.2f s user, %.2f s system; peak %.1f MB\n",
                    container.c_str(), theirsWall, streamMB / theirsWall, seconds / theirsWall,
                    bench::Median(ffmpeg.user), bench::Median(ffmpeg.system), ffmpeg.peakKiB / 1024.0);
        std::printf("%s ratio (ours / ffmpeg wall time, medians): %.2f (target <= 1.0)\n", container.c_str(),
                    oursWall / theirsWall);
        if (hash) {
            const double hashWall = bench::Median(oursHash.wall);
            std::printf("%s ours --hash: median %.2f s, %.2f s user, %.2f s system; peak %.1f MB; "
                        "ratio to without: %.2f (target <= 1.3)\n",
                        container.c_str(), hashWall, bench::Median(oursHash.user), bench::Median(oursHash.system),
                        oursHash.peakKiB / 1024.0, hashWall / oursWall);
        }
        // A fast copy is worth nothing if it is short of pictures.
        const long oursPackets = VideoPackets(ours.output);
        const long theirsPackets = VideoPackets(ffmpeg.output);
        std::printf("%s check: ours %ld video packets, ffmpeg's %ld%s; load average %s at the end\n",
                    container.c_str(), oursPackets, theirsPackets,
                    oursPackets == theirsPackets && oursPackets > 0 ? "" : "  DIFFERENT", LoadAverage().c_str());
        ok = ok && oursPackets == theirsPackets && oursPackets > 0;
        std::fflush(stdout);
        for (Side* side : sides) {
            fs::remove(side->output);
            fs::remove(side->output + ".sha256");
        }
    }
    return ok ? 0 : 1;
}
