/*
 * Tests the recording generator by building recordings in memory with MakeRecording, reading them
 * back with ReadRecording, and comparing the parsed header and items with the Recording report the
 * generator fills. Make keeps the bytes, the report and the parse together. Small gives a 176x144,
 * 30-picture baseline with a key picture every 10, and each test changes only what it checks. The
 * parameterised tests run once per family in kFamilies. The others cover video payloads, audio
 * codecs, timing, planted damage, file writing, option checks and the command-line tool, decoding
 * the payloads as media where that matters.
 */
#include "media_check.h"
#include "recording_reader.h"

#include "recording_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace recgen_test;
using qor::recgen::ExtraHeader;
using qor::recgen::Family;
using qor::recgen::MakeRecording;
using qor::recgen::Options;
using qor::recgen::Recording;

namespace {

// Holds the generated bytes, the generator's own report and the reader's parse of those bytes, so
// tests can compare all three.
struct Made {
    std::vector<uint8_t> bytes;
    Recording info;
    Parsed parsed;
};

Made Make(const Options& o)
{
    Made m;
    std::string error;
    // EXPECT instead of ASSERT, so a failed generation is recorded and Make still returns whatever
    // bytes it has, parsed as they are.
    EXPECT_TRUE(MakeRecording(o, &m.bytes, &m.info, &error)) << error;
    m.parsed = ReadRecording(m.bytes);
    return m;
}

Options Small(Family family)
{
    Options o;
    o.family = family;
    o.width = 176;
    o.height = 144;
    o.frameCount = 30;
    o.keyInterval = 10;
    return o;
}

// Rounds i*1000/frameRate to the nearest millisecond by adding half the rate before dividing. At
// 30 fps, frame 1 gives (1000+15)/30 = 33 and frame 2 gives (2000+15)/30 = 67, plus startTime. The
// product is taken in 64 bits.
uint32_t ExpectedVideoTime(const Options& o, int i)
{
    return o.startTime + static_cast<uint32_t>((static_cast<int64_t>(i) * 1000 + o.frameRate / 2) / o.frameRate);
}

// Looks for 00 00 01 at every offset. The bound i+3 <= n keeps each read inside the buffer and
// returns false when n is under 3.
bool HasStartCodePrefix(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return true;
    }
    return false;
}

// Types 0 to 2 count as video. Elsewhere in these tests 3 is audio, 6 a header copy and 8 junk.
std::vector<const Item*> VideoItems(const Parsed& p)
{
    std::vector<const Item*> out;
    for (const Item& item : p.items) {
        if (item.type <= 2)
            out.push_back(&item);
    }
    return out;
}

// Decodes every video frame in file order, restarting the decoder at each
// header copy with that header's configuration, and returns the lowest PSNR.
double DecodeAllVideo(const Made& m, Family family, int* decoded)
{
    // Only Yuv is decoded with the h264 flag set. Osprey and Yuv get an empty configuration, and
    // the rest take the header's config.
    const bool h264 = family == Family::Yuv;
    auto configOf = [&](const FileHeader& h) {
        // Osprey's decoder takes no configuration; its key frames carry the headers.
        return (h264 || family == Family::Osprey) ? std::vector<uint8_t>{} : h.config;
    };
    auto decoder = std::make_unique<VideoDecoder>(h264, configOf(m.parsed.header));
    double worst = 99.0;
    int index = 0;
    *decoded = 0;
    for (const Item& item : m.parsed.items) {
        // A header copy replaces the decoder, so pictures after a size change decode with that
        // header's configuration and a fresh state.
        if (item.type == 6)
            decoder = std::make_unique<VideoDecoder>(h264, configOf(item.header));
        // Skips audio, header copies, junk and video items with no payload, so index counts only
        // pictures handed to the decoder.
        if (item.type > 2 || !item.coded)
            continue;
        Picture picture;
        EXPECT_TRUE(decoder->Ok());
        // A failed decode still advances index, so later pictures are compared with their own
        // pattern picture.
        if (!decoder->Decode(item.coded, item.codedLength, &picture)) {
            ADD_FAILURE() << "video frame " << index << " did not decode";
            ++index;
            continue;
        }
        EXPECT_EQ(picture.width, item.width) << "frame " << index;
        EXPECT_EQ(picture.height, item.height) << "frame " << index;
        // Keeps the lowest PSNR over all pictures. It starts at 99, so a run that decodes nothing
        // returns 99 and only the decoded count shows it.
        worst = std::min(worst, PsnrAgainstPattern(picture, index));
        ++*decoded;
        ++index;
    }
    return worst;
}

// A family and the type code its file header must carry.
struct FamilyCase {
    Family family;
    uint32_t typeCode;
};

// Names the family in failure messages instead of dumping the bytes.
void PrintTo(const FamilyCase& c, std::ostream* out)
{
    *out << qor::recgen::FamilyName(c.family);
}

class RecGenFamily : public ::testing::TestWithParam<FamilyCase> {};

