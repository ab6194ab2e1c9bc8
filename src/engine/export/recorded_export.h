// An export job with its record: the job runs with the manifest's, the timing
// report's and the report's watchers, and once every output is closed the
// report, the manifest and the sums file are written beside the outputs. Both
// fronts run their jobs through here, so every job leaves the same record.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/export/manifest.h"
#include "engine/export/timing_report.h"
#include "engine/jobs/job_control.h"

namespace tarvel {

struct RecordedExport {
    ExportResult result;
    std::array<ChannelTiming, 16> timing{};
    // None when the job gets no manifest (it found nothing, or was refused or
    // cancelled before it created a file: see jobGetsManifest).
    std::optional<ManifestWritten> manifest;
    // A job of several events: each one's row and outcome (empty for one).
    std::vector<EventPart> parts;
    // A manifest was due and could not be written: the job cannot count as a
    // success, whatever its outputs.
    bool manifestLost() const { return manifest && !manifest->ok; }
};

RecordedExport runRecordedExport(const ExportRequest& request, const ManifestContext& context,
                                 JobControl& control, ExportObserver* observer = nullptr,
                                 ChannelCounters* counters = nullptr,
                                 const ExportLimits& limits = ExportLimits{});

// One event of a job of several: the request a single-event export of `row`
// would run with, into its own save name (eventSaveName).
struct EventExport {
    size_t row = 0;  // 1-based
    ExportRequest request;
};

// "NAME_evR.EXT" for the save name NAME.EXT (or NAME) of `kind`: the name each
// event of a job of several is written under, so its files are those a
// single-event export into that name writes.
std::string eventSaveName(const std::string& saveName, OutputKind kind, size_t row);

// The request that stands for a job of several events: every recording, the
// span of all events, the union of their channels, the save name and kind.
ExportRequest wholeRequestOf(const std::vector<EventExport>& events, const std::string& saveName,
                             OutputKind kind);

// Exports each event in turn, as a single-event export into its own name
// would, and leaves one report, manifest and sums file under `saveName` for
// the whole job. It stops at the first event whose output failed, and on a
// cancel. `whole` receives the request that stands for the job: every
// recording, the span of all events, the union of their channels.
RecordedExport runRecordedEvents(const std::vector<EventExport>& events,
                                 const std::string& saveName, OutputKind kind,
                                 const ManifestContext& context, JobControl& control,
                                 ExportObserver* observer = nullptr,
                                 ChannelCounters* counters = nullptr,
                                 ExportRequest* whole = nullptr);

// The checks of a job of several events before it writes: each event's own
// (the first refusal wins), and the job's report, manifest and sums file under
// `saveName`, which exist only as files of an earlier job.
struct OutputPlan;
OutputPlan planEventOutputs(const std::vector<EventExport>& events, const std::string& saveName,
                            OutputKind kind);

}  // namespace tarvel
