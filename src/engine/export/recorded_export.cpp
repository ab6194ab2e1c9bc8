#include "engine/export/recorded_export.h"

#include <utility>

namespace tarvel {

RecordedExport run_recorded_export(const ExportRequest& request, const ManifestContext& context,
                                   JobControl& control, ExportObserver* observer,
                                   ChannelCounters* counters, const ExportLimits& limits) {
    ManifestWatcher manifest;
    TimingWatcher timing;
    ExportWatcher* const watchers[] = {&manifest, &timing};
    RecordedExport out;
    manifest.note_sources(request.recordings);
    out.result = run_export(request, control, observer, counters, limits, watchers);
    out.timing = timing.report();
    // Written after every output is closed, so it describes only complete files.
    if (job_gets_manifest(out.result)) {
        out.manifest = write_manifest(request, out.result, context, manifest, timing, &control);
        // Cancelled while the sources were hashed: the job did not do all it
        // was asked, whatever its outputs.
        if (out.manifest->cancelled && (out.result.outcome == ExportOutcome::Done ||
                                        out.result.outcome == ExportOutcome::DoneWithWarnings))
            out.result.outcome = ExportOutcome::Cancelled;
    }
    return out;
}

}  // namespace tarvel
