/*
 * Keeps one terminal line of progress for a batch whose conversions may overlap. Begin enters a
 * file into a map ordered by number, and Update stores its frame counts. Only the lowest-numbered
 * open file is drawn, at most once a quarter second. Conclude removes a file, clears the line,
 * writes its outcome and redraws the next open file. WriteLine clears, writes and restores exactly
 * the text that was shown. Every public method holds the one mutex, so a redraw and a plain write
 * never interleave; m_shown is what both clearing and padding measure.
 */
#include "converter/app/batch_progress.h"

#include <cinttypes>

namespace vidorra {

namespace {

// Redrawing more often only costs terminal time; a quarter second reads as live.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

std::string FormatProgressLine(int number, int count, int32_t producedFrames, int32_t totalFrames,
                               double elapsedSeconds) {
    char text[160];
    int used = std::snprintf(text, sizeof text, "file %d of %d: ", number, count);
    // snprintf returns the length it wanted, not what fitted, so once used reaches the buffer size
    // the text is cut and every later append is skipped.
    auto append = [&](const char* format, auto... values) {
        if (used >= 0 && static_cast<size_t>(used) < sizeof text) {
            used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), format, values...);
        }
    };
    if (totalFrames > 0) {
        // Widened before multiplying by 100 so large frame counts cannot overflow int32; 30000 of
        // 120000 frames gives 25.
        const int64_t percent = static_cast<int64_t>(producedFrames) * 100 / totalFrames;
        append("%" PRId64 "%% (%" PRId32 "/%" PRId32 " frames)", percent, producedFrames, totalFrames);
    } else {
        append("%" PRId32 " frames", producedFrames);
    }
    if (elapsedSeconds > 0.0) {
        const double fps = producedFrames / elapsedSeconds;
        append(", %.0f fps", fps);
        if (totalFrames > 0 && fps > 0.0 && producedFrames < totalFrames) {
            // Seconds left, rounded to the nearest whole second; 250 of 1000 frames at 25 fps
            // gives 30 s, shown as "0:30 left".
            const auto left = static_cast<int64_t>((totalFrames - producedFrames) / fps + 0.5);
            append(", %" PRId64 ":%02" PRId64 " left", left / 60, left % 60);
        }
    }
    return text;
}

void BatchProgress::Begin(int number, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_count = count;
    const auto now = std::chrono::steady_clock::now();
    m_files[number] = File{now, 0, 0};
    // A file that begins while a lower-numbered one is still open is recorded but not drawn.
    if (m_enabled && m_files.begin()->first == number) {
        // Backdated so the first Update after this draw is not held back by the quarter-second
        // limit.
        m_lastDraw = now - kRedrawInterval;
        DrawFileLocked(number, m_files[number]);
    }
}

void BatchProgress::Update(int number, int32_t producedFrames, int32_t totalFrames) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_files.find(number);
    // Updates for a file not begun, or already concluded, are dropped.
    if (it == m_files.end()) return;
    it->second.produced = producedFrames;
    it->second.total = totalFrames;
    // Counts are stored even for files not shown, so the file has current numbers when Conclude
    // makes it the first.
    if (!m_enabled || it != m_files.begin()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < kRedrawInterval) return;
    m_lastDraw = now;
    DrawFileLocked(number, it->second);
}

void BatchProgress::DrawFileLocked(int number, const File& file) {
    // Elapsed stays 0 until a frame exists, which makes FormatProgressLine leave out fps and time
    // left.
    const double elapsed =
        file.produced > 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - file.start).count() : 0.0;
    DrawLocked(FormatProgressLine(number, m_count, file.produced, file.total, elapsed));
}

void BatchProgress::End() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_enabled || m_shown.empty()) return;
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_shown.clear();
}

void BatchProgress::Conclude(std::string_view line, int number) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A number that is not in the map, such as 0 for the summary, erases nothing.
    m_files.erase(number);
    if (m_enabled) ClearLocked();
    std::fwrite(line.data(), 1, line.size(), m_out);
    if (m_enabled && !m_files.empty()) DrawFileLocked(m_files.begin()->first, m_files.begin()->second);
    std::fflush(m_out);
}

void BatchProgress::WriteLine(std::string_view line) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Copied first because ClearLocked empties m_shown.
    const std::string shown = m_shown;
    if (m_enabled) ClearLocked();
    std::fwrite(line.data(), 1, line.size(), m_out);
    if (m_enabled && !shown.empty()) DrawLocked(shown);
    std::fflush(m_out);
}

void BatchProgress::DrawLocked(const std::string& text) {
    std::string line = "\r" + text;
    // Blank out what a longer previous line left behind.
    if (text.size() < m_shown.size()) line.append(m_shown.size() - text.size(), ' ');
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
    m_shown = text;
}

void BatchProgress::ClearLocked() {
    if (m_shown.empty()) return;
    std::fputc('\r', m_out);
    // Spaces overwrite the old text, and the carriage returns put the cursor back at column 0 for
    // what follows.
    std::fputs(std::string(m_shown.size(), ' ').c_str(), m_out);
    std::fputc('\r', m_out);
    m_shown.clear();
}

}  // namespace vidorra
