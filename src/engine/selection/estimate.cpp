/*
 * Compares the chosen range with a remembered baseline and scales the baseline size to it. The
 * first check after a reset only stores the baseline; later ones test the range, count problems
 * and compute the estimate.
 */
#include "engine/selection/estimate.h"

#include <cmath>
#include <limits>

namespace tarvel {

EstimateCheck checkRangeAndEstimate(EstimateState& s, const EstimateInput& in) {
    EstimateCheck tick;
    if (!s.baseTaken) {
        s.baseTaken = true;
        s.baseEnd = in.end;
        s.baseStart = in.start;
        s.baseSizeMb = in.shownMb;
        s.baseSpan = in.end - in.start;
        tick.baselineTaken = true;
        return tick;
    }

    if (in.start > s.baseEnd || in.start < s.baseStart || in.end > s.baseEnd ||
        in.end < s.baseStart) {
        tick.problem = RangeProblem::OutOfRange;
    } else if (in.end < in.start) {
        tick.problem = RangeProblem::EndBeforeStart;
    }
    if (tick.problem != RangeProblem::None) {
        // In a lasting problem the count runs 1 to 7 and then back to 0, so the first and ninth
        // checks warn.
        ++s.rangeWarningCount;
        tick.warn = s.rangeWarningCount == 1;
        if (s.rangeWarningCount == kRangeWarningCycle)
            s.rangeWarningCount = 0;
    }

    tick.spanSeconds = in.end - in.start;
    const float channels = static_cast<float>(in.channels.count());
    long double share = s.baseSpan > 0 ? static_cast<long double>(tick.spanSeconds) * 1.0L /
                                             static_cast<long double>(s.baseSpan)
                                       : 1.0L;
    // For 1000 MB, half the span and 4 channels, Normal gives 0.5 * 4 / 16 = 0.125, so 125 MB;
    // Event gives 500.
    float factor = in.mode == RecordingMode::Normal ? static_cast<float>(share * channels / 16.0L)
                                                    : static_cast<float>(share);
    long double mb = std::trunc(static_cast<long double>(s.baseSizeMb) * factor);
    constexpr long double kMax = std::numeric_limits<int32_t>::max();
    constexpr long double kMin = std::numeric_limits<int32_t>::min();
    if (!(mb == mb))
        mb = 0;  // NaN cannot come from finite inputs; stay defined anyway
    // Clamped before the cast, because converting an out-of-range floating value is undefined.
    tick.estimateMb = static_cast<int32_t>(mb > kMax ? kMax : (mb < kMin ? kMin : mb));
    return tick;
}

}  // namespace tarvel
