#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "converter/app/translate_text.h"

namespace vidorra {
namespace {

// Keys are compared by position, so adding, removing or reordering a row fails here. The list
// holds "OK" twice, and "Cancel " with a trailing space is a different key from "Cancel".
TEST(TranslateText, TableHoldsTheWindowKeysInOrderThenTheTargetFileFailures) {
    const std::vector<std::string_view> keys = {
        "File NO", "Status", "File Path", "Message", "Files are converting, cannot change the options!\n",
        "Files are converting, cannot complete the operation!\n", "Please select the destination path!\n",
        "No files are selected to convert!\n", "File converting failed!\n", "Files are converted ok!\n",
        "File converting are cancelled!\n", "no filter", "simple", "advanced", "limited", "normal", "good", "better",
        "best", "Filter: ", "Video Quality: ", "succeeded", "cancelled", "failed", "converting",
        "the source file format is unknown!",
        "cannot open the source file, ensure it is not occupied by other applications!",
        "reading the source file failed!", "video compress error, please contact the developper!",
        "setting video compress option error, please contact the developper!",
        "cannot get the audio data format, please contact the developper!",
        "setting audio compress option error, please contact the developper!", "Brennix Vidorra", "File", "Path",
        "Start", "Pause", "Cancel ", "Delete", "Options", "Continue", "Cancel current file", "Cancel all files",
        "Video Quality", "Video Filter", kAboutOwnershipLine, "About Vidorra", "OK", "Cancel", "OK", "Target Path: ",
        "Target path use the source path", "cannot create the target file!", "writing the target file failed!",
        "no picture could be converted!",
        "paused", "skipped", "Converting: ", "The target file already exists, write over it?\n", "Overwrite",
        "Overwrite all", "Skip", "Skip all", "Files are converting, stop the conversion and close the window?\n",
        "These files are not recordings and are not added:\n", "next to each recording", "file %1 of %2",
        ", %1% of the batch", ", %1 left", "%1 files: ", "%1 converted", ", %1 with losses", ", %1 failed",
        ", %1 cancelled", ", %1 skipped", "Output", "AVI (MPEG-4, MP3)", "AVI, video copied", "MP4, video copied",
        "MKV, video copied", "MP4 to share (H.264, AAC)", "Hash (SHA-256)", "Clip from", "to",
        "The clip time is not a time ([[hh:]mm:]ss[.mmm])!\n", "The clip ends before it starts!\n",
        "the clip lies outside the recording!"};
    const auto table = TranslationTable();
    // ASSERT stops the test when the sizes differ, so the loop below never indexes past the
    // shorter list.
    ASSERT_EQ(table.size(), keys.size());
    // Rows are reported counting from one, so a mismatch at index 0 reads as row 1.
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(table[i].english, keys[i]) << "row " << i + 1;
}

// The trailing space matters: "Cancel " and "Cancel" map to different Chinese texts.
TEST(TranslateText, ChineseTextsTheWindowDependsOn) {
    const std::pair<const char*, const char*> cases[] = {
        {"converting", "转换中..."},   {"Cancel ", "取消转换"},     {"Cancel", "取消"},
        {"Filter: ", "滤波："},        {"Video Quality: ", "图像质量："}, {"About Vidorra", "关于 Vidorra"},
        {"OK", "确定"},                 {"File NO", "序号"},          {"Status", "状态"},
        {"File Path", "录像文件路径"}, {"Message", "信息"},
    };
    for (const auto& [english, chinese] : cases) {
        EXPECT_EQ(TranslateText(english, UiLanguage::Chinese), chinese) << english;
    }
}

TEST(TranslateText, EveryRowHasChineseAndKeepsTheLineEnd) {
    // A key ending in '\n', such as "Files are converted ok!\n", needs a Chinese text that also
    // ends in '\n'. A key without one needs a text without one.
    for (const TranslationRow& row : TranslationTable()) {
        EXPECT_FALSE(row.chinese.empty()) << row.english;
        EXPECT_NE(row.chinese, row.english);
        const bool keyEndsLine = !row.english.empty() && row.english.back() == '\n';
        const bool textEndsLine = !row.chinese.empty() && row.chinese.back() == '\n';
        EXPECT_EQ(keyEndsLine, textEndsLine) << row.english;
    }
}

TEST(TranslateText, DistinctKeysGetDistinctTexts) {
    // Only the second "OK" row may repeat a key; it is never reached.
    std::map<std::string_view, std::string> seen;
    // Each new text is checked against every earlier entry with a different key, so the cost is
    // quadratic in the table size. Rows with an equal key are exempt because the lookup gives them
    // the same text.
    for (const TranslationRow& row : TranslationTable()) {
        const std::string shown = TranslateText(row.english, UiLanguage::Chinese);
        for (const auto& [key, text] : seen) {
            if (key != row.english) {
                EXPECT_NE(text, shown) << key << " / " << row.english;
            }
        }
        // emplace keeps the first entry when a key repeats, so the map holds one text per key.
        seen.emplace(row.english, shown);
    }
}

TEST(TranslateText, UnknownTextBecomesQuestionMarksInChineseOnly) {
    // These are near misses of real keys. "ok" differs in case, "OK " and "converting\n" add a
    // character, and "Target Path: /out" extends a key, which shows that lookup is exact-match
    // only. The empty string has no row either.
    const char* cases[] = {"/rec/a.mpg", "", "ok", "OK ", "converting\n", "Target Path: /out"};
    for (const char* text : cases) {
        EXPECT_EQ(TranslateText(text, UiLanguage::Chinese), "???") << text;
        EXPECT_EQ(TranslateText(text, UiLanguage::English), text) << text;
    }
    // A key that has a Chinese row still comes back as the same English text in English, trailing
    // space included.
    EXPECT_EQ(TranslateText("Cancel ", UiLanguage::English), "Cancel ");
}

TEST(TranslateText, LanguageFromEnvironmentVariables) {
    // The rows fix the lookup order. A recognised VIDORRA_LANG value wins, then a non-empty
    // LANGUAGE, and LC_ALL or LC_MESSAGES outrank LANG. Only a zh_CN value, such as zh_CN.UTF-8 or
    // zh_CN.GB2312, selects Chinese. No variables at all gives English.
    struct Case {
        std::map<std::string, std::string> env;
        UiLanguage expected;
    } const cases[] = {
        {{}, UiLanguage::English},
        {{{"LANG", "zh_CN.UTF-8"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_TW.UTF-8"}}, UiLanguage::English},  // Chinese, but not the PRC's
        {{{"LANG", "en_US.UTF-8"}}, UiLanguage::English},
        {{{"LANG", "C"}}, UiLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.GB2312"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, UiLanguage::English},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LANGUAGE", "zh_CN:en"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", ""}}, UiLanguage::Chinese},  // empty means unset
        {{{"LANG", "zh_CN.UTF-8"}, {"VIDORRA_LANG", "en"}}, UiLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"VIDORRA_LANG", "zh"}}, UiLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"VIDORRA_LANG", "fr"}}, UiLanguage::Chinese},  // unknown override ignored
    };
    for (const Case& c : cases) {
        // The lambda stands for the environment. A name missing from the map reads as nullptr, as
        // getenv gives for an unset variable, so the process environment is never touched.
        const UiLanguage language = UiLanguageFrom([&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        std::string described;
        // The failure message lists the case's variables, which std::map orders by name.
        for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
        EXPECT_EQ(language, c.expected) << described;
    }
}

}  // namespace
}  // namespace vidorra
