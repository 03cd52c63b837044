// Vidorra --share in a real browser: headless Chromium loads each family's
// MP4 in a <video> element, reports its size (4:3 on screen), its length,
// seeks to the middle and draws the picture there into a canvas, which must
// be the recording's own picture at that time, with its sound decoded and no
// media error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "recording_generator.h"
#include "tests/convprep/program_support.h"
#include "tests/export/export_support.h"

namespace {

using vidorra::test::Outcome;
using vidorra::test::TempDir;
namespace recgen = qor::recgen;

constexpr int kGridColumns = 16;
constexpr int kGridRows = 12;

// The page: loads the video, seeks to the middle, and writes what it saw
// into #result as JSON (or "error ..." on a media error), with the picture
// as a grid of mean luma values.
const char* kPage = R"(<!doctype html><html><body>
<video id="v" src="share.mp4" muted preload="auto"></video><canvas id="c"></canvas>
<pre id="result">pending</pre>
<script>
const v = document.getElementById('v');
const out = document.getElementById('result');
v.onerror = () => { out.textContent = 'error ' + (v.error ? v.error.code + ' ' + v.error.message : ''); };
v.onloadedmetadata = () => { v.currentTime = v.duration / 2; };
// A busy machine may show the sought picture some time after "seeked": a
// canvas that is still all black is drawn again a little later, so only a
// picture that stays black is reported black.
const show = (tries) => {
  const c = document.getElementById('c');
  c.width = v.videoWidth; c.height = v.videoHeight;
  const g = c.getContext('2d');
  g.drawImage(v, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  const grid = [];
  for (let r = 0; r < ROWS; ++r) for (let k = 0; k < COLUMNS; ++k) {
    let sum = 0, n = 0;
    for (let y = Math.floor(r * c.height / ROWS); y < Math.floor((r + 1) * c.height / ROWS); ++y)
      for (let x = Math.floor(k * c.width / COLUMNS); x < Math.floor((k + 1) * c.width / COLUMNS); ++x) {
        const i = 4 * (y * c.width + x);
        sum += 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2]; ++n;
      }
    grid.push(Math.round(sum / n));
  }
  if (tries > 0 && grid.every((luma) => luma < 3)) { setTimeout(() => show(tries - 1), 100); return; }
  out.textContent = JSON.stringify({width: v.videoWidth, height: v.videoHeight, duration: v.duration,
                                    time: v.currentTime, sound: v.webkitAudioDecodedByteCount, grid: grid});
};
v.onseeked = () => show(50);
</script></body></html>
)";

struct Seen {
    std::string raw;
    double width = 0, height = 0, duration = 0, time = 0, sound = 0;
    std::vector<double> grid;
};

double Field(const std::string& json, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(json, match, std::regex("\"" + name + "\":([-0-9.e]+)"))) return -1.0;
    return std::atof(match[1].str().c_str());
}

