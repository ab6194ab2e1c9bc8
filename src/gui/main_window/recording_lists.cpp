// Update: the lists of the current mode, the sizes, the span in the pickers;
// the Normal/Event switch; the range check and estimate as the choice changes.
#include "engine/selection/event_list.h"
#include "engine/selection/messages.h"
#include "engine/selection/time_text.h"
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"

namespace tarvel {

namespace {

// The span's date-time text in the Info box: the date alone at midnight.
QString SpanText(int64_t t) {
    const CalendarParts p = CalendarPartsOf(t);
    QString text = QString("%1/%2/%3").arg(p.year).arg(p.month).arg(p.day);
    if (p.hour || p.minute || p.second)
        text += QString(" %1:%2:%3")
                    .arg(p.hour)
                    .arg(p.minute, 2, 10, QChar('0'))
                    .arg(p.second, 2, 10, QChar('0'));
    return text;
}

}  // namespace

// The span the load or the pick found is the range now and the baseline that
// later changes are checked against; the Info box shows its figures.
void MainWindow::showChoiceFigures() {
    selection_.SetRange(selection_.first_frame_time(), selection_.last_frame_time());
    selection_.ResetEstimate();
    selection_.CheckRange();  // takes the baseline: nothing to tell
    rangeRefused_ = false;
    renderRange(selection_.start(), selection_.end());
    freeSpaceCaption->setText(kDiskFreeCaption);
    freeSpaceFigure->setText(FreeMBText(selection_.free_bytes()));
    recordedSizeCaption->setText(kRecordSizeCaption);
    recordedSizeFigure->setText(BytesMBText(selection_.total_data_bytes()));
    estimateCaption->setText(kEstimateCaption);
    refreshEstimate();
}

void MainWindow::refreshEstimate() {
    ExportRequest request;
    // A range the check refused, or no channel: nothing would be written.
    const bool empty =
        rangeRefused_ || selection_.BuildRequest(output_.file_name, output_.kind, request) ==
                             RequestOutcome::NoChannel;
    if (state_ == WindowState::WaitingForSelect || reading() || empty) {
        estimateRunner_.stop();
        estimateFigure->setText(MBFigureText(0));
        return;
    }
    estimateRunner_.start(std::move(request));
}

void MainWindow::showEstimate(const SpaceCheck& check) {
    estimateFigure->setText(check.checked ? SizeBoundText(check.needed) : MBFigureText(0));
}

// The list is read off this thread; showLoad shows it.
void MainWindow::reloadLists() {
    if (reading())
        return;
    startReading(/*catalogue=*/false);
}

void MainWindow::showLoad(const LoadOutcome& load, std::vector<EventRow> rows) {
    const std::string dir = selection_.chosen_folder();
    // A load shows its own rows only (a copy of selection_.rows()): a row
    // picks from the load that listed it.
    eventTable->setRows(std::move(rows));
    updatePreviewAction();
    if (load.lines_read > 0)
        sourceLine->setText(SourceLineText(dir, selection_.image()));

    if (!load.listed) {
        showEmptyResult();
    } else {
        showChoiceFigures();
        spanFromCaption->setText(kFromCaption);
        spanFromLine->setText(SpanText(selection_.first_frame_time()));
        spanToCaption->setText(kToCaption);
        spanToLine->setText(SpanText(selection_.last_frame_time()));
        // The list shows in Event mode only (the Normal layout has no room for it).
        if (!normalMode())
            applyLayout(eventLayout_);
        // A named output stays named across a mode switch.
        enterState(output_.file_name.empty() ? WindowState::Choosing : WindowState::OutputChosen);
        refreshEstimate();
    }
    // Told once the window shows the list they concern.
    if (load.foreign_catalogue)
        ShowNotice(Notice::ForeignCatalogue);
    if (load.rows_truncated)
        ShowNotice(Notice::TooManyEventRows);
    if (load.work_folder_list_error)
        ShowNotice(Notice::WorkFolderListError);
}

// The mode lists no recording: nothing to choose or save, the list and its
// room gone.
void MainWindow::showEmptyResult() {
    estimateRunner_.stop();
    applyLayout(Layout::Normal);
    output_.file_name.clear();
    renderOutput();
    enterState(WindowState::WaitingForSelect);
    for (QLabel* l : {freeSpaceCaption, freeSpaceFigure, recordedSizeCaption, recordedSizeFigure,
                      estimateCaption, estimateFigure, messageCaption, promptLine, promptContinued,
                      spanFromCaption, spanFromLine, spanToCaption, spanToLine})
        l->setText(QString());
    progressWindow_.resetPercent(true);
    renderRange(0, 0);
    ShowNotice(Notice::NothingSelected);
}

// Either panel toggles the mode; the Normal panel opens the list cut short,
// the Event panel the whole list.
void MainWindow::normalPanelClicked() {
    channelsOpen_ = true;
    mode_ = normalMode() ? RecordingMode::Event : RecordingMode::Normal;
    renderMode();
    applyLayout(normalMode() ? Layout::Normal : Layout::EventNarrow);
    reloadLists();
}

void MainWindow::eventPanelClicked() {
    channelsOpen_ = true;
    mode_ = normalMode() ? RecordingMode::Event : RecordingMode::Normal;
    renderMode();
    applyLayout(normalMode() ? Layout::Normal : Layout::EventWide);
    reloadLists();
}

void MainWindow::checkRange() {
    // Nothing listed: no span to check against.
    if (state_ == WindowState::WaitingForSelect || reading())
        return;
    const EstimateCheck check = selection_.CheckRange();
    rangeRefused_ = check.problem != RangeProblem::None;
    // A choice made right again: the next wrong one is told at once.
    if (check.problem == RangeProblem::None)
        selection_.estimate_state().range_warning_count = 0;
    refreshEstimate();
    if (check.warn)
        ShowNotice(check.problem == RangeProblem::OutOfRange ? Notice::OutOfRange
                                                             : Notice::EndBeforeStart);
}

}  // namespace tarvel
