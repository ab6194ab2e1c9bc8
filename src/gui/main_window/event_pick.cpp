// The pick of one event from the event list, the list saved as CSV, and the
// preview of the chosen event's pictures.
#include <QFileDialog>

#include "engine/selection/list_table.h"
#include "engine/selection/time_text.h"
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"
#include "gui/preview_dialog/preview_dialog.h"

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

void MainWindow::saveList() {
    QFileDialog dialog(this, "Save list as...");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter("*.csv");
    dialog.setDefaultSuffix("csv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string path = dialog.selectedFiles().first().toStdString();
    // The same columns tarvel-export --list --as csv prints.
    std::string error;
    if (!SaveList(BuildListTable(selection_), ListFormat::Csv, path, error))
        ShowMessage("The list could not be saved: " + QString::fromStdString(error));
}

void MainWindow::updatePreviewAction() {
    ExportRequest request;
    const int row = eventTable->pickedRow();
    previewAction->setEnabled(
        row >= 1 && selection_.BuildPreviewRequest(static_cast<size_t>(row - 1), request));
}

void MainWindow::previewEvent() {
    const int row = eventTable->pickedRow();
    ExportRequest request;
    if (row < 1 || !selection_.BuildPreviewRequest(static_cast<size_t>(row - 1), request))
        return;
    const EventRow& event = selection_.rows()[static_cast<size_t>(row - 1)];
    // Its own window beside this one; it goes when closed, its take with it.
    auto* dialog = new PreviewDialog(
        request, "Preview pictures: " + QString::fromStdString(DateTimeText(event.event_time)),
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

}  // namespace tarvel
