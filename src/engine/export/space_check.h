// The free-space check an export passes before it writes anything: once the
// first pass has found the run, each output kind bounds from above what it
// will write of it (its files, their parts, headers and indexes), the manifest
// and sums file are added, and the sum is compared with the free space of the
// output folder's file system. A job that cannot fit refuses with the figures
// (ExportResult::space); the disk-full handling of the writers still covers
// space that goes while the job runs.
//
// A new output kind adds its own bound function beside the other kinds' and
// one case in outputSpaceBound; the compiler points at that switch when a
// kind is added to OutputKind.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/export/export_job.h"
#include "engine/export/run_locator.h"
#include "engine/formats/channel_set.h"

namespace tarvel {

// An upper bound of what an export writes: bytes in its files, and how many
// files (each may end in a part-filled block of the file system).
struct SpaceBound {
    uint64_t bytes = 0;
    uint64_t files = 0;
    SpaceBound& operator+=(const SpaceBound& o) {
        bytes += o.bytes;
        files += o.files;
        return *this;
    }
};

// The output kinds' bounds for a run. `saveName` sizes the file names the
// manifest lists.
SpaceBound drvSpaceBound(const RunTally& tally, const ExportLimits& limits);
SpaceBound aviSpaceBound(const RunTally& tally, const ChannelSet& channels,
                         const ExportLimits& limits);
SpaceBound mkvSpaceBound(const RunTally& tally, const ExportRequest& request);
SpaceBound mp4SpaceBound(const RunTally& tally, const ExportRequest& request);
SpaceBound stillSpaceBound(const RunTally& tally, const ChannelSet& channels);
SpaceBound outputSpaceBound(const ExportRequest& request, const RunTally& tally,
                            const ExportLimits& limits);
// The manifest and sums file of an export of `outputs` files.
SpaceBound manifestSpaceBound(const ExportRequest& request, const RunTally& tally,
                              uint64_t outputs);

// The job's record: manifest and sums file (manifestSpaceBound) and its
// report, the room the job holds for them while it writes its files.
SpaceBound recordSpaceBound(const ExportRequest& request, const RunTally& tally, uint64_t outputs);

// Everything the job and its manifest write: the kind's bound and the
// manifest's, with the number of files.
SpaceBound exportSpaceBound(const ExportRequest& request, const RunTally& tally,
                            const ExportLimits& limits);

// The check of the request's run: exportSpaceBound (each file rounded up to
// a whole block of the output folder's file system) against the free space
// there and the `replaced` bytes that the removal of an earlier export of the
// name gives back.
SpaceCheck checkSpace(const ExportRequest& request, const RunTally& tally,
                      const ExportLimits& limits, uint64_t replaced = 0);

// The figures a front shows before a job: the request's first pass, as its
// export runs it (audio counted for the kinds that take it), and the check
// that export would make, without writing or removing anything. `needed` is
// the bound the job is checked against (every file's own copy of the audio
// included); `available` the free space of the output folder (none before an
// output is chosen: an empty output name). `checked` is false when the choice
// holds nothing to export or `control` cancelled the pass. Reads the run's l
// files: a window calls it off its own thread, on a request it built.
SpaceCheck estimateSpace(const ExportRequest& request, JobControl& control,
                         const ExportLimits& limits = {});

// "Not enough free space in FOLDER: the export needs up to N MB (B bytes),
// M MB (A bytes) are free." (with the bytes of the files it replaces, when
// there are any). Empty when the job fits or was not checked.
std::string describe(const SpaceCheck& check);

}  // namespace tarvel
