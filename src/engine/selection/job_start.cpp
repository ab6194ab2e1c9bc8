/*
 * Decides what a planned export may do about files already there, and gathers what its manifest
 * records of the source. In checkPlan the overwrite flag matters only when files of the save name
 * exist; the verdicts that refuse a plan do so whatever the user said. jobContext copies the
 * session's side of the manifest and adds what the caller passes in.
 */
#include "engine/selection/job_start.h"

#include "engine/selection/messages.h"

namespace tarvel {

PlanCheck checkPlan(const OutputPlan& plan, bool overwrite, size_t shown) {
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
            // The list is cut in a copy, so plan.existing keeps the full number: with five files
            // and shown = 2, describe names two and moreText is handed 3.
            OutputPlan cut = plan;
            if (cut.existing.size() > shown)
                cut.existing.resize(shown);
            check.text = describe(cut) + moreText(plan.existing.size() - cut.existing.size());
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

ManifestContext jobContext(const SelectionSession& session, const std::string& program,
                           const std::string& version, bool hashSources,
                           const CaseDetails& caseDetails, std::optional<size_t> eventRow) {
    ManifestContext context;
    context.program = program;
    context.version = version;
    context.sourceRoot = session.root();  // the disk's root, for a letter folder too
    context.image = session.image();
    context.mode = session.mode() == RecordingMode::Event ? "event" : "normal";
    context.eventRow = eventRow;
    context.hashSources = hashSources;
    context.listIncomplete = session.incomplete();
    context.listLeftOut = session.leftOutLines();
    context.caseDetails = caseDetails;
    return context;
}

}  // namespace tarvel
