// The event pick: a double-clicked row of the event list turned into a
// selection (channels, the recordings that hold the event, their sizes and
// span).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/selection/update.h"

namespace tarvel {

// Channels named by a "Channel" cell ("0103 / N / 12"): the union of the runs
// of two-digit channel numbers of its parts, split at " / " ("N" names none).
// A part that is not wholly a run of 01..16 names nothing. [c] is channel c + 1.
std::array<bool, 16> ParseChannelCell(std::string_view cell);

struct PickMatch {
    size_t first = 0;  // index of the first matching entry
    size_t count = 0;  // matching entries (consecutive in a sorted list)
};

// The entries of `sorted_list` whose file name (the last 14 characters) has
// the picked name's ten start digits and a two-digit number at least the
// picked one: the picked recording and the later ones that share its start.
// nullopt when the picked name is malformed or nothing matches.
std::optional<PickMatch> MatchPickedRecording(const std::vector<std::string>& sorted_list,
                                              std::string_view file_name_cell);

struct EventPick {
    std::array<bool, 16> channels{};  // the boxes to check (all others unchecked)
    // Nothing to select: the picked recording is not in the list (a stale row,
    // another mode's list). The window then ends the pick as for a pick before
    // any row was chosen: channels set and disabled, timers stay off, no span.
    bool matched = false;
    PickMatch match;
    int64_t total_data_bytes = 0;  // the matching i files
    std::string data_mb_text;      // Label10: bytes / 1048576, "N MB "
    std::string estimate_mb_text;  // Label12: bytes / 16777216, "N MB "
    std::string free_mb_text;      // Label8, "" if unknown
    FrameSpan span;                // of the matching run; see ReadFrameSpan
};

// Sorts the first list.size() entries of `list` by start time (the key at
// root_length + 3), matches the row and computes what the window shows.
// `list` is the recording list as Update left it and stays sorted.
EventPick ComputeEventPick(std::vector<std::string>& list, size_t root_length,
                           std::string_view file_name_cell, std::string_view channel_cell,
                           const std::string& work_folder);

}  // namespace tarvel