const FamilyCase kFamilies[] = {
    {Family::Marlin, 0x00060002},
    {Family::Heron, 0x00060008},
    {Family::Osprey, 0x00090002},
    {Family::Yuv, 0x00060009},
};

// Names each instance after its family instead of a number.
std::string FamilyCaseName(const ::testing::TestParamInfo<FamilyCase>& info)
{
    return qor::recgen::FamilyName(info.param.family);
}

}  // namespace

TEST_P(RecGenFamily, FileHeaderCarriesFamilySizeRateAndAudio)
{
    Options o = Small(GetParam().family);
    o.frameRate = 30;
    o.audioType = 0x6000;
    const Made m = Make(o);
    const FileHeader& h = m.parsed.header;
    // Without leading garbage the header sits at offset 0 and is 1024 bytes long, and the items
    // start right after it.
    EXPECT_EQ(h.position, 0);
    EXPECT_EQ(qor::recgen::FormatTypeCode(o.family), GetParam().typeCode);
    EXPECT_EQ(h.typeCode, GetParam().typeCode);
    EXPECT_EQ(h.headerLength, 1024u);
    EXPECT_EQ(h.contentFlags, 0);
    EXPECT_EQ(h.width, 176);
    EXPECT_EQ(h.height, 144);
    EXPECT_EQ(h.frameRate, 30);
    EXPECT_EQ(h.audioType, 0x6000u);
    EXPECT_EQ(h.config, m.info.videoConfig);
    // The configuration is 19 bytes in every family. Yuv's is all zeros, and the others begin with
    // the two start codes compared below.
    ASSERT_EQ(h.config.size(), 19u);
    if (o.family == Family::Yuv) {
        EXPECT_EQ(h.config, std::vector<uint8_t>(19, 0));
    } else {
        // VO start code, then the VOL start code right behind it.
        const uint8_t vo[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20};
        EXPECT_TRUE(std::equal(std::begin(vo), std::end(vo), h.config.begin()));
    }
    // The audio rate depends only on the family here: 44100 for Osprey and 8000 for the others.
    EXPECT_EQ(m.info.audioSampleRate, o.family == Family::Osprey ? 44100 : 8000);
}

TEST_P(RecGenFamily, FramesFollowEachOtherAndMatchTheReport)
{
    const Options o = Small(GetParam().family);
    const Made m = Make(o);
    // Parsed items and reported frames match one for one and in the same order, so index i
    // compares like with like.
    ASSERT_EQ(m.parsed.items.size(), m.info.frames.size());
    // Items follow each other with no gaps. They start after the 1024-byte header, and the last
    // one ends at the file's size.
    int64_t expected = 1024;
    for (size_t i = 0; i < m.parsed.items.size(); ++i) {
        const Item& item = m.parsed.items[i];
        const auto& record = m.info.frames[i];
        SCOPED_TRACE("item " + std::to_string(i));
        ASSERT_LE(item.type, 3);
        EXPECT_EQ(item.position, expected);
        EXPECT_EQ(item.type, record.type);
        EXPECT_EQ(item.position, record.position);
        EXPECT_EQ(item.length, record.length);
        EXPECT_EQ(item.time, record.time);
        EXPECT_EQ(item.width, 176);
        EXPECT_EQ(item.height, 144);
        EXPECT_FALSE(item.truncated);
        expected += item.length;
    }
    EXPECT_EQ(expected, static_cast<int64_t>(m.bytes.size()));
    EXPECT_EQ(m.info.fileSize, static_cast<int64_t>(m.bytes.size()));
    EXPECT_EQ(m.info.frames.front().type, 0) << "a recording opens with a key frame";
}

TEST_P(RecGenFamily, VideoTimesKeyFramesAndBackLinks)
{
    Options o = Small(GetParam().family);
    o.frameRate = 30;  // 1000/30 is not whole, so the rounding shows
    o.startTime = 5000;
    const Made m = Make(o);
    const auto video = VideoItems(m.parsed);
    ASSERT_EQ(video.size(), 30u);
    int64_t previousKey = -1;
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video frame " + std::to_string(i));
        EXPECT_EQ(video[i]->time, ExpectedVideoTime(o, static_cast<int>(i)));
        // With keyInterval 10, pictures 0, 10 and 20 are key frames.
        const bool key = i % 10 == 0;
        EXPECT_EQ(video[i]->type, key ? 0 : 1);
        if (key) {
            // Each key frame carries a 4-byte extension whose i2i is the byte distance back to the
            // previous key frame. The first has no earlier key frame, so it is only held below
            // 1024.
            ASSERT_EQ(video[i]->extensionLength, 4u);
            if (previousKey < 0)
                EXPECT_LT(video[i]->i2i, 1024u);
            else
                EXPECT_EQ(video[i]->i2i, video[i]->position - previousKey);
            previousKey = video[i]->position;
        } else {
            EXPECT_EQ(video[i]->extensionLength, 0u);
        }
    }
    ASSERT_EQ(m.info.keyFrames.size(), 3u);
    // The report lists three key frames, and the last one lies where the walk saw the last key
    // frame.
    EXPECT_EQ(m.info.keyFrames[2].position, previousKey);
}

