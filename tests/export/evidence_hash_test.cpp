// Hashes for evidence around the re-encoding and the copy: the sidecar that
// `sha256sum -c` checks (and that fails once a byte of the output changes),
// the source's name and hash inside the AVI as ffprobe reads them, the
// hashes and clips in the outcome line and the JSON, and hashing that writes
// nothing beside the source and nothing through a symlink.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/app/batch_report.h"
#include "converter/export/copy_job.h"
#include "converter/avi/output_file.h"
#include "converter/export/evidence_hash.h"
#include "converter/export/output_follower.h"
#include "converter/job/conversion_job.h"
#include "platform/debug_output.h"
#include "tests/convprep/program_support.h"
#include "tools/mkrec/recording_generator.h"

namespace {

using vidorra::test::MakeRecording;
using vidorra::test::ReadAll;
using vidorra::test::SplitLines;
using vidorra::test::TempDir;

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What sha256sum says the file's hash is.
std::string Sha256Sum(const std::string& path) { return Output("sha256sum '" + path + "'").substr(0, 64); }

vidorra::ConversionResult Encode(const std::string& source, const std::string& target,
                                 const vidorra::ConversionSettings& settings) {
    return vidorra::ConvertRecording(source, target, settings);
}

vidorra::ConversionResult Copy(const std::string& source, const std::string& target,
                               const vidorra::ConversionSettings& settings) {
    return vidorra::CopyOrConvertRecording(source, target, settings, {}, nullptr, {});
}

using Chain = vidorra::ConversionResult (*)(const std::string&, const std::string&, const vidorra::ConversionSettings&);

vidorra::ConversionResult Hashed(Chain chain, const std::string& source, const std::string& target,
                                 vidorra::ConversionSettings settings, vidorra::JobControl* control = nullptr) {
    settings.output.hash = true;
    return vidorra::WithEvidenceHash(source, target, settings, control,
                                     [&](const vidorra::ConversionSettings& hashed) {
                                         return chain(source, target, hashed);
                                     });
}

struct ChainCase {
    const char* name;
    Chain chain;
    vidorra::VideoRoute route;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// Counts the debug lines that say an output had to be hashed again after it
// was finished, for as long as it lives.
class FallbackLines {
public:
    FallbackLines() {
        m_previous = qor::SetDebugSink([this](std::string_view line) {
            if (line.find("hashing it again") != std::string_view::npos) m_count.fetch_add(1);
        });
    }
    ~FallbackLines() { qor::SetDebugSink(m_previous); }
    int Count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
    qor::DebugSink m_previous;
};

class EvidenceHash : public ::testing::TestWithParam<ChainCase> {
protected:
    TempDir m_temp{"evidence"};
};

}  // namespace

TEST_P(EvidenceHash, SidecarChecksWithSha256sumAndTheAviNamesItsSource) {
    const std::string source = MakeRecording(m_temp, "cam.mpg", 100);
    ASSERT_FALSE(source.empty());
    std::filesystem::create_directory(m_temp / "out");
    const std::string target = m_temp / "out/cam.avi";
    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    settings.output.route = GetParam().route;
    const FallbackLines fallback;
    const vidorra::ConversionResult result = Hashed(GetParam().chain, source, target, settings);
    ASSERT_TRUE(result) << vidorra::FailureText(result.job.failure, result.job.reason);
    // The copy's AVI was hashed while it was written, not read again.
    EXPECT_EQ(fallback.Count(), 0);

    EXPECT_EQ(result.job.hashFile, target + ".sha256");
    EXPECT_EQ(result.job.outputSha256, Sha256Sum(target));
    EXPECT_EQ(result.job.sourceSha256, Sha256Sum(source));
    const std::vector<std::string> lines = SplitLines(ReadAll(target + ".sha256"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], result.job.outputSha256 + "  cam.avi");
    EXPECT_EQ(lines[1], result.job.sourceSha256 + "  " + source);
    EXPECT_TRUE(Succeeds("cd '" + m_temp.path() + "/out' && sha256sum -c cam.avi.sha256"));

    // The AVI carries the source's name and hash, as any reader shows them.
    const std::string tags = Output("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + target + "'");
    EXPECT_NE(tags.find("TAG:ISRC=" + source + "\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:comment=source SHA-256 " + result.job.sourceSha256 + "\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:software=Vidorra\n"), std::string::npos) << tags;
    // The INFO list in the header is no stumbling block for any reader.
    EXPECT_EQ(Output("ffmpeg -nostdin -v error -i '" + target + "' -f null -"), "");
    EXPECT_EQ(Output("gst-launch-1.0 -q filesrc location='" + target +
                     "' ! avidemux name=d d.video_0 ! queue ! fakesink d.audio_0 ! queue ! fakesink"),
              "");
    EXPECT_TRUE(Succeeds("mplayer -nolirc -really-quiet -vo null -ao null -benchmark '" + target + "'"));

    // One byte changed in the middle of the output: the check fails, and
    // names the output.
    {
        std::fstream file(target, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(std::filesystem::file_size(target) / 2));
        const char byte = static_cast<char>(file.get());
        file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(target) / 2));
        file.put(static_cast<char>(byte ^ 0x01));
    }
    const std::string check = Output("cd '" + m_temp.path() + "/out' && sha256sum -c cam.avi.sha256");
    EXPECT_NE(check.find("cam.avi: FAILED"), std::string::npos) << check;
    EXPECT_NE(check.find(source + ": OK"), std::string::npos) << check;
}

