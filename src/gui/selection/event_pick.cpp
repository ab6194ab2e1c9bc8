// The event list's selection and the pick of one event.
#include "gui/app/main_window.h"
#include "gui/selection/info_texts.h"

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
    Button4Click();
    // The grid's row r + 1 shows the loaded row r.
    const PickResult pick =
        row >= 1 ? Selection.PickEvent(static_cast<size_t>(row - 1)) : PickResult{};
    for (int n = 1; n <= 16; ++n)
        if (pick.channels[n - 1])
            ChannelBoxes[n]->setChecked(true);
    DisableChannelBoxes();
    // A row whose recording is not in the list selects nothing.
    if (pick.outcome != PickOutcome::Picked)
        return;
    Label7->setText(kDiskFreeCaption);
    Label8->setText(FreeMBText(Selection.free_bytes()));
    Label9->setText(kRecordSizeCaption);
    Label10->setText(BytesMBText(Selection.total_data_bytes()));
    Label11->setText(kEstimateCaption);
    Label12->setText(MBFigureText(Selection.estimate_mb()));
    ShowSpan();
    Timer1->start();
    Timer2->start();
    Button2->setEnabled(true);
    Label15->setText(kMessageCaption);
    Label16->setText(kSaveAsPrompt);
    Label17->setText(kButtonPrompt);
}

}  // namespace tarvel
