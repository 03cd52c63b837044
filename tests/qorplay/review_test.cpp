// qorplay as someone reviewing footage uses it, under X: keys typed into its
// standard input, the mouse moved and clicked with xdotool, the window
// photographed with xwd, and the status and message lines it prints read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "recording_generator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_photo.h"

namespace qorplay {
namespace {

using qor::test::HaveDisplay;
using qor::test::Image;
using qor::test::PhotographWindow;
using qor::test::RunCommand;
using qor::test::TempDir;

std::string MakeRecording(const TempDir& dir, int frames, int width = 352, int height = 288) {
    qor::recgen::Options options;
    options.frameCount = frames;
    options.width = width;
    options.height = height;
    std::string error;
    const std::string path = dir / "rec.mpg";
    return qor::recgen::WriteRecording(options, path, nullptr, &error) ? path : "";
}

// "qorplay 00:05.760 / 01:00.000 #144 / 1500 (9.6%) paused x1 muted"
struct Status {
    int ms = -1, totalMs = -1, picture = -1, pictures = -1;
    std::string state;
};

bool ParseStatus(const std::string& line, Status* status) {
    int m = 0, s = 0, f = 0, tm = 0, ts = 0, tf = 0;
    char state[32] = {};
    if (std::sscanf(line.c_str(), "qorplay %d:%d.%d / %d:%d.%d #%d / %d (%*[^)]) %31s", &m, &s, &f, &tm, &ts, &tf,
                    &status->picture, &status->pictures, state) != 9) {
        return false;
    }
    status->ms = (m * 60 + s) * 1000 + f;
    status->totalMs = (tm * 60 + ts) * 1000 + tf;
    status->state = state;
    return true;
}

// "mm:ss.mmm" at the end of a message such as "seek 00:15.000".
int MessageTime(const std::string& line) {
    int m = 0, s = 0, f = 0;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos || std::sscanf(line.c_str() + space + 1, "%d:%d.%d", &m, &s, &f) != 3) return -1;
    return (m * 60 + s) * 1000 + f;
}

// One qorplay run: keys go in through a pipe (events sent to the window are
// not always taken, and faked key presses would change the keyboard other
// tests share); its lines come back through another. --quit-after keeps a
// hung player from hanging the test.
class Player {
public:
    Player(const TempDir& dir, const std::string& arguments, const std::string& environment = "") : m_dir(dir) {
        signal(SIGPIPE, SIG_IGN);  // a player that has gone fails the write instead
        const std::string keyPipe = dir / "keys";
        if (mkfifo(keyPipe.c_str(), 0600) != 0) return;
        const std::string command = environment + " " + QORPLAY_PATH + " --stdin-keys --quit-after 90000 " +
                                    arguments + " 2>" + (dir / "err.txt") + " <" + keyPipe;
        m_output = popen(command.c_str(), "r");
        if (m_output == nullptr) return;
        m_keys = open(keyPipe.c_str(), O_WRONLY);
        unsigned long long window = 0;
        const std::string first = NextLine();
        if (std::sscanf(first.c_str(), "window 0x%llx %dx%d", &window, &m_width, &m_height) == 3) m_window = window;
    }
    ~Player() {
        if (m_keys >= 0) close(m_keys);
        if (m_output != nullptr) pclose(m_output);
    }

