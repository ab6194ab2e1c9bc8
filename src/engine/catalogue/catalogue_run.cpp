#include "engine/catalogue/catalogue_run.h"

namespace tarvel {

CatalogueRun CatalogueSource(const std::string& chosen_folder, const std::string& work_folder,
                             int volume) {
    CatalogueRun run;
    run.source = ResolveSource(chosen_folder, volume);
    if (run.source.status != SourceStatus::Ok) {
        run.messages.push_back(run.source.message);
        return run;
    }
    run.scan = ScanSource(run.source);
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
    run.catalogue = BuildCatalogue(run.recordings, r, work_folder, first_x);
    run.messages.insert(run.messages.end(), run.catalogue.messages.begin(),
                        run.catalogue.messages.end());
    run.left_out = run.scan.left_out;
    run.left_out.insert(run.left_out.end(), run.catalogue.left_out.begin(),
                        run.catalogue.left_out.end());
    return run;
}

}  // namespace tarvel
