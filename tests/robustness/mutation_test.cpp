// Damaged recordings of every family converted by the program: none may crash
// it or hang it, and every AVI it reports as a success must decode cleanly
// and hold at least one picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media_probe.h"
#include "tests/robustness/robustness_support.h"
#include "tests/support/temp_dir.h"

namespace qor::robustness {
namespace {

using recgen::Family;

// The five kinds of damage; each mutant gets exactly one of them, applied once.
enum class Damage { BitFlips, Overwrite, Truncate, DuplicateBlock, ShuffleBlocks };
// The order matters: mutant i takes kDamages[(i / 4) % 5] with four families, so mutants 0-3 get
// bit flips, 4-7 overwrites, and so on, cycling every 20; with 200 mutants each family and damage
// pair gets 10 mutants.
constexpr Damage kDamages[] = {Damage::BitFlips, Damage::Overwrite, Damage::Truncate, Damage::DuplicateBlock,
                               Damage::ShuffleBlocks};
constexpr Family kFamilies[] = {Family::Marlin, Family::Heron, Family::Osprey, Family::Yuv};
constexpr int kMutants = 200;
// Time bound in seconds given to Convert; a run still going then is killed and counts as hung.
constexpr int kSecondsEach = 60;

const char* DamageName(Damage d) {
    switch (d) {
        case Damage::BitFlips: return "bit flips";
        case Damage::Overwrite: return "overwrite";
        case Damage::Truncate: return "truncation";
        case Damage::DuplicateBlock: return "duplicated block";
        case Damage::ShuffleBlocks: return "shuffled blocks";
    }
    // Reached only for a value outside the listed enumerators; it keeps every path returning.
    return "";
}

// One damage of the given kind; the first 1024 bytes (the file header) are
// hit as often as the rest, since that is where damage changes the most.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, Damage damage, std::mt19937& random) {
    // Draws uniformly from [0, limit - 1]; limit must be at least 1, which holds because every
    // original is asserted to be over 2048 bytes.
    auto position = [&](size_t limit) { return std::uniform_int_distribution<size_t>(0, limit - 1)(random); };
    // A coin flip picks the first 1024 bytes or the whole file, so about half of the hits land in
    // the header region.
    auto where = [&] { return (random() & 1) ? position(1024) : position(bytes.size()); };
    switch (damage) {
        case Damage::BitFlips:
            // Flips 1 to 8 single bits; the same bit may be hit twice and flip back.
            for (int n = 1 + int(random() % 8); n > 0; --n) bytes[where()] ^= uint8_t(1u << (random() % 8));
            break;
        case Damage::Overwrite: {
            const size_t at = where();
            // Writes 1 to 64 random bytes, clipped at the end: at = size - 10 gives at most 10
            // bytes.
            const size_t n = std::min<size_t>(1 + random() % 64, bytes.size() - at);
            for (size_t i = 0; i < n; ++i) bytes[at + i] = uint8_t(random());
            break;
        }
        case Damage::Truncate:
            // Cuts to a length from 0 to size - 1, so the file is always shorter and may be empty.
            bytes.resize(position(bytes.size()));
            break;
        case Damage::DuplicateBlock: {
            const size_t from = position(bytes.size());
            // Takes 100 to 4099 bytes, clipped at the end as in Overwrite.
            const size_t n = std::min<size_t>(100 + random() % 4000, bytes.size() - from);
            // The block is copied out first because inserting a range of the same vector into
            // itself would read through invalidated iterators.
            const std::vector<uint8_t> block(bytes.begin() + long(from), bytes.begin() + long(from + n));
            // The insert point is drawn before the insert, from 0 to size - 1, so the copy never
            // lands at the very end.
            bytes.insert(bytes.begin() + long(position(bytes.size())), block.begin(), block.end());
            break;
        }
        case Damage::ShuffleBlocks: {
            const size_t block = 200 + random() % 2000;
            const size_t start = position(bytes.size());
            std::vector<std::vector<uint8_t>> blocks;
            // Collects up to four whole blocks from start. With size 5000, block 1000 and start
            // 2500, two blocks are taken; with zero or one block the bytes stay unchanged.
            for (size_t at = start; at + block <= bytes.size() && blocks.size() < 4; at += block) {
                blocks.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + block));
            }
            // The shuffle may return the same order, so a mutant can equal its original.
            std::shuffle(blocks.begin(), blocks.end(), random);
            for (size_t i = 0; i < blocks.size(); ++i) {
                // Blocks go back to where they were taken from, so the file keeps its size.
                std::copy(blocks[i].begin(), blocks[i].end(), bytes.begin() + long(start + i * block));
            }
            break;
        }
    }
    return bytes;
}

