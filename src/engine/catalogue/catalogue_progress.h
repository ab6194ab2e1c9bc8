// What a catalogue run tells while it works, and how it is asked to stop.
// Both are looked at between folders and between recordings, never inside a
// read, so a stop takes effect within one recording's files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "engine/jobs/job_control.h"

namespace tarvel {

enum class CataloguePhase {
    Scanning,  // listing the recording folders
    Reading,   // reading the x files into the index files
};

struct CatalogueProgress {
    CataloguePhase phase = CataloguePhase::Scanning;
    std::string folder;     // the folder being listed or read (a recording folder)
    size_t recordings = 0;  // Scanning: recordings found so far; Reading: x files read so far
    size_t total = 0;       // Reading: recordings to read; 0 while scanning
};

struct CatalogueHooks {
    // Called on the working thread, often (about every kProgressStep
    // recordings and at each new folder): keep it cheap.
    std::function<void(const CatalogueProgress&)> progress;
    // A cancel request stops the run at the next recording.
    const JobControl* control = nullptr;

    static constexpr size_t kProgressStep = 256;

    bool stopRequested() const { return control && control->cancelRequested(); }
    void tell(const CatalogueProgress& p) const {
        if (progress)
            progress(p);
    }
};

}  // namespace tarvel