TEST_P(RecGenFamily, AudioInterleavedByTime)
{
    const Options o = Small(GetParam().family);
    const Made m = Make(o);
    int audio = 0;
    uint32_t last = 0;
    for (const Item& item : m.parsed.items) {
        // File order follows time for audio and video together.
        EXPECT_GE(item.time, last) << "file order follows time";
        last = item.time;
        if (item.type == 3) {
            EXPECT_EQ(item.extensionLength, 0u);
            EXPECT_LE(item.codedLength, 4096u);
            ++audio;
        }
    }
    EXPECT_EQ(audio, m.info.audioFrameCount);
    // The sound spans the pictures: 30 frames at 25 fps are 1200 ms.
    const int samplesPerFrame = o.family == Family::Osprey ? 1152 : 320;
    const double covered = audio * samplesPerFrame * 1000.0 / m.info.audioSampleRate;
    EXPECT_GE(covered, 1200.0);
    EXPECT_LT(covered - samplesPerFrame * 1000.0 / m.info.audioSampleRate, 1200.0);
}

TEST_P(RecGenFamily, VideoDecodesAtDefaultQualityAbove30dB)
{
    Options o = Small(GetParam().family);
    o.width = 352;
    o.height = 288;
    // Twelve pictures at 352x288 with two key frames. Each must decode, and the worst PSNR must
    // stay above 30 dB.
    o.frameCount = 12;
    o.keyInterval = 6;
    const Made m = Make(o);
    int decoded = 0;
    const double psnr = DecodeAllVideo(m, o.family, &decoded);
    EXPECT_EQ(decoded, 12);
    EXPECT_GT(psnr, 30.0);
}

TEST_P(RecGenFamily, NoAudioMeansVideoOnlyFlagsAndNoAudioFrames)
{
    Options o = Small(GetParam().family);
    o.audio = false;
    const Made m = Make(o);
    // With audio off, the header's contentFlags become 0x4000 instead of 0, the report gives a
    // rate of 0, and only the 30 video items remain.
    EXPECT_EQ(m.parsed.header.contentFlags, 0x4000);
    EXPECT_EQ(m.info.audioSampleRate, 0);
    EXPECT_EQ(m.parsed.items.size(), 30u);
    for (const Item& item : m.parsed.items)
        EXPECT_NE(item.type, 3);
}

TEST_P(RecGenFamily, KeyFramesWithoutBackLinksHaveNoExtension)
{
    Options o = Small(GetParam().family);
    o.backLinks = false;
    const Made m = Make(o);
    // With backLinks off no item has an extension, and decoding still works.
    for (const Item& item : m.parsed.items)
        EXPECT_EQ(item.extensionLength, 0u);
    int decoded = 0;
    EXPECT_GT(DecodeAllVideo(m, o.family, &decoded), 30.0);
    EXPECT_EQ(decoded, 30);
}

TEST_P(RecGenFamily, HeaderCopyWithNewSizeRestartsWithKeyFrame)
{
    Options o = Small(GetParam().family);
    o.frameCount = 14;
    // A header copy before picture 7 switches the size to 352x240.
    o.extraHeaders = {ExtraHeader{7, 352, 240}};
    const Made m = Make(o);
    const auto it = std::find_if(m.parsed.items.begin(), m.parsed.items.end(), [](const Item& i) { return i.type == 6; });
    ASSERT_NE(it, m.parsed.items.end());
    EXPECT_EQ(it->header.typeCode, GetParam().typeCode);
    EXPECT_EQ(it->header.width, 352);
    EXPECT_EQ(it->header.height, 240);
    // The report also lists exactly one header copy.
    EXPECT_EQ(std::count_if(m.info.frames.begin(), m.info.frames.end(), [](const auto& f) { return f.type == 6; }), 1);
    const auto video = VideoItems(m.parsed);
    ASSERT_EQ(video.size(), 14u);
    // Picture 6 keeps the old size. Picture 7 comes after the copy and must be a key frame,
    // although the interval of 10 would not make it one.
    EXPECT_EQ(video[6]->width, 176);
    EXPECT_EQ(video[7]->type, 0);
    EXPECT_GT(video[7]->position, it->position);
    for (size_t i = 7; i < video.size(); ++i) {
        EXPECT_EQ(video[i]->width, 352);
        EXPECT_EQ(video[i]->height, 240);
    }
    // The back-link of the restart key frame still points at the previous key frame.
    EXPECT_EQ(video[7]->i2i, video[7]->position - video[0]->position);
    int decoded = 0;
    EXPECT_GT(DecodeAllVideo(m, o.family, &decoded), 30.0);
    EXPECT_EQ(decoded, 14);
}