    unsigned long long Window() const { return m_window; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    bool Type(char key) { return m_keys >= 0 && write(m_keys, &key, 1) == 1; }

    // The next line, "" once the player has gone.
    std::string NextLine() {
        char line[512];
        if (m_output == nullptr || fgets(line, sizeof line, m_output) == nullptr) return "";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        m_seen += text + "\n";
        return text;
    }

    // The next status line that satisfies want; false once the player has gone.
    bool AwaitStatus(const std::function<bool(const Status&)>& want, Status* found) {
        for (std::string line = NextLine(); !line.empty(); line = NextLine()) {
            Status status;
            if (ParseStatus(line, &status) && want(status)) {
                *found = status;
                return true;
            }
        }
        return false;
    }

    // The next line that is neither a status line nor the picture's place:
    // the message a key's effect prints.
    std::string NextMessage() {
        for (std::string line = NextLine(); !line.empty(); line = NextLine()) {
            if (line.rfind("qorplay ", 0) != 0 && line.rfind("picture ", 0) != 0) return line;
        }
        return "";
    }

    // Clicks at "X Y" in the window; the seek message it gives ("" if none)
    // and the status line that followed it. Volume 100% (the start and where
    // each test leaves it) marks the end of what the click printed. A click
    // the X server did not deliver is tried again.
    std::string ClickForSeek(const std::string& window, const std::string& place, Status* after) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            RunCommand("xdotool mousemove --sync --window " + window + " " + place + " sleep 0.1 click 1 sleep 0.3");
            if (!Type('0')) return "";
            std::string seek;
            for (std::string line = NextLine(); !line.empty() && line != "volume 100% (muted)"; line = NextLine()) {
                if (line.rfind("seek ", 0) == 0) seek = line;
                if (!seek.empty()) ParseStatus(line, after);
            }
            if (!seek.empty()) return seek;
        }
        return "";
    }

    // Types q and waits for the program to end; its exit status.
    int Quit() {
        Type('q');
        close(m_keys);
        m_keys = -1;
        while (!NextLine().empty()) {
        }
        const int status = pclose(m_output);
        m_output = nullptr;
        return status;
    }

    const std::string& Seen() const { return m_seen; }

private:
    const TempDir& m_dir;
    FILE* m_output = nullptr;
    int m_keys = -1;
    unsigned long long m_window = 0;
    int m_width = 0, m_height = 0;
    std::string m_seen;
};

// True once the key-frame index's side file is there, within a generous time.
bool IndexBuilt(const std::string& path) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        struct stat file {};
        if (stat(path.c_str(), &file) == 0 && file.st_size > 0) {
            // The player takes the index in just after it writes the file.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Share of pixels in row y from x0 to x1 whose three colours all lie in [low, high].
double RowShare(const Image& image, int y, int x0, int x1, int low, int high) {
    int inside = 0;
    for (int x = x0; x < x1; ++x) {
        const uint8_t* p = image.At(x, y);
        inside += p[0] >= low && p[0] <= high && p[1] >= low && p[1] <= high && p[2] >= low && p[2] <= high ? 1 : 0;
    }
    return double(inside) / (x1 - x0);
}

// What is wrong with the photograph, or "": the seek bar along the bottom
// filled to half (light left, dark right), and a message at the top-left
// (light text on black).
std::string OverlayProblem(const Image& shot) {
    const int row = shot.height - 7;  // the middle of the 14-pixel bar
    const double light = RowShare(shot, row, 4, shot.width / 2 - 8, 170, 230);
    const double dark = RowShare(shot, row, shot.width / 2 + 8, shot.width - 4, 30, 50);
    if (light < 0.9 || dark < 0.9) {
        return "no seek bar filled to half: " + std::to_string(light) + " light, " + std::to_string(dark) + " dark";
    }
    int black = 0, white = 0, all = 0;
    for (int y = 6; y < 16; ++y) {
        black += int(RowShare(shot, y, 8, 60, 0, 10) * 52 + 0.5);
        white += int(RowShare(shot, y, 8, 60, 220, 255) * 52 + 0.5);
        all += 52;
    }
    if (black < all / 2 || white < all / 50) {
        return "no message: " + std::to_string(black) + " black, " + std::to_string(white) + " white of " +
               std::to_string(all);
    }
    return "";
}

TEST(QorPlayReview, StepsShowTheNextPictureFortyMillisecondsOnAndBack) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    TempDir dir("qorplay_step");
    const std::string recording = MakeRecording(dir, 250);
    ASSERT_FALSE(recording.empty());
    Player player(dir, "--mute --start 00:02.000 " + recording);
    ASSERT_NE(player.Window(), 0u) << player.Seen();

    Status status;
    ASSERT_TRUE(player.AwaitStatus([](const Status&) { return true; }, &status)) << player.Seen();
    EXPECT_GE(status.ms, 2000) << "--start";
    EXPECT_EQ(status.totalMs, 9960);
    EXPECT_EQ(status.pictures, 250);

    // The first step stops the picture where it is; each one after moves
    // one picture (40 ms at 25 per second) forward or back.
    ASSERT_TRUE(player.Type('.'));
    ASSERT_EQ(player.NextMessage().rfind("step to #", 0), 0u) << player.Seen();
    ASSERT_TRUE(player.AwaitStatus([](const Status& s) { return s.state == "stepping"; }, &status)) << player.Seen();
    const struct {
        char key;
        int pictures;
    } steps[] = {{'.', 1}, {'.', 1}, {',', -1}, {'C', -1}, {',', -1}};
    for (const auto& step : steps) {
        const Status before = status;
        ASSERT_TRUE(player.Type(step.key));
        const std::string message = player.NextMessage();
        EXPECT_EQ(message, (step.pictures > 0 ? "step to #" : "step back to #") +
                               std::to_string(before.picture + step.pictures))
            << player.Seen();
        ASSERT_TRUE(player.AwaitStatus([](const Status&) { return true; }, &status)) << player.Seen();
        EXPECT_EQ(status.state, "stepping") << step.key;
        EXPECT_EQ(status.picture, before.picture + step.pictures) << step.key << "\n" << player.Seen();
        EXPECT_EQ(status.ms, before.ms + 40 * step.pictures) << step.key << "\n" << player.Seen();
    }
    EXPECT_EQ(player.Quit(), 0) << player.Seen();
}

