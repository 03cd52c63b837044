/*
 * Tests the AVI writer and its output file class by writing real files and reading them back with
 * the test's RIFF walker. The writer is used in a fixed order: add streams, set stream headers and
 * formats, Open, Write chunks, then Close, which patches the counts, sizes and indexes into place.
 * Most tests build the two-stream layout of a conversion through TwoStreamWriter; the rest set up
 * a bare AVIOutput to control format sizes or stream counts. The later tests force open and write
 * failures (missing directory, /dev/full, a file size limit) and check that errors stay set, are
 * logged once and make Close report failure.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.h"
#include "tests/avi/avi_test_support.h"
#include "tests/avi/riff_walker.h"

namespace {

using avitest::AviFile;
using avitest::ChunkBytes;
using avitest::ReadBytes;
using avitest::ReadOrFail;
using avitest::TwoStreamWriter;
using vidorra::AVIOutput;
using vidorra::kAviKeyFrame;



// Gives each test its own temporary directory; Path joins a file name onto it.
class AviWriter : public testing::Test {
protected:
    std::string Path(const std::string& name) { return dir.path() + "/" + name; }
    avitest::TempDir dir;
};

// With no chunks written, Close still produces a complete file with one RIFF, an idx1 of size 0
// and each stream's index space left as a JUNK placeholder.
TEST_F(AviWriter, FileWithoutChunksHasEmptyMoviAndIdx1AndJunkPlaceholders) {
    const std::string path = Path("empty.avi");
    {
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(path));
        EXPECT_TRUE(w.writer.Close());
        EXPECT_FALSE(w.writer.HasError());
    }
    const AviFile avi = ReadOrFail(path);
    ASSERT_EQ(avi.riffs.size(), 1u);
    // A movi size of 4 is just the list's type code, with no chunks inside.
    EXPECT_EQ(avi.riffs[0].moviSize, 4u);
    ASSERT_EQ(avi.riffs[0].after.size(), 1u);
    EXPECT_EQ(avi.riffs[0].after[0].id, "idx1");
    EXPECT_EQ(avi.riffs[0].after[0].size, 0u);
    EXPECT_TRUE(avi.stdIndexes.empty());
    ASSERT_EQ(avi.streams.size(), 2u);
    for (const auto& s : avi.streams) {
        EXPECT_EQ(s.indexFcc, "JUNK");
        // Each stream reserves 4120 bytes for a standard index; with no data it stays JUNK and no
        // standard index chunk is found.
        EXPECT_EQ(s.indexSize, 4120u);
    }
    // The main header is read as 14 words: 0 is the frame time, 4 the total frames, 6 the stream
    // count and 8 and 9 the picture size from the video format.
    ASSERT_EQ(avi.avih.size(), 14u);
    // 40000 is 1000000 * dwScale / dwRate = 1000000 * 1 / 25, since VideoHeader(288) picks the
    // 25/1 rate.
    EXPECT_EQ(avi.avih[0], 40000u);  // dwMicroSecPerFrame at 25/1
    EXPECT_EQ(avi.avih[3], 0x110u);
    EXPECT_EQ(avi.avih[4], 0u);  // dwTotalFrames
    EXPECT_EQ(avi.avih[6], 2u);
    EXPECT_EQ(avi.avih[8], 352u);
    EXPECT_EQ(avi.avih[9], 288u);
    EXPECT_EQ(avi.dmlhSize, 248u);
    EXPECT_EQ(avi.dmlhTotalFrames, 0u);
    // Everything before movi must end on a 2048-byte boundary and reach at least 8192 bytes.
    EXPECT_EQ(avi.headerEnd % 2048, 0u);
    EXPECT_GE(avi.headerEnd, 8192u);
}

// formatSize is the video format size handed to SetFormat; headerEnd is where the header must end;
// junkData is the expected data size of the padding JUNK chunk.
struct PaddingCase {
    uint32_t formatSize;
    uint64_t headerEnd;
    int64_t junkData;  // -1: no padding JUNK
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << "format " << c.formatSize; }

class AviWriterPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(AviWriterPadding, HeaderEndsOnBoundaryOfAtLeast8192) {
    const PaddingCase c = GetParam();
    avitest::TempDir dir;
    const std::string path = dir.path() + "/pad.avi";
    {
        AVIOutput writer;
        auto* video = writer.AddVideoStream();
        video->SetStreamHeader(avitest::VideoHeader(288));
        auto format = avitest::VideoFormat(352, 288);
        // The format is extended with zeros to the case size; SetFormat is given that exact size,
        // so an odd size is stored unchanged and only gains a pad byte on disk.
        format.resize(c.formatSize, 0);
        video->SetFormat(format.data(), c.formatSize);
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(video->Write(kAviKeyFrame, "abc", 3, 1));
        ASSERT_TRUE(writer.Close());
    }
    const AviFile avi = ReadOrFail(path);
    EXPECT_EQ(avi.headerEnd, c.headerEnd);
    ASSERT_EQ(avi.streams.size(), 1u);
    EXPECT_EQ(avi.streams[0].strf.size(), c.formatSize);
    // Keeps the last JUNK found among the header chunks.
    const avitest::Chunk* junk = nullptr;
    for (const auto& h : avi.headerChunks) {
        if (h.id == "JUNK") junk = &h;
    }
    if (c.junkData < 0) {
        EXPECT_EQ(junk, nullptr);
    } else {
        ASSERT_NE(junk, nullptr);
        EXPECT_EQ(junk->size, static_cast<uint32_t>(c.junkData));
    }
    // CheckIndexes returns the disagreements between the indexes and the chunks, so empty means
    // all of them match.
    EXPECT_TRUE(avitest::CheckIndexes(avi, path).empty());
}

// The header before padding is 4568 bytes plus the format (plus its pad byte).
INSTANTIATE_TEST_SUITE_P(Cases, AviWriterPadding,
                         testing::Values(PaddingCase{3624, 8192, -1},     // exactly 8192
                                         PaddingCase{3620, 10240, 2044},  // 8188
                                         PaddingCase{432, 8192, 3184},    // 5000
                                         PaddingCase{431, 8192, 3184},    // odd format, padded to 5000
                                         PaddingCase{5672, 10240, -1},    // 10240, a multiple of 2048
                                         PaddingCase{5674, 12288, 2038}),  // 10242
                         [](const testing::TestParamInfo<PaddingCase>& info) {
                             // Names each instance after its format size.
                             return "Format" + std::to_string(info.param.formatSize);
                         });

// One chunk to write: which stream it goes to, its data size and whether it is flagged as a key
// frame.
struct ChunkCase {
    bool video;
    uint32_t size;
    bool key;
};

// Includes zero-sized chunks, odd sizes that need a pad byte and a 65535-byte chunk, spread over
// both streams.
TEST_F(AviWriter, ChunksLandWithPadBytesAndIdx1DescribesEach) {
    const std::vector<ChunkCase> chunks = {
        {false, 417, true}, {true, 1000, true}, {true, 0, false},  {false, 418, true},
        {true, 333, false}, {true, 1, false},   {false, 0, true}, {true, 65535, true},
    };
    const std::string path = Path("chunks.avi");
    uint64_t expectedEnd = 0;
    {
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(path));
        const uint64_t start = w.writer.Position();
        uint64_t bytes = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const auto data = ChunkBytes(static_cast<int>(i), chunks[i].size);
            auto* stream = chunks[i].video ? w.video : w.audio;
            // Video counts one sample per chunk; audio counts its bytes as samples, matching the
            // audio header's sample size of 1.
            ASSERT_TRUE(stream->Write(chunks[i].key ? kAviKeyFrame : 0, data.data(), chunks[i].size,
                                      chunks[i].video ? 1 : chunks[i].size));
            // Each chunk takes an 8-byte header, its data and one pad byte when odd: 417 bytes
            // take 8 + 417 + 1 = 426.
            bytes += 8 + chunks[i].size + (chunks[i].size & 1);
        }
        EXPECT_EQ(w.writer.Position(), start + bytes);
        // Video chunks 1, 2, 4, 5 and 7 make 5 frames, the empty one included, and 65535 is the
        // largest of them.
        EXPECT_EQ(w.video->GetStreamHeader().dwLength, 5u);
        EXPECT_EQ(w.video->GetStreamHeader().dwSuggestedBufferSize, 65535u);
        // Audio length is the sum of its samples, 417 + 418 + 0 = 835, and its largest chunk, 418,
        // becomes the suggested buffer size.
        EXPECT_EQ(w.audio->GetStreamHeader().dwLength, 835u);
        EXPECT_EQ(w.audio->GetStreamHeader().dwSuggestedBufferSize, 418u);
        ASSERT_TRUE(w.writer.Close());
        // Close appends idx1: an 8-byte header and 16 bytes per chunk, 8 + 16 * 8 = 136 bytes
        // after the last chunk.
        expectedEnd = start + bytes + 8 + 16 * chunks.size();
    }
    const AviFile avi = ReadOrFail(path);
    EXPECT_EQ(avi.fileSize, expectedEnd);
    ASSERT_EQ(avi.riffs.size(), 1u);
    // The movi list size must be patched to its real value by Close.
    EXPECT_NE(avi.riffs[0].moviSize, 0x7FFFFFFFu);
    ASSERT_EQ(avi.riffs[0].chunks.size(), chunks.size());
    ASSERT_EQ(avi.idx1.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto& c = avi.riffs[0].chunks[i];
        // Chunk ids name the stream number and kind: stream 0 compressed video is 00dc, stream 1
        // audio is 01wb.
        EXPECT_EQ(c.id, chunks[i].video ? "00dc" : "01wb") << i;
        EXPECT_EQ(c.size, chunks[i].size) << i;
        EXPECT_EQ(ReadBytes(path, c.position + 8, c.size), ChunkBytes(static_cast<int>(i), c.size)) << i;
        // An odd chunk is followed by a single zero pad byte.
        if (c.size & 1) {
            EXPECT_EQ(ReadBytes(path, c.position + 8 + c.size, 1), std::vector<uint8_t>{0}) << i;
        }
        // Only chunks written with kAviKeyFrame carry 0x10 in idx1.
        EXPECT_EQ(avi.idx1[i].flags, chunks[i].key ? 0x10u : 0u) << i;
    }
    EXPECT_TRUE(avitest::CheckIndexes(avi, path).empty());
    EXPECT_EQ(avi.avih[4], 5u);
    EXPECT_EQ(avi.dmlhTotalFrames, 5u);
    // Reads stream header fields by byte offset: 32 dwLength, 36 dwSuggestedBufferSize and 16
    // dwInitialFrames, which keeps the 1 set by AudioHeader while the counts are rewritten.
    EXPECT_EQ(avitest::U32(avi.streams[0].strh, 32), 5u);    // dwLength
    EXPECT_EQ(avitest::U32(avi.streams[0].strh, 36), 65535u);  // dwSuggestedBufferSize
    EXPECT_EQ(avitest::U32(avi.streams[1].strh, 32), 835u);
    EXPECT_EQ(avitest::U32(avi.streams[1].strh, 16), 1u);  // dwInitialFrames kept
}

// streams counts the video stream plus the audio streams added after it; lastId is the expected id
// of the last chunk written.
struct ChunkIdCase {
    int streams;  // video stream first, then audio streams
    uint32_t compression;
    std::string lastId;
};

void PrintTo(const ChunkIdCase& c, std::ostream* os) { *os << c.streams << " streams"; }

class AviWriterChunkIds : public testing::TestWithParam<ChunkIdCase> {};

// A compressed video format gives dc and compression 0 gives db; audio streams use wb after a
// two-digit lowercase hex stream number, so stream 10 is 0a and stream 16 is 10.
TEST_P(AviWriterChunkIds, IdsNameStreamPositionAndKind) {
    const ChunkIdCase c = GetParam();
    avitest::TempDir dir;
    const std::string path = dir.path() + "/ids.avi";
    {
        AVIOutput writer;
        auto* video = writer.AddVideoStream();
        video->SetStreamHeader(avitest::VideoHeader(288));
        const auto vf = avitest::VideoFormat(352, 288, c.compression);
        video->SetFormat(vf.data(), 40);
        vidorra::AVIOutputStream* last = video;
        // last ends on the highest-numbered audio stream, or stays on the video stream when there
        // is only one stream.
        for (int i = 1; i < c.streams; ++i) last = writer.AddAudioStream();
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(video->Write(kAviKeyFrame, "v", 1, 1));
        // With a single stream only the video chunk is written, so the first and last ids are the
        // same.
        if (last != video) {
            ASSERT_TRUE(last->Write(kAviKeyFrame, "a", 1, 1));
        }
        ASSERT_TRUE(writer.Close());
    }
    const AviFile avi = ReadOrFail(path);
    ASSERT_FALSE(avi.riffs[0].chunks.empty());
    EXPECT_EQ(avi.riffs[0].chunks.front().id, c.compression ? "00dc" : "00db");
    EXPECT_EQ(avi.riffs[0].chunks.back().id, c.lastId);
}

INSTANTIATE_TEST_SUITE_P(Cases, AviWriterChunkIds,
                         testing::Values(ChunkIdCase{1, vidorra::MakeFourCC("xvid"), "00dc"},
                                         ChunkIdCase{1, 0, "00db"}, ChunkIdCase{2, 0, "01wb"},
                                         ChunkIdCase{11, vidorra::MakeFourCC("xvid"), "0awb"},
                                         ChunkIdCase{17, vidorra::MakeFourCC("xvid"), "10wb"}),
                         [](const testing::TestParamInfo<ChunkIdCase>& info) {
                             // Names each instance by its stream count and whether the video is
                             // compressed.
                             return "Streams" + std::to_string(info.param.streams) +
                                    (info.param.compression ? "Compressed" : "Uncompressed");
                         });

// No SetStreamHeader call leaves the video stream without a rate, and the main header's frame time
// is expected to be 0.
TEST_F(AviWriter, VideoStreamWithoutRateGivesZeroFrameTime) {
    const std::string path = Path("norate.avi");
    {
        AVIOutput writer;
        auto* video = writer.AddVideoStream();
        const auto vf = avitest::VideoFormat(64, 48);
        video->SetFormat(vf.data(), 40);
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.Close());
    }
    const AviFile avi = ReadOrFail(path);
    EXPECT_EQ(avi.avih[0], 0u);
}

// SetStreamHeader resets dwLength and dwSuggestedBufferSize to 0 but keeps the other fields;
// SetStreamHeaderKeepCounts keeps them all.
TEST_F(AviWriter, StreamHeaderCountsClearedOrKeptAndLengthSaturates) {
    AVIOutput writer;
    auto* audio = writer.AddAudioStream();
    vidorra::AVIStreamHeader h = avitest::AudioHeader(4000);
    h.dwLength = 0xFFFFFFF0u;
    h.dwSuggestedBufferSize = 99;
    audio->SetStreamHeader(h);
    EXPECT_EQ(audio->GetStreamHeader().dwLength, 0u);
    EXPECT_EQ(audio->GetStreamHeader().dwSuggestedBufferSize, 0u);
    EXPECT_EQ(audio->GetStreamHeader().dwRate, 4000u);
    audio->SetStreamHeaderKeepCounts(h);
    EXPECT_EQ(audio->GetStreamHeader().dwLength, 0xFFFFFFF0u);
    ASSERT_TRUE(writer.Open(Path("sat.avi")));
    // 0xFFFFFFF0 + 100 would pass the 32-bit limit, so the length stops at 0xFFFFFFFF; a 4-byte
    // chunk stays under the kept suggested buffer size of 99.
    ASSERT_TRUE(audio->Write(kAviKeyFrame, "abcd", 4, 100));
    EXPECT_EQ(audio->GetStreamHeader().dwLength, 0xFFFFFFFFu);
    EXPECT_EQ(audio->GetStreamHeader().dwSuggestedBufferSize, 99u);
    EXPECT_TRUE(writer.Close());
}

// A format set after Open is written at Close when it has the same size as the one written at
// Open; a format of another size is not, and the original stays on disk.
TEST_F(AviWriter, AudioFormatChangedBeforeCloseIsWrittenWhenItsSizeIsUnchanged) {
    const std::string path = Path("fmt.avi");
    {
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(path));
        const auto updated = avitest::AudioFormat(1, 16000, 4000);
        w.audio->SetFormat(updated.data(), static_cast<uint32_t>(updated.size()));
        ASSERT_TRUE(w.writer.Close());
    }
    EXPECT_EQ(ReadOrFail(path).streams[1].strf, avitest::AudioFormat(1, 16000, 4000));

    const std::string other = Path("fmt2.avi");
    avitest::DebugCapture capture;
    {
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(other));
        std::vector<uint8_t> longer(64, 0xEE);
        w.audio->SetFormat(longer.data(), 64);
        ASSERT_TRUE(w.writer.Close());
    }
    const AviFile avi = ReadOrFail(other);
    EXPECT_EQ(avi.streams[1].strf, avitest::AudioFormat(2, 44100, 8000));
    // The stream's index placeholder after its format is still JUNK, so the longer format did not
    // spill over it.
    EXPECT_EQ(avi.streams[1].indexFcc, "JUNK");
}

// The old 1 MiB file is longer than anything written, so what is left beyond the writer's position
// has to be removed when the writer is destroyed without Close.
TEST_F(AviWriter, DestroyingAnUnclosedWriterCutsTheFileAtItsData) {
    const std::string path = Path("unclosed.avi");
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(1 << 20, 'x');
    }
    uint64_t end = 0;
    {
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(path));
        for (int i = 0; i < 5; ++i) {
            const auto data = ChunkBytes(i, 501);
            ASSERT_TRUE(w.video->Write(kAviKeyFrame, data.data(), 501, 1));
        }
        // Position is the end of the last chunk: five chunks of 8 + 501 + 1 = 510 bytes after the
        // header.
        end = w.writer.Position();
    }
    EXPECT_EQ(qor::FileSize(path), static_cast<int64_t>(end));
    const auto head = ReadBytes(path, 0, 12);
    ASSERT_EQ(head.size(), 12u);
    // Without Close the RIFF size at offset 4 is never patched and reads 0.
    EXPECT_EQ(avitest::U32(head, 4), 0u);  // RIFF size stays a placeholder
}

// A 3 MiB file reused by a small recording must come out as one short RIFF, with none of the old
// tail left.
TEST_F(AviWriter, ReopeningAnExistingLongerFileLeavesNoStaleBytes) {
    const std::string path = Path("reuse.avi");
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(3 << 20, 'x');
    }
    {
        TwoStreamWriter w;
        ASSERT_TRUE(w.writer.Open(path));
        ASSERT_TRUE(w.video->Write(kAviKeyFrame, "data", 4, 1));
        ASSERT_TRUE(w.writer.Close());
    }
    const AviFile avi = ReadOrFail(path);
    EXPECT_EQ(avi.riffs.size(), 1u);
    EXPECT_LT(avi.fileSize, 20000u);
}

// The directory does not exist, so Open fails and sets only kErrorCreate; later calls fail too and
// add kErrorNotOpen without counting anything.
TEST_F(AviWriter, CreateFailureIsLoggedAndSticky) {
    avitest::DebugCapture capture;
    const std::string path = Path("missing/dir/x.avi");
    TwoStreamWriter w;
    EXPECT_FALSE(w.writer.Open(path));
    EXPECT_EQ(capture.Count("Unable to open file " + path + ".\n"), 1);
    EXPECT_EQ(w.writer.Errors(), AVIOutput::kErrorCreate);
    EXPECT_FALSE(w.video->Write(kAviKeyFrame, "x", 1, 1));
    EXPECT_TRUE(w.writer.Errors() & AVIOutput::kErrorNotOpen);
    EXPECT_EQ(w.video->GetStreamHeader().dwLength, 0u);
    EXPECT_FALSE(w.writer.Close());
}

TEST_F(AviWriter, WriteErrorsOnFullDeviceAreLoggedAndReportedAfterWriteAndClose) {
    if (!qor::PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    avitest::DebugCapture capture;
    TwoStreamWriter w;
    // /dev/full opens but refuses every write, so the header write in Open already sets
    // kErrorWrite while Open still returns true.
    ASSERT_TRUE(w.writer.Open("/dev/full"));
    EXPECT_TRUE(w.writer.Errors() & AVIOutput::kErrorWrite);
    EXPECT_FALSE(w.video->Write(kAviKeyFrame, "abc", 3, 1));
    EXPECT_FALSE(w.writer.Close());
    EXPECT_TRUE(w.writer.HasError());
    // Final at the first failure: one line, however much was refused.
    EXPECT_EQ(capture.Count("Write error occurred on file /dev/full.\n"), 1);
}

// A file size limit in a child process plays the full disk: the first
// chunks succeed, then every write fails and the writer says so.
TEST_F(AviWriter, FileSizeLimitMakesLaterWritesAndCloseReportFailure) {
    // The child process runs the writer under the limit and reports through its exit code which
    // step went wrong: 10 to 14, or 0 when all went as expected.
    const std::string path = Path("limited.avi");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        // Drops debug lines in the child.
        qor::SetDebugSink([](std::string_view) {});
        TwoStreamWriter w;
        if (!w.writer.Open(path) || w.writer.HasError()) _exit(11);
        const auto data = ChunkBytes(1, 4000);
        if (!w.video->Write(kAviKeyFrame, data.data(), 4000, 1) || w.writer.HasError()) _exit(12);
        bool failed = false;
        // At 4008 bytes per chunk, 30 chunks would pass 64 KiB, so some write must fail within the
        // loop.
        for (int i = 0; i < 30 && !failed; ++i) failed = !w.video->Write(kAviKeyFrame, data.data(), 4000, 1);
        if (!failed || !(w.writer.Errors() & AVIOutput::kErrorWrite)) _exit(13);
        // Still failing and still counted: the caller must not see success.
        w.audio->Write(kAviKeyFrame, data.data(), 100, 100);
        // Close must return false after the failed writes.
        if (w.writer.Close()) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Nothing may go past the limit.
    EXPECT_LE(qor::FileSize(path), 64 * 1024);
}

// Append of a null pointer writes that many zero bytes; WriteAt overwrites an earlier byte;
// CloseAt(4000) cuts the file below the 5002 bytes appended.
TEST(AviOutputFile, AppendOfNullWritesZerosAndFailedAppendKeepsItsPosition) {
    avitest::TempDir dir;
    const std::string path = dir.path() + "/zeros.bin";
    {
        vidorra::OutputFile file;
        ASSERT_TRUE(file.Open(path));
        ASSERT_TRUE(file.Append("ab", 2));
        ASSERT_TRUE(file.Append(nullptr, 5000));
        EXPECT_EQ(file.AppendPosition(), 5002u);
        ASSERT_TRUE(file.WriteAt(1, "Z", 1));
        file.CloseAt(4000);
        EXPECT_FALSE(file.HasError());
    }
    const auto bytes = ReadBytes(path, 0, 4000);
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[1], 'Z');
    // Bytes 2 to 3999 are the appended zeros, 3998 of them.
    EXPECT_EQ(std::count(bytes.begin() + 2, bytes.end(), 0), 3998);
    EXPECT_EQ(qor::FileSize(path), 4000);

    if (!qor::PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    avitest::DebugCapture capture;
    vidorra::OutputFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    EXPECT_FALSE(full.Append("abc", 3));
    // A failed Append leaves the append position where it was.
    EXPECT_EQ(full.AppendPosition(), 0u);
    EXPECT_TRUE(full.HasError());
    EXPECT_EQ(capture.Count("Write error occurred on file /dev/full.\n"), 1);
    // A second Close on the same file is called as well.
    full.Close();
    full.Close();
}

}  // namespace
