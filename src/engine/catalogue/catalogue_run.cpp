/*
 * Chains the steps from a chosen folder to the written index files, passing one CatalogueRun
 * along. A refused source returns at once with its message. Otherwise the scan's list moves into
 * the run and is sorted, a repair may replace the first x file, and the catalogue is built. A stop
 * in the scan or the build goes through one cleanup that keeps only the source.
 */
#include "engine/catalogue/catalogue_run.h"

#include <unistd.h>

#include "engine/catalogue/work_folder.h"

namespace tarvel {

namespace {

// A stopped run leaves nothing that could pass for a catalogue.
CatalogueRun stopped(CatalogueRun run, const std::string& workFolder) {
    // Failed deletes are ignored: a stop during the scan comes before this run has created these
    // files.
    for (const char* name : {kIdxDup, kIdxEvent, kIdxSch})
        ::unlink((workFolder + "/" + name).c_str());
    CatalogueRun out;
    out.end = CatalogueEnd::Stopped;
    out.source = std::move(run.source);
    return out;
}

}  // namespace

CatalogueRun catalogueSource(const std::string& chosenFolder, const std::string& workFolder,
                             int volume, const CatalogueHooks& hooks) {
    CatalogueRun run;
    run.source = resolveSource(chosenFolder, volume);
    if (run.source.status != SourceStatus::Ok) {
        run.messages.push_back(run.source.message);
        return run;
    }
    run.scan = scanSource(run.source, kMaxRecordings, &hooks);
    if (run.scan.stopped || hooks.stopRequested())
        return stopped(std::move(run), workFolder);
    run.messages.insert(run.messages.end(), run.scan.messages.begin(), run.scan.messages.end());
    run.recordings = std::move(run.scan.recordings);
    run.scan.recordings.clear();
    const size_t r = run.source.rootLength();
    // Must come before the repair and the build, since both take entry 0 as the oldest recording.
    sortRecordingList(run.recordings, run.recordings.size(), r + 3);

    std::string firstX;
    if (needsIndexRepair(run.recordings)) {
        run.repaired = true;
        run.repairedRecording = run.recordings[0];
        run.repair = writeReplacementXFile(run.recordings[0], workFolder);
        run.messages.insert(run.messages.end(), run.repair.messages.begin(),
                            run.repair.messages.end());
        // An unusable repair leaves firstX empty, so the recorder's own x file is read.
        if (run.repair.usable)
            firstX = run.repair.path;
    }
    run.catalogue =
        buildCatalogue(run.recordings, r, workFolder, firstX, &hooks, &run.scan.seenRegular);
    // Swapping frees the memory, which clear() would keep; buildCatalogue reads the list through a
    // pointer, so not earlier.
    std::vector<uint64_t>().swap(run.scan.seenRegular);
    if (run.catalogue.stopped)
        return stopped(std::move(run), workFolder);
    run.messages.insert(run.messages.end(), run.catalogue.messages.begin(),
                        run.catalogue.messages.end());
    run.leftOut = run.scan.leftOut;
    run.leftOut.insert(run.leftOut.end(), run.catalogue.leftOut.begin(),
                       run.catalogue.leftOut.end());
    return run;
}

}  // namespace tarvel