TEST(QorPlayReview, SaysEndedAtTheEndAndLoopsWhenAsked) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    TempDir dir("qorplay_end");
    const std::string recording = MakeRecording(dir, 100);  // 4 s
    ASSERT_FALSE(recording.empty());
    {
        Player player(dir, "--mute --speed 2 " + recording);
        Status status;
        ASSERT_TRUE(player.AwaitStatus([](const Status& s) { return s.state == "ended"; }, &status)) << player.Seen();
        EXPECT_EQ(status.ms, 3960);
        EXPECT_EQ(status.picture, 99);
        EXPECT_EQ(status.pictures, 100);
        EXPECT_EQ(player.Quit(), 0) << player.Seen();
        EXPECT_NE(player.Seen().find("ended x2 muted\nquit"), std::string::npos) << player.Seen();
    }
    std::remove((dir / "keys").c_str());
    {
        // At the end the clip from --start plays again, and never says ended.
        Player player(dir, "--mute --speed 2 --loop --start 3 " + recording);
        std::string line;
        do {
            line = player.NextLine();
            ASSERT_EQ(line.find("ended"), std::string::npos) << player.Seen();
        } while (!line.empty() && line != "loop");
        ASSERT_EQ(line, "loop") << player.Seen();
        EXPECT_EQ(player.NextMessage(), "seek 00:03.000") << player.Seen();
        Status status;
        ASSERT_TRUE(player.AwaitStatus([](const Status&) { return true; }, &status)) << player.Seen();
        EXPECT_EQ(status.state, "playing");
        EXPECT_GE(status.ms, 3000);
        EXPECT_EQ(player.Quit(), 0) << player.Seen();
    }
}

