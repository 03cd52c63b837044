// Tests that need an X server: window messages reach a real window, and the
// qorplay program plays a recording into its window and obeys its keys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/notification.h"
#include "qor_player.h"
#include "recording_generator.h"
#include "test_window.h"
#include "tests/support/window_photo.h"

namespace qor {
namespace {

using test::HaveDisplay;
using test::Image;
using test::PhotographWindow;
using test::ReadPpm;
using test::RunCommand;


TEST(Notification, ClientMessageReachesTheWindowWithThePlayerNumber) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    TestWindow window;
    ASSERT_NE(window.Id(), 0u);
    ASSERT_TRUE(PostWindowMessage(window.Id(), 0x400 + 3, 7, 0));
    xcb_client_message_event_t message{};
    ASSERT_TRUE(window.NextClientMessage(2000, &message));
    EXPECT_EQ(message.window, window.Id());
    EXPECT_EQ(message.type, 0x403u);
    EXPECT_EQ(message.format, 32);
    EXPECT_EQ(message.data.data32[0], 7u);
    EXPECT_EQ(message.data.data32[1], 0u);
}

TEST(Notification, MessageToAVanishedWindowFailsWithoutHarm) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    TestWindow window;
    const xcb_window_t id = window.Id();
    window.Destroy();
    EXPECT_FALSE(PostWindowMessage(id, 0x400, 1, 0));
    // The shared connection is still good afterwards.
    TestWindow other;
    EXPECT_TRUE(PostWindowMessage(other.Id(), 0x401, 2, 0));
}

TEST(Notification, EndOfFileMessageReachesTheCallersWindow) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    char pattern[] = "/tmp/qor_notify_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    recgen::Options options;
    options.frameCount = 20;
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, dir + "/rec.mpg", nullptr, &error)) << error;
    TestWindow window;
    const int32_t player = QORPLAYER_CreatePlayer(0, 0);
    ASSERT_GE(player, 0);
    const uint32_t id = uint32_t(player);
    ASSERT_EQ(QORPLAYER_FileOpen(id, (dir + "/rec.mpg").c_str(), 0), 1);
    ASSERT_EQ(QORPLAYER_FileSetEndNotify(id, window.Id(), 0x400 + 9, -1), 1);
    QORPLAYER_SetPlaySpeed(id, 4.0f);
    QORPLAYER_Play(id);
    xcb_client_message_event_t message{};
    EXPECT_TRUE(window.NextClientMessage(10000, &message));
    EXPECT_EQ(message.type, 0x409u);
    EXPECT_EQ(message.data.data32[0], id);
    QORPLAYER_ReleasePlayer(id);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The source picture as RGB, for comparing with what the window shows.
Image PatternAsRgb(int index, int width, int height) {
    std::vector<uint8_t> y(size_t(width * height)), u(size_t(width * height / 4)), v(size_t(width * height / 4));
    recgen::TestPattern(index, width, height, y.data(), width, u.data(), v.data(), width / 2);
    Image image{width, height, std::vector<uint8_t>(size_t(width * height * 3))};
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const double Y = 1.164 * (y[size_t(row * width + col)] - 16);
            const double U = u[size_t((row / 2) * (width / 2) + col / 2)] - 128;
            const double V = v[size_t((row / 2) * (width / 2) + col / 2)] - 128;
            const double rgb[3] = {Y + 1.596 * V, Y - 0.392 * U - 0.813 * V, Y + 2.017 * U};
            for (int c = 0; c < 3; ++c)
                image.rgb[size_t((row * width + col) * 3 + c)] = uint8_t(std::clamp(rgb[c], 0.0, 255.0));
        }
    }
    return image;
}

