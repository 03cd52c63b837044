// A failed write is final: the writer stops where the disk stopped, says so
// once, and leaves a valid AVI of exactly the chunks that reached the disk.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/avi/avi_test_support.h"
#include "tests/avi/riff_walker.h"

namespace {

using avitest::AviFile;
using avitest::ChunkBytes;
using avitest::ReadBytes;
using avitest::TwoStreamWriter;
using vidorra::AVIOutput;
using vidorra::kAviKeyFrame;
using vidorra::OutputFaults;

constexpr int kAudioBase = 1000;  // audio chunk contents are told apart from video ones by this

struct Written {
    int video = 0;
    int audio = 0;
    bool failed = false;
};

// Interleaves odd-sized pictures (every fifth a key frame) with sound until
// the first refused chunk, then checks that nothing more goes out.
Written WriteUntilRefused(TwoStreamWriter& w, uint32_t videoSize, int chunks, uint32_t audioSize = 400) {
    Written out;
    for (int i = 0; i < chunks && !out.failed; ++i) {
        const auto picture = ChunkBytes(i, videoSize);
        if (!w.video->Write(i % 5 == 0 ? kAviKeyFrame : 0, picture.data(), videoSize, 1)) {
            out.failed = true;
            break;
        }
        ++out.video;
        const auto sound = ChunkBytes(kAudioBase + i, audioSize);
        if (!w.audio->Write(kAviKeyFrame, sound.data(), audioSize, audioSize)) {
            out.failed = true;
            break;
        }
        ++out.audio;
    }
    if (out.failed) {
        const uint64_t position = w.writer.Position();
        const auto more = ChunkBytes(0, 10);
        EXPECT_FALSE(w.audio->Write(kAviKeyFrame, more.data(), 10, 10));
        EXPECT_EQ(w.writer.Position(), position) << "a refused write moved the position";
    }
    return out;
}

// The file holds a prefix of what was written, every chunk intact, and its
// sizes, counts and indexes describe exactly those chunks.
void ExpectValidPrefix(const std::string& path, const Written& written, bool someDropped = false) {
    AviFile avi;
    std::string error;
    ASSERT_TRUE(avitest::ReadAvi(path, &avi, &error)) << error;
    for (const std::string& fault : avitest::CheckIndexes(avi, path)) ADD_FAILURE() << fault;
    EXPECT_EQ(avi.riffs.back().position + avi.riffs.back().size + 8, avi.fileSize) << "bytes past the last RIFF";
    int video = 0;
    int audio = 0;
    uint32_t audioBytes = 0;
    for (const auto& riff : avi.riffs) {
        for (const auto& chunk : riff.chunks) {
            if (chunk.id == "00dc") {
                EXPECT_EQ(ReadBytes(path, chunk.position + 8, chunk.size), ChunkBytes(video, chunk.size)) << video;
                ++video;
            } else if (chunk.id == "01wb") {
                EXPECT_EQ(ReadBytes(path, chunk.position + 8, chunk.size), ChunkBytes(kAudioBase + audio, chunk.size));
                ++audio;
                audioBytes += chunk.size;
            }
        }
    }
    EXPECT_LE(video, written.video);
    EXPECT_LE(audio, written.audio);
    if (someDropped) {
        EXPECT_LT(video + audio, written.video + written.audio) << "the index had no room";
    }
    ASSERT_EQ(avi.streams.size(), 2u);
    EXPECT_EQ(avitest::U32(avi.streams[0].strh, 32), static_cast<uint32_t>(video)) << "video dwLength";
    EXPECT_EQ(avitest::U32(avi.streams[1].strh, 32), audioBytes) << "audio dwLength";
    EXPECT_EQ(avi.dmlhTotalFrames, static_cast<uint32_t>(video));
    if (avi.riffs.size() == 1) {
        EXPECT_EQ(avi.idx1.size(), static_cast<size_t>(video + audio));
        EXPECT_EQ(avi.avih[4], static_cast<uint32_t>(video)) << "dwTotalFrames";
    }
}

struct FaultCase {
    const char* name;
    OutputFaults faults;
    uint32_t riffBudget;
    bool nothingLeft;  // the header itself failed
    bool someDropped;  // the full disk leaves no room for the index unless the last chunks go
};

class AviWriteError : public testing::TestWithParam<FaultCase> {};

TEST_P(AviWriteError, StopsAtFirstFailureAndLeavesValidFileOfWhatReachedDisk) {
    const FaultCase& c = GetParam();
    avitest::TempDir dir;
    const std::string path = dir / "out.avi";
    avitest::DebugCapture capture;
    AVIOutput::Limits limits;
    limits.riffBudget = c.riffBudget;
    TwoStreamWriter w(limits);
    w.writer.InjectFaults(c.faults);
    ASSERT_TRUE(w.writer.Open(path));
    const Written written = WriteUntilRefused(w, 3001, 400);
    ASSERT_TRUE(written.failed);
    EXPECT_TRUE(w.writer.Errors() & AVIOutput::kErrorWrite);
    EXPECT_FALSE(w.writer.Close());
    EXPECT_TRUE(w.writer.Errors() & AVIOutput::kErrorWrite);
    EXPECT_EQ(capture.Count("Write error occurred on file " + path + ".\n"), 1);
    EXPECT_EQ(capture.Lines().size(), 1u);
    EXPECT_LE(static_cast<uint64_t>(qor::FileSize(path)), c.faults.capacity);
    if (c.nothingLeft) {
        EXPECT_EQ(qor::FileSize(path), 0);
        return;
    }
    ExpectValidPrefix(path, written, c.someDropped);
}

OutputFaults Capacity(uint64_t bytes) {
    OutputFaults f;
    f.capacity = bytes;
    return f;
}

OutputFaults FailWrite(int64_t n) {
    OutputFaults f;
    f.failWrite = n;
    return f;
}

// The header takes 10240 bytes and the movi list head 12 more. Writes after
// Open: 0 the header, 1 the movi list, then a chunk's header and
// data (and pad byte when odd) in turn.
INSTANTIATE_TEST_SUITE_P(
    Faults, AviWriteError,
    testing::Values(FaultCase{"DiskFullInFirstRiff", Capacity(120000), 0x7F000000, false, false},
                    FaultCase{"DiskFullRightAfterHeader", Capacity(10252 + 100), 0x7F000000, false, false},
                    FaultCase{"DiskFullAtChunkBoundary", Capacity(10252 + 20 * 3418), 0x7F000000, false, true},
                    FaultCase{"DiskFullInAvixRiff", Capacity(150000), 40000, false, false},
                    FaultCase{"PassingErrorOnChunkData", FailWrite(9), 0x7F000000, false, false},
                    FaultCase{"PassingErrorOnPadByte", FailWrite(4), 0x7F000000, false, false},
                    FaultCase{"HeaderRefused", FailWrite(0), 0x7F000000, true, false},
                    FaultCase{"MoviListRefused", FailWrite(1), 0x7F000000, true, false}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Wherever the disk fills (in the first RIFF, while its legacy index goes
// out, in an AVIX RIFF, or so early in one that its chunks cannot make room
// for the OpenDML indexes), what is left is valid.
TEST(AviWriteErrorSweep, EveryFullDiskPointLeavesValidFile) {
    struct Sweep {
        uint32_t videoSize, audioSize;
        uint64_t from, to, step;
    } sweeps[] = {
        {3001, 400, 10252, 140000, 433},
        // Many small chunks: the OpenDML indexes outgrow what a young AVIX
        // RIFF can give back, so the file ends with its first RIFF.
        {11, 11, 61000, 70000, 491},
    };
    avitest::TempDir dir;
    const std::string path = dir / "out.avi";
    AVIOutput::Limits limits;
    limits.riffBudget = 40000;
    for (const Sweep& sweep : sweeps) {
        for (uint64_t capacity = sweep.from; capacity < sweep.to; capacity += sweep.step) {
            SCOPED_TRACE("chunks of " + std::to_string(sweep.videoSize) + ", capacity " + std::to_string(capacity));
            avitest::DebugCapture capture;
            TwoStreamWriter w(limits);
            w.writer.InjectFaults(Capacity(capacity));
            ASSERT_TRUE(w.writer.Open(path));
            const Written written = WriteUntilRefused(w, sweep.videoSize, 5000, sweep.audioSize);
            ASSERT_TRUE(written.failed);
            EXPECT_FALSE(w.writer.Close());
            EXPECT_EQ(capture.Lines().size(), 1u);
            ExpectValidPrefix(path, written);
        }
    }
}

TEST(AviWriteErrorLengthChange, RefusedLengthChangeFailsCloseWithOneLine) {
    avitest::TempDir dir;
    const std::string path = dir / "out.avi";
    avitest::DebugCapture capture;
    TwoStreamWriter w;
    OutputFaults faults;
    faults.failLengthChanges = true;
    w.writer.InjectFaults(faults);
    ASSERT_TRUE(w.writer.Open(path));
    EXPECT_FALSE(WriteUntilRefused(w, 3001, 5).failed);
    EXPECT_FALSE(w.writer.Close());
    EXPECT_TRUE(w.writer.Errors() & AVIOutput::kErrorWrite);
    EXPECT_EQ(capture.Count("Write error occurred on file " + path + ".\n"), 1);
}

// A real full disk: a 2 MiB memory file system. Needs the right to mount.
TEST(AviWriteErrorDisk, FullTmpfsLeavesFileFfmpegReadsWhole) {
    avitest::TempDir dir;
    const std::string mountPoint = dir.MakeDir("small");
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string path = mountPoint + "/full.avi";
    {
        avitest::DebugCapture capture;
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(path));
        const Written written = WriteUntilRefused(w, 30001, 1000);
        ASSERT_TRUE(written.failed);
        EXPECT_FALSE(w.writer.Close());
        EXPECT_EQ(capture.Count("Write error occurred on file " + path + ".\n"), 1);
        ExpectValidPrefix(path, written);
    }
    EXPECT_LE(qor::FileSize(path), 2 * 1024 * 1024);
    if (!avitest::HaveFfmpeg()) return;
    // The demuxer finds every picture the headers promise (the payload is no
    // real video, so only the container is judged here).
    AviFile avi;
    std::string error;
    ASSERT_TRUE(avitest::ReadAvi(path, &avi, &error)) << error;
    const std::string packets = avitest::RunCommand(
        "ffprobe -v quiet -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + path);
    EXPECT_EQ(std::stoul(packets), avitest::U32(avi.streams[0].strh, 32));
}

}  // namespace
