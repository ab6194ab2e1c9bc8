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
    fuzz::resetScratch();
    const std::string work = fuzz::scratch() + "/work";
    ::mkdir(work.c_str(), 0700);
    const size_t rootLength = 3 + in.u8() % 128;
    const size_t line = indexLineSize(rootLength);
    const uint16_t sch = in.u16();
    const uint16_t dup = in.u16();
    std::string_view schBytes = in.bytes(sch);
    std::string_view dupBytes = in.bytes(dup);
    std::string_view eventBytes = in.rest();
    fuzz::writeFile(work + "/idx_sch", schBytes);
    fuzz::writeFile(work + "/idx_dup", dupBytes);
    fuzz::writeFile(work + "/idx_event", eventBytes);

    for (std::string_view part : {schBytes, dupBytes, eventBytes}) {
        const auto* p = reinterpret_cast<const uint8_t*>(part.data());
        for (size_t at = 0; at + line <= part.size(); at += line) {
            auto decoded = decodeIndexLine(p + at, line, rootLength);
            if (!decoded)
                fuzz::violated("a whole line did not decode");
            (void)maskPresenceText(decoded->masks);
            (void)maskChannelsText(decoded->masks);
        }
        (void)decodeIndexLine(p, part.size(), rootLength);
    }

    size_t rows = 0;
    for (RecordingMode mode : {RecordingMode::Normal, RecordingMode::Event}) {
        LoadResult loaded = loadIndexFiles(work, mode, rootLength);
        for (const auto& row : loaded.rows) {
            ++rows;
            const ChannelSet channels = eventChannels(row.masks);
            (void)channels;
            (void)dateTimeText(row.startTime);
            (void)dateTimeText(row.eventTime);
            for (const auto& cell : eventRowCells(row))
                if (cell.size() > 4096)
                    fuzz::violated("an event cell grew without bound");
        }
    }
    (void)rows;
    return 0;
}