double Psnr(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.rgb.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The best match among the recording's pictures.
double BestPatternPsnr(const Image& shown, int frames) {
    double best = 0;
    for (int i = 0; i < frames; ++i) best = std::max(best, Psnr(shown, PatternAsRgb(i, shown.width, shown.height)));
    return best;
}

TEST(QorPlay, PlaysARecordingIntoItsWindowObeysItsKeysAndQuitsOnQ) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    char pattern[] = "/tmp/qorplay_test_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    recgen::Options options;
    options.frameCount = 375;  // 15 s, so that a 10 s seek forward stays inside
    // Square pixels: the window shows the stored picture pixel for pixel.
    options.width = 320;
    options.height = 240;
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, dir + "/rec.mpg", nullptr, &error)) << error;

    // Every key once. Speed up and down are timed by --keys and may come
    // before the first picture; the rest (pause and play, a snapshot,
    // seeks, steps both ways, back-play, play, and q to end) come through
    // standard input once the window shows a picture, so that a
    // busy machine that is slow to start cannot quit the player before it
    // has shown anything. --quit-after only guards against a hang. No index:
    // the seeks, steps and back-play must do without one (the other window
    // test plays with it).
    const std::string keyPipe = dir + "/keys";
    ASSERT_EQ(mkfifo(keyPipe.c_str(), 0600), 0);
    const std::string command = std::string(QORPLAY_PATH) +
                                " --mute --no-osd --no-index --quit-after 60000 --stdin-keys --keys '300:],400:[' --snapshot " +
                                dir + "/snap.bmp " + dir + "/rec.mpg 2>" + dir + "/err.txt <" + keyPipe;
    FILE* player = popen(command.c_str(), "r");
    ASSERT_NE(player, nullptr);
    const int keys = open(keyPipe.c_str(), O_WRONLY);
    ASSERT_GE(keys, 0);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, player), nullptr);
    unsigned long long window = 0;
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(line, "window 0x%llx %dx%d", &window, &width, &height), 3) << line;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);

    // Photographed until it shows a picture of the recording (on a busy
    // machine the photographs may be too slow to catch the opening ones).
    Image shown;
    bool haveShot = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt == 0 ? 500 : 100));
        Image taken;
        if (!PhotographWindow(dir, "window", window, &taken)) break;  // the window has gone
        shown = taken;
        haveShot = true;
        if (BestPatternPsnr(shown, 375) > 20.0) break;
    }
    // A player that has gone fails the write instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    for (const char key : std::string("  sRL..C b q")) {
        ASSERT_EQ(write(keys, &key, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(key == 'b' ? 200 : 100));
    }
    close(keys);

    std::string rest;
    while (fgets(line, sizeof line, player) != nullptr) rest += line;
    const int status = pclose(player);
    EXPECT_EQ(status, 0) << rest;
    EXPECT_NE(rest.find("snapshot saved to " + dir + "/snap.bmp"), std::string::npos) << rest;
    EXPECT_NE(rest.find("quit"), std::string::npos) << rest;
    EXPECT_NE(rest.find("playing"), std::string::npos) << rest;

    ASSERT_TRUE(haveShot);
    ASSERT_EQ(shown.width, 320);
    ASSERT_EQ(shown.height, 240);
    EXPECT_GT(BestPatternPsnr(shown, 375), 20.0);

    RunCommand("convert " + dir + "/snap.bmp " + dir + "/snap.ppm");
    Image snapshot;
    ASSERT_TRUE(ReadPpm(dir + "/snap.ppm", &snapshot));
    EXPECT_GT(BestPatternPsnr(snapshot, 375), 20.0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(QorPlay, HelpPrintsTheUsageAndExitsZero) {
    FILE* player = popen((std::string(QORPLAY_PATH) + " --help 2>/dev/null").c_str(), "r");
    ASSERT_NE(player, nullptr);
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, player) != nullptr) text += line;
    EXPECT_EQ(pclose(player), 0) << text;
    EXPECT_EQ(text.rfind("usage: qorplay", 0), 0u) << text;
    for (const char* key : {"f fullscreen", "m mute", "9 and 0 volume"}) EXPECT_NE(text.find(key), std::string::npos) << key;
}

