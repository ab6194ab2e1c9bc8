// Select's work once the user has chosen a folder: check the source, scan its
// recording folders, order the list, rebuild the oldest recording's x file when
// its name asks for it, and write the index files. One call for the window and
// for tarvel-export; neither shows anything from here, both show `messages`.
#pragma once

#include <string>
#include <vector>

#include "engine/catalogue/index_files.h"
#include "engine/catalogue/index_repair.h"
#include "engine/catalogue/volume_scan.h"

namespace tarvel {

enum class CatalogueEnd {
    Finished,  // ran to its end (see ok() and the messages for how it went)
    Stopped,   // the hooks asked to stop: no list, no index files
};

struct CatalogueRun {
    CatalogueEnd end = CatalogueEnd::Finished;
    SourceChoice source;  // status != Ok: nothing else ran (messages holds the refusal)
    ScanResult scan;      // scan.folderListError is the FolderListStatus "error"
    std::vector<std::string> recordings;  // l-file paths in start-time order
    bool repaired = false;                // the index repair ran (NeedsIndexRepair)
    RepairResult repair;
    std::string repairedRecording;  // the l file of the recording the repair stood in for
    CatalogueResult catalogue;
    // Every text to show, in order: the refusal, or the scan's notes, the
    // repair's and the catalogue's messages.
    std::vector<std::string> messages;
    // Every recording with l and i files that did not reach the index files:
    // the scan's, then the catalogue's (leftOutLines() words them).
    std::vector<LeftOutRecording> leftOut;

    // Drops the paths once they are in the index files, which the list is read
    // back from: a million paths are not held twice while it is.
    void releaseRecordings() { std::vector<std::string>().swap(recordings); }

    // Something on the disk is not in the list: recordings left out, names
    // without a start time, the kMaxRecordings cut, an x file that could not
    // be read to its end or was cut at kMaxXRecords.
    bool incomplete() const {
        return !leftOut.empty() || scan.skippedNames > 0 || scan.truncated ||
               !catalogue.unreadableXFiles.empty() || !catalogue.cappedXFiles.empty();
    }

    bool ok() const {
        return end == CatalogueEnd::Finished && source.status == SourceStatus::Ok &&
               catalogue.complete;
    }
};

// `workFolder` must exist (PrepareWorkFolder, which also removes the old index
// files, runs first). When the repair produced a usable replacement, the
// catalogue reads it in place of the recorder's x file of the oldest recording.
//
// `volume` chooses the volume of an image source (ResolveSource).
// `hooks` hear the folder and the count as the run goes and may stop it
// between recordings: the run then ends Stopped with an empty list, no
// messages and no index files in the work folder.
CatalogueRun catalogueSource(const std::string& chosenFolder, const std::string& workFolder,
                             int volume = 0, const CatalogueHooks& hooks = {});

}  // namespace tarvel
