// Coded frames through the public header: file order, kinds, times and bytes
// against what the generator wrote; configurations ffmpeg decodes with;
// seeks to key pictures; sound decoded to PCM; damage skipped and counted;
// nothing written next to the recording.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qor_player.h"
#include "recording_generator.h"
// By its own path: this target sees the public header, not the tree root.
#include "../support/temp_dir.h"

namespace {

using qor::test::TempDir;
namespace recgen = qor::recgen;

struct Frame {
    int kind;
    uint32_t time;
    int64_t position;
    std::vector<uint8_t> data;
    uint32_t flags;
    // The number of bytes the reader passed over just before this frame. Clean recordings expect
    // 0, and the first frame after a damaged stretch expects the skipped count.
    int64_t skippedBefore;
    int width;
};

// Reads the whole file as bytes. A missing or unreadable file gives an empty vector, because the
// stream iterator then starts at its end.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file, then writes all the bytes in one call.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Makes a recording and writes it; the generator's report says what is in it.
std::string Generate(const TempDir& dir, const std::string& name, const recgen::Options& options,
                     recgen::Recording* info, std::vector<uint8_t>* bytes = nullptr) {
    std::vector<uint8_t> data;
    std::string error;
    // EXPECT rather than ASSERT: a generator failure is reported, but the data is still written
    // and the path returned, so the caller's later checks fail on their own.
    EXPECT_TRUE(recgen::MakeRecording(options, &data, info, &error)) << error;
    const std::string path = dir / name;
    WriteAll(path, data);
    // The bytes are handed out only after writing them, because the move leaves data empty.
    if (bytes != nullptr) *bytes = std::move(data);
    return path;
}

// The common small recording: 176×144, 30 frames, a key picture every 10 frames, so three key
// pictures. Tests change fields from here.
recgen::Options Small(recgen::Family family) {
    recgen::Options o;
    o.family = family;
    o.width = 176;
    o.height = 144;
    o.frameCount = 30;
    o.keyInterval = 10;
    return o;
}

// Opens a recording's coded frames and reads its stream information.
::testing::AssertionResult OpenWithInfo(const std::string& path, int32_t* handle, QorCodedStreamInfo* stream) {
    // Both calls must return exactly 1. Any other value becomes a failure that names the path.
    if (QORPLAYER_CodedOpen(path.c_str(), handle) != 1) return ::testing::AssertionFailure() << "cannot open " << path;
    if (QORPLAYER_CodedGetStreamInfo(*handle, stream) != 1) {
        return ::testing::AssertionFailure() << "no stream information for " << path;
    }
    return ::testing::AssertionSuccess();
}

// Reads every frame of an open handle; the data is copied before the next call.
std::vector<Frame> ReadFrames(int32_t handle) {
    std::vector<Frame> frames;
    QorCodedFrame f{};
    int32_t rc = 0;
    // The read returns 1 for each frame, 0 at the end and other values on failure. The loop stops
    // at the first value that is not 1, and the check below tells the end apart from a failure.
    while ((rc = QORPLAYER_CodedReadFrame(handle, &f)) == 1) {
        frames.push_back({f.iKind, f.uTimeStamp, f.iFilePosition, std::vector<uint8_t>(f.pData, f.pData + f.uLength),
                          f.uFlags, f.iSkippedBefore, f.iWidth});
    }
    EXPECT_EQ(rc, 0) << "the frames end with 0, not a failure";
    return frames;
}

// Maps a generator frame type to the reader's kind: 0 is a key picture, 3 is audio, and anything
// else (1 among written frames) is a predicted picture.
int KindOf(int recordedType) {
    return recordedType == 0 ? QOR_CODED_KEY : recordedType == 3 ? QOR_CODED_AUDIO : QOR_CODED_PREDICTED;
}

// The frames the generator wrote (no header copies, no junk).
std::vector<recgen::FrameRecord> WrittenFrames(const recgen::Recording& info) {
    std::vector<recgen::FrameRecord> out;
    // Types 0, 1 and 3 are the frames the reader should return; other record types are dropped. On
    // a clean file the result therefore lines up one to one with ReadFrames.
    for (const recgen::FrameRecord& r : info.frames)
        if (r.type == 0 || r.type == 1 || r.type == 3) out.push_back(r);
    return out;
}

// Runs ffmpeg on an elementary stream: decoded pictures, and whatever it
// said on its error channel.
int FfmpegPictures(const TempDir& dir, const std::string& stream, std::string* errors) {
    const std::string errFile = dir / "ffmpeg.err";
    // framemd5 writes one line per decoded frame after comment lines that start with '#'. The
    // error stream goes to a file so the test can check that it is empty.
    const std::string command = "ffmpeg -nostdin -v error -i '" + stream + "' -f framemd5 - 2>'" + errFile + "'";
    int pictures = 0;
    // If popen fails, the count stays 0 and only what the error file holds is reported.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr)
            if (line[0] != '#' && line[0] != '\n') ++pictures;
        ::pclose(pipe);
    }
    // The error file is read after pclose, so ffmpeg has finished with it. A file that was never
    // written reads as empty.
    const std::vector<uint8_t> err = ReadAll(errFile);
    errors->assign(err.begin(), err.end());
    return pictures;
}