// Without --hash nothing changes: no sidecar, no tags, no hashes.
TEST_P(EvidenceHash, WithoutHashNothingIsAdded) {
    const std::string source = MakeRecording(m_temp, "cam.mpg", 50);
    const std::string target = m_temp / "cam.avi";
    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    const vidorra::ConversionResult result = vidorra::WithEvidenceHash(
        source, target, settings, nullptr,
        [&](const vidorra::ConversionSettings& chosen) { return GetParam().chain(source, target, chosen); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.job.outputSha256.empty());
    EXPECT_TRUE(result.job.hashFile.empty());
    EXPECT_FALSE(std::filesystem::exists(target + ".sha256"));
    EXPECT_EQ(Output("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + target + "'"), "");
}

INSTANTIATE_TEST_SUITE_P(Chains, EvidenceHash,
                         ::testing::Values(ChainCase{"encode", &Encode, vidorra::VideoRoute::Encode},
                                           ChainCase{"copy", &Copy, vidorra::VideoRoute::Copy}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// The copy's AVI, MP4 and MKV are hashed beside the copy: the source's hash
// stands in their tags as any reader shows them (nothing left of the
// stand-in), the sidecar checks, and the files stay clean for readers. A
// second copy of the same recording is the same bytes, so its hash is too.
struct ContainerCase {
    const char* name;
    vidorra::Container container;
    const char* hashTag;  // how ffprobe shows the source's hash
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class EvidenceHashCopy : public ::testing::TestWithParam<ContainerCase> {
protected:
    TempDir m_temp{"evidence_copy"};
};

TEST_P(EvidenceHashCopy, SourceHashInTheTagsAndTheSidecarChecks) {
    const ContainerCase& c = GetParam();
    const std::string source = MakeRecording(m_temp, "cam.mpg", 100);
    ASSERT_FALSE(source.empty());
    const std::string name = std::string("cam.") + c.name;
    const std::string target = m_temp / name;
    vidorra::ConversionSettings settings;
    settings.output.route = vidorra::VideoRoute::Copy;
    settings.output.container = c.container;
    const FallbackLines fallback;
    const vidorra::ConversionResult result = Hashed(&Copy, source, target, settings);
    ASSERT_TRUE(result) << vidorra::FailureText(result.job.failure, result.job.reason);
    // Hashed once complete, not read again.
    EXPECT_EQ(fallback.Count(), 0);
    EXPECT_EQ(result.job.sourceSha256, Sha256Sum(source));
    EXPECT_EQ(result.job.outputSha256, Sha256Sum(target));
    EXPECT_TRUE(Succeeds("cd '" + m_temp.path() + "' && sha256sum -c " + name + ".sha256"));

    const std::string tags = Output("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + target + "'");
    EXPECT_NE(tags.find(c.hashTag + result.job.sourceSha256 + "\n"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("pending-"), std::string::npos) << tags;
    EXPECT_EQ(ReadAll(target).find("pending-"), std::string::npos);
    EXPECT_EQ(Output("ffmpeg -nostdin -v error -i '" + target + "' -f null -"), "");

    const vidorra::ConversionResult again = Hashed(&Copy, source, m_temp / ("again." + std::string(c.name)), settings);
    ASSERT_TRUE(again) << vidorra::FailureText(again.job.failure, again.job.reason);
    EXPECT_EQ(again.job.outputSha256, result.job.outputSha256);
}

INSTANTIATE_TEST_SUITE_P(Containers, EvidenceHashCopy,
                         ::testing::Values(ContainerCase{"avi", vidorra::Container::Avi, "TAG:comment=source SHA-256 "},
                                           ContainerCase{"mp4", vidorra::Container::Mp4, "source_sha256="},
                                           ContainerCase{"mkv", vidorra::Container::Mkv, "TAG:SOURCE_SHA256="}),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) {
                             return std::string(info.param.name);
                         });

// A copy from a folder that cannot be written, with the hash: works, and
// creates nothing there (the index stays in memory, the hashes go beside the
// output).
TEST(EvidenceHashPlaces, CopyFromAReadOnlyFolderWritesNothingThere) {
    const TempDir temp("evidence_readonly");
    std::filesystem::create_directory(temp / "rec");
    std::filesystem::create_directory(temp / "out");
    const std::string source = MakeRecording(temp, "rec/cam.mpg", 100);
    ASSERT_EQ(::chmod((temp / "rec").c_str(), 0555), 0);
    const vidorra::ConversionResult result =
        Hashed(&Copy, source, temp / "out/cam.avi", vidorra::ConversionSettings::ForQualityLevel(2));
    const std::string left = Output("ls -A '" + temp.path() + "/rec'");
    ::chmod((temp / "rec").c_str(), 0755);
    ASSERT_TRUE(result) << vidorra::FailureText(result.job.failure, result.job.reason);
    EXPECT_EQ(left, "cam.mpg\n");
    EXPECT_EQ(Output("ls -A '" + temp.path() + "/out'"), "cam.avi\ncam.avi.sha256\n");

    // The program's copy likewise.
    ASSERT_EQ(::chmod((temp / "rec").c_str(), 0555), 0);
    const std::string said = Output(std::string(VIDORRA_PROGRAM) + " :i '" + source + "' :o '" + temp.path() +
                                    "/out/program.avi' --copy");
    const std::string leftByProgram = Output("ls -A '" + temp.path() + "/rec'");
    ::chmod((temp / "rec").c_str(), 0755);
    EXPECT_NE(said.find(": converted to "), std::string::npos) << said;
    EXPECT_EQ(leftByProgram, "cam.mpg\n");
}

// The sidecar never writes through a symlink at its name; one it cannot
// write fails the conversion with the reason, never a quiet success.
TEST(EvidenceHashPlaces, SidecarIsReplacedNotWrittenThroughAndItsFailureFails) {
    const TempDir temp("evidence_sidecar");
    const std::string source = MakeRecording(temp, "cam.mpg", 50);
    const std::string elsewhere = temp.WriteFile("elsewhere.txt", "keep me\n");
    std::filesystem::create_symlink(elsewhere, temp / "cam.avi.sha256");
    const vidorra::ConversionResult linked =
        Hashed(&Copy, source, temp / "cam.avi", vidorra::ConversionSettings::ForQualityLevel(2));
    ASSERT_TRUE(linked) << vidorra::FailureText(linked.job.failure, linked.job.reason);
    EXPECT_EQ(ReadAll(elsewhere), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(temp / "cam.avi.sha256"));
    EXPECT_TRUE(Succeeds("cd '" + temp.path() + "' && sha256sum -c cam.avi.sha256"));

    std::filesystem::create_directory(temp / "other.avi.sha256");
    const vidorra::ConversionResult blocked =
        Hashed(&Copy, source, temp / "other.avi", vidorra::ConversionSettings::ForQualityLevel(2));
    EXPECT_FALSE(blocked);
    EXPECT_EQ(blocked.job.failure, vidorra::JobFailure::WriteFailed);
    EXPECT_EQ(blocked.job.reason.rfind(temp / "other.avi.sha256: ", 0), 0u) << blocked.job.reason;
    EXPECT_TRUE(blocked.job.outputSha256.empty());
    EXPECT_EQ(Output("ls -A '" + temp.path() + "/other.avi.sha256'"), "");

    // A source that cannot be read fails before anything is converted.
    const vidorra::ConversionResult missing =
        Hashed(&Copy, temp / "gone.mpg", temp / "gone.avi", vidorra::ConversionSettings::ForQualityLevel(2));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.job.failure, vidorra::JobFailure::CannotOpenSource);
    EXPECT_FALSE(std::filesystem::exists(temp / "gone.avi"));
    // Nor does a pipe make it wait for ever.
    ASSERT_EQ(::mkfifo((temp / "pipe.mpg").c_str(), 0644), 0);
    const vidorra::ConversionResult piped =
        Hashed(&Copy, temp / "pipe.mpg", temp / "pipe.avi", vidorra::ConversionSettings::ForQualityLevel(2));
    EXPECT_EQ(piped.job.failure, vidorra::JobFailure::CannotOpenSource);
    EXPECT_EQ(piped.job.reason, temp / "pipe.mpg: is not a regular file (a device, pipe or socket)");
}

// A stop asked for while the hashes are taken ends the conversion as
// stopped, without a sidecar.
TEST(EvidenceHashPlaces, StopWhileHashingLeavesNoSidecar) {
    const TempDir temp("evidence_stop");
    const std::string source = MakeRecording(temp, "cam.mpg", 50);
    vidorra::JobControl control;
    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    settings.output.hash = true;
    // Hashed after the conversion, and followed while written.
    for (const vidorra::VideoRoute route : {vidorra::VideoRoute::Encode, vidorra::VideoRoute::Copy}) {
        settings.output.route = route;
        control.cancelCurrentFile.store(false);
        const vidorra::ConversionResult result = vidorra::WithEvidenceHash(
            source, temp / "cam.avi", settings, &control, [&](const vidorra::ConversionSettings& hashed) {
                vidorra::ConversionResult copied = Copy(source, temp / "cam.avi", hashed);
                control.cancelCurrentFile.store(true);
                return copied;
            });
        EXPECT_EQ(result.job.outcome, vidorra::JobOutcome::Cancelled);
        EXPECT_FALSE(std::filesystem::exists(temp / "cam.avi.sha256"));
    }

    // A stop before the start: the conversion stops at once, nothing is hashed.
    control.cancelCurrentFile.store(true);
    const vidorra::ConversionResult early = vidorra::WithEvidenceHash(
        source, temp / "early.avi", settings, &control, [&](const vidorra::ConversionSettings& hashed) {
            return vidorra::CopyOrConvertRecording(source, temp / "early.avi", hashed, {}, &control, {});
        });
    EXPECT_EQ(early.job.outcome, vidorra::JobOutcome::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(temp / "early.avi"));
    EXPECT_FALSE(std::filesystem::exists(temp / "early.avi.sha256"));
}

// Outputs other than our AVI and the copy's get the source's hash before the
// conversion starts, in the tags they are handed.
TEST(EvidenceHashPlaces, OtherContainersGetTheHashBeforeTheyStart) {
    const TempDir temp("evidence_serial");
    const std::string source = MakeRecording(temp, "cam.mpg", 25);
    vidorra::ConversionSettings settings = vidorra::ConversionSettings::ForQualityLevel(2);
    settings.output.hash = true;
    settings.output.container = vidorra::Container::Mkv;
    const std::string target = temp / "cam.mkv";
    const vidorra::ConversionResult result = vidorra::WithEvidenceHash(
        source, target, settings, nullptr, [&](const vidorra::ConversionSettings& hashed) {
            // A stand-in muxer: writes its tags as they are.
            std::ofstream out(target, std::ios::binary);
            for (const auto& [name, value] : hashed.output.tags) out << name << '=' << value << '\n';
            vidorra::ConversionResult done;
            done.job.outcome = vidorra::JobOutcome::Succeeded;
            return done;
        });
    ASSERT_TRUE(result) << result.job.reason;
    EXPECT_EQ(ReadAll(target), "source=" + source + "\nsource_sha256=" + Sha256Sum(source) + "\n");
    EXPECT_TRUE(Succeeds("cd '" + temp.path() + "' && sha256sum -c cam.mkv.sha256"));
}

// The outcome line and the JSON tell where a clip lies and where the hashes are.
TEST(EvidenceReport, OutcomeLineAndJsonTellClipAndHashes) {
    vidorra::ConversionRecord record;
    record.source = "/rec/cam.mpg";
    record.target = "/out/cam.avi";
    record.status = vidorra::EntryStatus::Succeeded;
    record.pictures = 275;
    record.durationSeconds = 11.0;
    record.bytes = 1300000;
    record.wallSeconds = 1.25;
    record.clipStartMs = 9000;
    record.clipEndMs = 20000;
    record.outputSha256 = std::string(64, 'a');
    record.sourceSha256 = std::string(64, 'b');
    record.hashFile = "/out/cam.avi.sha256";
    EXPECT_EQ(vidorra::ConversionLine(record),
              "/rec/cam.mpg: converted to /out/cam.avi (275 pictures, 11.0 s, 1.3 MB, clip 00:09.000-00:20.000, "
              "took 1.2 s); SHA-256 in cam.avi.sha256\n");
    const std::string json = vidorra::JsonLine(record);
    EXPECT_NE(json.find(",\"clip_start_seconds\":9.000,\"clip_end_seconds\":20.000"), std::string::npos) << json;
    EXPECT_NE(json.find(",\"sha256\":\"" + record.outputSha256 + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(",\"source_sha256\":\"" + record.sourceSha256 + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(",\"hash_file\":\"/out/cam.avi.sha256\""), std::string::npos) << json;

    // A whole recording without hashes says neither.
    vidorra::ConversionRecord plain = record;
    plain.clipStartMs = plain.clipEndMs = vidorra::kNoClipTime;
    plain.outputSha256 = plain.sourceSha256 = plain.hashFile = "";
    EXPECT_EQ(vidorra::ConversionLine(plain),
              "/rec/cam.mpg: converted to /out/cam.avi (275 pictures, 11.0 s, 1.3 MB, took 1.2 s)\n");
    const std::string plainJson = vidorra::JsonLine(plain);
    EXPECT_EQ(plainJson.find("clip_"), std::string::npos);
    EXPECT_EQ(plainJson.find("sha256"), std::string::npos);

    // The sidecar's text: the output by name, the source by its full path,
    // names sha256sum would escape escaped.
    EXPECT_EQ(vidorra::HashFileText("11", "a.avi", "22", "/rec/b.mpg"), "11  a.avi\n22  /rec/b.mpg\n");
    EXPECT_EQ(vidorra::HashFileText("11", "a\\b.avi", "22", "/rec/x\ny.mpg"),
              "\\11  a\\\\b.avi\n\\22  /rec/x\\ny.mpg\n");
}

// Copies that a plan must reproduce exactly, into our AVI and through the
// MKV muxer: damage read past, an end cut off, a clip. Each is hashed while
// it is written (no line saying it had to be read again), and the sidecar
// checks.
struct FollowCase {
    const char* name;
    vidorra::Container container;
    std::vector<int> junkBefore;
    int64_t truncateBytes;
    int64_t fromMs;
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class EvidenceHashFollowed : public ::testing::TestWithParam<FollowCase> {
protected:
    TempDir m_temp{"evidence_followed"};
};

TEST_P(EvidenceHashFollowed, HashedWhileWrittenAndTheSidecarChecks) {
    const FollowCase& c = GetParam();
    qor::recgen::Options options;
    options.frameCount = 75;
    options.unknownBefore = c.junkBefore;
    options.truncateBytes = c.truncateBytes;
    const std::string source = m_temp / "cam.mpg";
    std::string error;
    ASSERT_TRUE(qor::recgen::WriteRecording(options, source, nullptr, &error)) << error;
    vidorra::ConversionSettings settings;
    settings.output.route = vidorra::VideoRoute::Copy;
    settings.output.container = c.container;
    settings.output.fromMs = c.fromMs;
    const std::string name = c.container == vidorra::Container::Avi ? "cam.avi" : "cam.mkv";
    const std::string target = m_temp / name;
    const FallbackLines fallback;
    const vidorra::ConversionResult result = Hashed(&Copy, source, target, settings);
    ASSERT_TRUE(result) << vidorra::FailureText(result.job.failure, result.job.reason);
    EXPECT_EQ(fallback.Count(), 0);
    EXPECT_EQ(result.job.outputSha256, Sha256Sum(target));
    EXPECT_TRUE(Succeeds("cd '" + m_temp.path() + "' && sha256sum -c " + name + ".sha256"));
    EXPECT_EQ(ReadAll(target).find("pending-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Copies, EvidenceHashFollowed,
                         ::testing::Values(FollowCase{"avi", vidorra::Container::Avi, {}, 0, vidorra::kNoClipTime},
                                           FollowCase{"avi_junk_between_frames", vidorra::Container::Avi, {30}, 0,
                                                      vidorra::kNoClipTime},
                                           FollowCase{"avi_cut_off_end", vidorra::Container::Avi, {}, 3000,
                                                      vidorra::kNoClipTime},
                                           FollowCase{"avi_clip", vidorra::Container::Avi, {}, 0, 1000},
                                           FollowCase{"mkv", vidorra::Container::Mkv, {}, 0, vidorra::kNoClipTime},
                                           FollowCase{"mkv_junk_cut_off_clip", vidorra::Container::Mkv, {30}, 3000,
                                                      1000}),
                         [](const ::testing::TestParamInfo<FollowCase>& info) {
                             return std::string(info.param.name);
                         });

// The follower on its own, over a file layer's writes: its hash counts only
// when the file was written as the plan said; without a plan it hashes the
// complete file.
namespace {

// As long as a hash, as the real stand-in.
constexpr char kStandIn[] = "pending-0123456789abcdef0123456789abcdef0123456789abcdef01234567";
const std::string kSourceHash(64, 'e');

// A small file the way our writer makes one: a header appended as zeros,
// data, then the header patched with the stand-in and the length set.
void WriteLikeTheWriter(vidorra::OutputFile* file, const std::string& path, char dataByte, uint64_t length) {
    ASSERT_TRUE(file->Open(path));
    ASSERT_TRUE(file->Append(nullptr, 256));
    const std::string data(3u << 20, dataByte);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(file->Append(data.data(), data.size()));
    const std::string header = std::string("HEAD") + kStandIn + std::string(256 - 4 - sizeof kStandIn + 1, 'h');
    ASSERT_TRUE(file->WriteAt(0, header.data(), header.size()));
    ASSERT_TRUE(file->SetLengthAt(length));
    file->Close();
}

struct FollowerCase {
    const char* name;
    bool planComplete;
    char planDataByte;       // data bytes never matter, only where they go
    uint64_t planLength;     // the file's is 256 + 9 MiB
    bool fileComplete;
    bool hashed;
};

void PrintTo(const FollowerCase& c, std::ostream* os) { *os << c.name; }

class Follower : public ::testing::TestWithParam<FollowerCase> {
protected:
    TempDir m_temp{"follower"};
};

}  // namespace

TEST_P(Follower, HashesOnlyWhatThePlanForetoldOrTheCompleteFile) {
    const FollowerCase& c = GetParam();
    constexpr uint64_t kLength = 256 + (9u << 20);
    const std::string path = m_temp / "out.bin";
    std::string hash;
    std::vector<uint64_t> at;
    {
        vidorra::OutputFollower follower(kStandIn, nullptr);
        vidorra::OutputFile plan;
        plan.SetPlanOnly(true);
        plan.SetTrace(follower.PlanTrace());
        WriteLikeTheWriter(&plan, "", c.planDataByte, c.planLength);
        follower.PlanEnded(c.planComplete);
        follower.SourceHashKnown(kSourceHash);
        vidorra::OutputFile file;
        file.SetTrace(follower.FileTrace());
        WriteLikeTheWriter(&file, path, 'd', kLength);
        if (c.fileComplete) follower.OutputComplete(path);
        follower.OutputEnded(c.fileComplete);
        hash = follower.Result(&at);
    }
    if (!c.hashed) {
        EXPECT_EQ(hash, "");
        return;
    }
    ASSERT_EQ(hash.size(), 64u);
    // Followed, the caller writes the source's hash where the stand-in is;
    // hashed whole, the follower did.
    if (c.planComplete) {
        ASSERT_EQ(at, std::vector<uint64_t>{4});
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4);
        file.write(kSourceHash.data(), static_cast<std::streamsize>(kSourceHash.size()));
    } else {
        EXPECT_TRUE(at.empty());
    }
    const std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes.size(), kLength);
    EXPECT_EQ(bytes.substr(4, 64), kSourceHash);
    EXPECT_EQ(hash, Sha256Sum(path));
}

INSTANTIATE_TEST_SUITE_P(
    Plans, Follower,
    ::testing::Values(FollowerCase{"as_planned", true, 'p', 256 + (9u << 20), true, true},
                      FollowerCase{"other_length", true, 'p', 256 + (8u << 20), true, false},
                      FollowerCase{"no_plan_complete_file", false, 'p', 256 + (9u << 20), true, true},
                      FollowerCase{"no_plan_no_file", false, 'p', 256 + (9u << 20), false, false}),
    [](const ::testing::TestParamInfo<FollowerCase>& info) { return std::string(info.param.name); });

// A write that fails midway while the output is being hashed (the file may
// not grow past 64 KiB here): the conversion fails as a write failure, no
// hash file claims anything, and nothing waits for ever on the hashes.
TEST(EvidenceHashPlaces, AWriteFailureWhileHashingFailsWithoutASidecar) {
    const TempDir temp("evidence_full");
    const std::string source = MakeRecording(temp, "cam.mpg", 250);
    ASSERT_FALSE(source.empty());
    for (const vidorra::Container container :
         {vidorra::Container::Avi, vidorra::Container::Mkv, vidorra::Container::Mp4}) {
        const std::string target =
            temp / (container == vidorra::Container::Avi   ? "cam.avi"
                    : container == vidorra::Container::Mkv ? "cam.mkv"
                                                           : "cam.mp4");
        // In a child of its own, so the limit holds for nothing else; a hang
        // ends at the alarm.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(120);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            vidorra::ConversionSettings settings;
            settings.output.route = vidorra::VideoRoute::Copy;
            settings.output.container = container;
            const vidorra::ConversionResult result = Hashed(&Copy, source, target, settings);
            const bool told = result.job.outcome == vidorra::JobOutcome::Failed &&
                              result.job.failure == vidorra::JobFailure::WriteFailed &&
                              result.job.outputSha256.empty();
            ::_exit(told ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << target << " status " << status;
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(target + ".sha256"));
    }
}
