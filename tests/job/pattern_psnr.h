// How close an AVI's pictures are to the generator's test pattern they were
// made from.
#pragma once

#include <string>

// Mean luma PSNR of the AVI's first frames pictures against the generator's
// pattern of sourceWidth x height, widened to width the way the job widens
// (widths equal: compared as they are). The AVI's picture i is compared with
// the pattern's picture firstIndex + i (a clip starts inside the pattern).
double LumaPsnr(const std::string& avi, int sourceWidth, int width, int height, int frames, int firstIndex = 0);
