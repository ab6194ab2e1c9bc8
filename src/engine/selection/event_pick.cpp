/*
 * Turns one row of the event list into the run of recordings that can hold its event. The start
 * digits and the two-digit number in the row's file name are compared with the tail of each list
 * entry. The first index and count found that way then drive the byte sum and the frame span;
 * without a match only the channels are filled in.
 */
#include "engine/selection/event_pick.h"

#include "engine/io/free_space.h"

namespace tarvel {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

int twoDigits(std::string_view s, size_t at) {
    if (at + 2 > s.size() || !digit(s[at]) || !digit(s[at + 1]))
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

std::optional<PickMatch> matchPickedRecording(const std::vector<std::string>& sortedList,
                                              std::string_view name) {
    if (name.size() < 14)
        return std::nullopt;
    std::string_view start = name.substr(0, 10);
    for (char c : start) {
        if (!digit(c))
            return std::nullopt;
    }
    int picked = twoDigits(name, 12);
    if (picked < 0)
        return std::nullopt;

    PickMatch m;
    bool any = false;
    for (size_t i = 0; i < sortedList.size(); ++i) {
        std::string_view e = sortedList[i];
        if (e.size() < 14)
            continue;
        if (e.substr(e.size() - 14, 10) != start)
            continue;
        // An entry without two closing digits gives -1 here, below any picked number, and drops
        // out. With 02 picked and 01, 02, 03 sharing the start, first is the index of 02 and count
        // is 2.
        if (twoDigits(e, e.size() - 2) < picked)
            continue;
        if (!any)
            m.first = i;
        any = true;
        ++m.count;
    }
    if (!any)
        return std::nullopt;
    return m;
}

EventPick computeEventPick(const std::vector<std::string>& sortedList, const EventRow& row,
                           const std::string& workFolder) {
    EventPick pick;
    pick.channels = eventChannels(row.masks);
    auto match = matchPickedRecording(sortedList, row.fileName);
    if (!match)
        return pick;
    pick.matched = true;
    pick.match = *match;
    pick.totalDataBytes = sumDataFileBytes(sortedList, match->first, match->count);
    pick.freeBytes = freeSpaceBytes(workFolder);
    pick.span = readFrameSpan(sortedList, match->first, match->count);
    return pick;
}

}  // namespace tarvel
