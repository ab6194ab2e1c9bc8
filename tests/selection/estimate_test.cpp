#include "engine/selection/estimate.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

constexpr int64_t kStart = 1110186300;
constexpr int64_t kEnd = kStart + 1000;

std::array<bool, 16> first_channels(int n) {
    std::array<bool, 16> c{};
    for (int i = 0; i < n; ++i)
        c[i] = true;
    return c;
}

// A state whose baseline is [kStart, kEnd] with `mb` MB.
EstimateState baseline(const std::string& label12, int64_t start = kStart, int64_t end = kEnd) {
    EstimateState s;
    EstimateTick t =
        Timer2Tick(s, {start, end, first_channels(16), RecordingMode::Normal, label12});
    EXPECT_TRUE(t.baseline_taken);
    EXPECT_FALSE(t.label12);
    EXPECT_FALSE(t.message);
    return s;
}

TEST(Estimate, ShareOfSpanAndChannels) {
    struct Case {
        const char* what;
        int64_t start, end;
        int channels;
        RecordingMode mode;
        const char* label;
    };
    const Case cases[] = {
        {"half span, 4 of 16", kStart, kStart + 500, 4, RecordingMode::Normal, "125 MB "},
        {"event mode ignores channels", kStart, kStart + 500, 4, RecordingMode::Event, "500 MB "},
        {"whole span, all channels", kStart, kEnd, 16, RecordingMode::Normal, "1000 MB "},
        {"no channel", kStart, kEnd, 0, RecordingMode::Normal, "0 MB "},
        {"start at base end, end = start", kEnd, kEnd, 16, RecordingMode::Normal, "0 MB "},
        {"a third: float factor, truncated", kStart, kStart + 333, 16, RecordingMode::Event,
         "333 MB "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EstimateState s = baseline("1000 MB ");
        EstimateTick t =
            Timer2Tick(s, {c.start, c.end, first_channels(c.channels), c.mode, "ignored"});
        EXPECT_FALSE(t.range_error);
        EXPECT_FALSE(t.message);
        EXPECT_EQ(t.label12, c.label);
        EXPECT_EQ(t.span_seconds, c.end - c.start);
    }
}

TEST(Estimate, RangeTestsInOrder) {
    struct Case {
        int64_t start, end;
        const char* message;
    };
    const Case cases[] = {
        {kStart - 1, kEnd, "Time is out of range!!"},
        {kEnd + 1, kEnd + 2, "Time is out of range!!"},
        {kStart, kEnd + 1, "Time is out of range!!"},
        {kStart, kStart - 1, "Time is out of range!!"},
        {kStart + 10, kStart + 5, "End time < Start time!!"},
        {kEnd + 5, kStart + 5, "Time is out of range!!"},  // the range test comes first
    };
    for (const Case& c : cases) {
        EstimateState s = baseline("1000 MB ");
        EstimateTick t =
            Timer2Tick(s, {c.start, c.end, first_channels(16), RecordingMode::Normal, ""});
        EXPECT_TRUE(t.range_error);
        EXPECT_EQ(t.message, c.message);
        EXPECT_EQ(t.label12, "0 MB ");
    }
}

TEST(Estimate, WarningShownOnFirstThenEveryEighthTick) {
    EstimateState s = baseline("1000 MB ");
    std::vector<int> shown;
    for (int tick = 1; tick <= 20; ++tick) {
        EstimateTick t =
            Timer2Tick(s, {kStart - 1, kEnd, first_channels(16), RecordingMode::Normal, ""});
        if (t.message)
            shown.push_back(tick);
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 9, 17}));
    // A valid choice does not reset the counter (it stands at 4 now).
    Timer2Tick(s, {kStart, kEnd, first_channels(16), RecordingMode::Normal, ""});
    EXPECT_EQ(s.range_warning_count, 4);
    // A new baseline does not either.
    s.reset_baseline();
    EXPECT_TRUE(Timer2Tick(s, {kStart, kEnd, {}, RecordingMode::Normal, "7 MB "}).baseline_taken);
    EXPECT_EQ(s.base_size_mb, 7);
    EXPECT_EQ(s.range_warning_count, 4);
}

TEST(Estimate, ZeroSecondBaselineAndOddLabels) {
    EstimateState s = baseline("48 MB ", kStart, kStart);
    EstimateTick t = Timer2Tick(s, {kStart, kStart, first_channels(8), RecordingMode::Normal, ""});
    EXPECT_FALSE(t.range_error);
    EXPECT_EQ(t.label12, "24 MB ");
    t = Timer2Tick(s, {kStart, kStart, first_channels(8), RecordingMode::Event, ""});
    EXPECT_EQ(t.label12, "48 MB ");

    EXPECT_EQ(baseline("12").base_size_mb, 12);  // no blank: the whole text
    EXPECT_EQ(baseline("x MB ").base_size_mb, 0);
    EXPECT_EQ(baseline("").base_size_mb, 0);
    EstimateState huge = baseline("9000000000000 MB ");
    t = Timer2Tick(huge, {kStart, kEnd, first_channels(16), RecordingMode::Normal, ""});
    EXPECT_EQ(t.estimate_mb, INT32_MAX);
}

}  // namespace
}  // namespace tarvel
