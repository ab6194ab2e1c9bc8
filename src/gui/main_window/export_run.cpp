// Ok/Pause/Resume, Terminate, and what the running job reports.
#include "engine/export/output_plan.h"
#include "engine/export/space_check.h"
#include "engine/selection/job_start.h"
#include "engine/selection/job_summary.h"
#include "engine/selection/messages.h"
#include "gui/main_window/case_dialog.h"
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"
#include "tarvel_version.h"

namespace tarvel {

namespace {

// What every job of the window records of its source and selection.
ManifestContext windowJobContext(const SelectionSession& selection, bool hashSources,
                                 std::optional<size_t> eventRow = std::nullopt) {
    return jobContext(selection, "tarvel-tool", kVersion, hashSources, storedCaseDetails(),
                      eventRow);
}

// The outputs of a job about to start: a refusal is shown and the job stays
// unstarted; files of the save name that exist are listed once, and the job
// replaces them only when the user says so.
// Whether the job may write: false when refused or the user keeps the files;
// `overwrite` tells whether it replaces files.
bool confirmPlan(const OutputPlan& plan, bool& overwrite) {
    // A long list is cut: the question must fit on the screen.
    constexpr size_t kShown = 20;
    const PlanCheck check = checkPlan(plan, false, kShown);
    overwrite = false;
    switch (check.outcome) {
        case PlanOutcome::Write:
        case PlanOutcome::Replace:
            return true;
        case PlanOutcome::Refused:
            showMessage(QString::fromStdString(check.text));
            return false;
        case PlanOutcome::Exists:
            break;
    }
    overwrite = askQuestion(QString::fromStdString(check.text) +
                            "\n\nReplace them? Every file of this name goes.");
    return overwrite;
}

bool confirmOutputs(ExportRequest& request) {
    return confirmPlan(planOutputs(request), request.overwrite);
}

}  // namespace

void MainWindow::okPauseOrResume() {
    progressWindow_.clearSizes();
    if (exportJob_.active()) {
        const bool pause = !exportJob_.paused();
        if (pause)
            exportJob_.pause();
        else
            exportJob_.resume();
        enterState(pause ? WindowState::Paused : WindowState::Exporting);
        progressWindow_.showPaused(pause);
        return;
    }
    // A job that has ended waits until its window is closed.
    if (jobAwaitingClose_)
        return;
    startJob();
}

void MainWindow::editCaseDetails() {
    CaseDialog dialog(this, storedCaseDetails());
    if (dialog.exec() == QDialog::Accepted)
        storeCaseDetails(dialog.details());
}

void MainWindow::startJob() {
    // Rows ticked in the event list: one job of those events.
    if (!normalMode() && !eventTable_->tickedRows().empty()) {
        startEventsJob(eventTable_->tickedRows());
        return;
    }
    ExportRequest request;
    switch (selection_.buildRequest(output_.fileName, output_.kind, request)) {
        case RequestOutcome::NoFileName:
            showNotice(Notice::NoFileName);
            return;
        case RequestOutcome::NoChannel:
            showNotice(Notice::NoChannel);
            return;
        case RequestOutcome::Ready:
            break;
    }
    if (!confirmOutputs(request))
        return;
    enterState(WindowState::Exporting);
    progressWindow_.showJobRunning();
    // The progress window comes up once the job has passed its checks, just
    // before it writes its first byte (showProgressWindow): a job refused for
    // want of space never shows it.
    jobAwaitingClose_ = true;
    ManifestContext context = windowJobContext(
        selection_, hashSources_,
        !normalMode() && pickedRow() >= 1 ? std::optional<size_t>(static_cast<size_t>(pickedRow()))
                                          : std::nullopt);
    jobRequest_ = request;
    exportJob_.start(std::move(request), std::move(context));
}

void MainWindow::startEventsJob(const std::vector<size_t>& rows) {
    std::vector<EventExport> events;
    const EventsResult built =
        selection_.buildEventRequests(rows, output_.fileName, output_.kind, events);
    switch (built.outcome) {
        case EventsOutcome::Ready:
            break;
        case EventsOutcome::NoFileName:
            showNotice(Notice::NoFileName);
            return;
        case EventsOutcome::NoChannel:
            showNotice(Notice::NoChannel);
            return;
        default:
            showMessage(QString("Event row %1: ").arg(built.row) +
                        QString::fromStdString(noticeText(Notice::NothingSelected)));
            return;
    }
    bool overwrite = false;
    if (!confirmPlan(planEventOutputs(events, output_.fileName, output_.kind), overwrite))
        return;
    for (auto& e : events)
        e.request.overwrite = overwrite;
    enterState(WindowState::Exporting);
    progressWindow_.showJobRunning();
    jobAwaitingClose_ = true;
    ManifestContext context = windowJobContext(selection_, hashSources_);
    jobRequest_ = wholeRequestOf(events, output_.fileName, output_.kind);
    exportJob_.startEvents(std::move(events), output_.fileName, output_.kind, std::move(context));
}

void MainWindow::showProgressWindow() {
    if (progressWindow_.isVisible())
        return;
    progressWindow_.placeBeside(*this);
    progressWindow_.show();
    progressWindow_.raise();
}

void MainWindow::terminateJob() {
    if (exportJob_.active())
        exportJob_.cancel();
    selection_.resetEstimate();
    setChannelsQuietly(ChannelSet::all());
    wholeDisk_ = false;
    channelsOpen_ = false;
    clearChoiceDisplay();
    enterState(WindowState::WaitingForSelect);
}

void MainWindow::progressCancelled() {
    terminateJob();
    jobAwaitingClose_ = false;
    // The job's end brings the prompt back.
    promptLine_->setText(QString());
    promptContinued_->setText(QString());
}

void MainWindow::progressClosedAfterJob() {
    jobAwaitingClose_ = false;
    returnToOutputChoice();
}

void MainWindow::reportProblem(JobProblem problem) {
    progressWindow_.resetBar();
    showNotice(problem == JobProblem::WriteError ? Notice::WriteError : Notice::OpenError);
}

void MainWindow::jobFinished(ExportOutcome outcome, bool cancelled) {
    if (cancelled)
        enterState(WindowState::WaitingForSelect);  // its prompt back
    const RecordedExport& record = exportJob_.lastRecord();
    const unsigned statuses = record.result.statuses;
    if (!cancelled && (statuses & kNoSpace)) {
        // Refused before it wrote: the main window is as Ok found it, and the
        // progress window never came up.
        enterState(WindowState::OutputChosen);
        jobAwaitingClose_ = false;
        showMessage(QString::fromStdString(describe(record.result.space)) +
                    "\nNothing was written.");
        return;
    }
    if (!cancelled && outcome == ExportOutcome::NothingToWrite) {
        // Nothing in the range and channels: no "Finish!!" at 0 %, the main
        // window as Ok found it and the notice with its reason.
        progressWindow_.hide();
        progressWindow_.showJobEnded(true, false);
        progressWindow_.showActivity(QString());
        enterState(WindowState::OutputChosen);
        jobAwaitingClose_ = false;
        showMessage(QString::fromStdString(noticeText(Notice::NothingSelected) + "\n" +
                                           nothingWrittenWhy(record.result)));
        return;
    }
    // What the job left behind, in the words tarvel-export uses: where the
    // files went and how many, the manifest, what was left out and why.
    const QString summary =
        QString::fromStdString(jobSummaryText(summarizeJob(jobRequest_, record)));
    // A job that ended before it wrote (it could not create its outputs)
    // shows its end there all the same.
    if (!cancelled)
        showProgressWindow();
    progressWindow_.showSummary(summary);
    // Outputs without their manifest cannot be shown to be what was exported.
    progressWindow_.showJobEnded(cancelled,
                                 outcome == ExportOutcome::Failed || record.manifestLost());
    // The job is over; a cancelled one left the window waiting for Select.
    if (!cancelled)
        enterState(WindowState::OutputChosen);
    if (record.manifestLost())
        showMessage(QString::fromStdString(manifestLostText(*record.manifest)));
    // What a finished job still has to tell: nothing written at all, or frames
    // left out that no open failure explained.
    // The progress window went with Cancel: what was kept is told apart.
    if (cancelled) {
        showMessage(summary);
        return;
    }
    if (outcome == ExportOutcome::DoneWithWarnings &&
        !(statuses & (kIndexOpenError | kDataOpenError)))
        showMessage("Read frame error!");
}

}  // namespace tarvel