TEST_P(RecGenFamily, FalseStartCodesSitInsidePayloadsAndVideoStillDecodes)
{
    Options o = Small(GetParam().family);
    o.frameCount = 10;
    o.falseStartCodes = true;
    const Made m = Make(o);
    // Every frame is still found by its length: the planted codes never
    // break the walk.
    ASSERT_EQ(m.parsed.items.size(), m.info.frames.size());
    // Every video payload must contain both four-byte codes. The reader walks by length and the
    // decoders still decode all ten, so the planted codes do no harm.
    const uint8_t b7[] = {0x00, 0x00, 0x01, 0xB7};
    const uint8_t b2[] = {0x00, 0x00, 0x01, 0xB2};
    for (const Item* v : VideoItems(m.parsed)) {
        const uint8_t* end = v->coded + v->codedLength;
        EXPECT_NE(std::search(v->coded, end, std::begin(b7), std::end(b7)), end);
        EXPECT_NE(std::search(v->coded, end, std::begin(b2), std::end(b2)), end);
    }
    int decoded = 0;
    EXPECT_GT(DecodeAllVideo(m, o.family, &decoded), 30.0);
    EXPECT_EQ(decoded, 10);
}

INSTANTIATE_TEST_SUITE_P(RecGen, RecGenFamily, ::testing::ValuesIn(kFamilies), FamilyCaseName);

TEST(RecGenVideo, HeadersInKeyFramesRepeatTheConfiguration)
{
    struct Case {
        Family family;
        bool ask;
        bool repeated;
    };
    // ask sets the option, and repeated says whether key frames must then open with the
    // configuration. Osprey repeats it even when not asked.
    const Case cases[] = {
        {Family::Marlin, false, false},
        {Family::Marlin, true, true},
        {Family::Heron, true, true},
        {Family::Osprey, false, true},  // always: its decoder takes no configuration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qor::recgen::FamilyName(c.family));
        Options o = Small(c.family);
        o.headersInKeyFrames = c.ask;
        const Made m = Make(o);
        for (const Item* v : VideoItems(m.parsed)) {
            // A payload counts as starting with the configuration only if it is at least 19 bytes
            // long and its first bytes equal videoConfig. That must hold for key frames, and only
            // when repeated.
            const bool starts = v->codedLength >= 19 && std::equal(m.info.videoConfig.begin(),
                                                                      m.info.videoConfig.end(), v->coded);
            EXPECT_EQ(starts, v->type == 0 && c.repeated);
        }
    }
}

TEST(RecGenVideo, YuvKeyFramesCarrySpsAndPps)
{
    const Made m = Make(Small(Family::Yuv));
    for (const Item* v : VideoItems(m.parsed)) {
        bool sps = false, pps = false;
        for (size_t i = 0; i + 4 <= v->codedLength; ++i) {
            if (v->coded[i] == 0 && v->coded[i + 1] == 0 && v->coded[i + 2] == 1) {
                // The low five bits after a 00 00 01 prefix are the H.264 NAL unit type: 7 is a
                // sequence parameter set and 8 a picture parameter set. Only key frames may hold
                // both, and every key frame must.
                sps |= (v->coded[i + 3] & 0x1F) == 7;
                pps |= (v->coded[i + 3] & 0x1F) == 8;
            }
        }
        EXPECT_EQ(sps && pps, v->type == 0);
    }
}

TEST(RecGenVideo, PictureSizesOfTheRecorders)
{
    // Each size is tried with Marlin and Yuv, using two pictures and no audio to keep the run
    // short.
    const std::pair<int, int> sizes[] = {{352, 288}, {704, 576}, {720, 576}, {528, 576}, {352, 240}, {704, 480}};
    for (const auto& [w, h] : sizes) {
        for (Family family : {Family::Marlin, Family::Yuv}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + qor::recgen::FamilyName(family));
            Options o = Small(family);
            o.width = w;
            o.height = h;
            o.frameCount = 2;
            o.audio = false;
            const Made m = Make(o);
            EXPECT_EQ(m.parsed.header.width, w);
            EXPECT_EQ(m.parsed.header.height, h);
            int decoded = 0;
            EXPECT_GT(DecodeAllVideo(m, family, &decoded), 30.0);
            EXPECT_EQ(decoded, 2);
        }
    }
}

TEST(RecGenVideo, OwnPictureSourceIsEncoded)
{
    Options o = Small(Family::Marlin);
    o.frameCount = 3;
    o.audio = false;
    // Fills a flat picture: Y is 200 and U and V are 90 and 160, at half width and half height. ys
    // and cs are the row strides.
    o.pictureSource = [](int, int w, int h, uint8_t* y, int ys, uint8_t* u, uint8_t* v, int cs) {
        for (int r = 0; r < h; ++r)
            std::memset(y + r * ys, 200, static_cast<size_t>(w));
        for (int r = 0; r < h / 2; ++r) {
            std::memset(u + r * cs, 90, static_cast<size_t>(w / 2));
            std::memset(v + r * cs, 160, static_cast<size_t>(w / 2));
        }
    };
    const Made m = Make(o);
    VideoDecoder decoder(false, m.parsed.header.config);
    Picture picture;
    const Item* first = VideoItems(m.parsed).front();
    ASSERT_TRUE(decoder.Decode(first->coded, first->codedLength, &picture));
    // Middle samples must come back within 3 of the filled values, which allows for coding loss.
    EXPECT_NEAR(picture.y[picture.y.size() / 2], 200, 3);
    EXPECT_NEAR(picture.u[picture.u.size() / 2], 90, 3);
    EXPECT_NEAR(picture.v[picture.v.size() / 2], 160, 3);
}

