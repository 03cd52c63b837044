// A conversion onto a full disk fails, and the file it leaves (under the
// target's name or the unfinished name beside it) is an AVI whose every
// byte a reader can account for: no hole, no count of pictures not there.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "media_probe.h"
#include "tests/avi/riff_walker.h"
#include "tests/robustness/robustness_support.h"
#include "tests/support/temp_dir.h"

namespace qor::robustness {
namespace {

TEST(FullDisk, ConversionFailsAndLeavesAnAviReadableToItsEnd) {
    test::TempDir dir("full_disk");
    const std::string small = dir.MakeDir("small");
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    recgen::Options options;
    options.width = 704;
    options.height = 576;
    options.frameCount = 100;
    options.quality = 2;
    const std::string source = dir / "big.mpg";
    WriteBytes(source, Recording(options));
    const std::string target = small + "/big.avi";
    const ProgramResult result = Convert(source, target, 120);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);

    std::string left;
    for (const std::string& name : {target, target + ".part"}) {
        if (std::filesystem::exists(name)) left = name;
    }
    ASSERT_FALSE(left.empty()) << "no file left";
    EXPECT_LE(std::filesystem::file_size(left), 256u * 1024u);
    avitest::AviFile avi;
    std::string error;
    ASSERT_TRUE(avitest::ReadAvi(left, &avi, &error)) << error;
    for (const std::string& fault : avitest::CheckIndexes(avi, left)) ADD_FAILURE() << fault;
    EXPECT_EQ(avi.riffs.back().position + avi.riffs.back().size + 8, avi.fileSize);
    ASSERT_GT(avi.dmlhTotalFrames, 0u) << "nothing of the conversion reached the disk";
    EXPECT_EQ(DecodeErrors(left), "");
    EXPECT_EQ(ProbeStream(left, "v")["nb_read_frames"], std::to_string(avi.dmlhTotalFrames));
}

}  // namespace
}  // namespace qor::robustness
