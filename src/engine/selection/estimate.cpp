#include "engine/selection/estimate.h"

#include <cmath>
#include <limits>

namespace tarvel {

EstimateCheck CheckRangeAndEstimate(EstimateState& s, const EstimateInput& in) {
    EstimateCheck tick;
    if (!s.base_taken) {
        s.base_taken = true;
        s.base_end = in.end;
        s.base_start = in.start;
        s.base_size_mb = in.shown_mb;
        s.base_span = in.end - in.start;
        tick.baseline_taken = true;
        return tick;
    }

    if (in.start > s.base_end || in.start < s.base_start || in.end > s.base_end ||
        in.end < s.base_start) {
        tick.problem = RangeProblem::OutOfRange;
    } else if (in.end < in.start) {
        tick.problem = RangeProblem::EndBeforeStart;
    }
    if (tick.problem != RangeProblem::None) {
        ++s.range_warning_count;
        tick.warn = s.range_warning_count == 1;
        if (s.range_warning_count == kRangeWarningCycle)
            s.range_warning_count = 0;
    }

    tick.span_seconds = in.end - in.start;
    const float channels = static_cast<float>(in.channels.count());
    long double share = s.base_span > 0 ? static_cast<long double>(tick.span_seconds) * 1.0L /
                                              static_cast<long double>(s.base_span)
                                        : 1.0L;
    float factor = in.mode == RecordingMode::Normal ? static_cast<float>(share * channels / 16.0L)
                                                    : static_cast<float>(share);
    long double mb = std::trunc(static_cast<long double>(s.base_size_mb) * factor);
    constexpr long double kMax = std::numeric_limits<int32_t>::max();
    constexpr long double kMin = std::numeric_limits<int32_t>::min();
    if (!(mb == mb))
        mb = 0;  // NaN cannot come from finite inputs; stay defined anyway
    tick.estimate_mb = static_cast<int32_t>(mb > kMax ? kMax : (mb < kMin ? kMin : mb));
    return tick;
}

}  // namespace tarvel
