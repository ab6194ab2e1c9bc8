// The promise every job of the reliability suites keeps, whatever its kind,
// its source and its fault, judged the same way for all.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "reliability_util.h"

namespace tarvel::rel {

// ------------------------------------------------- the promise of every job
//
// Whatever the kind, the source and the fault: every file under a final name
// is whole and plays by its own kind's reader, the record (manifest, sums,
// report) is all there or not at all and names every loss, and the outcome
// is what was counted.

inline RecordedExport runRecorded(const ExportRequest& req, JobControl& control,
                                  const ExportLimits& limits = {}) {
    ManifestContext ctx;
    ctx.program = "reliability-test";
    ctx.version = "1";
    ctx.mode = "normal";
    if (!req.recordings.empty()) {
        const std::string& l = req.recordings.front();
        const size_t slash = l.rfind('/', l.rfind('/') - 1);
        ctx.sourceRoot = l.substr(0, slash + 1);
    }
    return runRecordedExport(req, ctx, control, nullptr, nullptr, limits);
}

// The outcome says what the counts say: done only when nothing was lost,
// done with warnings when something was.
inline void expectOutcomeMatchesCounts(const ExportResult& r) {
    if (r.outcome == ExportOutcome::Failed || r.outcome == ExportOutcome::Cancelled ||
        r.outcome == ExportOutcome::NothingToWrite)
        return;
    const bool lost = r.framesSkipped || r.recordingsSkipped || r.recordsDamaged || r.recordsCutOff;
    EXPECT_EQ(r.outcome, lost ? ExportOutcome::DoneWithWarnings : ExportOutcome::Done)
        << "skipped " << r.framesSkipped << " frames, " << r.recordingsSkipped << " recordings, "
        << r.recordsDamaged << " damaged, " << r.recordsCutOff << " cut off";
}

// Every output file still on the disk is whole and plays (after a failed
// job: what it kept; an empty one holds nothing to judge).
inline void expectWholeOutputsOf(const ExportResult& r, OutputKind kind) {
    for (const auto& f : r.files) {
        SCOPED_TRACE(f);
        if (r.outcome != ExportOutcome::Done && r.outcome != ExportOutcome::DoneWithWarnings) {
            if (!std::filesystem::exists(f) || fileSize(f) == 0)
                continue;
        }
        EXPECT_EQ(test_support::outputFileProblem(kind, f), "");
    }
}

// All of the promise for a job run with its record (runRecorded). `recordDue`:
// none when the test cannot know (a disk that fills up may leave no room for
// the record: then only all or nothing is judged).
inline void expectPromiseKept(const ExportRequest& req, const RecordedExport& job,
                              std::optional<bool> recordDue = true) {
    const ExportResult& r = job.result;
    expectOutcomeMatchesCounts(r);
    expectWholeOutputsOf(r, req.kind);
    const test_support::RecordOnDisk on = test_support::recordOf(req.outputName, req.kind);
    const bool due = recordDue ? *recordDue && jobGetsManifest(r) : on.any();
    EXPECT_EQ(test_support::recordProblem(req.outputName, req.kind, r, due), "");
    if (due && job.manifest) {
        EXPECT_TRUE(job.manifest->ok) << job.manifest->error;
    }
}

}  // namespace tarvel::rel
