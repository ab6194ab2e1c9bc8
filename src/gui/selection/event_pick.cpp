// The event list's selection and the pick of one event.
#include "engine/selection/event_pick.h"

#include "engine/selection/time_text.h"
#include "gui/app/main_window.h"

namespace tarvel {

void TForm1::StringGrid1SelectCell(int col, int row) {
    PickedRow = row;
    if (row >= 1) {
        StringGrid1->clearSelection();
        StringGrid1->setRangeSelected(QTableWidgetSelectionRange(row - 1, col, row - 1, col), true);
    }
    Button8->setFocus();
}

void TForm1::StringGrid1DblClick() {
    Timer1->stop();
    Timer2->stop();
    const int row = PickedRow;
    if (row >= 1) {
        StringGrid1->clearSelection();
        StringGrid1->setRangeSelected(QTableWidgetSelectionRange(row - 1, 0, row - 1, 4), true);
    }
    Button8->setFocus();
    const std::string channel_cell = GridCell(4, row).toStdString();
    Button4Click();
    const std::array<bool, 16> channels = ParseChannelCell(channel_cell);
    for (int n = 1; n <= 16; ++n)
        if (channels[n - 1])
            ChannelBoxes[n]->setChecked(true);
    DisableChannelBoxes();
    if (row < 1 || NormalMode())
        return;

    RecordingList.resize(static_cast<size_t>(RecordingCount));
    const EventPick pick =
        ComputeEventPick(RecordingList, ScheduleFolderPrefix.size() - 2,
                         GridCell(0, row).toStdString(), channel_cell, WorkFolderPath);
    // A row whose recording is not in the list selects nothing.
    if (!pick.matched)
        return;
    TotalDataBytes = 0;
    Label7->setText(kDiskFreeCaption);
    Label8->setText(QString::fromStdString(pick.free_mb_text));
    Label9->setText(kRecordSizeCaption);
    Label10->setText(QString::fromStdString(pick.data_mb_text));
    Label11->setText(kEstimateCaption);
    Label12->setText(QString::fromStdString(pick.estimate_mb_text));
    if (pick.span.first_frame_time)
        FirstFrameTime = *pick.span.first_frame_time;
    if (pick.span.last_frame_time)
        LastFrameTime = *pick.span.last_frame_time;
    ShowSpan();
    Timer1->start();
    Timer2->start();
    Button2->setEnabled(true);
    Estimate.reset_baseline();
    Label15->setText(kMessageCaption);
    Label16->setText(kSaveAsPrompt);
    Label17->setText(kButtonPrompt);
}

}  // namespace tarvel
