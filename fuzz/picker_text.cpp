// Fuzzes the date-time text parser (the pickers' texts) and the conversions
// around it: a parsed text formats back to a text that parses to the same
// time, picker fields convert consistently, and any calendar time can be
// written as texts.
#include <cstring>
#include <string>

#include "engine/selection/time_text.h"
#include "fuzz_util.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto t = parseDateTimeText(text)) {
        const std::string back = dateTimeText(*t);
        auto again = parseDateTimeText(back);
        if (!again || *again != *t)
            fuzz::violated("a parsed time does not survive its own text");
        CalendarParts p = calendarPartsOf(*t);
        if (calendarTime(p) != *t)
            fuzz::violated("picker fields do not convert back");
    }
    if (size >= 8) {
        int64_t t;
        std::memcpy(&t, data, sizeof t);
        t %= int64_t{1} << 40;  // far beyond any recorder time, short of gmtime's limit
        (void)dateText(t);
        (void)timeText(t);
        (void)dateTimeText(t);
        CalendarParts p = calendarPartsOf(t);
        (void)calendarTime(p);
    }
    if (size >= 12) {
        fuzz::Input in(data, size);
        int f[6];
        for (int& v : f)
            v = static_cast<int16_t>(in.u16());
        (void)calendarTime(f[0], f[1], f[2], f[3], f[4], f[5]);
    }
    return 0;
}
