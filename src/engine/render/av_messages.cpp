/*
 * Keeps the last error line that the FFmpeg libraries log, separately for each thread. A caller
 * clears it before its library calls and reads it after a failure, on the same thread that made
 * them.
 */
#include "engine/render/av_messages.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace tarvel {

namespace {

thread_local std::string tLastError;

void logCallback(void* avcl, int level, const char* fmt, va_list args) {
    // Smaller levels are more severe in libavutil, so fatal and panic messages are kept too.
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    int printPrefix = 1;
    av_log_format_line(avcl, level, fmt, args, line, sizeof line, &printPrefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    tLastError = text;
}

}  // namespace

void installAvMessages() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

const std::string& lastAvError() {
    return tLastError;
}

void clearAvError() {
    tLastError.clear();
}

std::string avErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

}  // namespace tarvel
