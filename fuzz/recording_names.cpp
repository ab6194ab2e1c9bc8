// Fuzzes recording-name and start-time parsing, the recording-list sort, the
// start-recording search and the picked-row match. The input is a list of
// paths, one per line; the first two bytes choose the key position and the
// window start.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/catalogue/volume_scan.h"
#include "engine/export/export_job.h"
#include "engine/formats/recording_names.h"
#include "engine/selection/event_pick.h"
#include "fuzz_util.h"

using namespace tarvel;

// Cuts the input into a list of paths, checks each path's name parsing by itself, then sorts a
// copy and runs the list searches on the sorted order. The untouched list stays as the reference
// for what the sort must preserve.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const size_t position = 1 + in.u8() % 40;
    const int32_t window = static_cast<int32_t>(in.u32());
    std::vector<std::string> list;
    std::string_view text = in.rest();
    // The cap bounds the work per input. A blank line becomes an empty path, but a final newline
    // adds no entry.
    while (!text.empty() && list.size() < 4096) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        list.emplace_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    for (const auto& path : list) {
        auto t = startTimeOf(path);
        std::string_view name = fileNameOf(path);
        for (char kind : {'l', 'i', 'x'}) {
            bool ok = isRecordingName(name, kind);
            if (ok && name.size() != kRecordingNameLength)
                fuzz::violated("a recording name of the wrong length was accepted");
        }
        // Ten digits compare as text just as they do as numbers, so a start up to INT32_MAX must
        // parse, while 2147483648 may give no time.
        if (isRecordingName(name, 'l') && !t && name.substr(0, 10) <= "2147483647")
            fuzz::violated("a well-formed name gave no start time");
        if (path.size() >= 3) {
            std::string other = withKind(path, 'i');
            if (other.size() != path.size())
                fuzz::violated("with_kind changed the length");
        }
    }
    std::vector<std::string> sorted = list;
    sortRecordingList(sorted, sorted.size(), position);
    {
        // Both copies are put in plain order first, so only the contents count, duplicates
        // included, and not the order sortRecordingList chose.
        std::vector<std::string> a = list, b = sorted;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a != b)
            fuzz::violated("the sort lost or invented entries");
    }
    (void)needsIndexRepair(sorted);
    size_t start = findStartRecording(sorted, window);
    // An empty list has no valid index, so any result is accepted for it.
    if (!sorted.empty() && start >= sorted.size())
        fuzz::violated("start recording past the list");
    if (!list.empty())
        (void)matchPickedRecording(sorted, fileNameOf(list.front()));
    return 0;
}