// The largest rectangle of the picture's shape centred in the window.
struct Fit {
    int x, y, width, height;
};

Fit FitIn(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight) {
    int width = windowWidth, height = windowWidth * pictureHeight / pictureWidth;
    if (height > windowHeight) {
        height = windowHeight;
        width = windowHeight * pictureWidth / pictureHeight;
    }
    return Fit{(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
}

bool Dark(const Image& image, int x, int y) {
    const uint8_t* p = &image.rgb[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
    return p[0] < 12 && p[1] < 12 && p[2] < 12;
}

// What is wrong with the screenshot, or "" when the picture covers exactly
// its fitted rectangle: the bars beside it black, its own edges drawn.
std::string FitProblem(const Image& shot, int pictureWidth, int pictureHeight) {
    const Fit fit = FitIn(pictureWidth, pictureHeight, shot.width, shot.height);
    const int slack = 2;  // rounding at the picture's edges
    long barPixels = 0, litBarPixels = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const bool outside = x < fit.x - slack || x >= fit.x + fit.width + slack || y < fit.y - slack ||
                                 y >= fit.y + fit.height + slack;
            if (!outside) continue;
            ++barPixels;
            if (!Dark(shot, x, y)) ++litBarPixels;
        }
    }
    if (litBarPixels > barPixels / 100) return "picture outside its rectangle: " + std::to_string(litBarPixels);
    // Each edge line of the rectangle is mostly picture.
    auto litShare = [&](int x0, int y0, int dx, int dy, int count) {
        int lit = 0;
        for (int i = 0; i < count; ++i) lit += Dark(shot, x0 + i * dx, y0 + i * dy) ? 0 : 1;
        return double(lit) / count;
    };
    const int left = fit.x + slack, right = fit.x + fit.width - 1 - slack;
    const int top = fit.y + slack, bottom = fit.y + fit.height - 1 - slack;
    const double edges[] = {litShare(left, top, 0, 1, bottom - top), litShare(right, top, 0, 1, bottom - top),
                            litShare(left, top, 1, 0, right - left), litShare(left, bottom, 1, 0, right - left)};
    for (double share : edges) {
        if (share < 0.5) return "picture does not reach its rectangle's edges";
    }
    return "";
}

// Photographs the window until check finds nothing wrong (the player
// redraws on its own time) and returns the last problem seen.
std::string AwaitWindow(const std::string& dir, unsigned long long window, int windowWidth, int windowHeight,
                        const std::function<std::string(const Image&)>& check) {
    std::string problem = "no screenshot";
    for (int attempt = 0; attempt < 50; ++attempt) {
        Image shot;
        if (PhotographWindow(dir, "fit", window, &shot)) {
            if (shot.width != windowWidth || shot.height != windowHeight) {
                problem = "window " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
            } else {
                problem = check(shot);
                if (problem.empty()) return problem;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return problem;
}

// The generated 352x288 recording is a 4:3 picture of 12:11 pixels, shown
// 384 wide at 288 lines.
constexpr int kShownWidth = 384;
constexpr int kShownHeight = 288;

std::string AwaitFit(const std::string& dir, unsigned long long window, int windowWidth, int windowHeight) {
    return AwaitWindow(dir, window, windowWidth, windowHeight,
                       [](const Image& shot) { return FitProblem(shot, kShownWidth, kShownHeight); });
}

// The status line: light text on black at the picture's bottom-left.
std::string StatusLineProblem(const Image& shot) {
    const Fit fit = FitIn(kShownWidth, kShownHeight, shot.width, shot.height);
    int dark = 0, light = 0, all = 0;
    for (int y = fit.y + fit.height - 18; y < fit.y + fit.height - 8; ++y) {
        for (int x = fit.x + 8; x < fit.x + 128; ++x) {
            const uint8_t* p = &shot.rgb[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
            dark += Dark(shot, x, y) ? 1 : 0;
            light += p[0] > 200 && p[1] > 200 && p[2] > 200 ? 1 : 0;
            ++all;
        }
    }
    if (dark < all / 2 || light < all / 50) {
        return "no status line: " + std::to_string(dark) + " dark, " + std::to_string(light) + " light of " +
               std::to_string(all);
    }
    return "";
}

TEST(QorPlay, PictureFillsTheWindowKeepingItsShapeWhenResizedAndFullscreen) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display";
    char pattern[] = "/tmp/qorplay_fit_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    recgen::Options options;
    options.frameCount = 750;  // 30 s: still playing when the checks end
    std::string error;
    ASSERT_TRUE(recgen::WriteRecording(options, dir + "/rec.mpg", nullptr, &error)) << error;
    // Keys come through a pipe: events sent to the window are not always
    // taken, and faked key presses would change the keyboard other tests share.
    const std::string keyPipe = dir + "/keys";
    ASSERT_EQ(mkfifo(keyPipe.c_str(), 0600), 0);
    FILE* player = popen((std::string(QORPLAY_PATH) + " --mute --no-osd --stdin-keys --quit-after 60000 " +
                          dir + "/rec.mpg 2>/dev/null <" + keyPipe).c_str(),
                         "r");
    ASSERT_NE(player, nullptr);
    const int keys = open(keyPipe.c_str(), O_WRONLY);
    ASSERT_GE(keys, 0);
    auto type = [keys](char key) { return write(keys, &key, 1) == 1; };
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, player), nullptr);
    unsigned long long window = 0;
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(line, "window 0x%llx %dx%d", &window, &width, &height), 3)
        << line;
    const std::string id = std::to_string(window);
    int screenWidth = 0, screenHeight = 0;
    ASSERT_EQ(std::sscanf(RunCommand("xdotool getdisplaygeometry").c_str(), "%d %d", &screenWidth, &screenHeight), 2);

    EXPECT_EQ(width, kShownWidth);
    EXPECT_EQ(height, kShownHeight);
    EXPECT_EQ(AwaitFit(dir, window, kShownWidth, kShownHeight), "") << "as opened";
    // Wider than the picture: bars left and right; then taller: above and below.
    for (const auto& [w, h] : {std::pair{800, 400}, std::pair{400, 600}}) {
        RunCommand("xdotool windowsize " + id + " " + std::to_string(w) + " " + std::to_string(h));
        EXPECT_EQ(AwaitFit(dir, window, w, h), "") << w << "x" << h;
    }
    ASSERT_TRUE(type('f'));
    EXPECT_EQ(AwaitFit(dir, window, screenWidth, screenHeight), "") << "fullscreen";
    ASSERT_TRUE(type('f'));
    EXPECT_EQ(AwaitFit(dir, window, 400, 600), "") << "back from fullscreen";
    ASSERT_TRUE(type('o'));
    EXPECT_EQ(AwaitWindow(dir, window, 400, 600, StatusLineProblem), "") << "status line";

    // The status line the terminal gets (once a second) says the sound is off.
    std::string rest;
    std::string status;
    while (status.empty() && fgets(line, sizeof line, player) != nullptr) {
        rest += line;
        if (std::string(line).rfind("qorplay ", 0) == 0) status = line;
    }
    EXPECT_NE(status.find("muted"), std::string::npos) << rest;

    // Backwards and, pressed again, forward; sound back on, two steps down and
    // one up: the last status line says so.
    for (const char key : {'b', 'b', 'm', '9', '9', '0', 'q'}) ASSERT_TRUE(type(key));
    while (fgets(line, sizeof line, player) != nullptr) rest += line;
    close(keys);
    EXPECT_EQ(pclose(player), 0) << rest;
    EXPECT_NE(rest.find("playing x1 vol 90%\nquit"), std::string::npos) << rest;
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace qor