struct Mutant {
    std::string name;
    std::string source;
    std::string target;
};

TEST(MutatedRecordings, ConvertWithoutCrashOrHangAndEverySuccessDecodes) {
    // Without ffprobe on the path the test is skipped, not failed.
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    test::TempDir dir("mutation");
    std::vector<std::vector<uint8_t>> originals;
    for (Family family : kFamilies) {
        recgen::Options options;
        options.family = family;
        options.width = 176;
        options.height = 144;
        options.frameCount = 10;
        options.keyInterval = 3;
        originals.push_back(Recording(options));
        // Over 2048 bytes keeps the header region and the block damages inside the file.
        ASSERT_GT(originals.back().size(), 2048u) << recgen::FamilyName(family);
    }
    // A fixed seed gives the same 200 mutants on every run, so a failure names a file that can be
    // made again.
    std::mt19937 random(20240611);
    std::vector<Mutant> mutants;
    for (int i = 0; i < kMutants; ++i) {
        const size_t family = size_t(i) % originals.size();
        const Damage damage = kDamages[(size_t(i) / originals.size()) % std::size(kDamages)];
        const std::string stem = dir / ("m" + std::to_string(i));
        mutants.push_back({std::to_string(i) + " " + recgen::FamilyName(kFamilies[family]) + " " + DamageName(damage),
                           stem + ".mpg", stem + ".avi"});
        // Damaged takes its bytes by value, so each original stays intact for later mutants; all
        // files are written before any conversion starts.
        WriteBytes(mutants.back().source, Damaged(originals[family], damage, random));
    }

    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::atomic<int> next{0};
    std::atomic<int> succeeded{0};
    auto work = [&] {
        // Each thread claims the next index through the atomic counter, so every mutant is
        // converted exactly once across both threads.
        for (int i = next++; i < kMutants; i = next++) {
            const Mutant& m = mutants[size_t(i)];
            const ProgramResult result = Convert(m.source, m.target, kSecondsEach);
            std::string fault;
            // Killed by a signal, or by the time bound, which Convert reports as not exited.
            if (!result.exited) {
                fault = "crashed or hung";
            } else if (result.status == 0) {
                succeeded++;
                const std::string errors = DecodeErrors(m.target);
                const auto video = ProbeStream(m.target, "v");
                const auto frames = video.find("nb_read_frames");
                if (!errors.empty()) {
                    fault = "reported success, ffmpeg says: " + errors;
                } else if (frames == video.end() || std::atoi(frames->second.c_str()) < 1) {
                    fault = "reported success with no picture";
                }
            } else if (result.status != 1) {
                fault = "exit status " + std::to_string(result.status);
            }
            if (!fault.empty()) {
                // Both threads push failures, so the shared vector is guarded.
                std::lock_guard<std::mutex> guard(failuresLock);
                failures.push_back(m.name + " (" + m.source + "): " + fault);
            }
        }
    };
    // Two workers: this thread and the calling thread.
    std::thread second(work);
    work();
    second.join();
    RecordProperty("succeeded", succeeded.load());
    std::printf("%d of %d damaged recordings converted\n", succeeded.load(), kMutants);
    // Failures are reported only after both workers finish, so every mutant runs even when earlier
    // ones fail.
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace qor::robustness
