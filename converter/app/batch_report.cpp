#include "converter/app/batch_report.h"

#include <cinttypes>
#include <cstdio>

#include "converter/job/safe_output.h"

namespace vidorra {

namespace {

constexpr std::string_view kInterruptedMessage = "interrupted";

std::string Format(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string SizeText(int64_t bytes) {
    if (bytes >= 1000 * 1000) return Format("%.1f MB", bytes / 1e6);
    return Format("%.1f kB", bytes / 1e3);
}

// Length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if (lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
    if (lead == 0xED && byte(i + 1) > 0x9F) return 0;
    if (lead == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (lead == 0xF4 && byte(i + 1) > 0x8F) return 0;
    return length;
}

}  // namespace

std::string_view RecordStatusName(EntryStatus status) {
    switch (status) {
        case EntryStatus::Succeeded:
            return "succeeded";
        case EntryStatus::Skipped:
            return "skipped";
        case EntryStatus::Failed:
        case EntryStatus::Interrupted:
            return "failed";
    }
    return "failed";
}

std::string ConversionLine(const ConversionRecord& record) {
    std::string line = record.source;
    switch (record.status) {
        case EntryStatus::Succeeded:
            line += ": converted to " + record.target + " (" + std::to_string(record.pictures) + " pictures, " +
                    Format("%.1f s", record.durationSeconds) + ", " + SizeText(record.bytes) + ", took " +
                    Format("%.1f s", record.wallSeconds) + ")";
            break;
        case EntryStatus::Failed:
            line += ": failed: " + record.message;
            break;
        case EntryStatus::Skipped:
            line += ": skipped, " + record.target + (record.message.empty() ? " is newer" : " " + record.message);
            break;
        case EntryStatus::Interrupted:
            line += ": interrupted; what was written is closed and kept in " +
                    (record.unfinished.empty() ? UnfinishedPath(record.target) : record.unfinished);
            break;
    }
    line += '\n';
    return line;
}

std::string SummaryLine(const BatchTally& tally) {
    if (tally.named <= 1) return "";
    std::string line = std::to_string(tally.named) + " files: " + std::to_string(tally.succeeded) + " converted, " +
                       std::to_string(tally.failed) + " failed, " + std::to_string(tally.skipped) + " skipped";
    if (tally.interrupted > 0) line += ", " + std::to_string(tally.interrupted) + " interrupted";
    const int untouched = tally.named - tally.succeeded - tally.failed - tally.skipped - tally.interrupted;
    if (untouched > 0) line += ", " + std::to_string(untouched) + " not started";
    line += '\n';
    return line;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += Format("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string JsonLine(const ConversionRecord& record) {
    const std::string_view message =
        record.status == EntryStatus::Interrupted ? kInterruptedMessage : std::string_view(record.message);
    std::string line = "{\"source\":" + JsonString(record.source) + ",\"target\":" + JsonString(record.target) +
                       ",\"status\":" + JsonString(RecordStatusName(record.status)) +
                       ",\"message\":" + JsonString(message) + ",\"pictures\":" + std::to_string(record.pictures) +
                       Format(",\"duration_seconds\":%.3f", record.durationSeconds) +
                       Format(",\"bytes\":%" PRId64, record.bytes < 0 ? int64_t{0} : record.bytes) +
                       Format(",\"wall_seconds\":%.3f}\n", record.wallSeconds);
    return line;
}

}  // namespace vidorra