// Collects file names only, sorted so two listings compare equal whatever order the directory is
// walked in.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// One family for both parameterized tests: the generator family, whether key frames carry their
// own headers, the codec the stream info must report, and the extension that tells ffmpeg how to
// read the elementary stream.
struct FamilyCase {
    const char* name;
    recgen::Family family;
    bool headersInKeys;
    int codec;
    const char* extension;
};

const FamilyCase kFamilies[] = {
    {"marlin", recgen::Family::Marlin, false, QOR_CODEC_MPEG4_PART2, ".m4v"},
    {"marlin_headers_in_keys", recgen::Family::Marlin, true, QOR_CODEC_MPEG4_PART2, ".m4v"},
    {"heron", recgen::Family::Heron, false, QOR_CODEC_MPEG4_PART2, ".m4v"},
    {"osprey", recgen::Family::Osprey, false, QOR_CODEC_MPEG4_PART2, ".m4v"},
    {"yuv", recgen::Family::Yuv, false, QOR_CODEC_H264, ".h264"},
};

// Each kFamilies entry runs both tests below, and its name field becomes the test suffix.
class CodedFamilies : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(CodedFamilies, FramesComeInFileOrderWithTheirKindsTimesAndCodedBytes) {
    const FamilyCase& c = GetParam();
    TempDir dir("coded");
    recgen::Options o = Small(c.family);
    o.headersInKeyFrames = c.headersInKeys;
    // A start time of 5000 lets uFirstTime be checked against a value other than zero.
    o.startTime = 5000;
    recgen::Recording info;
    std::vector<uint8_t> bytes;
    const std::string path = Generate(dir, "rec.mpg", o, &info, &bytes);

    int32_t handle = 0;
    QorCodedStreamInfo stream{};
    ASSERT_TRUE(OpenWithInfo(path, &handle, &stream));
    EXPECT_EQ(stream.iCodec, c.codec);
    EXPECT_EQ(stream.iWidth, 176);
    EXPECT_EQ(stream.iHeight, 144);
    EXPECT_EQ(stream.iFrameRateNum, 25);
    EXPECT_EQ(stream.iFrameRateDen, 1);
    EXPECT_EQ(stream.uFirstTime, 5000u);
    // The reported file size must match the byte count the generator wrote to disk.
    EXPECT_EQ(stream.iFileSize, int64_t(bytes.size()));

    const std::vector<Frame> frames = ReadFrames(handle);
    const std::vector<recgen::FrameRecord> written = WrittenFrames(info);
    // The sizes are asserted first so the indexed loop below cannot run past either vector.
    ASSERT_EQ(frames.size(), written.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const recgen::FrameRecord& r = written[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frames[i].kind, KindOf(r.type));
        EXPECT_EQ(frames[i].time, r.time);
        EXPECT_EQ(frames[i].position, r.position);
        EXPECT_EQ(frames[i].skippedBefore, 0);
        // A frame's coded bytes start 20 bytes past its recorded position plus its extension
        // length, and end at position + length. For example, position 1000, extensionLength 8 and
        // length 500 give bytes 1028 up to 1500.
        const size_t start = size_t(r.position) + 20 + r.extensionLength;
        const std::vector<uint8_t> own(bytes.begin() + std::ptrdiff_t(start),
                                       bytes.begin() + std::ptrdiff_t(r.position + r.length));
        EXPECT_TRUE(frames[i].data == own) << "coded bytes differ from the recording's";
    }
    // Starts at -1 so a call that writes nothing is caught.
    int64_t skipped = -1;
    ASSERT_EQ(QORPLAYER_CodedGetSkippedBytes(handle, &skipped), 1);
    EXPECT_EQ(skipped, 0);
    // Past the end it stays at the end.
    QorCodedFrame f{};
    EXPECT_EQ(QORPLAYER_CodedReadFrame(handle, &f), 0);
    EXPECT_EQ(QORPLAYER_CodedClose(handle), 1);
    // A second close of the same handle returns 0, because the first close ended the handle.
    EXPECT_EQ(QORPLAYER_CodedClose(handle), 0);
}

