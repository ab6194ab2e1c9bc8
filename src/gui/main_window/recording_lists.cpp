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
QString spanText(int64_t t) {
    const CalendarParts p = calendarPartsOf(t);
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
    selection_.setRange(selection_.firstFrameTime(), selection_.lastFrameTime());
    selection_.resetEstimate();
    selection_.checkRange();  // takes the baseline: nothing to tell
    rangeRefused_ = false;
    renderRange(selection_.start(), selection_.end());
    freeSpaceCaption_->setText(kDiskFreeCaption);
    freeSpaceFigure_->setText(freeMbText(selection_.freeBytes()));
    recordedSizeCaption_->setText(kRecordSizeCaption);
    recordedSizeFigure_->setText(bytesMbText(selection_.totalDataBytes()));
    estimateCaption_->setText(kEstimateCaption);
    refreshEstimate();
}

void MainWindow::refreshEstimate() {
    ExportRequest request;
    // A range the check refused, or no channel: nothing would be written.
    const bool empty =
        rangeRefused_ || selection_.buildRequest(output_.fileName, output_.kind, request) ==
                             RequestOutcome::NoChannel;
    if (state_ == WindowState::WaitingForSelect || reading() || empty) {
        estimateRunner_.stop();
        estimateFigure_->setText(mbFigureText(0));
        return;
    }
    estimateRunner_.start(std::move(request));
}

void MainWindow::showEstimate(const SpaceCheck& check) {
    estimateFigure_->setText(check.checked ? sizeBoundText(check.neededBytes) : mbFigureText(0));
}

// The list is read off this thread; showLoad shows it.
void MainWindow::reloadLists() {
    if (reading())
        return;
    startReading(/*catalogue=*/false);
}

void MainWindow::showLoad(const LoadOutcome& load, std::vector<EventRow> rows) {
    const std::string dir = selection_.chosenFolder();
    // A load shows its own rows only (a copy of selection_.rows()): a row
    // picks from the load that listed it.
    eventTable_->setRows(std::move(rows));
    updatePreviewAction();
    if (load.linesRead > 0)
        sourceLine_->setText(sourceLineText(dir, selection_.image()));

    if (!load.listed) {
        showEmptyResult();
    } else {
        showChoiceFigures();
        spanFromCaption_->setText(kFromCaption);
        spanFromLine_->setText(spanText(selection_.firstFrameTime()));
        spanToCaption_->setText(kToCaption);
        spanToLine_->setText(spanText(selection_.lastFrameTime()));
        // The list shows in Event mode only (the Normal layout has no room for it).
        if (!normalMode())
            applyLayout(eventLayout_);
        // A named output stays named across a mode switch.
        enterState(output_.fileName.empty() ? WindowState::Choosing : WindowState::OutputChosen);
        refreshEstimate();
    }
    // Told once the window shows the list they concern.
    if (load.foreignCatalogue)
        showNotice(Notice::ForeignCatalogue);
    if (load.rowsTruncated)
        showNotice(Notice::TooManyEventRows);
    if (load.workFolderListError)
        showNotice(Notice::WorkFolderListError);
}

// The mode lists no recording: nothing to choose or save, the list and its
// room gone.
void MainWindow::showEmptyResult() {
    estimateRunner_.stop();
    applyLayout(Layout::Normal);
    output_.fileName.clear();
    renderOutput();
    enterState(WindowState::WaitingForSelect);
    for (QLabel* l :
         {freeSpaceCaption_, freeSpaceFigure_, recordedSizeCaption_, recordedSizeFigure_,
          estimateCaption_, estimateFigure_, messageCaption_, promptLine_, promptContinued_,
          spanFromCaption_, spanFromLine_, spanToCaption_, spanToLine_})
        l->setText(QString());
    progressWindow_.resetPercent(true);
    renderRange(0, 0);
    showMessage(QString::fromStdString(nothingSelectedText(selection_.leftOut())));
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
    const EstimateCheck check = selection_.checkRange();
    rangeRefused_ = check.problem != RangeProblem::None;
    // A choice made right again: the next wrong one is told at once.
    if (check.problem == RangeProblem::None)
        selection_.estimateState().rangeWarningCount = 0;
    refreshEstimate();
    if (check.warn)
        showNotice(check.problem == RangeProblem::OutOfRange ? Notice::OutOfRange
                                                             : Notice::EndBeforeStart);
}

}  // namespace tarvel
