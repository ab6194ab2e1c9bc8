/*
 * Turns seconds since 1970 into UTC text and back. The text functions go through one breakdown
 * into calendar fields and join those as plain numbers. Parsing reads the fields left to right
 * with one shared position, checks their ranges, and only then converts them to a time.
 */
#include "engine/selection/time_text.h"

#include <ctime>

namespace tarvel {

CalendarParts calendarPartsOf(int64_t time) {
    std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    CalendarParts p;
    // A time whose year does not fit an int leaves the default parts, so its text equals that of
    // time 0.
    if (!::gmtime_r(&t, &tm))
        return p;
    // tm counts years from 1900 and months from 0: 105, 2, 7 becomes 2005/3/7.
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = tm.tm_sec;
    return p;
}

std::string dateText(int64_t time) {
    CalendarParts p = calendarPartsOf(time);
    return std::to_string(p.year) + "/" + std::to_string(p.month) + "/" + std::to_string(p.day);
}

std::string timeText(int64_t time) {
    CalendarParts p = calendarPartsOf(time);
    return std::to_string(p.hour) + ":" + std::to_string(p.minute) + ":" + std::to_string(p.second);
}

std::string dateTimeText(int64_t time) {
    return dateText(time) + " " + timeText(time);
}

int64_t calendarTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(::timegm(&tm));
}

namespace {

// Reads 1..maxDigits digits at s[pos], stops at the first non-digit.
std::optional<int> numberAt(std::string_view s, size_t& pos, size_t maxDigits) {
    size_t start = pos;
    int v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Tested before the digit is taken, so a fifth year digit fails the parse and v stays at
        // 9999 or below for the widths used here.
        if (pos - start == maxDigits)
            return std::nullopt;
        v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    return v;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::optional<int64_t> parseDateTimeText(std::string_view s) {
    size_t pos = 0;
    auto y = numberAt(s, pos, 4);
    if (!y || !expect(s, pos, '/'))
        return std::nullopt;
    auto mo = numberAt(s, pos, 2);
    if (!mo || !expect(s, pos, '/'))
        return std::nullopt;
    auto d = numberAt(s, pos, 2);
    if (!d || !expect(s, pos, ' '))
        return std::nullopt;
    auto h = numberAt(s, pos, 2);
    if (!h || !expect(s, pos, ':'))
        return std::nullopt;
    auto mi = numberAt(s, pos, 2);
    if (!mi || !expect(s, pos, ':'))
        return std::nullopt;
    auto se = numberAt(s, pos, 2);
    if (!se || pos != s.size())
        return std::nullopt;

    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it indexes kDays, since two digits allow 0 to 99.
    if (*y < 1900 || *mo < 1 || *mo > 12 || *d < 1)
        return std::nullopt;
    int days = kDays[*mo - 1] + ((*mo == 2 && leap(*y)) ? 1 : 0);
    // timegm would carry 2005/2/29 to 2005/3/1 instead of refusing it, so the day is tested
    // against its own month first.
    if (*d > days || *h > 23 || *mi > 59 || *se > 59)
        return std::nullopt;
    return calendarTime(*y, *mo, *d, *h, *mi, *se);
}

}  // namespace tarvel
