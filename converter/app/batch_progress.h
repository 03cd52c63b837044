// One line of batch progress on a terminal: file n of m, percent of frames,
// frames per second and time left, redrawn in place. When several files
// convert at once the line follows the earliest of them, the one whose
// outcome line comes next.
//
// Threading: Begin, End and Conclude run on the batch's thread; Update comes
// from the conversions' threads and WriteLine from any thread (debug lines
// of the library's threads); an internal lock serialises them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vidorra {

// The text of the line, without carriage return or padding. Percent may pass
// 100 when repeats fill gaps; without a known total only the frames show.
std::string FormatProgressLine(int number, int count, int32_t producedFrames, int32_t totalFrames,
                               double elapsedSeconds);

class BatchProgress {
public:
    // Draws only when enabled (standard error is a terminal).
    BatchProgress(std::FILE* out, bool enabled) : m_out(out), m_enabled(enabled) {}

    void Begin(int number, int count);
    void Update(int number, int32_t producedFrames, int32_t totalFrames);
    // Finishes the file's line so that later output starts on a fresh line.
    void End();
    // Replaces the progress line with file number's outcome line (number 0:
    // a line of no file, such as the summary); the next file's progress
    // follows.
    void Conclude(std::string_view line, int number = 0);
    // Writes a line of other output without tearing the progress line.
    void WriteLine(std::string_view line);

private:
    struct File {
        std::chrono::steady_clock::time_point start;
        int32_t produced = 0;
        int32_t total = 0;
    };

    void DrawFileLocked(int number, const File& file);
    void DrawLocked(const std::string& text);
    void ClearLocked();

    std::FILE* m_out;
    bool m_enabled;
    std::mutex m_lock;  // guards everything below and the writes to m_out
    int m_count = 0;
    std::map<int, File> m_files;  // begun and not concluded; the first is shown
    std::chrono::steady_clock::time_point m_lastDraw;
    std::string m_shown;  // what the terminal line holds now
};

}  // namespace vidorra
