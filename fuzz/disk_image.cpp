// Fuzzes the image path: the input is a raw disk image. The Sleuth Kit looks
// for a partition table and file systems in it, the scan looks for s, d and e
// in each volume, the catalogue reads the x files through the image, and every
// listed recording's l and i files are read (their first MiB) as the export
// reads them.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/catalogue/catalogue_run.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "fuzz_util.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetScratch();
    const std::string image = fuzz::scratch() + "/disk.img";
    const std::string work = fuzz::scratch() + "/work";
    ::mkdir(work.c_str(), 0700);
    fuzz::writeFile(image, data, size);

    const CatalogueRun run = catalogueSource(image, work);
    if (run.source.status != SourceStatus::Ok) {
        if (run.messages.empty())
            fuzz::violated("a refused image gave no words");
        return 0;
    }
    if (run.source.root.rfind(image + "/", 0) != 0 || !run.source.image)
        fuzz::violated("an image volume is not known under the image's name");
    InputFile f(4096);
    std::vector<uint8_t> buf(4096);
    for (const auto& l : run.recordings)
        for (char kind : {'l', 'i'}) {
            if (!f.open(withKind(l, kind)))
                continue;
            const uint64_t sizeSeen = f.size().value_or(0);
            uint64_t at = 0;
            while (at < (1u << 20)) {
                const size_t got = f.readAt(at, buf.data(), buf.size());
                if (got == 0)
                    break;
                at += got;
            }
            if (at > sizeSeen)
                fuzz::violated("a file read past its size");
        }
    return 0;
}
