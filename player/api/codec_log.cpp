/*
 * Sends libavcodec's log output to DebugOutput: CodecLogLine drops messages above the library's
 * log level, formats each piece with the library's own prefix logic, and joins pieces per thread
 * until a newline ends the line.
 */
#include "player/api/codec_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

#include "platform/debug_output.h"

namespace qor::api {

namespace {

void CodecLogLine(void* pContext, int iLevel, const char* pFormat, va_list args) {
    if (iLevel > av_log_get_level()) return;
    // A line may arrive in several calls; the prefix state lives with it.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(pContext, iLevel, pFormat, args, piece, sizeof piece, &printPrefix);
    pending += piece;
    // A piece without a trailing newline waits in pending for the rest of its line.
    if (pending.empty() || pending.back() != '\n') return;
    DebugOutput("%s", pending.c_str());
    pending.clear();
}

}  // namespace

void RouteCodecLogToDebugChannel() { av_log_set_callback(CodecLogLine); }

void RestoreCodecLog() { av_log_set_callback(av_log_default_callback); }

}  // namespace qor::api
