#include "engine/selection/event_pick.h"

#include "engine/catalogue/volume_scan.h"
#include "engine/catalogue/work_folder.h"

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

std::array<bool, 16> ParseChannelCell(std::string_view cell) {
    std::array<bool, 16> channels{};
    size_t pos = 0;
    while (pos <= cell.size()) {
        size_t sep = cell.find(" / ", pos);
        std::string_view part =
            cell.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
        // A part names channels only when it is wholly a run of 01..16; a part
        // with anything else in it names none, rather than a guess.
        std::array<bool, 16> named{};
        bool valid = !part.empty() && part.size() % 2 == 0;
        for (size_t i = 0; valid && i < part.size(); i += 2) {
            int ch = two_digits(part, i);
            valid = ch >= 1 && ch <= 16;
            if (valid)
                named[ch - 1] = true;
        }
        if (valid) {
            for (int c = 0; c < 16; ++c)
                channels[c] = channels[c] || named[c];
        }
        if (sep == std::string_view::npos)
            break;
        pos = sep + 3;
    }
    return channels;
}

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

EventPick ComputeEventPick(std::vector<std::string>& list, size_t root_length,
                           std::string_view file_name_cell, std::string_view channel_cell,
                           const std::string& work_folder) {
    EventPick pick;
    pick.channels = ParseChannelCell(channel_cell);
    SortRecordingList(list, list.size(), root_length + 3);
    auto match = MatchPickedRecording(list, file_name_cell);
    if (!match)
        return pick;
    pick.matched = true;
    pick.match = *match;
    pick.total_data_bytes = SumDataFileBytes(list, match->first, match->count);
    pick.data_mb_text = MBText(pick.total_data_bytes);
    pick.estimate_mb_text = MBText(pick.total_data_bytes, 16 * kBytesPerMB);
    if (auto free = free_space_bytes(work_folder)) {
        pick.free_mb_text = MBText(static_cast<int64_t>(*free));
    }
    pick.span = ReadFrameSpan(list, match->first, match->count);
    return pick;
}

}  // namespace tarvel
