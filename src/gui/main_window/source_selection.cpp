// Select: the source dialog, the checks of the chosen folder, the scan and the
// catalogue off the window's thread with its progress in the Info box, then
// Update; the Select button stops it.
#include <QEventLoop>
#include <QFontMetrics>

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/index_repair.h"
#include "engine/catalogue/volume_scan.h"
#include "engine/catalogue/work_folder.h"
#include "engine/selection/messages.h"
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"

namespace tarvel {

namespace {

// One box for everything the catalogue left out; a long list is cut.
std::string leftOutText(const std::vector<LeftOutRecording>& leftOut) {
    constexpr size_t kShown = 20;
    return cutListText(leftOutLines(leftOut), kShown);
}

}  // namespace

// Back to the prompt that asks for Select.
void MainWindow::returnToSelect() {
    enterState(WindowState::WaitingForSelect);
}

// Empties what the window shows of a source and a choice: the source and output
// lines, the Info box, the progress figures and the pickers.
void MainWindow::clearChoiceDisplay() {
    estimateRunner_.stop();  // a figure that comes late must not fill the cleared box
    sourceLine_->setText(QString());
    output_.fileName.clear();  // a name no longer shown is no longer the choice
    renderOutput();
    for (QLabel* l :
         {freeSpaceCaption_, freeSpaceFigure_, recordedSizeCaption_, recordedSizeFigure_,
          estimateCaption_, estimateFigure_, messageCaption_, promptLine_, promptContinued_,
          spanFromCaption_, spanFromLine_, spanToCaption_, spanToLine_})
        l->setText(QString());
    progressWindow_.resetPercent(true);
    renderRange(0, 0);
}

// The window without a source: Normal marked, no list, nothing to choose, all
// channels.
void MainWindow::clearForSelect() {
    mode_ = RecordingMode::Normal;
    renderMode();
    wholeDisk_ = false;
    channelsOpen_ = false;
    applyLayout(Layout::Normal);
    terminateButton_->hide();
    setChannelsQuietly(ChannelSet::all());
    enterState(WindowState::WaitingForSelect);
    clearChoiceDisplay();
}

void MainWindow::select() {
    if (reading())
        return;
    std::string refusal;
    if (auto folder = prepareWorkFolder(toolCacheFolder(), &refusal)) {
        workFolder_ = *folder;
    } else {
        showMessage(QString::fromStdString(refusal));
        returnToSelect();
        return;
    }
    clearForSelect();
    // A second Select while the dialog is up only resets the window; the first
    // goes on once the dialog is answered.
    if (sourceDialogOpen_) {
        returnToSelect();
        return;
    }

    sourceDialog_.move(x() + 100, y() + height() - sourceDialog_.height());
    sourceDialogOpen_ = true;
    {
        QEventLoop loop;
        const auto answered =
            connect(&sourceDialog_, &SourceDialog::answered, &loop, [&](bool accepted) {
                dialogAccepted_ = accepted;
                loop.quit();
            });
        dialogAccepted_ = false;
        sourceDialog_.show();
        sourceDialog_.raise();
        if (sourceDialog_.isVisible())
            loop.exec();
        disconnect(answered);
    }
    sourceDialogOpen_ = false;
    // The main window was closed meanwhile: the run is ending.
    if (!isVisible())
        return;

    const std::string dir = sourceDialog_.directory().toStdString();
    selection_.setSource(dir, workFolder_);
    if (dialogAccepted_) {
        startReading(/*catalogue=*/true);
        return;
    }
    if (const SourceChoice source = resolveSource(dir); source.status != SourceStatus::Ok) {
        // Cancel on a folder that is neither a recorder root nor one of its
        // one-letter folders is refused as Ok would refuse it, with Ok's words.
        showMessage(QString::fromStdString(source.message));
        returnToSelect();
        return;
    }
    // A cancelled dialog leaves no index files: Update then reports the empty choice.
    reloadLists();
}

void MainWindow::selectOrStop() {
    if (state_ != WindowState::Selecting) {
        select();
        return;
    }
    selectRunner_.stop();
    enterState(WindowState::Selecting);  // the button waits for the run to end
    promptLine_->setText("Stopping...");
}

// Select reads the disk (catalogue) or a mode's list is read, off this thread;
// the window takes no other input meanwhile, except Stop and Cancel.
void MainWindow::startReading(bool catalogue) {
    estimateRunner_.stop();
    pickedRow_ = -1;
    eventTable_->setRows({});
    updatePreviewAction();
    SelectWork work;
    work.catalogue = catalogue;
    work.chosenFolder = selection_.chosenFolder();
    work.workFolder = selection_.workFolder();
    work.volume = selection_.volume();
    work.root = selection_.root();
    work.mode = catalogue ? selection_.modeOfSource() : mode_;
    selectRunner_.start(std::move(work));
    focusBeforeReading_ = focusWidget();
    enterState(catalogue ? WindowState::Selecting : WindowState::Loading);
    if (catalogue) {
        sourceLine_->setText(sourceLineText(selection_.chosenFolder(), selection_.image()));
        promptLine_->setText("Scanning...");
    }
}

// "Scanning FOLDER" and the recordings found so far; then "Reading x files"
// and how many of them are read.
void MainWindow::showReadingProgress(const CatalogueProgress& progress) {
    if (state_ != WindowState::Selecting || selectRunner_.stopRequested())
        return;
    const QLocale locale(QLocale::English);
    if (progress.phase == CataloguePhase::Scanning) {
        const QFontMetrics metrics(promptLine_->font());
        promptLine_->setText(
            metrics.elidedText("Scanning " + QString::fromStdString(progress.folder),
                               Qt::ElideMiddle, promptLine_->width()));
        promptContinued_->setText(
            QString("%1 recording(s) found").arg(locale.toString(qulonglong(progress.recordings))));
    } else {
        promptLine_->setText("Reading x files");
        promptContinued_->setText(QString("%1 of %2")
                                      .arg(locale.toString(qulonglong(progress.recordings)))
                                      .arg(locale.toString(qulonglong(progress.total))));
    }
}

void MainWindow::readingFinished(std::shared_ptr<SelectResult> result) {
    SelectRead& read = result->read;
    if (!result->catalogued) {
        showLoad(selection_.takeList(std::move(read.list)), std::move(result->tableRows));
        return;
    }
    switch (read.end) {
        case SelectEnd::Read:
            break;
        case SelectEnd::Stopped:
            // Nothing of the run stays: no list, no index files, the lock released.
            selection_.setSource(selection_.chosenFolder(), workFolder_);
            clearForSelect();
            returnToSelect();  // its prompt back
            return;
        case SelectEnd::WorkFolderRefused:
            showMessage(QString::fromStdString(read.why));
            clearForSelect();
            returnToSelect();
            return;
        case SelectEnd::SourceRefused:
            selection_.takeCatalogue(read.run);
            sourceLine_->setText(QString());
            for (const std::string& m : read.run.messages)
                showMessage(QString::fromStdString(m));
            clearForSelect();
            returnToSelect();  // its prompt back
            return;
    }
    const CatalogueRun& run = read.run;
    selection_.takeCatalogue(run);
    sourceLine_->setText(QString());  // shown again once the list is
    // A whole disk offers both modes; a single folder decides the mode.
    wholeDisk_ = run.source.singleFolder == 0;
    mode_ = read.list.mode;
    renderMode();
    applyLayout(normalMode() ? Layout::Normal : Layout::EventWide);
    if (run.repaired)
        repairSourcePath_ = run.repairedRecording;
    for (const std::string& m : run.messages)
        showMessage(QString::fromStdString(m));
    if (!run.leftOut.empty())
        showMessage(QString::fromStdString(leftOutText(run.leftOut)));
    showLoad(selection_.takeList(std::move(read.list)), std::move(result->tableRows));
    // Told after the list it concerns.
    if (run.scan.folderListError)
        showNotice(Notice::FolderListError);
}

void MainWindow::repairIndex() {
    if (repairSourcePath_.empty())
        return;
    const RepairResult repair = writeReplacementXFile(repairSourcePath_, workFolder_);
    for (const std::string& m : repair.messages)
        showMessage(QString::fromStdString(m));
}

}  // namespace tarvel
