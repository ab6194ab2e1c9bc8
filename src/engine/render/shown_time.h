// The one form every time the outputs show takes: the pictures' burned-in
// band, the .mp4 and .mkv time subtitles and chapter titles, the stills.
// "2005/03/07 03:05:20 UTC+08:00": the recorder's time in the zone TZ names
// (the process's local zone), always with that zone's offset from UTC, so a
// reader never has to guess which zone a time is in.
#pragma once

#include <cstdint>
#include <string>

namespace tarvel {

// "2005/03/07 03:05:20 UTC+08:00".
std::string shownTime(int32_t t);
// "03:05:20", the clock alone (the gap card names its zone in its band).
std::string shownClock(int32_t t);
// "UTC+08:00", "UTC-03:30", "UTC+00:00": the zone's offset at time t.
std::string shownZone(int32_t t);
// The same moment as EXIF writes it: "2005:03:07 11:05:20" and "+08:00".
std::string exifDateTime(int32_t t);
std::string exifOffset(int32_t t);
// The offset of the zone at time t in seconds east of UTC.
long zoneOffsetSeconds(int32_t t);

// Makes `zone`, an IANA zone name ("Asia/Singapore", "UTC"), the process's
// zone for every shown time (sets TZ). A name the system's zone database does
// not hold is refused with the reason in `why`: the C library would silently
// show such a zone as UTC.
bool setShownZone(const std::string& zone, std::string& why);

// Whether TZ, as the process was started with it, names a zone the shown
// times can be in: unset or empty (the system's zone, UTC), a zone of the
// database (with or without a leading ":"), a zone file by its path, or a
// rule with its offset ("CET-1CEST,M3.5.0,M10.5.0/3"). Anything else the C
// library silently takes as UTC: refused with the reason in `why`. Both
// fronts ask this before they show a time.
bool environmentZoneKnown(std::string& why);

}  // namespace tarvel
