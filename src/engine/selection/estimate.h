// The once-a-second range check and size estimate (Timer2), as a state machine
// with no window behind it: the window feeds it the pickers' calendar times,
// the checked channels, the mode and Label12's text, and shows what it returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/selection/recording_mode.h"

namespace tarvel {

inline constexpr const char* kOutOfRangeMessage = "Time is out of range!!";
inline constexpr const char* kEndBeforeStartMessage = "End time < Start time!!";

struct EstimateState {
    bool base_taken = false;      // EstimateBaseTaken
    int64_t base_size_mb = 0;     // BaseSizeMB
    int64_t base_start = 0;       // BaseStartTime
    int64_t base_end = 0;         // BaseEndTime
    int64_t base_span = 0;        // BaseSpanSeconds
    int range_warning_count = 0;  // RangeWarningCount, 0..7 between ticks

    // Update, an event pick and Terminate: the next tick takes a new baseline.
    // The warning counter carries on, as it does while the choice is valid.
    void reset_baseline() { base_taken = false; }
};

struct EstimateInput {
    int64_t start = 0;  // calendar times from the pickers (PickerTime)
    int64_t end = 0;
    std::array<bool, 16> channels{};  // [c] is channel c + 1
    RecordingMode mode = RecordingMode::Normal;
    std::string_view label12;  // Label12's current text
};

struct EstimateTick {
    bool baseline_taken = false;  // this tick took the baseline and changed nothing
    bool range_error = false;
    std::optional<std::string> message;  // a message box to show now
    std::optional<std::string> label12;  // Label12's new text (absent on a baseline tick)
    int64_t span_seconds = 0;            // SpanSeconds
    int32_t estimate_mb = 0;             // EstimateMB
};

// One tick. Baseline tick: the number at the front of label12 (up to its first
// blank; 0 when it is not a number), the start, the end and their difference
// become the baseline. Other ticks: the five range tests (start > base end,
// start < base start, end > base end, end < base start: "Time is out of
// range!!"; end < start: "End time < Start time!!"), stopping at the first that
// fails; a failure counts in range_warning_count, shows its message when the
// count becomes 1 and wraps the count to 0 at 8. Then the estimate:
// base_size_mb x (span share x checked channels / 16 in Normal mode, span
// share alone in Event mode), the factor held as a 32-bit float, truncated;
// Label12 is "0 MB " after a failed test, else "<estimate> MB ". A baseline
// span of 0 seconds (first and last frame in the same second) counts as a
// share of 1: the only valid choice then is that very second.
EstimateTick Timer2Tick(EstimateState& state, const EstimateInput& input);

}  // namespace tarvel
