// qorplay's --start TIME and --speed X, as its command line reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_options.h"

namespace qorplay {
namespace {

// The fraction is decimal seconds, so 2.5 is 2500 and 2.05 is 2050. A colon form adds its fields,
// so 01:05.760 is (1*60+5)*1000+760 = 65760. A lone leading field, as in 75:00, may exceed 59.
TEST(QorPlayTime, ReadsHoursMinutesSecondsAndMilliseconds) {
    const struct {
        const char* text;
        int ms;
    } cases[] = {
        {"0", 0},           {"5", 5000},         {"90", 90000},         {"2.5", 2500},
        {"2.05", 2050},     {"2.123", 2123},     {"1:30", 90000},       {"01:05.760", 65760},
        {"75:00", 4500000}, {"1:00:00", 3600000}, {"0:01:30.5", 90500}, {"24:00:00", 86400000},
    };
    for (const auto& c : cases) {
        int ms = -1;
        EXPECT_TRUE(ParseTime(c.text, &ms)) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
}

TEST(QorPlayTime, RefusesWhatIsNoTime) {
    // Refused forms include a 60 in a field after a colon, more than three fraction digits, a bare
    // dot at either end, spaces, four fields, and anything past 24:00:00.
    for (const char* text : {"", "-1", "x", "1x", "1:", ":5", "1:60", "1:05:60", "1:60:00", "1:2:3:4", "5.",
                             ".5", "1.2345", "1.2.3", "1:2.5:3", " 5", "5 ", "24:00:01", "9999999"}) {
        int ms = 42;
        EXPECT_FALSE(ParseTime(text, &ms)) << '"' << text << '"';
        // A refusal must leave the output untouched, so a caller's default survives a bad value.
        EXPECT_EQ(ms, 42) << text;
    }
}

// Puts a program name in argv[0] as a real command line has. The char pointers stay valid because
// args outlives the call.
bool Parse(std::vector<std::string> args, Options* options, std::string* error) {
    args.insert(args.begin(), "qorplay");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return ParseOptions(int(argv.size()), argv.data(), options, error);
}

TEST(QorPlayTime, StartSpeedAndLoopReachTheOptions) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--start", "1:02.5", "--speed", "0.25", "--loop", "rec.mpg"}, &options, &error)) << error;
    // 1:02.5 is (1*60+2.5)*1000 = 62500 ms.
    EXPECT_EQ(options.startMs, 62500);
    EXPECT_FLOAT_EQ(options.speed, 0.25f);
    EXPECT_TRUE(options.loop);
    // Zero, a negative value, 17 and non-numbers are all refused, and each error names the option.
    for (const char* speed : {"0", "-1", "17", "fast", "2x"}) {
        Options refused;
        EXPECT_FALSE(Parse({"--speed", speed, "rec.mpg"}, &refused, &error)) << speed;
        EXPECT_NE(error.find("--speed"), std::string::npos) << error;
    }
    Options refused;
    EXPECT_FALSE(Parse({"--start", "1:75", "rec.mpg"}, &refused, &error));
    EXPECT_NE(error.find("--start"), std::string::npos) << error;
}

}  // namespace
}  // namespace qorplay
