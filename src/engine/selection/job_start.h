// What both fronts do between a built request and a started job: judge the
// plan of its outputs (refuse, ask, or write) and name what the manifest
// records of the source and the choice. Each front words the outcome its own
// way (tarvel-export on stderr with its option's name, the window as a
// question).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/export/manifest.h"
#include "engine/export/output_plan.h"
#include "engine/selection/session.h"

namespace tarvel {

enum class PlanOutcome {
    Write,    // nothing of the save name exists: the job may write
    Replace,  // files of the save name exist and the user said to replace them
    Exists,   // files of the save name exist and nobody said to replace them yet
    Refused,  // the job must not write as planned (see OutputVerdict)
};

struct PlanCheck {
    PlanOutcome outcome = PlanOutcome::Write;
    // Exists: the files that exist (at most `shown` of them, then how many
    // more); Refused: why. Empty otherwise.
    std::string text;

    bool mayWrite() const {
        return outcome == PlanOutcome::Write || outcome == PlanOutcome::Replace;
    }
};

// The plan as the front's question or refusal; `overwrite` is what the user
// has already said (tarvel-export's --overwrite; the window asks).
PlanCheck checkPlan(const OutputPlan& plan, bool overwrite, size_t shown = SIZE_MAX);

// What a job's manifest records of the session it was chosen from: the source
// and its image, the list's mode and what the list missed. `program` and
// `version` name the front; `eventRow` (1-based) the one event row the job
// exports, if it exports one.
ManifestContext jobContext(const SelectionSession& session, const std::string& program,
                           const std::string& version, bool hashSources,
                           const CaseDetails& caseDetails,
                           std::optional<size_t> eventRow = std::nullopt);

}  // namespace tarvel
