// Fuzzes the x-file catalogue reader and everything a catalogue feeds: the
// input is one recording's x file (the first byte picks the folder s, d or e);
// the catalogue writes the index files, the loader reads them back in both
// modes and every event row's texts are formed.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/catalogue/index_files.h"
#include "engine/selection/event_list.h"
#include "engine/selection/event_pick.h"
#include "fuzz_util.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::resetScratch();
    const std::string root = fuzz::scratch() + "/disk/";
    const std::string work = fuzz::scratch() + "/work";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(work.c_str(), 0700);
    const char letter = "sde"[in.u8() % 3];
    const std::string folder = root + letter;
    ::mkdir(folder.c_str(), 0755);
    const std::string lPath = folder + "/1110164700.l00";
    fuzz::writeFile(lPath, "");
    fuzz::writeFile(folder + "/1110164700.i00", "");
    std::string_view x = in.rest();
    fuzz::writeFile(folder + "/1110164700.x00", x);

    XFileReader reader;
    XRecord rec;
    if (reader.open(folder + "/1110164700.x00"))
        while (reader.next(rec))
            (void)encodeIndexLine(lPath, rec);

    CatalogueResult cat = buildCatalogue({lPath}, root.size(), work);
    for (RecordingMode mode : {RecordingMode::Normal, RecordingMode::Event}) {
        LoadResult loaded = loadIndexFiles(work, mode, root.size());
        if (cat.complete && loaded.linesRead > cat.linesWritten)
            fuzz::violated("the loader read more lines than the catalogue wrote");
        for (const auto& row : loaded.rows) {
            const auto channels = eventChannels(row.masks);
            const bool any = channels.any();
            if (any != (maskChannelsText(row.masks) != "N / N / N"))
                fuzz::violated("the channel cell and the picked channels disagree");
        }
    }
    return 0;
}