TEST(QorPlayReview, KeysDoWhatMpvsDoAndSaySo) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    TempDir dir("qorplay_keys");
    const std::string recording = MakeRecording(dir, 3000, 176, 144);  // 2 minutes, a key picture a second
    ASSERT_FALSE(recording.empty());
    Player player(dir, "--mute --snapshot " + (dir / "snap.bmp") + " " + recording);
    ASSERT_NE(player.Window(), 0u) << player.Seen();
    // Seeks are exact to the picture once the key-frame index is built
    // (before, they land on a key picture); its side file tells when.
    ASSERT_TRUE(IndexBuilt(dir / "rec.index"));
    ASSERT_TRUE(player.Type(' '));
    ASSERT_EQ(player.NextMessage(), "paused") << player.Seen();
    const struct {
        char key;  // as --keys and the standard input spell it
        std::string message;
    } keys[] = {
        {'H', "seek 00:00.000"},  // Home
        {'R', "seek 00:05.000"},  // right: 5 s
        {'R', "seek 00:10.000"},
        {'L', "seek 00:05.000"},
        {'U', "seek 01:05.000"},  // up: a minute
        {'D', "seek 00:05.000"},
        {'b', "backwards"},
        {'p', "playing"},
        {' ', "paused"},
        {'H', "seek 00:00.000"},
        {'P', "seek 01:59.960"},  // PgUp: 10 minutes, as far as the recording goes
        {'N', "seek 00:00.000"},  // PgDn
        {'E', "seek 01:59.960"},  // End: the last picture
        {'L', "seek 01:54.960"},
        {']', "speed x2"},
        {']', "speed x4"},
        {'[', "speed x2"},
        {'K', "speed x1"},  // Backspace
        {'9', "volume 90% (muted)"},
        {'0', "volume 100% (muted)"},
        {'m', "sound on, volume 100%"},
        {'m', "muted"},
        {'o', "status line off"},
        {'o', "status line on"},
        {'s', "snapshot saved to " + (dir / "snap.bmp")},
    };
    for (const auto& k : keys) {
        ASSERT_TRUE(player.Type(k.key));
        EXPECT_EQ(player.NextMessage(), k.message) << k.key;
    }
    EXPECT_EQ(player.Quit(), 0) << player.Seen();
    struct stat snapshot {};
    EXPECT_EQ(stat((dir / "snap.bmp").c_str(), &snapshot), 0);
    EXPECT_GT(snapshot.st_size, 176 * 144 * 3);
}

TEST(QorPlayReview, SeekBarClickLandsAtItsPlaceAndShowsWithAMessage) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    TempDir dir("qorplay_bar");
    const std::string recording = MakeRecording(dir, 750);  // 30 s, a key picture a second
    ASSERT_FALSE(recording.empty());
    Player player(dir, "--mute " + recording);
    ASSERT_NE(player.Window(), 0u) << player.Seen();
    // 352x288 is a 4:3 picture, shown 384 wide.
    ASSERT_EQ(player.Width(), 384);
    ASSERT_EQ(player.Height(), 288);
    const auto x = [&player](int num, int den) { return std::to_string(player.Width() * num / den); };
    ASSERT_TRUE(player.Type(' '));
    ASSERT_EQ(player.NextMessage(), "paused") << player.Seen();

    const std::string window = std::to_string(player.Window());
    Status status;
    const std::string seek = player.ClickForSeek(window, x(1, 2) + " 281", &status);
    ASSERT_EQ(seek.rfind("seek ", 0), 0u) << player.Seen() << RunCommand("xdotool getmouselocation");
    const int middle = 29960 / 2, keyInterval = 1000;
    EXPECT_NEAR(MessageTime(seek), middle, keyInterval) << seek;
    EXPECT_EQ(status.ms, MessageTime(seek)) << player.Seen();
    EXPECT_EQ(status.state, "paused");

    // A key's message and the bar, photographed while they show; both go
    // after two seconds without a key or a move. On a busy machine a
    // photograph can come later than that, so each try presses a key anew
    // (volume down and up again), ending at 90%.
    Image shot;
    std::string problem = "no photograph";
    bool atNinety = false;
    for (int attempt = 0; attempt < 6 && !problem.empty(); ++attempt) {
        atNinety = !atNinety;
        ASSERT_TRUE(player.Type(atNinety ? '9' : '0'));
        ASSERT_EQ(player.NextMessage(), atNinety ? "volume 90% (muted)" : "volume 100% (muted)") << player.Seen();
        problem =
            PhotographWindow(dir.path(), "shot", player.Window(), &shot) ? OverlayProblem(shot) : "no photograph";
    }
    EXPECT_EQ(problem, "");
    if (!atNinety) {
        ASSERT_TRUE(player.Type('9'));
        ASSERT_EQ(player.NextMessage(), "volume 90% (muted)") << player.Seen();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_TRUE(PhotographWindow(dir.path(), "shot", player.Window(), &shot));
    EXPECT_NE(OverlayProblem(shot), "") << "still shown after 3.5 s";

    // Dragged along the bar from a quarter to three quarters, the picture
    // follows and stays where the button comes up.
    RunCommand("xdotool mousemove --window " + window + " " + x(1, 4) + " 281 mousedown 1 sleep 0.2 mousemove --window " +
               window + " " + x(1, 2) + " 281 sleep 0.2 mousemove --window " + window + " " + x(3, 4) +
               " 281 sleep 0.2 mouseup 1");
    ASSERT_TRUE(player.Type('0'));
    std::vector<int> seeks;
    for (std::string line = player.NextMessage(); !line.empty() && line != "volume 100% (muted)";
         line = player.NextMessage()) {
        if (line.rfind("seek ", 0) == 0) seeks.push_back(MessageTime(line));
    }
    ASSERT_GE(seeks.size(), 2u) << player.Seen();
    EXPECT_NEAR(seeks.front(), 29960 / 4, keyInterval) << player.Seen();
    EXPECT_NEAR(seeks.back(), 29960 * 3 / 4, keyInterval) << player.Seen();
    const int dragged = seeks.back();

    // The wheel seeks 10 s; a double-click on the picture makes it fill the
    // screen, and Esc brings the window back.
    RunCommand("xdotool mousemove --window " + window + " " + x(1, 2) + " 100 click 4");
    const std::string wheel = player.NextMessage();
    EXPECT_EQ(MessageTime(wheel), std::min(dragged + 10000, 29960)) << player.Seen();
    RunCommand("xdotool click --repeat 2 --delay 80 1");
    EXPECT_EQ(player.NextMessage(), "fullscreen on") << player.Seen();
    ASSERT_TRUE(player.Type(27));
    EXPECT_EQ(player.NextMessage(), "fullscreen off") << player.Seen();
    EXPECT_EQ(player.Quit(), 0) << player.Seen();
}