TEST_P(CodedFamilies, FfmpegDecodesEveryPictureFromTheConfigurationAndTheFrames) {
    const FamilyCase& c = GetParam();
    TempDir dir("coded_ffmpeg");
    recgen::Options o = Small(c.family);
    o.headersInKeyFrames = c.headersInKeys;
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", o, &info);

    int32_t handle = 0;
    QorCodedStreamInfo stream{};
    ASSERT_TRUE(OpenWithInfo(path, &handle, &stream));
    // The configuration must not be empty, since it alone puts the headers in front of the first
    // picture for ffmpeg.
    ASSERT_GT(stream.uConfigLength, 0u);
    // The elementary stream is the configuration followed by every picture's coded bytes in
    // reading order. Audio frames are left out, and everything else is counted as a picture.
    std::vector<uint8_t> elementary(stream.config, stream.config + stream.uConfigLength);
    int pictures = 0;
    for (const Frame& f : ReadFrames(handle)) {
        if (f.kind == QOR_CODED_AUDIO) continue;
        elementary.insert(elementary.end(), f.data.begin(), f.data.end());
        ++pictures;
    }
    QORPLAYER_CodedClose(handle);
    // This count checks the reader; ffmpeg's count below checks that the pictures actually decode.
    EXPECT_EQ(pictures, o.frameCount);
    const std::string es = dir / (std::string("video") + c.extension);
    WriteAll(es, elementary);
    std::string errors;
    EXPECT_EQ(FfmpegPictures(dir, es, &errors), o.frameCount);
    // Empty error output means ffmpeg raised nothing at the error level.
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Families, CodedFamilies, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodedStream, ConfigurationWithoutTheFileHeadersOwnBytesWouldNotDecode) {
    // The file header's field alone lacks the sequence header in front; the
    // configuration must add it while keeping the header's VO and VOL.
    TempDir dir("coded_config");
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", Small(recgen::Family::Marlin), &info);
    int32_t handle = 0;
    QorCodedStreamInfo stream{};
    ASSERT_TRUE(OpenWithInfo(path, &handle, &stream));
    QORPLAYER_CodedClose(handle);
    const std::vector<uint8_t> config(stream.config, stream.config + stream.uConfigLength);
    // At least four bytes are needed so index 3 exists. That index is the byte after the
    // three-byte 00 00 01 start-code prefix.
    ASSERT_GE(config.size(), 4u);
    EXPECT_EQ(config[3], 0xB0) << "a visual object sequence header opens it";
    // The generator's video configuration, with trailing zero bytes trimmed, must appear inside
    // the reader's configuration.
    std::vector<uint8_t> voVol = info.videoConfig;
    while (!voVol.empty() && voVol.back() == 0) voVol.pop_back();
    // std::search requires the bytes to form one contiguous run, not merely to appear in order.
    EXPECT_TRUE(std::search(config.begin(), config.end(), voVol.begin(), voVol.end()) != config.end());
}

TEST(CodedStream, NtscRecordingGivesItsRateAsAFraction) {
    TempDir dir("coded_ntsc");
    recgen::Options o = Small(recgen::Family::Marlin);
    o.width = 352;
    o.height = 240;
    o.frameRate = 30;
    // ntscRate with frameRate 30 must give the fraction 30000/1001, while iFrameRate still reports
    // the whole number 30.
    o.ntscRate = true;
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", o, &info);
    int32_t handle = 0;
    QorCodedStreamInfo stream{};
    ASSERT_TRUE(OpenWithInfo(path, &handle, &stream));
    EXPECT_EQ(stream.iFrameRate, 30);
    EXPECT_EQ(stream.iFrameRateNum, 30000);
    EXPECT_EQ(stream.iFrameRateDen, 1001);
    QORPLAYER_CodedClose(handle);
}