// What Chromium showed of dir/share.mp4.
Seen ShowInBrowser(const TempDir& dir) {
    std::string page = kPage;
    page = std::regex_replace(page, std::regex("ROWS"), std::to_string(kGridRows));
    page = std::regex_replace(page, std::regex("COLUMNS"), std::to_string(kGridColumns));
    std::ofstream(dir / "page.html") << page;
    // A profile of its own, so that runs never share state; virtual time
    // lets the page finish before the DOM is written out, however busy the machine.
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                "--user-data-dir='" + dir / "profile" +
                                "' --allow-file-access-from-files --virtual-time-budget=20000 --dump-dom 'file://" +
                                dir / "page.html" + "' 2>/dev/null";
    Seen seen;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) seen.raw += buffer;
        ::pclose(pipe);
    }
    std::smatch match;
    if (!std::regex_search(seen.raw, match, std::regex("<pre id=\"result\">([^<]*)</pre>"))) return seen;
    seen.raw = match[1].str();
    seen.width = Field(seen.raw, "width");
    seen.height = Field(seen.raw, "height");
    seen.duration = Field(seen.raw, "duration");
    seen.time = Field(seen.raw, "time");
    seen.sound = Field(seen.raw, "sound");
    if (std::regex_search(seen.raw, match, std::regex("\"grid\":\\[([^\\]]*)\\]"))) {
        const std::string values = match[1].str();
        for (size_t at = 0; at < values.size();) {
            const size_t comma = values.find(',', at);
            seen.grid.push_back(std::atof(values.substr(at, comma - at).c_str()));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return seen;
}

// The generator's picture index as the same grid of luma values, from video
// levels (16-235) to the browser's full range.
std::vector<double> PatternGrid(int index, int width, int height) {
    std::vector<uint8_t> y(static_cast<size_t>(width) * height), u(y.size() / 4), v(y.size() / 4);
    recgen::TestPattern(index, width, height, y.data(), width, u.data(), v.data(), width / 2);
    std::vector<double> grid;
    for (int r = 0; r < kGridRows; ++r) {
        for (int k = 0; k < kGridColumns; ++k) {
            double sum = 0;
            int n = 0;
            for (int row = r * height / kGridRows; row < (r + 1) * height / kGridRows; ++row) {
                for (int x = k * width / kGridColumns; x < (k + 1) * width / kGridColumns; ++x, ++n) {
                    sum += (y[static_cast<size_t>(row) * width + x] - 16) * 255.0 / 219.0;
                }
            }
            grid.push_back(sum / n);
        }
    }
    return grid;
}

double MeanDifference(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size() || a.empty()) return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / a.size();
}

struct BrowserCase {
    const char* name;
    recgen::Family family;
    int width;
    int height;
    bool ntsc;
};

const BrowserCase kCases[] = {
    {"marlin", recgen::Family::Marlin, 352, 288, false},
    {"heron", recgen::Family::Heron, 352, 288, false},
    {"osprey", recgen::Family::Osprey, 352, 288, false},
    {"yuv", recgen::Family::Yuv, 352, 288, false},
    {"marlin_d1", recgen::Family::Marlin, 704, 576, false},
    {"marlin_ntsc_d1", recgen::Family::Marlin, 704, 480, true},
};

class ShareInBrowser : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(ShareInBrowser, PlaysSeeksAndShowsTheRecordingsPicture) {
    const BrowserCase& c = GetParam();
    TempDir dir("share_browser");
    const recgen::Options options = vidorra::test::RecordingOptions(c.family, c.width, c.height, c.ntsc, 60);
    ASSERT_TRUE(vidorra::test::Recorded(options, dir / "rec.mpg"));
    const Outcome run = vidorra::test::RunVidorra(dir, {":i", dir / "rec.mpg", ":o", dir / "share.mp4", "--share"});
    ASSERT_EQ(run.status, 0) << run.err;

    const Seen seen = ShowInBrowser(dir);
    ASSERT_EQ(seen.raw.rfind("{", 0), 0u) << seen.raw;
    // The browser shows the pictures 4:3, stretching one side only.
    EXPECT_TRUE(seen.width == c.width || seen.height == c.height) << seen.raw;
    EXPECT_NEAR(seen.width / seen.height, 4.0 / 3.0, 0.01) << seen.raw;
    const double rate = c.ntsc ? 30000.0 / 1001.0 : 25.0;
    EXPECT_NEAR(seen.duration, options.frameCount / rate, 1.0 / rate) << seen.raw;
    EXPECT_NEAR(seen.time, seen.duration / 2, 0.001) << seen.raw;
    EXPECT_GT(seen.sound, 0) << seen.raw;

    // The picture at the middle is the recording's own picture there (the
    // browser may show its neighbour), and no black one.
    const int middle = static_cast<int>(std::floor(seen.time * rate + 1e-6));
    double best = std::numeric_limits<double>::infinity();
    for (int index = std::max(0, middle - 1); index <= middle + 1; ++index) {
        best = std::min(best, MeanDifference(seen.grid, PatternGrid(index, c.width, c.height)));
    }
    EXPECT_LT(best, 6.0) << seen.raw;
    const std::vector<double> black(seen.grid.size(), 0.0);
    EXPECT_GT(MeanDifference(seen.grid, black), 30.0) << seen.raw;
}

INSTANTIATE_TEST_SUITE_P(Share, ShareInBrowser, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BrowserCase>& info) { return std::string(info.param.name); });

}  // namespace
