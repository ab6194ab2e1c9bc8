/*
 * Formats seconds since 1970 as UTC text; the public functions differ only in the separator and
 * ending they hand to utcText.
 */
#include "engine/formats/iso_time.h"

#include <cstdio>
#include <ctime>

namespace tarvel {

namespace {

// The UTC date and time with `between` them and `after` them.
std::string utcText(int64_t time, const char* between, const char* after) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // tm counts years from 1900 and months from 0: 105 and 2 print as 2005-03.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%s%02d:%02d:%02d%s", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, between, tm.tm_hour, tm.tm_min, tm.tm_sec, after);
    return buf;
}

}  // namespace

std::string isoTimeText(int64_t time) {
    return utcText(time, "T", "Z");
}

std::string isoTimeMicrosText(int64_t time) {
    // The fraction is fixed text, because the input holds whole seconds.
    return utcText(time, "T", ".000000Z");
}

std::string utcTimeLine(int64_t time) {
    return utcText(time, " ", " UTC");
}

}  // namespace tarvel
