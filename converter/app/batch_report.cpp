/*
 * Turns a ConversionRecord and the batch tally into text for the user and for calling programs: a
 * line for each conversion, a summary, loss warnings, the window's Message text and a JSON object
 * on one line. SpanText words each loss span, and LossWarnings caps how many of each kind are
 * listed. ConversionLine, SucceededMessage, RefusedForLossesMessage and JsonLine all build on
 * LossWarnings, so the same losses read alike everywhere. JsonString escapes each string field of
 * the JSON line and replaces bytes that are not well-formed UTF-8. No function keeps state between
 * calls.
 */
#include "converter/app/batch_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "converter/job/output_format.h"
#include "converter/job/safe_output.h"

namespace vidorra {

namespace {

constexpr std::string_view kInterruptedMessage = "interrupted";

// Formats into a 128-byte buffer; snprintf cuts off any longer result, and the truncated text is
// returned.
std::string Format(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string SizeText(int64_t bytes) {
    // Decimal units: 639200 bytes gives "639.2 kB" and 1500000 gives "1.5 MB"; any value under a
    // million, including a negative one, is shown in kB.
    if (bytes >= 1000 * 1000) return Format("%.1f MB", bytes / 1e6);
    return Format("%.1f kB", bytes / 1e3);
}

// Length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    if (lead < 0x80) return 1;
    // Lead bytes 0x80–0xC1 and 0xF5–0xFF are rejected: continuation bytes cannot start a sequence,
    // 0xC0 and 0xC1 only start overlong forms, and 0xF5 and above only start values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    // A sequence cut off by the end of the text counts as invalid.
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

// Spans of one kind listed one by one before the rest are summed up, so a
// recording with hundreds of small holes still gives a readable line.
constexpr size_t kListedSpans = 5;

std::string Seconds(int64_t milliseconds) { return Format("%.1f s", milliseconds / 1000.0); }

std::string Pictures(int32_t count) { return std::to_string(count) + (count == 1 ? " picture" : " pictures"); }

// One warning per span, worded by its kind; times go through RecordingTime.
std::string SpanText(const LossSpan& span) {
    switch (span.kind) {
        case LossKind::Damage:
            // Damage that cost no picture only says where data was skipped.
            if (span.pictures == 0) return "damaged data skipped at " + RecordingTime(span.startMs);
            // Damage at an open end is counted from its size.
            if (span.estimated && span.startMs == 0) {
                // Estimated damage starting at 0 lies before the first good picture, so it is
                // reported as ending at startMs + lengthMs.
                return "about " + Pictures(span.pictures) + " lost to damage before " +
                       RecordingTime(span.startMs + span.lengthMs);
            }
            // Other estimated damage runs to the end of the recording, so only its start is given.
            if (span.estimated) {
                return "about " + Pictures(span.pictures) + " lost to damage from " + RecordingTime(span.startMs) +
                       " to the end";
            }
            // The range is joined with an en dash (U+2013).
            return Pictures(span.pictures) + " lost to damage at " + RecordingTime(span.startMs) + "\u2013" +
                   RecordingTime(span.startMs + span.lengthMs);
        case LossKind::HoleClosed:
            return "a " + Seconds(span.lengthMs) + " hole at " + RecordingTime(span.startMs) + " closed";
        case LossKind::HoleFilled:
            return "a " + Seconds(span.lengthMs) + " hole at " + RecordingTime(span.startMs) + " filled with repeats";
        case LossKind::HoleKept:
            return "a " + Seconds(span.lengthMs) + " hole at " + RecordingTime(span.startMs) + " kept as time";
        case LossKind::CutShort:
            return "the recording is cut off at " + RecordingTime(span.startMs) +
                   (span.pictures > 0 ? " (its last picture is incomplete)" : "");
    }
    // Reached only for a kind value outside the named cases.
    return "";
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// Gives, for example, "250 pictures, 10.0 s, 639.2 kB", and adds the clip only when both of its
// ends are known.
std::string Facts(const ConversionRecord& record) {
    std::string text =
        Pictures(record.pictures) + ", " + Format("%.1f s", record.durationSeconds) + ", " + SizeText(record.bytes);
    // Where a clip really lies: it starts at a picture, not at the time asked.
    if (record.clipStartMs != kNoClipTime && record.clipEndMs != kNoClipTime) {
        text += ", clip " + ClipTimeText(record.clipStartMs) + "-" + ClipTimeText(record.clipEndMs);
    }
    return text;
}

// "; SHA-256 in NAME.EXT.sha256" when the hashes were written.
std::string HashText(const ConversionRecord& record) {
    if (record.hashFile.empty()) return "";
    // Only the file name after the last slash is shown; the JSON line carries the full path.
    const size_t slash = record.hashFile.rfind('/');
    return "; SHA-256 in " + (slash == std::string::npos ? record.hashFile : record.hashFile.substr(slash + 1));
}

}  // namespace

std::string RecordingTime(int64_t milliseconds) {
    // Negative times are clamped to 00:00.0.
    if (milliseconds < 0) milliseconds = 0;
    // Rounds to the nearest tenth: 4149 ms gives 41 tenths ("00:04.1") and 4150 ms gives 42
    // ("00:04.2"); 3725000 ms gives "1:02:05.0".
    const int64_t tenths = (milliseconds + 50) / 100;
    const int64_t seconds = tenths / 10;
    if (seconds >= 3600) {
        return Format("%" PRId64 ":%02d:%02d.%d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60), static_cast<int>(tenths % 10));
    }
    return Format("%02d:%02d.%d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60),
                  static_cast<int>(tenths % 10));
}

std::vector<std::string> LossWarnings(const ConversionLosses& losses) {
    std::vector<std::string> warnings;
    // The arrays are indexed by a span's kind, so every LossKind value must be below kKinds.
    constexpr size_t kKinds = static_cast<size_t>(LossKind::HoleKept) + 1;
    size_t listed[kKinds] = {};
    int32_t moreCount[kKinds] = {};
    int64_t moreMs[kKinds] = {};
    int32_t morePictures[kKinds] = {};
    for (const LossSpan& span : losses.spans) {
        const size_t kind = static_cast<size_t>(span.kind);
        // The first kListedSpans spans of each kind keep their own warning, in span order; later
        // ones are only summed. For example, 8 damage spans give 5 lines plus one "… at 3 more
        // places".
        if (listed[kind] < kListedSpans) {
            warnings.push_back(SpanText(span));
            ++listed[kind];
        } else {
            ++moreCount[kind];
            moreMs[kind] += span.lengthMs;
            morePictures[kind] += span.pictures;
        }
    }
    // Summaries follow every listed span, one for each kind that overflowed.
    if (const size_t k = static_cast<size_t>(LossKind::Damage); moreCount[k] > 0) {
        warnings.push_back(Pictures(morePictures[k]) + " lost to damage at " + std::to_string(moreCount[k]) +
                           " more places");
    }
    if (const size_t k = static_cast<size_t>(LossKind::HoleClosed); moreCount[k] > 0) {
        warnings.push_back(std::to_string(moreCount[k]) + " more holes closed (" + Seconds(moreMs[k]) + " in all)");
    }
    if (const size_t k = static_cast<size_t>(LossKind::HoleFilled); moreCount[k] > 0) {
        warnings.push_back(std::to_string(moreCount[k]) + " more holes filled with repeats (" + Seconds(moreMs[k]) +
                           " in all)");
    }
    if (const size_t k = static_cast<size_t>(LossKind::HoleKept); moreCount[k] > 0) {
        warnings.push_back(std::to_string(moreCount[k]) + " more holes kept as time (" + Seconds(moreMs[k]) +
                           " in all)");
    }
    return warnings;
}

std::string SucceededMessage(const ConversionRecord& record) {
    std::string text = Facts(record) + HashText(record);
    const std::vector<std::string> warnings = LossWarnings(record.losses);
    // The warnings follow the facts, each separated by "; ".
    if (!warnings.empty()) text += "; " + Joined(warnings, "; ");
    return text;
}

std::string RefusedForLossesMessage(const ConversionRecord& record) {
    std::string text = "the recording has losses and strict conversion refuses them: " +
                       Joined(LossWarnings(record.losses), "; ");
    // The kept file is named only when the record has one.
    if (!record.unfinished.empty()) text += "; what was converted is kept in " + record.unfinished;
    return text;
}

std::string_view RecordStatusName(EntryStatus status) {
    switch (status) {
        case EntryStatus::Succeeded:
            return "succeeded";
        case EntryStatus::Skipped:
            return "skipped";
        case EntryStatus::Failed:
        // Interrupted is reported as "failed"; JsonLine tells the two apart by the message.
        case EntryStatus::Interrupted:
            return "failed";
    }
    // Reached only for a status value outside the named cases.
    return "failed";
}

std::string ConversionLine(const ConversionRecord& record) {
    std::string line = record.source;
    switch (record.status) {
        case EntryStatus::Succeeded:
            line += ": converted to " + record.target + " (" + Facts(record) + ", took " +
                    Format("%.1f s", record.wallSeconds) + ")" + HashText(record);
            for (const std::string& warning : LossWarnings(record.losses)) line += "; " + warning;
            break;
        case EntryStatus::Failed:
            line += ": failed: " + record.message;
            break;
        case EntryStatus::Skipped:
            // An empty message means --skip-newer ("… is newer"); otherwise the message is
            // appended, such as kKeptExistingMessage for --no-overwrite.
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
    // listed also counts conversions that never started, so an interrupted list still accounts for
    // every line; the larger of the two counts is used. A batch of one file gets no summary.
    const int files = std::max(tally.named, tally.listed);
    if (files <= 1) return "";
    std::string line = std::to_string(files) + " files: " + std::to_string(tally.succeeded) + " converted";
    if (tally.withLosses > 0) line += " (" + std::to_string(tally.withLosses) + " with losses)";
    line += ", " + std::to_string(tally.failed) + " failed, " + std::to_string(tally.skipped) + " skipped";
    if (tally.interrupted > 0) line += ", " + std::to_string(tally.interrupted) + " interrupted";
    // For example, 5 files with 2 converted, 0 failed, 0 skipped and 1 interrupted leave "2 not
    // started".
    const int untouched = files - tally.succeeded - tally.failed - tally.skipped - tally.interrupted;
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
                       Format(",\"wall_seconds\":%.3f", record.wallSeconds);
    const ConversionLosses& losses = record.losses;
    line += ",\"warnings\":[";
    const std::vector<std::string> warnings = LossWarnings(losses);
    // Commas go only between elements, so an empty list stays "[]".
    for (size_t i = 0; i < warnings.size(); ++i) line += (i > 0 ? "," : "") + JsonString(warnings[i]);
    line += "]";
    line += ",\"lost_pictures\":" + std::to_string(losses.lostPictures) +
            ",\"damaged_stretches\":" + std::to_string(losses.damagedStretches) +
            ",\"holes_closed\":" + std::to_string(losses.holesClosed) +
            Format(",\"hole_seconds\":%.3f", losses.closedSeconds) +
            ",\"holes_filled\":" + std::to_string(losses.holesFilled);
    // The keys from here on are written only when they have a value, so readers must treat them as
    // optional.
    if (!record.unfinished.empty()) line += ",\"unfinished\":" + JsonString(record.unfinished);
    if (record.clipStartMs != kNoClipTime && record.clipEndMs != kNoClipTime) {
        line += Format(",\"clip_start_seconds\":%.3f", record.clipStartMs / 1000.0) +
                Format(",\"clip_end_seconds\":%.3f", record.clipEndMs / 1000.0);
    }
    if (!record.outputSha256.empty()) line += ",\"sha256\":" + JsonString(record.outputSha256);
    if (!record.sourceSha256.empty()) line += ",\"source_sha256\":" + JsonString(record.sourceSha256);
    if (!record.hashFile.empty()) line += ",\"hash_file\":" + JsonString(record.hashFile);
    line += "}\n";
    return line;
}

}  // namespace vidorra
