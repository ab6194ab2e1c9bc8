#include "engine/render/shown_time.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarvel {

namespace {

std::tm localTm(int32_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) {
        tm = std::tm{};
        gmtime_r(&tt, &tm);
    }
    return tm;
}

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

std::string exifOffset(int32_t t) {
    return offsetText(zoneOffsetSeconds(t)).substr(3);
}

bool setShownZone(const std::string& zone, std::string& why) {
    const bool plain = !zone.empty() && zone[0] != '/' && zone.find("..") == std::string::npos &&
                       zone.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789/_+-") == std::string::npos;
    const char* dir = std::getenv("TZDIR");
    const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + zone;
    struct stat st {};
    if (!plain || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "Unknown time zone \"" + zone + "\" (an IANA name such as Europe/Berlin or UTC).";
        return false;
    }
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    return true;
}

}  // namespace tarvel
