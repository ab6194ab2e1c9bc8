/*
 * Checks that epoch seconds and date text convert into each other in UTC. Known instants are
 * formatted, then parsed back and rebuilt from their parts, so both directions must agree on the
 * same second. One test switches the process time zone to show that it has no influence, and the
 * last feeds the parser near misses that must give an empty result.
 */
#include "engine/selection/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tarvel {
namespace {

TEST(TimeText, UtcBreakdownWithoutLeadingZeros) {
    struct Case {
        int64_t t;
        const char* date;
        const char* time;
    };
    // The rows sit on edges: the epoch, the leap day of a century year, the largest signed 32-bit
    // time, a year's last second.
    const Case cases[] = {
        {0, "1970/1/1", "0:0:0"},
        {1110186300, "2005/3/7", "9:5:0"},
        {951782400, "2000/2/29", "0:0:0"},
        {2147483647, "2038/1/19", "3:14:7"},
        {1735689599, "2024/12/31", "23:59:59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateText(c.t), c.date);
        EXPECT_EQ(timeText(c.t), c.time);
        EXPECT_EQ(dateTimeText(c.t), std::string(c.date) + " " + c.time);
        EXPECT_EQ(parseDateTimeText(dateTimeText(c.t)), c.t);
        EXPECT_EQ(calendarTime(calendarPartsOf(c.t)), c.t);
    }
    EXPECT_STREQ(kEpochDateText, "1970/1/1");
    EXPECT_STREQ(kEpochTimeText, "0:0:0");
}

TEST(TimeText, PickerTimeIgnoresTheLocalZone) {
    const char* old = std::getenv("TZ");
    // Copied, because setenv may overwrite the text getenv returned.
    std::string saved = old ? old : "";
    ::setenv("TZ", "Asia/Taipei", 1);
    ::tzset();
    // Taipei is eight hours ahead of UTC, so a local reading would give 1110157500.
    int64_t t = calendarTime(2005, 3, 7, 9, 5, 0);
    std::string text = dateTimeText(t);
    int64_t carried = calendarTime(2005, 3, 7, 24, 30, 0);  // hour 24 is the next day
    // An unset TZ is not the same as an empty one, so it is unset again.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(t, 1110186300);
    EXPECT_EQ(text, "2005/3/7 9:5:0");
    EXPECT_EQ(dateTimeText(carried), "2005/3/8 0:30:0");
}

TEST(TimeText, ParseIsStrict) {
    EXPECT_EQ(parseDateTimeText("2005/03/07 09:05:00"), 1110186300);
    EXPECT_EQ(parseDateTimeText("2004/2/29 0:0:0"), 1078012800);
    // Padding to two digits passes above, but 007 does not; 2005/2/29 fails because 2005 is no
    // leap year.
    for (const char* junk : {"",
                             "2005/3/7",
                             "9:5:0",
                             "2005/3/7  9:5:0",
                             " 2005/3/7 9:5:0",
                             "2005/3/7 9:5:0 ",
                             "2005-3-7 9:5:0",
                             "2005/3/7T9:5:0",
                             "2005/13/1 0:0:0",
                             "2005/0/1 0:0:0",
                             "2005/2/29 0:0:0",
                             "2005/4/31 0:0:0",
                             "2005/3/7 24:0:0",
                             "2005/3/7 9:60:0",
                             "2005/3/7 9:5:60",
                             "1899/12/31 0:0:0",
                             "20050/3/7 9:5:0",
                             "2005/3/7 9:5:0x",
                             "2005/3/7 9:5:-1",
                             "+2005/3/7 9:5:0",
                             "2005/3/007 9:5:0"}) {
        EXPECT_FALSE(parseDateTimeText(junk).has_value()) << junk;
    }
}

}  // namespace
}  // namespace tarvel
