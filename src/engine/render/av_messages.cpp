#include "engine/render/av_messages.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace tarvel {

namespace {

thread_local std::string t_lastError;

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    int print_prefix = 1;
    av_log_format_line(avcl, level, fmt, args, line, sizeof line, &print_prefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    t_lastError = text;
}

}  // namespace

void install_av_messages() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_callback); });
}

const std::string& last_av_error() {
    return t_lastError;
}

void clear_av_error() {
    t_lastError.clear();
}

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

}  // namespace tarvel
