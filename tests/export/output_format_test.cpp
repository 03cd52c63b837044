/*
 * Checks the clip-time parser and its text form, how a container is named by a word or a file
 * extension, and the messages the clip range check gives. The time cases cover accepted forms,
 * malformed text and the 32-bit millisecond limit. The range cases cover unset ends, an end past
 * the recording and empty ranges.
 */
#include "converter/job/output_format.h"

#include <gtest/gtest.h>

namespace vidorra {
namespace {

TEST(ClipTime, ReadsTheFormsUsersTypeAndRefusesTheRest) {
    // The limit 596:31:23.647 is 596×3600000 + 31×60000 + 23647 = 2147483647 ms, the largest
    // signed 32-bit value, so one millisecond more is refused.
    const struct {
        const char* text;
        int64_t ms;  // -1: refused
    } cases[] = {
        {"90", 90000},          {"1:30", 90000},      {"00:01:30.5", 90500}, {"75.250", 75250},
        {"2:00:00", 7200000},   {"0", 0},             {"0.04", 40},          {"125:00", 7500000},
        {"", -1},               {"-5", -1},           {"1:60", -1},          {"1:2:3:4", -1},
        {"1.2345", -1},         {"1.", -1},           {"a", -1},             {"1:", -1},
        {":30", -1},            {"1:30:00x", -1},     {"99999999999999", -1},
        {"596:31:23.647", 2147483647},                    {"596:31:23.648", -1},
        {"1193:02:52.296", -1},  // would wrap to 5 s in 32-bit recording time
    };
    for (const auto& c : cases) {
        const std::optional<int64_t> parsed = ParseClipTime(c.text);
        // A refusal becomes -1 through value_or, so accepted and refused cases are checked by one
        // comparison.
        EXPECT_EQ(parsed.value_or(-1), c.ms) << "'" << c.text << "'";
    }
    EXPECT_EQ(ClipTimeText(90500), "01:30.500");
    // From an hour up the text gains an unpadded hour field: 3723040 ms is 1 h, 2 min and 3.040 s.
    EXPECT_EQ(ClipTimeText(3723040), "1:02:03.040");
}

TEST(ContainerName, ComesFromTheWordOrTheExtension) {
    EXPECT_EQ(ContainerNamed("MP4"), Container::Mp4);
    EXPECT_EQ(ContainerNamed("mov"), std::nullopt);
    std::string extension;
    EXPECT_EQ(ContainerOfName("/out/clip.MKV", &extension), Container::Mkv);
    EXPECT_EQ(ContainerOfName("/out/clip.mov", &extension), std::nullopt);
    // A refused name still hands back its extension without the dot, and a dot in a directory name
    // gives no extension.
    EXPECT_EQ(extension, "mov");
    EXPECT_EQ(ContainerOfName("/out.d/clip", &extension), std::nullopt);
    EXPECT_EQ(extension, "");
    EXPECT_EQ(ExtensionOf(Container::Avi), ".avi");
}

TEST(ClipRange, RefusesWhatLiesOutsideAndNamesTheLength) {
    EXPECT_EQ(ClipRangeProblem(kNoClipTime, kNoClipTime, 10000), "");
    EXPECT_EQ(ClipRangeProblem(2000, 20000, 10000), "") << "an end past the recording's ends with it";
    EXPECT_EQ(ClipRangeProblem(12000, kNoClipTime, 10000), "--from 00:12.000 is past the end: the recording lasts 00:10.000");
    EXPECT_EQ(ClipRangeProblem(10000, kNoClipTime, 10000), "--from 00:10.000 is past the end: the recording lasts 00:10.000")
        << "a start right at the end holds no picture";
    EXPECT_EQ(ClipRangeProblem(5000, 5000, 10000),
              "--to 00:05.000 is not after --from 00:05.000; the recording lasts 00:10.000");
    EXPECT_EQ(ClipRangeProblem(kNoClipTime, 0, 10000),
              "--to 00:00.000 is not after --from 00:00.000; the recording lasts 00:10.000");
}

}  // namespace
}  // namespace vidorra
