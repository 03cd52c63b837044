#include "converter/export/output_format.h"

#include <gtest/gtest.h>

namespace vidorra {
namespace {

TEST(ClipTime, ReadsTheFormsUsersTypeAndRefusesTheRest) {
    const struct {
        const char* text;
        int64_t ms;  // -1: refused
    } cases[] = {
        {"90", 90000},          {"1:30", 90000},      {"00:01:30.5", 90500}, {"75.250", 75250},
        {"2:00:00", 7200000},   {"0", 0},             {"0.04", 40},          {"125:00", 7500000},
        {"", -1},               {"-5", -1},           {"1:60", -1},          {"1:2:3:4", -1},
        {"1.2345", -1},         {"1.", -1},           {"a", -1},             {"1:", -1},
        {":30", -1},            {"1:30:00x", -1},     {"99999999999999", -1},
    };
    for (const auto& c : cases) {
        const std::optional<int64_t> parsed = ParseClipTime(c.text);
        EXPECT_EQ(parsed.value_or(-1), c.ms) << "'" << c.text << "'";
    }
    EXPECT_EQ(ClipTimeText(90500), "01:30.500");
    EXPECT_EQ(ClipTimeText(3723040), "1:02:03.040");
}

TEST(ContainerName, ComesFromTheWordOrTheExtension) {
    EXPECT_EQ(ContainerNamed("MP4"), Container::Mp4);
    EXPECT_EQ(ContainerNamed("mov"), std::nullopt);
    std::string extension;
    EXPECT_EQ(ContainerOfName("/out/clip.MKV", &extension), Container::Mkv);
    EXPECT_EQ(ContainerOfName("/out/clip.mov", &extension), std::nullopt);
    EXPECT_EQ(extension, "mov");
    EXPECT_EQ(ContainerOfName("/out.d/clip", &extension), std::nullopt);
    EXPECT_EQ(extension, "");
    EXPECT_EQ(ExtensionOf(Container::Avi), ".avi");
}

}  // namespace
}  // namespace vidorra
