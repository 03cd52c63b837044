/*
 * Turns qorplay's command line into an Options structure and supplies the usage text. ParseOptions
 * walks argv once. It hands --quit-after to ParseMilliseconds, --keys to ParseKeys and --start to
 * ParseTime, and checks --speed inline; plain flags just set fields. It stops at the first bad
 * value, unknown option or second recording, with a message in error, and returns early when help
 * is asked for. Fields not named on the command line keep the values the Options already held.
 */
#include "player_options.h"

#include <cstdlib>
#include <cstring>

namespace qorplay {

namespace {

// Accepts a whole decimal string from 0 to 86,400,000 (one day), so the cast to int always fits;
// strtol also lets through leading spaces and a plus sign.
bool ParseMilliseconds(const char* text, int* value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // end == text catches an empty or digitless string, and *end != '\0' rejects trailing text
    // such as "10ms".
    if (end == text || *end != '\0' || parsed < 0 || parsed > 24L * 3600 * 1000) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// "1000:s,1500:q": key s one second in, key q half a second later.
bool ParseKeys(const std::string& text, std::vector<std::pair<int, char>>* keys) {
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        // The last item has no comma, so it runs to the end and start becomes size + 1, ending the
        // loop; a trailing comma just ends the loop too, while an empty middle item fails at the
        // colon check.
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        const size_t colon = item.find(':');
        // An item must be digits, one colon, then exactly one key character: "1000:s" has its
        // colon at 4 and size 6, so 4 + 2 == 6.
        if (colon == std::string::npos || colon + 2 != item.size()) return false;
        int at = 0;
        if (!ParseMilliseconds(item.substr(0, colon).c_str(), &at)) return false;
        keys->emplace_back(at, item[colon + 1]);
        start = comma + 1;
    }
    // Entries are appended, so an empty list fails only when no earlier --keys entries are already
    // in the vector.
    return !keys->empty();
}

}  // namespace

// Returns a string literal, so the caller gets static storage and frees nothing.
const char* Usage() {
    return "usage: qorplay [options] recording\n"
           "  --start TIME        begin at TIME, [[hh:]mm:]ss[.mmm] from the first picture\n"
           "  --speed X           play at X times the normal speed (0 < X <= 16)\n"
           "  --loop              at the end play again (from --start's time)\n"
           "  --snapshot PATH     file the s key saves to (default qorplay-<n>.bmp)\n"
           "  --quit-after MS     quit on its own after MS milliseconds\n"
           "  --keys MS:K,...     press key K at MS milliseconds (for scripted runs;\n"
           "                      L R U D the arrows, H E Home End, P N PgUp PgDn,\n"
           "                      K Backspace, C the comma)\n"
           "  --stdin-keys        read keys as characters from standard input too\n"
           "  --mute              start with the sound off\n"
           "  --no-osd            nothing over the picture: no status line (o brings\n"
           "                      it), seek bar or messages\n"
           "  --no-index          build no key-frame index (seeks scan the file)\n"
           "  --help              this text\n"
           "keys (as in mpv):\n"
           "  space or p  pause/play          . and ,   step one picture forward/back\n"
           "  left/right  seek 5 s            up/down   seek 60 s\n"
           "  PgUp/PgDn   seek 10 minutes     Home/End  first/last picture\n"
           "  [ and ]     slower/faster       Backspace normal speed\n"
           "  b           play backwards (again: forward from the picture shown)\n"
           "  s snapshot (BMP)   f fullscreen   m mute   9 and 0 volume down/up\n"
           "  o status line on/off   q quit   Esc leave fullscreen, else quit\n"
           "mouse: click or drag the seek bar along the bottom to seek (to the key\n"
           "  picture at or before the place; step from there), wheel seeks 10 s,\n"
           "  double-click toggles fullscreen; the bar shows while the mouse moves\n"
           "  or a key is pressed\n"
           "status line (window, title, and standard output once a second and on\n"
           "every change while not playing):\n"
           "  00:05.760 / 01:00.000  #144 / 1500  x1  playing  vol 100%\n"
           "  the time of the picture shown, to the millisecond, taken from the\n"
           "  recording's own time stamps and counted from its first picture (a gap\n"
           "  in the recording is a jump in time), then the total; the picture's\n"
           "  number (the first is #0) and the count of pictures; the speed; the\n"
           "  state: playing, paused, stepping, backwards or ended; the sound\n";
}

// Example: "1:02:03.5" gives fields 1, 2, 3 and a fraction padded to 500, so seconds = (1 * 60 +
// 2) * 60 + 3 = 3723 and *ms = 3723500.
bool ParseTime(const std::string& text, int* ms) {
    // Up to three fields separated by ':', the last with an optional fraction.
    long fields[3] = {0, 0, 0};
    int count = 0;
    long fraction = 0;
    size_t i = 0;
    while (true) {
        // Checked at the start of every field: a fourth field, empty text, an empty field as in
        // "1::2" or "5:", or a non-digit start all fail.
        if (count == 3 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        long value = 0;
        int digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            // Each field is capped at six digits.
            if (digits == 6) return false;
            value = value * 10 + (text[i] - '0');
        }
        fields[count++] = value;
        if (i == text.size()) break;
        if (text[i] == ':') {
            ++i;
            continue;
        }
        if (text[i] != '.') return false;
        ++i;
        int fractionDigits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
            if (fractionDigits == 3) return false;
            fraction = fraction * 10 + (text[i] - '0');
        }
        // The fraction needs at least one digit and must end the text, so only the last field may
        // carry one.
        if (fractionDigits == 0 || i != text.size()) return false;
        // Pads to milliseconds: ".5" becomes 500, ".05" becomes 50, ".123" stays 123.
        for (; fractionDigits < 3; ++fractionDigits) fraction *= 10;
        break;
    }
    // The leading field may be large ("90" seconds, "75:00" minutes); the
    // ones after it are parts of a larger unit.
    for (int f = 1; f < count; ++f) {
        // "1:60" fails here, while "90" or "75:00" pass because only the leading field is
        // unbounded.
        if (fields[f] >= 60) return false;
    }
    long seconds = 0;
    for (int f = 0; f < count; ++f) seconds = seconds * 60 + fields[f];
    const long total = seconds * 1000 + fraction;
    // Same one-day limit as ParseMilliseconds, so the int cast below fits.
    if (total > 24L * 3600 * 1000) return false;
    *ms = static_cast<int>(total);
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // When a value-taking option is the last argument, its branch does not match, and it falls
        // through to the '-' check and is reported as an unknown option.
        const bool hasValue = i + 1 < argc;
        if (arg == "--snapshot" && hasValue) {
            options->snapshotPath = argv[++i];
        } else if (arg == "--quit-after" && hasValue) {
            if (!ParseMilliseconds(argv[++i], &options->quitAfterMs)) {
                *error = "bad --quit-after value";
                return false;
            }
        } else if (arg == "--keys" && hasValue) {
            if (!ParseKeys(argv[++i], &options->keyPresses)) {
                *error = "bad --keys list";
                return false;
            }
        } else if (arg == "--start" && hasValue) {
            if (!ParseTime(argv[++i], &options->startMs)) {
                *error = "bad --start time (use [[hh:]mm:]ss[.mmm])";
                return false;
            }
        } else if (arg == "--speed" && hasValue) {
            char* end = nullptr;
            const float speed = std::strtof(argv[++i], &end);
            // The negated range test also rejects NaN, since any comparison with NaN is false.
            if (end == argv[i] || *end != '\0' || !(speed > 0.0f && speed <= 16.0f)) {
                *error = "bad --speed value (more than 0, at most 16)";
                return false;
            }
            options->speed = speed;
        } else if (arg == "--loop") {
            options->loop = true;
        } else if (arg == "--mute") {
            options->mute = true;
        } else if (arg == "--stdin-keys") {
            options->stdinKeys = true;
        } else if (arg == "--no-osd") {
            options->osd = false;
        } else if (arg == "--no-index") {
            options->index = false;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
            // Returning here skips later arguments and the missing-recording check, so "--help"
            // alone succeeds.
            return true;
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (options->recording.empty()) {
            // The first argument not starting with '-' is the recording; a lone "-" is treated as
            // an unknown option.
            options->recording = arg;
        } else {
            *error = "more than one recording given";
            return false;
        }
    }
    // Reached only without --help, so a run always ends with either a recording path or an error.
    if (options->recording.empty()) {
        *error = "no recording given";
        return false;
    }
    return true;
}

}  // namespace qorplay
