/*
 * Holds three UTC texts of one count of seconds since 1970 to fixed strings; the input is whole
 * seconds, so the microseconds form ends in .000000Z.
 */
#include "engine/formats/iso_time.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// The three texts of one time, at the edges a recorder's 32-bit times reach.
TEST(IsoTime, TextsOfOneTime) {
    struct Case {
        int64_t time;
        const char* iso;
        const char* micros;
        const char* line;
    };
    // Times before 1970 must round down to their day: -1 is second 86399 of the day before,
    // 23:59:59. 2147483647 is the largest signed 32-bit value.
    const Case cases[] = {
        {1110164708, "2005-03-07T03:05:08Z", "2005-03-07T03:05:08.000000Z",
         "2005-03-07 03:05:08 UTC"},
        {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000Z", "1970-01-01 00:00:00 UTC"},
        {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.000000Z", "1969-12-31 23:59:59 UTC"},
        {2147483647, "2038-01-19T03:14:07Z", "2038-01-19T03:14:07.000000Z",
         "2038-01-19 03:14:07 UTC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoTimeText(c.time), c.iso);
        EXPECT_EQ(isoTimeMicrosText(c.time), c.micros);
        EXPECT_EQ(utcTimeLine(c.time), c.line);
    }
}

}  // namespace
}  // namespace tarvel