TEST(RecGenAudio, G726AndMulawFramesDecodeToTheTone)
{
    struct Case {
        uint32_t audioType;
        size_t bytesPerFrame;
        double minSnr;
    };
    // The first three types go through G726Decoder at 160 bytes per frame, and 0x10000 is mu-law
    // at one byte per sample. Each frame must yield 320 samples, so 25 frames give 8000.
    const Case cases[] = {
        {0x4000, 160, 20.0},
        {0x6000, 160, 20.0},
        {0x8000, 160, 20.0},
        {0x10000, 320, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioType);
        Options o = Small(Family::Heron);
        o.audioType = c.audioType;
        o.frameCount = 25;
        const Made m = Make(o);
        EXPECT_EQ(m.parsed.header.audioType, c.audioType);
        G726Decoder g726;
        std::vector<int16_t> pcm;
        int frames = 0;
        for (const Item& item : m.parsed.items) {
            if (item.type != 3)
                continue;
            EXPECT_EQ(item.codedLength, c.bytesPerFrame);
            // Audio frames are 40 ms apart, starting at 0.
            EXPECT_EQ(item.time, static_cast<uint32_t>(frames * 40));
            ++frames;
            if (c.audioType == 0x10000) {
                for (size_t i = 0; i < item.codedLength; ++i)
                    pcm.push_back(MulawToLinear(item.coded[i]));
            } else {
                g726.Decode(item.coded, item.codedLength, &pcm);
            }
        }
        EXPECT_EQ(frames, 25);
        ASSERT_EQ(pcm.size(), 25u * 320u);
        std::vector<int16_t> reference(pcm.size());
        qor::recgen::TestTone(8000, 1, 0, static_cast<int>(reference.size()), reference.data());
        // ADPCM needs a few milliseconds to adapt; judge it after that.
        const std::vector<int16_t> settledReference(reference.begin() + 400, reference.end());
        const std::vector<int16_t> settled(pcm.begin() + 400, pcm.end());
        // The first 400 samples skipped are 50 ms at 8000 Hz.
        EXPECT_GT(BestSnr(settledReference, settled, 0, nullptr), c.minSnr);
    }
}

TEST(RecGenAudio, OspreyCarriesOneMpegLayer3FramePerAudioFrame)
{
    Options o = Small(Family::Osprey);
    o.frameCount = 50;
    const Made m = Make(o);
    Mp3Decoder decoder;
    std::vector<int16_t> pcm;
    int frames = 0;
    for (const Item& item : m.parsed.items) {
        if (item.type != 3)
            continue;
        SCOPED_TRACE("audio frame " + std::to_string(frames));
        ASSERT_GE(item.codedLength, 4u);
        const uint8_t* h = item.coded;
        EXPECT_EQ(h[0], 0xFF);
        // 0xFF then 0xFA or 0xFB is the MPEG-1 Layer III sync. The mask ignores the protection
        // bit.
        EXPECT_EQ(h[1] & 0xFE, 0xFA) << "MPEG-1 Layer III";
        EXPECT_EQ((h[2] >> 2) & 3, 0) << "44100 Hz";
        EXPECT_NE(h[3] >> 6, 3) << "two channels";
        const int bitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        // A Layer III frame is 144*bitrate/samplerate bytes plus the padding bit. At 128 kbps
        // without padding that is 144*128*1000/44100 = 417 bytes.
        const size_t length = 144u * bitrates[h[2] >> 4] * 1000u / 44100u + ((h[2] >> 1) & 1);
        EXPECT_EQ(item.codedLength, length) << "exactly one MPEG audio frame";
        // Each frame holds 1152 samples, and adding 22050 rounds to the nearest millisecond. Frame
        // 1 is at (1152000+22050)/44100 = 26 ms, and frame 2 at 52 ms.
        EXPECT_EQ(item.time, static_cast<uint32_t>((frames * 1152LL * 1000 + 22050) / 44100));
        int channels = 0, rate = 0;
        EXPECT_TRUE(decoder.Decode(item.coded, item.codedLength, &pcm, &channels, &rate));
        // Channels and rate are checked only once some samples have come out.
        if (!pcm.empty()) {
            EXPECT_EQ(channels, 2);
            EXPECT_EQ(rate, 44100);
        }
        ++frames;
    }
    EXPECT_EQ(frames, m.info.audioFrameCount);
    // Compare a stretch after the encoder's start-up delay.
    std::vector<int16_t> reference(2 * 16000);
    qor::recgen::TestTone(44100, 2, 0, 16000, reference.data());
    int lag = 0;
    // Skips the first 3000 stereo sample pairs for the encoder's start-up delay. BestSnr reports
    // the lag it settled on, which must be even so left and right stay aligned.
    EXPECT_GT(BestSnr(reference, pcm, 2 * 3000, &lag), 10.0);
    EXPECT_EQ(lag % 2, 0);
}

