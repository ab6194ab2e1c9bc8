#include "engine/catalogue/catalogue_run.h"

#include <unistd.h>

#include "engine/catalogue/work_folder.h"

namespace tarvel {

namespace {

// A stopped run leaves nothing that could pass for a catalogue.
CatalogueRun Stopped(CatalogueRun run, const std::string& work_folder) {
    for (const char* name : {kIdxDup, kIdxEvent, kIdxSch})
        ::unlink((work_folder + "/" + name).c_str());
    CatalogueRun out;
    out.end = CatalogueEnd::Stopped;
    out.source = std::move(run.source);
    return out;
}

}  // namespace

CatalogueRun CatalogueSource(const std::string& chosen_folder, const std::string& work_folder,
                             int volume, const CatalogueHooks& hooks) {
    CatalogueRun run;
    run.source = ResolveSource(chosen_folder, volume);
    if (run.source.status != SourceStatus::Ok) {
        run.messages.push_back(run.source.message);
        return run;
    }
    run.scan = ScanSource(run.source, kMaxRecordings, &hooks);
    if (run.scan.stopped || hooks.stop_requested())
        return Stopped(std::move(run), work_folder);
    run.messages.insert(run.messages.end(), run.scan.messages.begin(), run.scan.messages.end());
    run.recordings = std::move(run.scan.recordings);
    run.scan.recordings.clear();
    const size_t r = run.source.root_length();
    SortRecordingList(run.recordings, run.recordings.size(), r + 3);

    std::string first_x;
    if (NeedsIndexRepair(run.recordings)) {
        run.repaired = true;
        run.repair = WriteReplacementXFile(run.recordings[0], work_folder);
        run.messages.insert(run.messages.end(), run.repair.messages.begin(),
                            run.repair.messages.end());
        if (run.repair.usable)
            first_x = run.repair.path;
    }
    run.catalogue = BuildCatalogue(run.recordings, r, work_folder, first_x, &hooks);
    if (run.catalogue.stopped)
        return Stopped(std::move(run), work_folder);
    run.messages.insert(run.messages.end(), run.catalogue.messages.begin(),
                        run.catalogue.messages.end());
    run.left_out = run.scan.left_out;
    run.left_out.insert(run.left_out.end(), run.catalogue.left_out.begin(),
                        run.catalogue.left_out.end());
    return run;
}

}  // namespace tarvel
