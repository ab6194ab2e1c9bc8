// An export job with its record: the job runs with the manifest's and the
// timing report's watchers, and once every output is closed the manifest and
// sums file are written beside the outputs. Both fronts run their jobs
// through here, so every job leaves the same record.
#pragma once

#include <array>
#include <optional>

#include "engine/export/export_job.h"
#include "engine/export/manifest.h"
#include "engine/export/timing_report.h"
#include "engine/jobs/job_control.h"

namespace tarvel {

struct RecordedExport {
    ExportResult result;
    std::array<ChannelTiming, 16> timing{};
    // None when the job gets no manifest (it found nothing, or was refused or
    // cancelled before it created a file: see job_gets_manifest).
    std::optional<ManifestWritten> manifest;
    // A manifest was due and could not be written: the job cannot count as a
    // success, whatever its outputs.
    bool manifestLost() const { return manifest && !manifest->ok; }
};

RecordedExport run_recorded_export(const ExportRequest& request, const ManifestContext& context,
                                   JobControl& control, ExportObserver* observer = nullptr,
                                   ChannelCounters* counters = nullptr,
                                   const ExportLimits& limits = ExportLimits{});

}  // namespace tarvel
