/*
 * Builds the window's batch texts from WindowText phrases and computes the figures they show:
 * BatchFraction gives the share done, SecondsLeft turns it and the elapsed time into an estimate,
 * and DurationText formats that estimate.
 */
#include "converter/app/window/batch_summary.h"

#include <algorithm>
#include <cmath>

#include "converter/app/window/window_language.h"

namespace vidorra {

namespace {

// Before this share of the batch, or this many seconds, a pace says little.
constexpr double kEstimateFromFraction = 0.01;
constexpr double kEstimateFromSeconds = 1.0;

}  // namespace

QString BatchProgressText(int fileNumber, int fileCount, int percent, int secondsLeft, UiLanguage language) {
    QString text = WindowText("file %1 of %2", language).arg(fileNumber).arg(fileCount);
    text += WindowText(", %1% of the batch", language).arg(percent);
    // A negative estimate leaves the time-left part out entirely.
    if (secondsLeft >= 0) text += WindowText(", %1 left", language).arg(DurationText(secondsLeft));
    return text;
}

QString BatchSummaryText(const WindowBatchCounts& counts, UiLanguage language) {
    const int files = counts.Files();
    QString text = WindowText("%1 files: ", language).arg(files);
    // Rows with losses are subtracted so each row is counted once: 11 succeeded with 1 with losses
    // reads "10 converted, 1 with losses".
    text += WindowText("%1 converted", language).arg(counts.succeeded - counts.withLosses);
    if (counts.withLosses > 0) text += WindowText(", %1 with losses", language).arg(counts.withLosses);
    text += WindowText(", %1 failed", language).arg(counts.failed);
    if (counts.cancelled > 0) text += WindowText(", %1 cancelled", language).arg(counts.cancelled);
    if (counts.skipped > 0) text += WindowText(", %1 skipped", language).arg(counts.skipped);
    return text;
}

double BatchFraction(int fileNumber, int fileCount, int produced, int total) {
    if (fileCount <= 0 || fileNumber <= 0) return 0.0;
    // Repeats that fill gaps carry a file past its total; it is still one file.
    const double current = total > 0 ? std::clamp(static_cast<double>(produced) / total, 0.0, 1.0) : 0.0;
    // Example: file 3 of 12 halfway through gives (2 + 0.5) / 12, about 0.21; a file number past
    // the count is held at the last file.
    return std::clamp((std::min(fileNumber, fileCount) - 1 + current) / fileCount, 0.0, 1.0);
}

int SecondsLeft(double fraction, double secondsElapsed) {
    if (fraction < kEstimateFromFraction || secondsElapsed < kEstimateFromSeconds) return -1;
    if (fraction >= 1.0) return 0;
    // The pace so far carried forward: 25% done after 60 s gives 60 × 0.75 / 0.25 = 180 s.
    return static_cast<int>(std::lround(secondsElapsed * (1.0 - fraction) / fraction));
}

QString DurationText(int seconds) {
    seconds = std::max(seconds, 0);
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 % 60;
    // Minutes get two digits only when hours lead, so 3723 s becomes 1, "02" and "03"; a negative
    // input has already become "0:00".
    const QString rest = QStringLiteral("%1:%2").arg(minutes, hours > 0 ? 2 : 1, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(rest) : rest;
}

}  // namespace vidorra
