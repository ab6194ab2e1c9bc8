// The pick of one event from the event list, the list saved as CSV, and the
// preview of the chosen event's pictures.
#include <QFileDialog>

#include "engine/selection/list_table.h"
#include "engine/selection/time_text.h"
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"
#include "gui/preview_dialog/preview_dialog.h"

namespace tarvel {

// The chosen row (Enter or a double-click) becomes the choice: its channels,
// and in Event mode its recordings' span and sizes.
void MainWindow::pickEvent() {
    eventTable_->selectPickedRow();
    const PickResult pick =
        pickedRow_ >= 0 ? selection_.pickEvent(static_cast<size_t>(pickedRow_)) : PickResult{};
    setChannelsQuietly(pick.channels);
    // The event's channels are not the user's to change.
    channelsOpen_ = false;
    enterState(state_);
    // A row whose recording is not in the list selects nothing.
    if (pick.outcome != PickOutcome::Picked)
        return;
    showChoiceFigures();
    if (state_ == WindowState::WaitingForSelect)
        enterState(WindowState::Choosing);
    refreshEstimate();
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
    if (!tarvel::saveList(buildListTable(selection_), ListFormat::Csv, path, error))
        showMessage("The list could not be saved: " + QString::fromStdString(error));
}

void MainWindow::updatePreviewAction() {
    previewAction_->setEnabled(pickedRow_ >= 0 &&
                               selection_.canPreview(static_cast<size_t>(pickedRow_)));
}

void MainWindow::previewEvent() {
    ExportRequest request;
    if (pickedRow_ < 0 || !selection_.buildPreviewRequest(static_cast<size_t>(pickedRow_), request))
        return;
    const EventRow& event = selection_.rows()[static_cast<size_t>(pickedRow_)];
    // Its own window beside this one; it goes when closed, its take with it.
    auto* dialog = new PreviewDialog(
        request, "Preview pictures: " + QString::fromStdString(dateTimeText(event.eventTime)),
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

}  // namespace tarvel