TEST(CodedStream, AHeaderCopyWithANewSizeIsFlaggedAndChangesTheStreamInformation) {
    TempDir dir("coded_header");
    recgen::Options o = Small(recgen::Family::Marlin);
    // Adds one header copy before video frame 15 that changes the size to 352×288. Frames 0 to 14
    // keep 176×144.
    o.extraHeaders.push_back({15, 352, 288});
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", o, &info);
    int32_t handle = 0;
    ASSERT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 1);
    QorCodedFrame f{};
    int video = 0;
    while (QORPLAYER_CodedReadFrame(handle, &f) == 1) {
        if (f.iKind == QOR_CODED_AUDIO) continue;
        const bool afterHeader = (f.uFlags & QOR_CODED_FLAG_AFTER_HEADER) != 0;
        // Only video frame 15, the first after the copy, carries the after-header flag.
        EXPECT_EQ(afterHeader, video == 15) << "video frame " << video;
        QorCodedStreamInfo stream{};
        // Stream info is read after every frame, so it must take on the new size as soon as the
        // frame after the copy is read.
        ASSERT_EQ(QORPLAYER_CodedGetStreamInfo(handle, &stream), 1);
        EXPECT_EQ(stream.iWidth, video < 15 ? 176 : 352) << "video frame " << video;
        // Each frame's own width must match the stream info at that moment.
        EXPECT_EQ(f.iWidth, stream.iWidth);
        ++video;
    }
    EXPECT_EQ(video, o.frameCount);
    int64_t skipped = -1;
    QORPLAYER_CodedGetSkippedBytes(handle, &skipped);
    EXPECT_EQ(skipped, 0) << "a header copy is no loss";
    QORPLAYER_CodedClose(handle);
}

// Seek variants: whether the recording carries back links, and whether a stale rec.index file sits
// beside it.
struct SeekCase {
    const char* name;
    bool backLinks;
    bool staleSideFile;
};

class CodedSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(CodedSeek, LandsOnTheKeyPictureAtOrBeforeTheTime) {
    const SeekCase& c = GetParam();
    TempDir dir("coded_seek");
    recgen::Options o = Small(recgen::Family::Marlin);
    // With 60 frames and a key every 10, there are six key pictures.
    o.frameCount = 60;
    o.startTime = 1000;
    o.backLinks = c.backLinks;
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", o, &info);
    // Key pictures every 400 ms from 1000: 1000, 1400, 1800, 2200, 2600, 3000.
    ASSERT_EQ(info.keyFrames.size(), 6u);
    // Writes a file of 3000 'x' bytes named like an index. The seeks must still give the table's
    // answers, so the reader must not rely on what this file holds.
    if (c.staleSideFile) dir.WriteFile("rec.index", std::string(3000, 'x'));

    int32_t handle = 0;
    ASSERT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 1);
    // Each row pairs a time with the index of the expected key. Times before the first key land on
    // it (0 and 999 give key 0). Times between keys go back to the earlier one (2250 gives 2200,
    // key 3). Times past the end give the last key. The final 1500 row seeks backwards after
    // 999999.
    const struct {
        uint32_t time;
        size_t key;
    } table[] = {{0, 0}, {999, 0}, {1000, 0}, {1399, 0}, {1400, 1}, {2250, 3}, {3000, 5}, {3100, 5}, {999999, 5},
                 {1500, 1}};
    for (const auto& t : table) {
        SCOPED_TRACE("time " + std::to_string(t.time));
        uint32_t keyTime = 0;
        int64_t keyPosition = -1;
        ASSERT_EQ(QORPLAYER_CodedSeek(handle, t.time, &keyTime, &keyPosition), 1);
        EXPECT_EQ(keyTime, info.keyFrames[t.key].time);
        EXPECT_EQ(keyPosition, info.keyFrames[t.key].position);
        QorCodedFrame f{};
        ASSERT_EQ(QORPLAYER_CodedReadFrame(handle, &f), 1);
        EXPECT_EQ(f.iKind, QOR_CODED_KEY);
        EXPECT_EQ(f.uTimeStamp, keyTime);
        EXPECT_EQ(f.iFilePosition, keyPosition);
        // The key picture read right after a seek carries the after-header flag.
        EXPECT_NE(f.uFlags & QOR_CODED_FLAG_AFTER_HEADER, 0u);
        // Reading goes on in file order from there.
        ASSERT_EQ(QORPLAYER_CodedReadFrame(handle, &f), 1);
        // The next frame lies past the key, which shows that reading continues in file order from
        // the seek point.
        EXPECT_GT(f.iFilePosition, keyPosition);
    }
    QORPLAYER_CodedClose(handle);
}

