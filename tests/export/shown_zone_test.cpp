// The zone TZ names, judged as both fronts judge it before they show a time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "engine/render/shown_time.h"

namespace tarvel {
namespace {

// Sets TZ for one case and puts it back after.
class TzFor {
  public:
    explicit TzFor(const char* tz) {
        if (const char* was = std::getenv("TZ"))
            was_ = was;
        if (tz)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
    }
    ~TzFor() {
        if (was_)
            ::setenv("TZ", was_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

  private:
    std::optional<std::string> was_;
};

TEST(ShownZone, TzTheCLibraryWouldTakeAsUtcIsRefused) {
    struct Case {
        const char* tz;
        bool known;
    };
    const Case cases[] = {
        {nullptr, true},  // the system's zone
        {"", true},       // UTC by name
        {"UTC", true},
        {"Asia/Singapore", true},
        {":Europe/Berlin", true},
        {"/usr/share/zoneinfo/Asia/Tokyo", true},
        {"EST5EDT", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"<+08>-8", true},
        {"JST-9", true},
        {"garbage", false},
        {"Mars/Olympus", false},
        {":garbage", false},
        {"AB-1", false},  // a name too short
        {"XYZ", false},   // no offset
        {"/nonexistent/zone", false},
        {"M\xfcnchen", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz ? c.tz : "(unset)");
        TzFor tz(c.tz);
        std::string why;
        EXPECT_EQ(environmentZoneKnown(why), c.known) << why;
        if (!c.known) {
            EXPECT_NE(why.find("Unknown time zone"), std::string::npos) << why;
            EXPECT_NE(why.find("UTC"), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace tarvel
