// The periodic range check and size estimate: a state machine fed the chosen
// range, the checked channels, the mode and the figure the estimate shows now.
#pragma once

#include <array>
#include <cstdint>

#include "engine/formats/channel_set.h"
#include "engine/selection/recording_mode.h"

namespace tarvel {

enum class RangeProblem { None, OutOfRange, EndBeforeStart };

// One warning in eight: a problem that lasts is reported once, then again
// after this many checks.
inline constexpr int kRangeWarningCycle = 8;

struct EstimateState {
    bool baseTaken = false;
    int64_t baseSizeMb = 0;
    int64_t baseStart = 0;
    int64_t baseEnd = 0;
    int64_t baseSpan = 0;
    int rangeWarningCount = 0;  // 0..kRangeWarningCycle - 1 between checks

    // A new list or pick: the next check takes a new baseline. The warning
    // counter carries on, as it does while the choice is valid.
    void resetBaseline() { baseTaken = false; }
};

struct EstimateInput {
    int64_t start = 0;  // the chosen range, calendar times
    int64_t end = 0;
    ChannelSet channels;
    RecordingMode mode = RecordingMode::Normal;
    int64_t shownMb = 0;  // the estimate shown now; a baseline check takes it as the size
};

struct EstimateCheck {
    bool baselineTaken = false;  // this check took the baseline and changed nothing
    RangeProblem problem = RangeProblem::None;
    bool warn = false;  // report `problem` now (the first of a run of kRangeWarningCycle)
    int64_t spanSeconds = 0;
    int32_t estimateMb = 0;
    // The estimate to show from now on: 0 while the range has a problem.
    int64_t shownMb() const { return problem == RangeProblem::None ? estimateMb : 0; }
};

// One check. Baseline check: shownMb, the start, the end and their difference
// become the baseline. Other checks: the range tests (start or end outside the
// baseline: OutOfRange; end < start: EndBeforeStart), the first that fails
// counts in rangeWarningCount, warns when the count becomes 1 and wraps the
// count to 0 at kRangeWarningCycle. Then the estimate: baseSizeMb x (span
// share x checked channels / 16 in Normal mode, span share alone in Event
// mode), the factor held as a 32-bit float, truncated. A baseline span of 0
// seconds (first and last frame in the same second) counts as a share of 1:
// the only valid choice then is that very second.
EstimateCheck checkRangeAndEstimate(EstimateState& state, const EstimateInput& input);

}  // namespace tarvel
