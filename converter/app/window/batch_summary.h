// The window's texts about a whole batch: where it stands while it runs
// ("file 3 of 12, 41% of the batch, 1:20 left") and what came of it at the
// end ("12 files: 10 converted, 1 with losses, 1 failed").
//
// Threading: no state; call from any thread.
#pragma once

#include <QString>

#include "converter/app/translate_text.h"

namespace vidorra {

// The outcomes of one batch's rows.
struct WindowBatchCounts {
    int succeeded = 0;   // rows converted, with losses or without
    int withLosses = 0;  // of the succeeded rows, those whose conversion lost pictures or time
    int failed = 0;
    int cancelled = 0;
    int skipped = 0;  // left alone at the overwrite question

    int Files() const { return succeeded + failed + cancelled + skipped; }
};

// fileNumber counts from 1; secondsLeft < 0 while no estimate can be made.
QString BatchProgressText(int fileNumber, int fileCount, int percent, int secondsLeft, UiLanguage language);

// Converted and failed always; with losses, cancelled and skipped only when
// there are any.
QString BatchSummaryText(const WindowBatchCounts& counts, UiLanguage language);

// The share of the batch done: whole files before this one, and this one's
// produced pictures out of its total (0 to 1).
double BatchFraction(int fileNumber, int fileCount, int produced, int total);

// Time left at the pace so far; -1 until enough is done to tell.
int SecondsLeft(double fraction, double secondsElapsed);

// "1:20", "1:02:03".
QString DurationText(int seconds);

}  // namespace vidorra
