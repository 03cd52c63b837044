// A file header with a picture size no recorder makes is damage: the open
// fails (the parser's tests check the line that says why), and the
// conversion fails as a file of unknown format instead of writing an AVI of
// an absurd size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "converter/job/conversion_job.h"
#include "player/container/format.h"
#include "tests/robustness/robustness_support.h"
#include "tests/support/temp_dir.h"

namespace qor::robustness {
namespace {

using recgen::Family;

struct HeaderDamage {
    const char* name;
    int offset;  // of the 16-bit field
    uint16_t value;
};

TEST(DamagedHeader, AbsurdPictureSizeFailsAsUnknownFormatInEveryFamily) {
    const HeaderDamage damages[] = {
        {"height bit 15", kHeaderHeightOffset, 288 | 0x8000},
        {"odd width", kHeaderWidthOffset, 353},
        {"zero width", kHeaderWidthOffset, 0},
        {"width above 4096", kHeaderWidthOffset, 4098},
    };
    test::TempDir dir("damaged_header");
    for (Family family : {Family::Marlin, Family::Heron, Family::Osprey, Family::Yuv}) {
        recgen::Options options;
        options.family = family;
        options.frameCount = 5;
        const std::vector<uint8_t> good = Recording(options);
        ASSERT_GT(good.size(), size_t(kFileHeaderLength));
        for (const HeaderDamage& d : damages) {
            SCOPED_TRACE(std::string(recgen::FamilyName(family)) + ", " + d.name);
            std::vector<uint8_t> bytes = good;
            bytes[size_t(d.offset)] = uint8_t(d.value);
            bytes[size_t(d.offset) + 1] = uint8_t(d.value >> 8);
            const std::string source = dir / "damaged.mpg";
            const std::string target = dir / "damaged.avi";
            WriteBytes(source, bytes);
            vidorra::ConversionJob job(vidorra::LibraryPlayerInterface(),
                                       vidorra::ConversionSettings::ForQualityLevel(2), vidorra::JobFrontEnd{});
            const vidorra::JobResult result = job.Run(source, target);
            EXPECT_EQ(result.outcome, vidorra::JobOutcome::Failed);
            EXPECT_EQ(vidorra::FailureMessage(result.failure), "the source file format is unknown!");
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

}  // namespace
}  // namespace qor::robustness