INSTANTIATE_TEST_SUITE_P(Index, CodedSeek,
                         ::testing::Values(SeekCase{"back_links", true, false}, SeekCase{"forward_scan", false, false},
                                           SeekCase{"stale_side_file", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AudioCase {
    const char* name;
    recgen::Family family;
    uint32_t audioType;
    int kind;
    int rate;
    int channels;
    // Decoded bytes per audio frame after any silent start. For MPEG, 1152 * 4 is 4608.
    uint32_t pcmBytesPerFrame;
    int silentFirstFrames;  // MPEG audio comes out one frame late
    bool measurable;        // the PCM length is told without decoding
};

class CodedAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(CodedAudio, DecodesToPcmOfTheExpectedLengthAndRate) {
    const AudioCase& c = GetParam();
    TempDir dir("coded_audio");
    recgen::Options o = Small(c.family);
    o.audioType = c.audioType;
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", o, &info);
    // More than five audio frames, so the per-frame checks run over several frames beyond the MPEG
    // silent one.
    ASSERT_GT(info.audioFrameCount, 5);

    int32_t handle = 0;
    QorCodedStreamInfo stream{};
    ASSERT_TRUE(OpenWithInfo(path, &handle, &stream));
    EXPECT_EQ(stream.iAudioKind, c.kind);
    // iAudioSampleRate is the recording's own rate; iPcmSampleRate is what decoding produces,
    // 44100 for MPEG.
    EXPECT_EQ(stream.iAudioSampleRate, info.audioSampleRate);
    EXPECT_EQ(stream.iPcmSampleRate, c.rate);
    EXPECT_EQ(stream.iPcmChannels, c.channels);

    QorCodedFrame f{};
    int audioFrames = 0;
    uint64_t pcmBytes = 0;
    int32_t rc = 0;
    while ((rc = QORPLAYER_CodedReadFrame(handle, &f)) == 1) {
        QorCodedPcm pcm{};
        // 7 is a marker. Where measuring is not possible, the call must overwrite it with 0 to
        // pass the check below.
        uint32_t measured = 7;
        if (f.iKind != QOR_CODED_AUDIO) {
            // On a picture, both the decode call and the measure call return 0.
            EXPECT_EQ(QORPLAYER_CodedDecodeAudio(handle, &pcm), 0) << "a picture is no sound";
            EXPECT_EQ(QORPLAYER_CodedGetPcmLength(handle, &measured), 0);
            continue;
        }
        // Measuring tells the length decoding gives, and leaves the frame to decode.
        EXPECT_EQ(QORPLAYER_CodedGetPcmLength(handle, &measured), c.measurable ? 1 : 0);
        EXPECT_EQ(measured, c.measurable ? c.pcmBytesPerFrame : 0u);
        ASSERT_EQ(QORPLAYER_CodedDecodeAudio(handle, &pcm), 1);
        EXPECT_EQ(pcm.iSampleRate, c.rate);
        EXPECT_EQ(pcm.iChannels, c.channels);
        // The first silentFirstFrames frames decode to zero bytes, and each frame after that gives
        // pcmBytesPerFrame. For MPEG, frame 0 gives 0 and every later frame gives 4608.
        EXPECT_EQ(pcm.uLength, audioFrames < c.silentFirstFrames ? 0u : c.pcmBytesPerFrame);
        // Some of it is sound, not silence.
        if (pcm.uLength > 0) {
            EXPECT_TRUE(std::any_of(pcm.pData, pcm.pData + pcm.uLength, [](uint8_t b) { return b != 0; }));
        }
        pcmBytes += pcm.uLength;
        ++audioFrames;
        // A frame is decoded once.
        EXPECT_EQ(QORPLAYER_CodedDecodeAudio(handle, &pcm), 0);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(audioFrames, info.audioFrameCount);
    // The total is (frames − silent frames) × bytes per frame. For example, 40 MPEG frames give 39
    // × 4608 = 179712.
    EXPECT_EQ(pcmBytes, uint64_t(audioFrames - c.silentFirstFrames) * c.pcmBytesPerFrame);
    QORPLAYER_CodedClose(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CodedAudio,
    ::testing::Values(AudioCase{"g726", recgen::Family::Marlin, 0x8000, QOR_AUDIO_G726, 8000, 1, 320 * 2, 0, true},
                      AudioCase{"g711", recgen::Family::Heron, 0x10000, QOR_AUDIO_G711, 8000, 1, 320 * 2, 0, true},
                      AudioCase{"mpeg", recgen::Family::Osprey, 0x8000, QOR_AUDIO_MPEG, 44100, 2, 1152 * 4, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodedDamage, ADamagedStretchIsSkippedCountedAndReadingGoesOn) {
    TempDir dir("coded_damage");
    recgen::Options o = Small(recgen::Family::Marlin);
    o.frameCount = 50;
    recgen::Recording info;
    std::vector<uint8_t> bytes;
    Generate(dir, "clean.mpg", o, &info, &bytes);
    const std::vector<recgen::FrameRecord> written = WrittenFrames(info);
    // Overwrite from the header of a frame in the middle on.
    const recgen::FrameRecord& hit = written[written.size() / 2];
    const int64_t damageStart = hit.position;
    const int64_t damageEnd = damageStart + 3000;
    // Overwrites 3000 bytes from that frame's start with 0xAA, which can reach into the frames
    // after it.
    std::fill(bytes.begin() + std::ptrdiff_t(damageStart), bytes.begin() + std::ptrdiff_t(damageEnd), 0xAA);
    const std::string path = dir / "damaged.mpg";
    WriteAll(path, bytes);

    int32_t handle = 0;
    ASSERT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 1);
    const std::vector<Frame> frames = ReadFrames(handle);
    // expected holds every written frame that starts outside [damageStart, damageEnd). resumeAt is
    // the first written frame that starts at or past damageEnd.
    std::vector<int64_t> expected;
    int64_t resumeAt = -1;
    for (const recgen::FrameRecord& r : written) {
        if (r.position < damageStart || r.position >= damageEnd) expected.push_back(r.position);
        if (r.position >= damageEnd && resumeAt < 0) resumeAt = r.position;
    }
    std::vector<int64_t> got;
    for (const Frame& f : frames) got.push_back(f.position);
    EXPECT_EQ(got, expected) << "every frame outside the damage comes back";
    int64_t skipped = -1;
    ASSERT_EQ(QORPLAYER_CodedGetSkippedBytes(handle, &skipped), 1);
    // Skipped bytes run from damageStart up to the frame where reading resumes. For example,
    // damage from 20000 to 23000 with the next frame at 23400 gives 3400.
    EXPECT_EQ(skipped, resumeAt - damageStart);
    const auto resumed = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.position == resumeAt; });
    ASSERT_NE(resumed, frames.end());
    // The same count is reported on the resumed frame itself as skippedBefore.
    EXPECT_EQ(resumed->skippedBefore, resumeAt - damageStart);
    QORPLAYER_CodedClose(handle);
}

TEST(CodedDamage, ADamagedLengthDoesNotSwallowTheFramesBehindIt) {
    TempDir dir("coded_length");
    recgen::Options o = Small(recgen::Family::Marlin);
    recgen::Recording info;
    std::vector<uint8_t> bytes;
    Generate(dir, "clean.mpg", o, &info, &bytes);
    const std::vector<recgen::FrameRecord> written = WrittenFrames(info);
    const size_t hit = written.size() / 2;
    // The header's length now reaches 3000 bytes into the frames after it.
    uint8_t* word = bytes.data() + written[hit].position + 4;
    const uint32_t value = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    // The low 20 bits get the frame's length plus 3000, and the upper bits are kept. For example,
    // a length of 1200 becomes 4200, while the following frames stay where they were.
    const uint32_t damaged = (value & ~0xFFFFFu) | (written[hit].length + 3000);
    for (int i = 0; i < 4; ++i) word[i] = uint8_t(damaged >> (8 * i));
    const std::string path = dir / "damaged.mpg";
    WriteAll(path, bytes);

    int32_t handle = 0;
    ASSERT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 1);
    const std::vector<Frame> frames = ReadFrames(handle);
    // The reader must drop exactly the frame with the bad length and return every other frame in
    // order.
    ASSERT_EQ(frames.size(), written.size() - 1);
    for (size_t i = 0, j = 0; i < written.size(); ++i) {
        if (i == hit) continue;
        EXPECT_EQ(frames[j].position, written[i].position) << "frame " << i;
        // Only the frame right after the dropped one reports skippedBefore, and it equals the
        // dropped frame's whole length.
        EXPECT_EQ(frames[j].skippedBefore, i == hit + 1 ? int64_t(written[hit].length) : 0) << "frame " << i;
        ++j;
    }
    int64_t skipped = -1;
    ASSERT_EQ(QORPLAYER_CodedGetSkippedBytes(handle, &skipped), 1);
    EXPECT_EQ(skipped, int64_t(written[hit].length));
    QORPLAYER_CodedClose(handle);
}

TEST(CodedDamage, LossesAreCountedOnlyForBytesThatHoldNoFrame) {
    const struct {
        const char* name;
        void (*apply)(recgen::Options*);
        bool lossExpected;
    } table[] = {
        {"trailer", [](recgen::Options* o) { o->trailerValue = 1234; }, false},
        {"garbage before the header", [](recgen::Options* o) { o->leadingGarbage = 300; }, false},
        {"false start codes inside frames", [](recgen::Options* o) { o->falseStartCodes = true; }, false},
        {"junk between frames", [](recgen::Options* o) { o->unknownBefore = {7, 20}; }, true},
        {"cut-off last frame", [](recgen::Options* o) { o->truncateBytes = 100; }, true},
    };
    // Each case gets its own folder and recording.
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        TempDir dir("coded_losses");
        recgen::Options o = Small(recgen::Family::Heron);
        c.apply(&o);
        recgen::Recording info;
        const std::string path = Generate(dir, "rec.mpg", o, &info);
        int32_t handle = 0;
        ASSERT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 1);
        const std::vector<Frame> frames = ReadFrames(handle);
        int64_t skipped = -1;
        ASSERT_EQ(QORPLAYER_CodedGetSkippedBytes(handle, &skipped), 1);
        QORPLAYER_CodedClose(handle);
        int64_t expectedLoss = 0;
        size_t whole = 0;
        for (const recgen::FrameRecord& r : info.frames) {
            // Type 8 records count fully as loss. A record that starts inside the file but ends
            // past fileSize adds only the bytes present: a start of 9000 with a fileSize of 9400
            // adds 400.
            if (r.type == 8) expectedLoss += r.length;
            // whole counts the written frames that end at or before fileSize. A frame that is cut
            // off is not returned.
            if ((r.type == 0 || r.type == 1 || r.type == 3) && r.position + r.length <= info.fileSize) ++whole;
            if (r.position + r.length > info.fileSize && r.position < info.fileSize)
                expectedLoss += info.fileSize - r.position;
        }
        EXPECT_EQ(frames.size(), whole);
        EXPECT_EQ(skipped, expectedLoss);
        // Cross-checks the table: trailer, leading garbage and false start codes lose nothing,
        // while junk and truncation lose bytes.
        EXPECT_EQ(skipped > 0, c.lossExpected);
    }
}

TEST(CodedEvidence, AReadOnlyRecordingFolderGainsNoFile) {
    TempDir dir("coded_evidence");
    const std::string folder = dir.MakeDir("evidence");
    recgen::Options o = Small(recgen::Family::Marlin);
    o.frameCount = 60;
    recgen::Recording info;
    std::string error;
    const std::string path = folder + "/cam1.mpg";
    // WriteRecording puts the file straight into the folder, so the listing below is taken with
    // the recording present.
    ASSERT_TRUE(recgen::WriteRecording(o, path, &info, &error)) << error;
    const std::vector<std::string> before = Listing(folder);
    const std::vector<uint8_t> original = ReadAll(path);
    // Makes the folder read-only (0555) and the file 0444, so any attempted write would fail, not
    // just change the listing.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    int32_t handle = 0;
    ASSERT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 1);
    EXPECT_FALSE(ReadFrames(handle).empty());
    // A seek builds the key-frame index; it stays in memory.
    uint32_t keyTime = 0;
    // keyPosition may be nullptr when only the key time is wanted.
    EXPECT_EQ(QORPLAYER_CodedSeek(handle, 1500, &keyTime, nullptr), 1);
    EXPECT_EQ(keyTime, 1200u);  // key pictures every 400 ms
    EXPECT_EQ(QORPLAYER_CodedClose(handle), 1);

    // The listing and the bytes are compared after close: no new file appears and the recording is
    // unchanged.
    EXPECT_EQ(Listing(folder), before);
    EXPECT_TRUE(ReadAll(path) == original);
    ::chmod(folder.c_str(), 0755);
}