TEST(RecGenAudio, SoundCanStopBeforeThePictures)
{
    Options o = Small(Family::Marlin);
    o.audioDurationMs = 400;
    const Made m = Make(o);
    uint32_t lastAudio = 0;
    int audioFrames = 0;
    for (const Item& item : m.parsed.items) {
        if (item.type == 3) {
            lastAudio = item.time;
            ++audioFrames;
        }
    }
    EXPECT_EQ(audioFrames, m.info.audioFrameCount);
    // 400 ms at 40 ms per frame is 10 frames, and the last starts at 360 ms, below 400.
    EXPECT_EQ(audioFrames, 10);  // 40 ms frames
    EXPECT_LT(lastAudio, 400u);
    EXPECT_EQ(VideoItems(m.parsed).size(), 30u);
}

TEST(RecGenVideo, UndecodablePicturesKeepTheirFramesButHoldNoStartCode)
{
    Options o = Small(Family::Marlin);
    o.undecodableVideo = true;
    const Made m = Make(o);
    const auto video = VideoItems(m.parsed);
    ASSERT_EQ(video.size(), 30u);
    VideoDecoder decoder(false, m.parsed.header.config);
    for (const Item* item : video) {
        // The payloads keep their places and lengths, but none holds a 00 00 01 prefix and none
        // decodes.
        EXPECT_FALSE(HasStartCodePrefix(item->coded, item->codedLength));
        Picture picture;
        EXPECT_FALSE(decoder.Decode(item->coded, item->codedLength, &picture));
    }
}

TEST(RecGenAudio, OwnSoundSourceIsEncoded)
{
    Options o = Small(Family::Marlin);
    o.audioType = 0x10000;
    o.frameCount = 5;
    o.soundSource = [](int, int channels, int64_t, int count, int16_t* out) {
        std::fill(out, out + count * channels, int16_t{-1000});
    };
    const Made m = Make(o);
    // Mu-law is lossy, so the constant -1000 must round-trip to within 40.
    for (const Item& item : m.parsed.items) {
        if (item.type == 3) {
            for (size_t i = 0; i < item.codedLength; ++i)
                EXPECT_NEAR(MulawToLinear(item.coded[i]), -1000, 40);
        }
    }
}

TEST(RecGenTiming, GapsAndJumpsMoveLaterFramesAudioIncluded)
{
    Options o = Small(Family::Marlin);
    o.frameCount = 40;
    // Each pair is a picture and a delay. From that picture on, times are shifted by the sum of
    // all delays so far.
    o.timeGaps = {{10, 120}, {20, 600}, {30, 61000}};
    const Made m = Make(o);
    const auto video = VideoItems(m.parsed);
    ASSERT_EQ(video.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        const uint32_t gap = (i >= 10 ? 120 : 0) + (i >= 20 ? 600 : 0) + (i >= 30 ? 61000 : 0);
        EXPECT_EQ(video[static_cast<size_t>(i)]->time, ExpectedVideoTime(o, i) + gap) << "frame " << i;
    }
    // Across the 61000 ms jump, the step is the jump plus one 40 ms picture period.
    EXPECT_EQ(video[30]->time - video[29]->time, 61040u);
    uint32_t last = 0;
    for (const Item& item : m.parsed.items) {
        // Audio is moved too, so file order still follows time.
        EXPECT_GE(item.time, last);
        last = item.time;
    }
}

TEST(RecGenTiming, NtscPicturesAre1001Over30MillisecondsApartInA30000Over1001Stream)
{
    Options o = Small(Family::Marlin);
    o.ntscRate = true;
    o.timeGaps = {{15, 200}};
    const Made m = Make(o);
    EXPECT_EQ(m.parsed.header.frameRate, 30);
    const auto video = VideoItems(m.parsed);
    ASSERT_EQ(video.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        // Picture i sits at i*1001/30 ms, rounded by adding 15: picture 1 at 33 ms and picture 2
        // at 67 ms. From picture 15 on, the 200 ms delay is added.
        const uint32_t expected = static_cast<uint32_t>((i * 1001 + 15) / 30) + (i >= 15 ? 200u : 0u);
        EXPECT_EQ(video[static_cast<size_t>(i)]->time, expected) << "frame " << i;
    }
    // The MPEG-4 stream's own time base says 30000/1001 too.
    const std::string path = ::testing::TempDir() + "recgen_ntsc.m4v";
    {
        // Writes the configuration and then each video payload as a raw stream, so ffprobe reads
        // the stream's own time base. ffprobe must be on PATH.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(m.info.videoConfig.data()),
                  static_cast<std::streamsize>(m.info.videoConfig.size()));
        for (const Item* item : video)
            out.write(reinterpret_cast<const char*>(item->coded), static_cast<std::streamsize>(item->codedLength));
    }
    FILE* probe = popen(("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
                         path + "'").c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char rate[64] = {};
    const size_t got = fread(rate, 1, sizeof(rate) - 1, probe);
    pclose(probe);
    std::filesystem::remove(path);
    // ffprobe prints the rate followed by a newline.
    EXPECT_EQ(std::string(rate, got), "30000/1001\n");
}

