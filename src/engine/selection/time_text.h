// Date and time texts of calendar times (seconds since 1970-01-01 00:00:00 UTC)
// and the way back.
//
// Texts are the UTC breakdown with plain decimals, no leading zeros:
// date "2005/3/7", time "9:5:0", date-time "2005/3/7 9:5:0". The way back
// always uses the UTC conversion (timegm), so the result does not depend on the
// PC's time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

std::string dateText(int64_t time);      // "2005/3/7"
std::string timeText(int64_t time);      // "9:5:0"
std::string dateTimeText(int64_t time);  // "2005/3/7 9:5:0"

// The texts of calendar time 0, where a cleared choice starts.
inline constexpr const char* kEpochDateText = "1970/1/1";
inline constexpr const char* kEpochTimeText = "0:0:0";

// Broken-down UTC fields of a calendar time.
struct CalendarParts {
    int year = 1970, month = 1, day = 1;  // month 1..12
    int hour = 0, minute = 0, second = 0;
};
CalendarParts calendarPartsOf(int64_t time);

// Broken-down UTC fields to a calendar time (timegm). Fields out of
// range are carried the way timegm carries them (hour 24 is the next day).
int64_t calendarTime(int year, int month, int day, int hour, int minute, int second);
inline int64_t calendarTime(const CalendarParts& p) {
    return calendarTime(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

// Parses "Y/M/D H:M:S" (the date-time text; leading zeros allowed) into a
// calendar time. Strict: exactly one blank between date and time, digits only,
// year 1900..9999, a real calendar date, hour 0..23, minute and second 0..59.
// nullopt on anything else.
std::optional<int64_t> parseDateTimeText(std::string_view text);

}  // namespace tarvel
