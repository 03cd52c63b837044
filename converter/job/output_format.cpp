/*
 * Parses and formats the output choices' text: container names compared without regard to case,
 * the container a file name's extension names, clip times written as [[hh:]mm:]ss[.mmm], and the
 * message given when a clip range cannot be cut. Every function works only on its arguments.
 */
#include "converter/job/output_format.h"

#include <algorithm>
#include <cstdio>

namespace vidorra {

namespace {

// Only ASCII letters are folded; the locale plays no part.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

struct ContainerName {
    Container container;
    std::string_view word;
};
constexpr ContainerName kContainers[] = {{Container::Avi, "avi"}, {Container::Mp4, "mp4"}, {Container::Mkv, "mkv"}};

// Digits only, as a number below limit; nullopt otherwise.
std::optional<int64_t> Digits(std::string_view text, int64_t limit) {
    // Twelve digits at most keep value * 10 from overflowing. An empty field fails, so "1:" and
    // ":30" are refused.
    if (text.empty() || text.size() > 12) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The limit is exclusive: with 60, "59" passes and "60" fails.
    return value < limit ? std::optional<int64_t>(value) : std::nullopt;
}

}  // namespace

std::optional<Container> ContainerNamed(std::string_view word) {
    for (const ContainerName& known : kContainers) {
        if (SameWord(word, known.word)) return known.container;
    }
    return std::nullopt;
}

// Any value not listed falls through to ".avi".
std::string_view ExtensionOf(Container container) {
    switch (container) {
        case Container::Mp4:
            return ".mp4";
        case Container::Mkv:
            return ".mkv";
        case Container::Avi:
            break;
    }
    return ".avi";
}

std::optional<Container> ContainerOfName(std::string_view path, std::string* extension) {
    // Only '/' separates directories, so a dot in a directory name is never taken as the
    // extension.
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Cleared first, so the extension is empty whenever there is no dot.
    if (extension != nullptr) extension->clear();
    // A dot at the start, as in ".avi", is not an extension. "clip." gives an empty extension, for
    // which ContainerNamed returns nullopt.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view word = name.substr(dot + 1);
    if (extension != nullptr) *extension = std::string(word);
    return ContainerNamed(word);
}

std::optional<int64_t> ParseClipTime(std::string_view text) {
    int64_t fraction = 0;
    if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
        std::string_view decimals = text.substr(dot + 1);
        if (decimals.empty() || decimals.size() > 3) return std::nullopt;
        const std::optional<int64_t> value = Digits(decimals, 1000);
        if (!value) return std::nullopt;
        fraction = *value;
        // Decimals are scaled to milliseconds: "75.25" gives 25, then 250.
        for (size_t i = decimals.size(); i < 3; ++i) fraction *= 10;
        text = text.substr(0, dot);
    }
    // Up to three fields, the last one the seconds; only the first may reach 60.
    std::string_view fields[3];
    int count = 0;
    for (;;) {
        // A fourth field refuses the text.
        if (count == 3) return std::nullopt;
        const size_t colon = text.find(':');
        fields[count++] = text.substr(0, colon);
        if (colon == std::string_view::npos) break;
        text = text.substr(colon + 1);
    }
    // Twelve digits stay below 2^40, so the first field is bounded only by Digits. The largest
    // time, about 10^12 hours, is 3.6 * 10^18 ms and still fits int64_t; the range check below
    // rejects it.
    constexpr int64_t kUnbounded = int64_t{1} << 40;
    int64_t seconds = 0;
    for (int i = 0; i < count; ++i) {
        const std::optional<int64_t> value = Digits(fields[i], i == 0 ? kUnbounded : 60);
        if (!value) return std::nullopt;
        // "1:30" gives 1 * 60 + 30 = 90 seconds, and "00:01:30.5" gives 90 * 1000 + 500 = 90500
        // ms. A '-' fails Digits, so negative times are refused.
        seconds = seconds * 60 + *value;
    }
    // Recording times are 32-bit milliseconds compared as differences, so a
    // time from 2^31 ms on would wrap and cut the clip at a wrong place.
    const int64_t ms = seconds * 1000 + fraction;
    return ms <= kLongestClipTimeMs ? std::optional<int64_t>(ms) : std::nullopt;
}

std::string ClipTimeText(int64_t ms) {
    // Negative times, kNoClipTime among them, show as zero.
    if (ms < 0) ms = 0;
    const long long hours = ms / 3600000;
    const int minutes = static_cast<int>(ms / 60000 % 60);
    const int seconds = static_cast<int>(ms / 1000 % 60);
    const int millis = static_cast<int>(ms % 1000);
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", hours, minutes, seconds, millis);
    } else {
        // 90500 ms gives "01:30.500".
        std::snprintf(text, sizeof text, "%02d:%02d.%03d", minutes, seconds, millis);
    }
    return text;
}

std::string ClipRangeProblem(int64_t fromMs, int64_t toMs, int64_t lengthMs) {
    const std::string length = "the recording lasts " + ClipTimeText(lengthMs);
    // A start right at the end holds no picture either.
    if (fromMs != kNoClipTime && fromMs >= lengthMs) {
        return "--from " + ClipTimeText(fromMs) + " is past the end: " + length;
    }
    // An unset start counts as 0 here, so an end of 0 is refused even without --from.
    if (toMs != kNoClipTime && toMs <= std::max<int64_t>(fromMs, 0)) {
        return "--to " + ClipTimeText(toMs) + " is not after --from " + ClipTimeText(std::max<int64_t>(fromMs, 0)) +
               "; " + length;
    }
    return "";
}

}  // namespace vidorra