TEST(RecGenTiming, InvalidTimeStampsAreAllOnes)
{
    Options o = Small(Family::Marlin);
    o.frameCount = 10;
    o.invalidTimeFrames = {0, 4};
    const Made m = Make(o);
    const auto video = VideoItems(m.parsed);
    EXPECT_EQ(video[0]->time, 0xFFFFFFFFu);
    EXPECT_EQ(video[4]->time, 0xFFFFFFFFu);
    // Pictures 0 and 4 carry all ones in the file, while picture 5 keeps its normal 5*40 = 200 ms.
    EXPECT_EQ(video[5]->time, 200u);
    const auto& records = m.info.frames;
    const auto fourth = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.pictureIndex == 4 && r.type <= 2; });
    ASSERT_NE(fourth, records.end());
    EXPECT_EQ(fourth->time, 0xFFFFFFFFu);
    // The report keeps the time picture 4 would have had, 4*40 = 160 ms, in logicalTime.
    EXPECT_EQ(fourth->logicalTime, 160u);
}

TEST(RecGenDamage, LeadingGarbageComesBeforeTheHeader)
{
    Options o = Small(Family::Marlin);
    o.frameCount = 5;
    o.leadingGarbage = 777;
    const Made m = Make(o);
    EXPECT_EQ(m.info.headerPosition, 777);
    EXPECT_EQ(m.parsed.header.position, 777);
    // Checks two bytes past the garbage, so no prefix straddles into the header either.
    EXPECT_FALSE(HasStartCodePrefix(m.bytes.data(), 777 + 2));
    // The first item follows the garbage plus the 1024-byte header.
    EXPECT_EQ(m.parsed.items.front().position, 777 + 1024);
}

TEST(RecGenDamage, UnknownJunkBeforeChosenFrames)
{
    Options o = Small(Family::Marlin);
    o.frameCount = 10;
    // Plants junk before pictures 3 and 7. The reader still pairs every item with the report.
    o.unknownBefore = {3, 7};
    const Made m = Make(o);
    ASSERT_EQ(m.parsed.items.size(), m.info.frames.size());
    int junk = 0;
    for (size_t i = 0; i < m.parsed.items.size(); ++i) {
        const Item& item = m.parsed.items[i];
        if (item.type != 8)
            continue;
        ++junk;
        EXPECT_EQ(m.info.frames[i].type, 8);
        EXPECT_EQ(item.length, 48u);
        // Each junk item is 48 bytes with no start-code prefix, and a video item follows right
        // after it.
        EXPECT_FALSE(HasStartCodePrefix(&m.bytes[static_cast<size_t>(item.position)], item.length));
        ASSERT_LT(i + 1, m.parsed.items.size());
        EXPECT_LE(m.parsed.items[i + 1].type, 2) << "junk sits right before a video frame";
    }
    EXPECT_EQ(junk, 2);
}

TEST(RecGenDamage, TrailerValueFiveBytesBeforeSignature)
{
    Options o = Small(Family::Osprey);
    o.frameCount = 5;
    o.trailerValue = 0xA1B2C3D4;
    const Made m = Make(o);
    ASSERT_TRUE(m.parsed.hasTrailer);
    EXPECT_EQ(m.parsed.trailerValue, 0xA1B2C3D4u);
    const std::string tail(m.bytes.end() - 33, m.bytes.end());
    EXPECT_EQ(tail, "DKESTRELMOORBRIGHTWATERSTONE58213");
    // Value at e-37 with e the index of the signature's last byte.
    const size_t e = m.bytes.size() - 1;
    // The trailer is 38 bytes: the 4-byte value read by Le32 at size-38, one more byte, then the
    // 33-byte signature. So the value starts five bytes before the signature, and the last frame
    // ends exactly where the value begins.
    EXPECT_EQ(Le32(&m.bytes[e - 37]), 0xA1B2C3D4u);
    // Nothing else follows the last frame.
    const Item& last = m.parsed.items.back();
    EXPECT_EQ(last.position + last.length, static_cast<int64_t>(m.bytes.size()) - 38);
}

TEST(RecGenDamage, TruncationCutsTheLastFrame)
{
    Options o = Small(Family::Marlin);
    o.frameCount = 5;
    o.audio = false;
    Options whole = o;
    const Made full = Make(whole);
    o.truncateBytes = 100;
    const Made m = Make(o);
    // Truncation removes exactly 100 bytes from the end. What remains equals the start of the
    // whole file, and the report keeps both sizes.
    EXPECT_EQ(m.bytes.size(), full.bytes.size() - 100);
    EXPECT_EQ(m.info.fileSize, static_cast<int64_t>(m.bytes.size()));
    EXPECT_EQ(m.info.untruncatedSize, static_cast<int64_t>(full.bytes.size()));
    EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), full.bytes.begin()));
    ASSERT_FALSE(m.parsed.items.empty());
    // Only the reader's flag shows that the last item was cut.
    EXPECT_TRUE(m.parsed.items.back().truncated);
}

