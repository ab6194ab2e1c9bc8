// Calendar times (seconds since 1970-01-01 00:00:00 UTC) as the texts files
// and reports carry them: always UTC, never the PC's zone.
#pragma once

#include <cstdint>
#include <string>

namespace tarvel {

// "2005-03-25T01:55:07Z"
std::string isoTimeText(int64_t time);
// "2005-03-25T01:55:07.000000Z": a container's metadata, read as UTC because
// of the Z.
std::string isoTimeMicrosText(int64_t time);
// "2005-03-25 01:55:07 UTC"
std::string utcTimeLine(int64_t time);

}  // namespace tarvel
