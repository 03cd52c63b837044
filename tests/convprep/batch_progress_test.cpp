/*
 * Checks the command-line progress line: the text FormatProgressLine builds for known and unknown
 * totals, and how BatchProgress writes to a stdio stream when it is off, when other lines
 * interrupt it and when two files convert at once. Each stream test writes into a tmpfile and
 * reads it back whole once the BatchProgress has been destroyed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "converter/app/batch_conversion.h"
#include "converter/app/batch_progress.h"
#include "tests/support/temp_dir.h"

namespace vidorra {
namespace {

using qor::test::TempDir;

// Rates and times follow from the numbers: 250 frames in 2.0 s is 125 fps, and 750 left at that
// rate is 6 s, shown as 0:06. Likewise 7400 left at 100 fps is 74 s, shown as 1:14. The time left
// is dropped past 100%, with no total, and at 0 fps.
TEST(CommandLineProgress, LineText) {
    struct Case {
        int number, count;
        int32_t produced, total;
        double elapsed;
        const char* text;
    } const cases[] = {
        {1, 3, 0, 0, 0.0, "file 1 of 3: 0 frames"},
        {2, 5, 250, 1000, 2.0, "file 2 of 5: 25% (250/1000 frames), 125 fps, 0:06 left"},
        {1, 1, 100, 7500, 1.0, "file 1 of 1: 1% (100/7500 frames), 100 fps, 1:14 left"},
        {1, 1, 1040, 1000, 4.0, "file 1 of 1: 104% (1040/1000 frames), 260 fps"},  // gap repeats pass 100
        {1, 1, 40, -1, 2.0, "file 1 of 1: 40 frames, 20 fps"},                      // total unknown
        {1, 1, 0, 1000, 2.0, "file 1 of 1: 0% (0/1000 frames), 0 fps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatProgressLine(c.number, c.count, c.produced, c.total, c.elapsed), c.text);
    }
}

// Flushes and rewinds first so every byte written is read from the start; it leaves the stream
// positioned at its end.
std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(CommandLineProgress, DisabledWritesOnlyTheOtherLines) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // With false the progress is off, so Begin, Update and End write nothing and only
        // WriteLine's text reaches the file.
        BatchProgress progress(file, false);
        progress.Begin(1, 2);
        progress.Update(1, 10, 100);
        progress.WriteLine("[QOR]a debug line.\n");
        progress.End();
    }
    EXPECT_EQ(Contents(file), "[QOR]a debug line.\n");
    std::fclose(file);
}

TEST(CommandLineProgress, OtherLinesDoNotTearTheProgressLine) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        BatchProgress progress(file, true);
        progress.Begin(1, 2);
        progress.WriteLine("[QOR]x.\n");
        progress.End();
    }
    const std::string shown = "file 1 of 2: 0 frames";
    const std::string blank(shown.size(), ' ');
    // The line is drawn after a carriage return. A blank of the same width erases it before the
    // other line is written, and then it is redrawn, with End finishing it with a newline.
    EXPECT_EQ(Contents(file), "\r" + shown + "\r" + blank + "\r[QOR]x.\n\r" + shown + "\n");
    std::fclose(file);
}

// Two files converting at once: the line follows the one whose outcome comes
// next, then the other.
TEST(CommandLineProgress, FollowsTheEarliestOfFilesConvertingAtOnce) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        BatchProgress progress(file, true);
        progress.Begin(1, 3);
        progress.Begin(2, 3);
        progress.Update(2, 40, 100);  // not shown: file 1 is
        progress.Conclude("one: converted\n", 1);
        progress.Conclude("two: converted\n", 2);
    }
    const std::string first = "file 1 of 3: 0 frames";
    const std::string second = "file 2 of 3: 40% (40/100 frames)";
    const std::string text = Contents(file);
    // The first time file 2's line appears it already shows 40%, so the update made while file 1
    // was shown was kept.
    EXPECT_EQ(text.find("file 2 of 3"), text.find(second)) << text;
    EXPECT_LT(text.find("one: converted"), text.find(second)) << text;
    EXPECT_LT(text.find(second), text.find("two: converted")) << text;
    // The output's last newline is its final character, so nothing is left on an unfinished line.
    EXPECT_EQ(text.rfind('\n'), text.size() - 1) << text;
    std::fclose(file);
}

TEST(CommandLineProgress, CountsEveryNamedConversion) {
    TempDir dir;
    // a.mpg and missing.mpg name sources, while the blank and sourceless lines do not; a missing
    // file still counts.
    const std::string list = dir.WriteFile("list.txt", "/rec/a.mpg\n\n ,/out\n/rec/missing.mpg,,3\n");
    EXPECT_EQ(CountNamedConversions(ParseCommandLineText("Vidorra :f " + list)), 2);
    EXPECT_EQ(CountNamedConversions(ParseCommandLineText("Vidorra :f " + list + " :i /rec/b.mpg")), 3);
    // A list that cannot be read counts as zero.
    EXPECT_EQ(CountNamedConversions(ParseCommandLineText("Vidorra :f " + dir / "none.txt")), 0);
}

}  // namespace
}  // namespace vidorra
