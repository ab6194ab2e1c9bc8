// The pick of one event from the event list.
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"

namespace tarvel {

void MainWindow::pickEvent() {
    rangeCheckTimer->stop();
    eventTable->selectPickedRow();
    cancelButton->setFocus();
    clearChannels();
    const int row = eventTable->pickedRow();
    // The list's row r + 1 shows the loaded row r.
    const PickResult pick =
        row >= 1 ? selection_.PickEvent(static_cast<size_t>(row - 1)) : PickResult{};
    for (int c = 0; c < 16; ++c)
        if (pick.channels[c])
            channelBoxes[c]->setChecked(true);
    setChannelBoxesEnabled(false);
    // A row whose recording is not in the list selects nothing.
    if (pick.outcome != PickOutcome::Picked)
        return;
    freeSpaceCaption->setText(kDiskFreeCaption);
    freeSpaceFigure->setText(FreeMBText(selection_.free_bytes()));
    recordedSizeCaption->setText(kRecordSizeCaption);
    recordedSizeFigure->setText(BytesMBText(selection_.total_data_bytes()));
    estimateCaption->setText(kEstimateCaption);
    estimateFigure->setText(MBFigureText(selection_.estimate_mb()));
    showSpan();
    rangeCheckTimer->start();
    saveAsButton->setEnabled(true);
    messageCaption->setText(kMessageCaption);
    promptLine->setText(kSaveAsPrompt);
    promptContinued->setText(kButtonPrompt);
}

}  // namespace tarvel
