#include "engine/selection/estimate.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tarvel {

namespace {

int64_t leading_number(std::string_view text) {
    auto blank = text.find(' ');
    std::string_view figure = text.substr(0, blank);
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(figure.data(), figure.data() + figure.size(), v);
    if (ec != std::errc() || ptr != figure.data() + figure.size())
        return 0;
    return v;
}

}  // namespace

EstimateTick Timer2Tick(EstimateState& s, const EstimateInput& in) {
    EstimateTick tick;
    if (!s.base_taken) {
        s.base_taken = true;
        s.base_end = in.end;
        s.base_start = in.start;
        s.base_size_mb = leading_number(in.label12);
        s.base_span = in.end - in.start;
        tick.baseline_taken = true;
        return tick;
    }

    const char* failure = nullptr;
    if (in.start > s.base_end || in.start < s.base_start || in.end > s.base_end ||
        in.end < s.base_start) {
        failure = kOutOfRangeMessage;
    } else if (in.end < in.start) {
        failure = kEndBeforeStartMessage;
    }
    if (failure) {
        tick.range_error = true;
        ++s.range_warning_count;
        if (s.range_warning_count == 1)
            tick.message = failure;
        if (s.range_warning_count == 8)
            s.range_warning_count = 0;
    }

    tick.span_seconds = in.end - in.start;
    float channels = 0.0f;
    for (bool c : in.channels) {
        if (c)
            channels += 1.0f;
    }
    long double share = s.base_span > 0 ? static_cast<long double>(tick.span_seconds) * 1.0L /
                                              static_cast<long double>(s.base_span)
                                        : 1.0L;
    float factor = in.mode == RecordingMode::Normal ? static_cast<float>(share * channels * 0.0625L)
                                                    : static_cast<float>(share);
    long double mb = std::trunc(static_cast<long double>(s.base_size_mb) * factor);
    constexpr long double kMax = std::numeric_limits<int32_t>::max();
    constexpr long double kMin = std::numeric_limits<int32_t>::min();
    if (!(mb == mb))
        mb = 0;  // NaN cannot come from finite inputs; stay defined anyway
    tick.estimate_mb = static_cast<int32_t>(mb > kMax ? kMax : (mb < kMin ? kMin : mb));

    tick.label12 =
        tick.range_error ? std::string("0 MB ") : std::to_string(tick.estimate_mb) + " MB ";
    return tick;
}

}  // namespace tarvel
