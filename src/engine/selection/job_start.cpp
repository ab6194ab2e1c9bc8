#include "engine/selection/job_start.h"

#include "engine/selection/messages.h"

namespace tarvel {

PlanCheck CheckPlan(const OutputPlan& plan, bool overwrite, size_t shown) {
    PlanCheck check;
    switch (plan.verdict) {
        case OutputVerdict::Ready:
            check.outcome = PlanOutcome::Write;
            return check;
        case OutputVerdict::Exists: {
            if (overwrite) {
                check.outcome = PlanOutcome::Replace;
                return check;
            }
            check.outcome = PlanOutcome::Exists;
            OutputPlan cut = plan;
            if (cut.existing.size() > shown)
                cut.existing.resize(shown);
            check.text = describe(cut) + MoreText(plan.existing.size() - cut.existing.size());
            return check;
        }
        case OutputVerdict::NameTooLong:
        case OutputVerdict::IsInput:
        case OutputVerdict::InsideSource:
        case OutputVerdict::IsFolder:
            break;
    }
    check.outcome = PlanOutcome::Refused;
    check.text = describe(plan);
    return check;
}

ManifestContext JobContext(const SelectionSession& session, const std::string& program,
                           const std::string& version, bool hash_sources,
                           const CaseDetails& case_details, std::optional<size_t> event_row) {
    ManifestContext context;
    context.program = program;
    context.version = version;
    context.sourceRoot = session.root();  // the disk's root, for a letter folder too
    context.image = session.image();
    context.mode = session.mode() == RecordingMode::Event ? "event" : "normal";
    context.eventRow = event_row;
    context.hashSources = hash_sources;
    context.listIncomplete = session.incomplete();
    context.listLeftOut = session.left_out_lines();
    context.caseDetails = case_details;
    return context;
}

}  // namespace tarvel
