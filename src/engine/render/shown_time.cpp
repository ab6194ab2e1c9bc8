/*
 * Turns a time in seconds into text in the process's local zone, and checks or sets the TZ
 * variable that decides this zone. The text functions break the time down through localTm and take
 * the offset for that same moment, so clock and offset agree on both sides of a summer time
 * change. The zone is state shared by the whole process: settle it before texts are made, or
 * earlier and later ones will differ.
 */
#include "engine/render/shown_time.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarvel {

namespace {

// Falls back to UTC when the local conversion fails, clearing tm first so nothing half written
// remains.
std::tm localTm(int32_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) {
        tm = std::tm{};
        gmtime_r(&tt, &tm);
    }
    return tm;
}

// The sign is split off first so that the divisions work on a positive number: -12600 gives a =
// 12600, then 3 hours and 1800 / 60 = 30 minutes, "UTC-03:30".
std::string offsetText(long off) {
    const char sign = off < 0 ? '-' : '+';
    const long a = off < 0 ? -off : off;
    char buf[40];
    std::snprintf(buf, sizeof buf, "UTC%c%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
    return buf;
}

}  // namespace

long zoneOffsetSeconds(int32_t t) {
    return localTm(t).tm_gmtoff;
}

std::string shownZone(int32_t t) {
    return offsetText(zoneOffsetSeconds(t));
}

std::string shownTime(int32_t t) {
    const std::tm tm = localTm(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf + offsetText(tm.tm_gmtoff);
}

std::string shownClock(int32_t t) {
    const std::tm tm = localTm(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string exifDateTime(int32_t t) {
    const std::tm tm = localTm(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Drops the three letters "UTC" that offsetText puts in front.
std::string exifOffset(int32_t t) {
    return offsetText(zoneOffsetSeconds(t)).substr(3);
}

namespace {

// A zone the system's zone database holds, by its name.
bool zoneInDatabase(const std::string& zone) {
    // Refusing a leading slash and ".." keeps the joined path inside the database folder.
    const bool plain = !zone.empty() && zone[0] != '/' && zone.find("..") == std::string::npos &&
                       zone.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789/_+-") == std::string::npos;
    const char* dir = std::getenv("TZDIR");
    const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + zone;
    struct stat st {};
    return plain && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A rule as TZ may give one: a name of three letters or more (or one in
// angle brackets), then its offset, hours with optional minutes and seconds.
// What follows (the summer time) the C library reads on its own terms.
bool zoneRule(const std::string& rule) {
    size_t i = 0;
    if (i < rule.size() && rule[i] == '<') {
        const size_t close = rule.find('>');
        // The closing bracket at index 4 or later means at least three characters between:
        // "<+08>-8" has it at 4, and the offset starts at 5.
        if (close == std::string::npos || close < 4)
            return false;
        i = close + 1;
    } else {
        while (i < rule.size() && std::isalpha(static_cast<unsigned char>(rule[i])))
            ++i;
        if (i < 3)
            return false;
    }
    if (i < rule.size() && (rule[i] == '+' || rule[i] == '-'))
        ++i;
    // Reads one or two digits per part and goes on only after a colon. In "CET-1CEST" the first
    // part is "1", and the "C" behind it ends the loop with the rule accepted.
    for (int part = 0; part < 3; ++part) {
        const size_t digits = i;
        while (i < rule.size() && i - digits < 2 &&
               std::isdigit(static_cast<unsigned char>(rule[i])))
            ++i;
        if (i == digits)
            return false;
        if (i >= rule.size() || rule[i] != ':')
            break;
        ++i;
    }
    return true;
}

}  // namespace

bool environmentZoneKnown(std::string& why) {
    const char* tz = std::getenv("TZ");
    if (!tz || !*tz)
        return true;
    const std::string given = tz;
    const std::string zone = given[0] == ':' ? given.substr(1) : given;
    struct stat st {};
    if (zoneInDatabase(zone) || zoneRule(zone) ||
        (!zone.empty() && zone[0] == '/' && ::stat(zone.c_str(), &st) == 0 && S_ISREG(st.st_mode)))
        return true;
    why = "Unknown time zone \"" + given +
          "\" in TZ (an IANA name such as Europe/Berlin or UTC, or a rule such as CET-1CEST): "
          "the times would show as UTC.";
    return false;
}

// The name is checked before TZ is touched, so a refusal leaves the current zone in force. The
// tzset call is needed because localtime_r need not reread TZ by itself.
bool setShownZone(const std::string& zone, std::string& why) {
    if (!zoneInDatabase(zone)) {
        why = "Unknown time zone \"" + zone + "\" (an IANA name such as Europe/Berlin or UTC).";
        return false;
    }
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    return true;
}

}  // namespace tarvel