TEST(RecGenFiles, WriteRecordingStreamsTheSameBytes)
{
    // Trailer, truncation and leading garbage together, so the streamed file must match
    // MakeRecording's bytes in all of them at once.
    Options o = Small(Family::Yuv);
    o.trailerValue = 42;
    o.truncateBytes = 10;
    o.leadingGarbage = 3;
    const Made m = Make(o);
    const std::string path = ::testing::TempDir() + "recgen_stream.mpg";
    Recording info;
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(o, path, &info, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, m.bytes);
    EXPECT_EQ(info.fileSize, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(info.frames.size(), m.info.frames.size());
    std::filesystem::remove(path);
}

TEST(RecGenFiles, FailedWriteLeavesNoFile)
{
    Options o = Small(Family::Marlin);
    o.frameCount = 3;
    o.truncateBytes = 1 << 30;  // only found out at the end
    const std::string path = ::testing::TempDir() + "recgen_failed.mpg";
    std::string error;
    EXPECT_FALSE(qor::recgen::WriteRecording(o, path, nullptr, &error));
    EXPECT_FALSE(error.empty());
    // A late failure must leave no partial file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RecGenOptions, InvalidOptionsAreRefusedWithAReason)
{
    struct Case {
        const char* what;
        std::function<void(Options&)> change;
    };
    const Case cases[] = {
        {"odd width", [](Options& o) { o.width = 175; }},
        {"zero height", [](Options& o) { o.height = 0; }},
        {"zero frame rate", [](Options& o) { o.frameRate = 0; }},
        {"zero key interval", [](Options& o) { o.keyInterval = 0; }},
        {"unknown audio type", [](Options& o) { o.audioType = 0x2000; }},
        {"audio frame too long", [](Options& o) { o.audioType = 0x10000; o.audioFrameSamples = 4098; }},
        {"extra header out of range", [](Options& o) { o.extraHeaders = {ExtraHeader{30, 176, 144}}; }},
        {"truncate more than written", [](Options& o) { o.truncateBytes = 1 << 30; }},
        {"quality out of range", [](Options& o) { o.quality = 0; }},
    };
    // Each case changes one field of an otherwise valid two-picture setup, so a refusal comes from
    // that field. Each must return false with a reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o = Small(Family::Marlin);
        o.frameCount = 2;
        c.change(o);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(MakeRecording(o, &bytes, nullptr, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(RecGenTool, WritesARecordingAndRefusesBadArguments)
{
    const std::string path = ::testing::TempDir() + "recgen_tool.mpg";
    // One second at the default 25 fps is 25 pictures. --garbage 10 puts the header at offset 10,
    // and --trailer 7 sets the trailer value.
    const std::string ok = std::string(MKREC_PATH) + " --family heron --size 176x144 --seconds 1 --key 5 --trailer 7 --garbage 10 --quiet --out " + path;
    ASSERT_EQ(std::system(ok.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Parsed p = ReadRecording(bytes);
    EXPECT_EQ(p.header.position, 10);
    EXPECT_EQ(p.header.typeCode, 0x00060008u);
    EXPECT_EQ(VideoItems(p).size(), 25u);
    EXPECT_TRUE(p.hasTrailer);
    EXPECT_EQ(p.trailerValue, 7u);
    std::filesystem::remove(path);

    // One NTSC second is 30 pictures; its sound may stop early.
    const std::string ntsc = std::string(MKREC_PATH) +
                             " --ntsc --size 176x144 --seconds 1 --audio-seconds 0.4 --quiet --out " + path;
    ASSERT_EQ(std::system(ntsc.c_str()), 0);
    std::ifstream ntscIn(path, std::ios::binary);
    const Parsed n = ReadRecording(
        std::vector<uint8_t>((std::istreambuf_iterator<char>(ntscIn)), std::istreambuf_iterator<char>()));
    EXPECT_EQ(n.header.frameRate, 30);
    EXPECT_EQ(VideoItems(n).size(), 30u);
    // 0.4 s of sound at 40 ms per frame is 10 audio items.
    EXPECT_EQ(std::count_if(n.items.begin(), n.items.end(), [](const Item& item) { return item.type == 3; }), 10);
    std::filesystem::remove(path);

    // Each bad argument must make the tool exit non-zero. The empty entry runs it with no
    // arguments and no --out at all.
    const char* bad[] = {"--family kestrel", "--size 12", "--fps 0", "--audio-type 0x2000", "--bogus", ""};
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        const std::string command = std::string(MKREC_PATH) + " " + args +
                                    (std::strlen(args) ? " --out " + path : std::string()) + " 2>/dev/null";
        EXPECT_NE(std::system(command.c_str()), 0);
    }
}
