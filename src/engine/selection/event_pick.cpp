#include "engine/selection/event_pick.h"

#include "engine/io/free_space.h"

namespace tarvel {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

int two_digits(std::string_view s, size_t at) {
    if (at + 2 > s.size() || !digit(s[at]) || !digit(s[at + 1]))
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

std::optional<PickMatch> MatchPickedRecording(const std::vector<std::string>& sorted_list,
                                              std::string_view name) {
    if (name.size() < 14)
        return std::nullopt;
    std::string_view start = name.substr(0, 10);
    for (char c : start) {
        if (!digit(c))
            return std::nullopt;
    }
    int picked = two_digits(name, 12);
    if (picked < 0)
        return std::nullopt;

    PickMatch m;
    bool any = false;
    for (size_t i = 0; i < sorted_list.size(); ++i) {
        std::string_view e = sorted_list[i];
        if (e.size() < 14)
            continue;
        if (e.substr(e.size() - 14, 10) != start)
            continue;
        if (two_digits(e, e.size() - 2) < picked)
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

EventPick ComputeEventPick(const std::vector<std::string>& sorted_list, const EventRow& row,
                           const std::string& work_folder) {
    EventPick pick;
    pick.channels = EventChannels(row.masks);
    auto match = MatchPickedRecording(sorted_list, row.file_name);
    if (!match)
        return pick;
    pick.matched = true;
    pick.match = *match;
    pick.total_data_bytes = SumDataFileBytes(sorted_list, match->first, match->count);
    pick.free_bytes = free_space_bytes(work_folder);
    pick.span = ReadFrameSpan(sorted_list, match->first, match->count);
    return pick;
}

}  // namespace tarvel
