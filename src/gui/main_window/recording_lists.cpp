// Update: the lists of the current mode, the sizes, the span in the pickers;
// the Normal/Event switch; the once-a-second range check and estimate.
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

void MainWindow::showSpan() {
    SetPickers(startDatePicker, startTimePicker, selection_.first_frame_time());
    SetPickers(endDatePicker, endTimePicker, selection_.last_frame_time());
}

void MainWindow::reloadLists() {
    const std::string dir = sourceDialog_.directory().toStdString();
    const LoadOutcome load =
        selection_.Load(normalMode() ? RecordingMode::Normal : RecordingMode::Event);
    if (load.foreign_catalogue)
        ShowNotice(Notice::ForeignCatalogue);
    if (load.rows_truncated)
        ShowNotice(Notice::TooManyEventRows);
    // A load shows its own rows only: a row picks from the load that listed it.
    std::vector<std::array<std::string, 5>> cells;
    cells.reserve(selection_.rows().size());
    for (const EventRow& row : selection_.rows())
        cells.push_back(EventRowCells(row));
    eventTable->setRows(cells);
    updatePreviewAction();
    if (load.lines_read > 0)
        sourceLine->setText(QString::fromStdString(dir));

    if (!load.listed) {
        showEmptyResult();
    } else {
        freeSpaceCaption->setText(kDiskFreeCaption);
        freeSpaceFigure->setText(FreeMBText(selection_.free_bytes()));
        recordedSizeCaption->setText(kRecordSizeCaption);
        recordedSizeFigure->setText(BytesMBText(selection_.total_data_bytes()));
        estimateCaption->setText(kEstimateCaption);
        estimateFigure->setText(MBFigureText(selection_.estimate_mb()));
        showSpan();
        spanFromCaption->setText(kFromCaption);
        spanFromLine->setText(SpanText(selection_.first_frame_time()));
        spanToCaption->setText(kToCaption);
        spanToLine->setText(SpanText(selection_.last_frame_time()));
        rangeCheckTimer->start();
        // The list shows in Event mode only (the Normal layout has no room for it).
        if (!normalMode())
            applyLayout(eventLayout_);
        saveAsButton->setEnabled(true);
        messageCaption->setText(kMessageCaption);
        promptLine->setText(kSaveAsPrompt);
        promptContinued->setText(kButtonPrompt);
    }
    // Told after the list it concerns.
    if (load.work_folder_list_error)
        ShowNotice(Notice::WorkFolderListError);
}

// The mode lists no recording: nothing to choose, the list and its room gone.
void MainWindow::showEmptyResult() {
    applyLayout(Layout::Normal);
    rangeCheckTimer->stop();
    for (QLabel* l : {freeSpaceCaption, freeSpaceFigure, recordedSizeCaption, recordedSizeFigure,
                      estimateCaption, estimateFigure, messageCaption, promptLine, promptContinued,
                      spanFromCaption, spanFromLine, spanToCaption, spanToLine})
        l->setText(QString());
    progressWindow_.resetPercent(true);
    resetPickers();
    ShowNotice(Notice::NothingSelected);
}

// Either panel toggles the mode; the Normal panel opens the list cut short,
// the Event panel the whole list.
void MainWindow::normalPanelClicked() {
    const bool to_normal = !normalPanel->marked();
    normalPanel->setMarked(to_normal);
    eventPanel->setMarked(!to_normal);
    applyLayout(to_normal ? Layout::Normal : Layout::EventNarrow);
    setChannelBoxesEnabled(to_normal);
    reloadLists();
}

void MainWindow::eventPanelClicked() {
    const bool to_event = !eventPanel->marked();
    normalPanel->setMarked(!to_event);
    eventPanel->setMarked(to_event);
    applyLayout(to_event ? Layout::EventWide : Layout::Normal);
    setChannelBoxesEnabled(!to_event);
    reloadLists();
}

void MainWindow::setRangeFromPickers() {
    selection_.SetRange(PickerTime(startDatePicker, startTimePicker),
                        PickerTime(endDatePicker, endTimePicker));
    selection_.SetChannels(checkedChannels());
}

void MainWindow::checkRange() {
    setRangeFromPickers();
    const EstimateCheck check = selection_.CheckRange();
    if (check.warn)
        ShowNotice(check.problem == RangeProblem::OutOfRange ? Notice::OutOfRange
                                                             : Notice::EndBeforeStart);
    if (!check.baseline_taken)
        estimateFigure->setText(MBFigureText(selection_.estimate_mb()));
}

}  // namespace tarvel