TEST(QorPlayReview, QuitsWithinASecondWhilePlayingWithSound) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    TempDir dir("qorplay_quit");
    const std::string recording = MakeRecording(dir, 500);
    ASSERT_FALSE(recording.empty());
    Player player(dir, recording, "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "sound.raw"));
    Status status;
    ASSERT_TRUE(player.AwaitStatus([](const Status& s) { return s.state == "playing" && s.ms >= 1500; }, &status))
        << player.Seen();
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(player.Quit(), 0) << player.Seen();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    std::printf("q to exit while playing with sound: %lld ms\n", static_cast<long long>(took.count()));
    RecordProperty("quit_ms", static_cast<int>(took.count()));
    // Quick on an idle machine (about 0.1 s); generous for a busy one.
    EXPECT_LT(took.count(), 1000);
    struct stat sound {};
    ASSERT_EQ(stat((dir / "sound.raw").c_str(), &sound), 0);
    EXPECT_GT(sound.st_size, 8000) << "the sound did not play";
}

TEST(QorPlayReview, RefusesABadStartAndOnePastTheEnd) {
    TempDir dir("qorplay_start");
    const std::string recording = MakeRecording(dir, 50);
    ASSERT_FALSE(recording.empty());
    const std::string bad = RunCommand(std::string(QORPLAY_PATH) + " --start 1:75 " + recording + " 2>&1; echo status $?");
    EXPECT_NE(bad.find("bad --start time"), std::string::npos) << bad;
    EXPECT_NE(bad.find("status 2"), std::string::npos) << bad;
    if (!HaveDisplay()) return;
    const std::string late = RunCommand(std::string(QORPLAY_PATH) + " --start 5 " + recording + " 2>&1; echo status $?");
    EXPECT_NE(late.find("--start 00:05.000 is past the end (00:01.960)"), std::string::npos) << late;
    EXPECT_NE(late.find("status 1"), std::string::npos) << late;
}

}  // namespace
}  // namespace qorplay
