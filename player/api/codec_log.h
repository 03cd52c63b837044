// libavcodec's own log lines ("[mpeg4 @ 0x...] header damaged") go through
// the library's debug channel instead of straight to standard error, so a
// caller sees them where it sees ours, and by default not at all.
//
// Threading: libavcodec logs from any decoding thread; pieces of a line are
// joined per thread and each finished line is written whole.
#pragma once

namespace qor::api {

// Installs the route for the whole process (the log callback is global).
void RouteCodecLogToDebugChannel();
// Puts libavcodec's default back, before the library goes away.
void RestoreCodecLog();

}  // namespace qor::api
