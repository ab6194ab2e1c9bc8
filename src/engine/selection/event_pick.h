// The event pick: one row of the event list turned into a selection (channels,
// the recordings that hold the event, their sizes and span).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/selection/event_list.h"
#include "engine/selection/update.h"

namespace tarvel {

struct PickMatch {
    size_t first = 0;  // index of the first matching entry
    size_t count = 0;  // matching entries (consecutive in a sorted list)
};

// The entries of `sortedList` whose file name (the last 14 characters) has
// the picked name's ten start digits and a two-digit number at least the
// picked one: the picked recording and the later ones that share its start.
// nullopt when the picked name is malformed or nothing matches.
std::optional<PickMatch> matchPickedRecording(const std::vector<std::string>& sortedList,
                                              std::string_view fileName);

// The estimate shown right after a pick: the matching data over 16 MB, as if
// one channel in sixteen of it were chosen.
inline constexpr int64_t kPickEstimateDivisor = 16 * kBytesPerMB;

struct EventPick {
    ChannelSet channels{};  // the channels the event names (all others unchecked)
    // Nothing to select: the picked recording is not in the list (a stale row,
    // another mode's list).
    bool matched = false;
    PickMatch match;
    int64_t totalDataBytes = 0;  // the matching i files
    std::optional<uint64_t> freeBytes;
    FrameSpan span;  // of the matching run; see ReadFrameSpan
};

// Matches `row` in `sortedList` (the loaded list in start-time order) and
// reads the figures of the matching run.
EventPick computeEventPick(const std::vector<std::string>& sortedList, const EventRow& row,
                           const std::string& workFolder);

}  // namespace tarvel
