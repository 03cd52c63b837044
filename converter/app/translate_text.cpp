/*
 * Holds the window's text pairs and picks the interface language. TranslateText returns its input
 * unchanged for English and otherwise the chinese member of the first row whose english member
 * equals the text, so row order decides between duplicates; TranslationTable exposes the same rows
 * to other code. UiLanguageFrom decides the language from a name lookup, and
 * UiLanguageFromEnvironment feeds it the process environment.
 */
#include "converter/app/translate_text.h"

#include <cstdlib>

namespace vidorra {

namespace {

// Search order matters: "Cancel " (the window's button) comes before
// "Cancel" (the dialogs'), and the first "OK" wins over the second.
constexpr TranslationRow kTable[] = {
    {"序号", "File NO"},
    {"状态", "Status"},
    {"录像文件路径", "File Path"},
    {"信息", "Message"},
    {"文件正在转换，不能修改选项！\n", "Files are converting, cannot change the options!\n"},
    {"文件正在转换，无法完成该操作！\n", "Files are converting, cannot complete the operation!\n"},
    {"请选择目标路径！\n", "Please select the destination path!\n"},
    {"没有选择要转换的文件！\n", "No files are selected to convert!\n"},
    {"文件转换失败！\n", "File converting failed!\n"},
    {"文件转换完成！\n", "Files are converted ok!\n"},
    {"文件转换已取消！\n", "File converting are cancelled!\n"},
    {"不滤波", "no filter"},
    {"简单滤波", "simple"},
    {"高级滤波", "advanced"},
    {"较低", "limited"},
    {"一般", "normal"},
    {"良好", "good"},
    {"优秀", "better"},
    {"最佳", "best"},
    {"滤波：", "Filter: "},
    {"图像质量：", "Video Quality: "},
    {"成功", "succeeded"},
    {"已取消", "cancelled"},
    {"失败", "failed"},
    {"转换中...", "converting"},
    {"无法识别源文件的格式！", "the source file format is unknown!"},
    {"无法打开源文件，请确认它没有被其他程序占用！",
     "cannot open the source file, ensure it is not occupied by other applications!"},
    {"读取源文件失败！", "reading the source file failed!"},
    {"视频压缩出错，请与开发人员联系！", "video compress error, please contact the developper!"},
    {"设置视频压缩选项出错，请与开发人员联系！", "setting video compress option error, please contact the developper!"},
    {"无法获取音频数据格式，请与开发人员联系！", "cannot get the audio data format, please contact the developper!"},
    {"设置音频压缩选项出错，请与开发人员联系！", "setting audio compress option error, please contact the developper!"},
    {"Brennix Vidorra 录像转换", "Brennix Vidorra"},
    {"文件", "File"},
    {"路径", "Path"},
    {"开始", "Start"},
    {"暂停", "Pause"},
    {"取消转换", "Cancel "},
    {"删除", "Delete"},
    {"选项", "Options"},
    {"继续", "Continue"},
    {"取消当前文件", "Cancel current file"},
    {"取消所有文件", "Cancel all files"},
    {"图像质量", "Video Quality"},
    {"图像滤波", "Video Filter"},
    {"版权所有 (C) Brennix。保留所有权利。", kAboutOwnershipLine},
    {"关于 Vidorra", "About Vidorra"},
    {"确定", "OK"},
    {"取消", "Cancel"},
    {"设置", "OK"},
    {"目标路径：", "Target Path: "},
    {"目标路径使用源文件路径", "Target path use the source path"},
    // Failures the conversion job reports beyond the original table.
    {"无法创建目标文件！", "cannot create the target file!"},
    {"写入目标文件失败！", "writing the target file failed!"},
    {"没有可以转换的图像！", "no picture could be converted!"},
    // The window's states, questions and refusals.
    {"已暂停", "paused"},
    {"已跳过", "skipped"},
    {"正在转换：", "Converting: "},
    {"目标文件已存在，是否覆盖？\n", "The target file already exists, write over it?\n"},
    {"覆盖", "Overwrite"},
    {"全部覆盖", "Overwrite all"},
    {"跳过", "Skip"},
    {"全部跳过", "Skip all"},
    {"文件正在转换，是否停止转换并关闭窗口？\n", "Files are converting, stop the conversion and close the window?\n"},
    {"以下文件不是录像文件，未添加：\n", "These files are not recordings and are not added:\n"},
    // The target while each AVI goes next to its recording, and the batch's
    // progress and summary (%1, %2: numbers and times filled in afterwards).
    {"各录像文件所在的文件夹", "next to each recording"},
    {"第 %1 个文件，共 %2 个", "file %1 of %2"},
    {"，全部完成 %1%", ", %1% of the batch"},
    {"，剩余 %1", ", %1 left"},
    {"%1 个文件：", "%1 files: "},
    {"%1 个转换成功", "%1 converted"},
    {"，%1 个有损失", ", %1 with losses"},
    {"，%1 个失败", ", %1 failed"},
    {"，%1 个已取消", ", %1 cancelled"},
    {"，%1 个已跳过", ", %1 skipped"},
    // The output choices of the options dialog, and the clip's refusals.
    {"输出", "Output"},
    {"AVI（MPEG-4，MP3）", "AVI (MPEG-4, MP3)"},
    {"AVI，视频直接复制", "AVI, video copied"},
    {"MP4，视频直接复制", "MP4, video copied"},
    {"MKV，视频直接复制", "MKV, video copied"},
    {"MP4 分享版（H.264，AAC）", "MP4 to share (H.264, AAC)"},
    {"校验值（SHA-256）", "Hash (SHA-256)"},
    {"片段起点", "Clip from"},
    {"至", "to"},
    {"片段时间格式不正确（[[时:]分:]秒[.毫秒]）！\n", "The clip time is not a time ([[hh:]mm:]ss[.mmm])!\n"},
    {"片段的终点不在起点之后！\n", "The clip ends before it starts!\n"},
    {"片段不在录像范围内！", "the clip lies outside the recording!"},
};

// substr clamps its count to the text's length, so a text shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Only these two spellings select Chinese: "zh_CN.UTF-8" does, while "zh_TW" and a bare "zh" give
// English.
bool NamesChinesePrc(std::string_view locale) { return StartsWith(locale, "zh_CN") || StartsWith(locale, "zh-CN"); }

}  // namespace

std::span<const TranslationRow> TranslationTable() { return kTable; }

std::string TranslateText(std::string_view text, UiLanguage language) {
    // English needs no lookup, so the rows' english members must match the callers' strings
    // exactly, a trailing "\n" included.
    if (language == UiLanguage::English) return std::string(text);
    for (const TranslationRow& row : kTable) {
        if (row.english == text) return std::string(row.chinese);
    }
    return "???";
}

UiLanguage UiLanguageFrom(const std::function<const char*(const char*)>& lookup) {
    // A name the lookup does not know comes back null and reads as empty, so unset and empty
    // variables are treated alike.
    auto value = [&lookup](const char* name) -> std::string_view {
        const char* text = lookup(name);
        return text != nullptr ? std::string_view(text) : std::string_view();
    };
    // VIDORRA_LANG overrides the locale variables by its first two letters alone: "zh_TW" gives
    // Chinese here although the locale rule below would give English; any other value falls
    // through to those variables.
    const std::string_view forced = value("VIDORRA_LANG");
    if (StartsWith(forced, "zh")) return UiLanguage::Chinese;
    if (StartsWith(forced, "en")) return UiLanguage::English;

    // The first variable with a usable value decides, even when it names neither language:
    // LC_ALL="C" gives English although LANG="zh_CN.UTF-8" is set.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string_view setting = value(name);
        if (setting.empty()) continue;
        // LANGUAGE is a priority list, "zh_CN:en".
        setting = setting.substr(0, setting.find(':'));
        // A list starting with ':' (":zh_CN") has an empty first entry and moves on to the next
        // variable, not to its own second entry.
        if (setting.empty()) continue;
        return NamesChinesePrc(setting) ? UiLanguage::Chinese : UiLanguage::English;
    }
    // Nothing set at all gives English.
    return UiLanguage::English;
}

UiLanguage UiLanguageFromEnvironment() {
    // std::getenv returns null for an unset name, which the lookup's null case covers.
    return UiLanguageFrom([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace vidorra