TEST(CodedErrors, WhatIsNoRecordingIsRefusedAtOnce) {
    TempDir dir("coded_errors");
    // None of these paths holds a recording: a text file, an empty file, a directory, a fifo and a
    // missing path.
    const std::string text = dir.WriteFile("notes.mpg", std::string(5000, 't'));
    const std::string empty = dir.WriteFile("empty.mpg", "");
    const std::string folder = dir.MakeDir("folder.mpg");
    const std::string fifo = dir / "pipe.mpg";
    // No writer ever opens this fifo, so the open must refuse it without waiting to read from it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {text, empty, folder, fifo, dir / "missing.mpg"}) {
        // 77 is a marker, so the test sees that a failed open sets the handle to 0.
        int32_t handle = 77;
        EXPECT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 0) << path;
        EXPECT_EQ(handle, 0) << path;
    }
    int32_t handle = 0;
    // A null path is refused as well.
    EXPECT_EQ(QORPLAYER_CodedOpen(nullptr, &handle), 0);
}

TEST(CodedErrors, UnknownHandlesAndNullRecordsFail) {
    QorCodedFrame f{};
    QorCodedStreamInfo stream{};
    QorCodedPcm pcm{};
    int64_t skipped = 0;
    // 0, -1 and a large number are not handles that any open returned.
    for (int32_t bad : {0, -1, 123456}) {
        // ReadFrame reports an unknown handle as -1, which keeps it apart from 0, the end of
        // frames. The other calls return 0.
        EXPECT_EQ(QORPLAYER_CodedReadFrame(bad, &f), -1);
        EXPECT_EQ(QORPLAYER_CodedGetStreamInfo(bad, &stream), 0);
        EXPECT_EQ(QORPLAYER_CodedSeek(bad, 0, nullptr, nullptr), 0);
        EXPECT_EQ(QORPLAYER_CodedDecodeAudio(bad, &pcm), 0);
        EXPECT_EQ(QORPLAYER_CodedGetSkippedBytes(bad, &skipped), 0);
        uint32_t measured = 0;
        EXPECT_EQ(QORPLAYER_CodedGetPcmLength(bad, &measured), 0);
        EXPECT_EQ(QORPLAYER_CodedClose(bad), 0);
    }
    TempDir dir("coded_null");
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", Small(recgen::Family::Yuv), &info);
    int32_t handle = 0;
    ASSERT_EQ(QORPLAYER_CodedOpen(path.c_str(), &handle), 1);
    EXPECT_EQ(QORPLAYER_CodedReadFrame(handle, nullptr), -1);
    EXPECT_EQ(QORPLAYER_CodedGetStreamInfo(handle, nullptr), 0);
    EXPECT_EQ(QORPLAYER_CodedDecodeAudio(handle, nullptr), 0);
    // No frame has been read yet, so there is nothing to decode.
    EXPECT_EQ(QORPLAYER_CodedDecodeAudio(handle, &pcm), 0) << "nothing read yet";
    EXPECT_EQ(QORPLAYER_CodedGetPcmLength(handle, nullptr), 0);
    EXPECT_EQ(QORPLAYER_CodedClose(handle), 1);
}

TEST(CodedThreads, HandlesOnDifferentThreadsReadAtOnce) {
    TempDir dir("coded_threads");
    recgen::Options o = Small(recgen::Family::Osprey);
    o.frameCount = 100;
    recgen::Recording info;
    const std::string path = Generate(dir, "rec.mpg", o, &info);
    const size_t expected = WrittenFrames(info).size();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // Four threads run three rounds each, and each round opens its own handle, which makes 12 full
    // reads if all succeed.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                int32_t handle = 0;
                if (QORPLAYER_CodedOpen(path.c_str(), &handle) != 1) return;
                QorCodedFrame f{};
                size_t n = 0;
                while (QORPLAYER_CodedReadFrame(handle, &f) == 1) {
                    QorCodedPcm pcm{};
                    // Every thread decodes audio. A failed open or decode makes its thread return
                    // early, so good falls below 12.
                    if (f.iKind == QOR_CODED_AUDIO && QORPLAYER_CodedDecodeAudio(handle, &pcm) != 1) return;
                    ++n;
                }
                QORPLAYER_CodedClose(handle);
                // Only rounds that returned exactly every written frame count as good.
                if (n == expected) ++good;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
}

}  // namespace
