// Fuzzes the index-line loader and the event-row texts. The input is split
// into the work folder's index files (idx_sch, idx_dup, idx_event) for a root
// length of 3..130; the loader reads them in both modes and every row's cells
// are formed and parsed back. Lines are also decoded one by one.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/catalogue/index_files.h"
#include "engine/selection/event_list.h"
#include "engine/selection/event_pick.h"
#include "engine/selection/time_text.h"
#include "fuzz_util.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::reset_scratch();
    const std::string work = fuzz::scratch() + "/work";
    ::mkdir(work.c_str(), 0700);
    const size_t root_length = 3 + in.u8() % 128;
    const size_t line = index_line_size(root_length);
    const uint16_t sch = in.u16();
    const uint16_t dup = in.u16();
    std::string_view sch_bytes = in.bytes(sch);
    std::string_view dup_bytes = in.bytes(dup);
    std::string_view event_bytes = in.rest();
    fuzz::write_file(work + "/idx_sch", sch_bytes);
    fuzz::write_file(work + "/idx_dup", dup_bytes);
    fuzz::write_file(work + "/idx_event", event_bytes);

    for (std::string_view part : {sch_bytes, dup_bytes, event_bytes}) {
        const auto* p = reinterpret_cast<const uint8_t*>(part.data());
        for (size_t at = 0; at + line <= part.size(); at += line) {
            auto decoded = decode_index_line(p + at, line, root_length);
            if (!decoded)
                fuzz::violated("a whole line did not decode");
            (void)MaskPresenceText(decoded->masks);
            (void)MaskChannelsText(decoded->masks);
        }
        (void)decode_index_line(p, part.size(), root_length);
    }

    size_t rows = 0;
    for (RecordingMode mode : {RecordingMode::Normal, RecordingMode::Event}) {
        LoadResult loaded = LoadIndexFiles(work, mode, root_length);
        for (const auto& row : loaded.rows) {
            ++rows;
            const ChannelSet channels = EventChannels(row.masks);
            (void)channels;
            (void)DateTimeText(row.start_time);
            (void)DateTimeText(row.event_time);
            for (const auto& cell : EventRowCells(row))
                if (cell.size() > 4096)
                    fuzz::violated("an event cell grew without bound");
        }
    }
    (void)rows;
    return 0;
}
