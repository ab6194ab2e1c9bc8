/*
 * Checks how a chosen time range and channel set are tested against a baseline and turned into a
 * size estimate. The first call on a fresh EstimateState takes its range and size as the baseline;
 * later calls on that state are measured against it, and their own size is ignored. The state also
 * carries a warning counter that outlives both valid choices and a new baseline, so the order of
 * calls within a test matters.
 */
#include "engine/selection/estimate.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

constexpr int64_t kStart = 1110186300;
constexpr int64_t kEnd = kStart + 1000;

// Sets indexes 0 to n - 1; n = 0 gives the empty set.
ChannelSet firstChannels(int n) {
    ChannelSet c;
    for (int i = 0; i < n; ++i)
        c.setIndex(static_cast<size_t>(i));
    return c;
}

// A state whose baseline is [kStart, kEnd] with `mb` MB.
EstimateState baseline(int64_t mb, int64_t start = kStart, int64_t end = kEnd) {
    EstimateState s;
    EstimateCheck t =
        checkRangeAndEstimate(s, {start, end, firstChannels(16), RecordingMode::Normal, mb});
    EXPECT_TRUE(t.baselineTaken);
    EXPECT_EQ(t.problem, RangeProblem::None);
    EXPECT_FALSE(t.warn);
    return s;
}

TEST(Estimate, ShareOfSpanAndChannels) {
    struct Case {
        const char* what;
        int64_t start, end;
        int channels;
        RecordingMode mode;
        int64_t shown;
    };
    // Normal mode scales by time and by channels out of 16: 1000 MB * 500/1000 * 4/16 = 125. Event
    // mode scales by time alone, giving 500.
    const Case cases[] = {
        {"half span, 4 of 16", kStart, kStart + 500, 4, RecordingMode::Normal, 125},
        {"event mode ignores channels", kStart, kStart + 500, 4, RecordingMode::Event, 500},
        {"whole span, all channels", kStart, kEnd, 16, RecordingMode::Normal, 1000},
        {"no channel", kStart, kEnd, 0, RecordingMode::Normal, 0},
        {"start at base end, end = start", kEnd, kEnd, 16, RecordingMode::Normal, 0},
        {"a third: float factor, truncated", kStart, kStart + 333, 16, RecordingMode::Event, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 99 MB passed in the next call must have no effect, because this state already has
        // its baseline.
        EstimateState s = baseline(1000);
        EstimateCheck t =
            checkRangeAndEstimate(s, {c.start, c.end, firstChannels(c.channels), c.mode, 99});
        EXPECT_EQ(t.problem, RangeProblem::None);
        EXPECT_FALSE(t.warn);
        EXPECT_EQ(t.shownMb(), c.shown);
        EXPECT_EQ(t.spanSeconds, c.end - c.start);
    }
}

TEST(Estimate, RangeTestsInOrder) {
    struct Case {
        int64_t start, end;
        RangeProblem problem;
    };
    // A choice outside the baseline is OutOfRange even when its end also precedes its start, as in
    // the fourth case. EndBeforeStart needs both times inside.
    const Case cases[] = {
        {kStart - 1, kEnd, RangeProblem::OutOfRange},
        {kEnd + 1, kEnd + 2, RangeProblem::OutOfRange},
        {kStart, kEnd + 1, RangeProblem::OutOfRange},
        {kStart, kStart - 1, RangeProblem::OutOfRange},
        {kStart + 10, kStart + 5, RangeProblem::EndBeforeStart},
        {kEnd + 5, kStart + 5, RangeProblem::OutOfRange},  // the range test comes first
    };
    for (const Case& c : cases) {
        EstimateState s = baseline(1000);
        EstimateCheck t =
            checkRangeAndEstimate(s, {c.start, c.end, firstChannels(16), RecordingMode::Normal, 0});
        EXPECT_EQ(t.problem, c.problem);
        EXPECT_TRUE(t.warn);
        EXPECT_EQ(t.shownMb(), 0);
    }
}

TEST(Estimate, WarningShownOnFirstThenEveryEighthTick) {
    EstimateState s = baseline(1000);
    std::vector<int> shown;
    for (int tick = 1; tick <= 20; ++tick) {
        EstimateCheck t = checkRangeAndEstimate(
            s, {kStart - 1, kEnd, firstChannels(16), RecordingMode::Normal, 0});
        EXPECT_EQ(t.problem, RangeProblem::OutOfRange);
        if (t.warn)
            shown.push_back(tick);
    }
    // Twenty bad ticks with a warning on every eighth leave the counter at 20 - 16 = 4, which the
    // checks below rely on.
    EXPECT_EQ(shown, (std::vector<int>{1, 9, 17}));
    // A valid choice does not reset the counter (it stands at 4 now).
    checkRangeAndEstimate(s, {kStart, kEnd, firstChannels(16), RecordingMode::Normal, 0});
    EXPECT_EQ(s.rangeWarningCount, 4);
    // A new baseline does not either.
    s.resetBaseline();
    // The baseline is taken even though the channel set is empty.
    EXPECT_TRUE(
        checkRangeAndEstimate(s, {kStart, kEnd, {}, RecordingMode::Normal, 7}).baselineTaken);
    EXPECT_EQ(s.baseSizeMb, 7);
    EXPECT_EQ(s.rangeWarningCount, 4);
}

TEST(Estimate, ZeroSecondBaselineAndHugeSizes) {
    // A baseline of zero seconds has no span to divide by, so time counts as a full share: 48 *
    // 8/16 = 24 in normal mode and 48 in event mode.
    EstimateState s = baseline(48, kStart, kStart);
    EstimateCheck t =
        checkRangeAndEstimate(s, {kStart, kStart, firstChannels(8), RecordingMode::Normal, 0});
    EXPECT_EQ(t.problem, RangeProblem::None);
    EXPECT_EQ(t.shownMb(), 24);
    t = checkRangeAndEstimate(s, {kStart, kStart, firstChannels(8), RecordingMode::Event, 0});
    EXPECT_EQ(t.shownMb(), 48);

    EstimateState huge = baseline(9000000000000);
    t = checkRangeAndEstimate(huge, {kStart, kEnd, firstChannels(16), RecordingMode::Normal, 0});
    // The size doesn't fit 32 bits and is held at 2147483647 instead of wrapping.
    EXPECT_EQ(t.estimateMb, INT32_MAX);
}

}  // namespace
}  // namespace tarvel
