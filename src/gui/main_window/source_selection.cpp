// Select: the source dialog, the checks of the chosen folder, the scan and the
// catalogue, then Update.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <optional>
#include <thread>

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/index_repair.h"
#include "engine/catalogue/volume_scan.h"
#include "engine/catalogue/work_folder.h"
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"

namespace tarvel {

namespace {

struct LockedCatalogue {
    std::optional<WorkFolderLock> lock;  // held until the list is loaded
    CatalogueRun run;
};

// Runs the scan and the catalogue off the window's thread and keeps the window
// painting meanwhile; the user's input waits until it is done. When another
// run holds the work folder, the job waits for it first.
LockedCatalogue RunCatalogue(QWidget* window, SelectionSession& session) {
    LockedCatalogue out;
    QEventLoop loop;
    std::thread job([&] {
        out.lock = WorkFolderLock::Acquire(session.work_folder());
        out.run = session.Catalogue();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    const bool was_enabled = window->isEnabled();
    // Disabling the window takes its focus away: the keys go on where they were.
    const QPointer<QWidget> focus = window->focusWidget();
    window->setEnabled(false);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    job.join();
    window->setEnabled(was_enabled);
    if (focus)
        focus->setFocus();
    return out;
}

// One box for everything the catalogue left out; a long list is cut.
QString LeftOutText(const std::vector<LeftOutRecording>& left_out) {
    constexpr size_t kShown = 20;
    const std::vector<std::string> lines = LeftOutLines(left_out);
    QString text;
    for (size_t k = 0; k < lines.size() && k <= kShown; ++k) {
        if (k)
            text += '\n';
        text += QString::fromStdString(lines[k]);
    }
    if (lines.size() > kShown + 1)
        text += QString("\n... and %1 more").arg(lines.size() - kShown - 1);
    return text;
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
    sourceLine->setText(QString());
    output_.file_name.clear();  // a name no longer shown is no longer the choice
    renderOutput();
    for (QLabel* l : {freeSpaceCaption, freeSpaceFigure, recordedSizeCaption, recordedSizeFigure,
                      estimateCaption, estimateFigure, messageCaption, promptLine, promptContinued,
                      spanFromCaption, spanFromLine, spanToCaption, spanToLine})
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
    terminateButton->hide();
    std::array<bool, 16> all{};
    all.fill(true);
    setChannelsQuietly(all);
    enterState(WindowState::WaitingForSelect);
    clearChoiceDisplay();
}

void MainWindow::select() {
    std::string refusal;
    if (auto folder = PrepareWorkFolder(tool_cache_folder(), &refusal)) {
        workFolder_ = *folder;
    } else {
        ShowMessage(QString::fromStdString(refusal));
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
    selection_.SetSource(dir, workFolder_);
    std::optional<WorkFolderLock> lock;
    bool folder_list_error = false;
    if (dialogAccepted_) {
        LockedCatalogue locked = RunCatalogue(this, selection_);
        lock = std::move(locked.lock);
        const CatalogueRun& run = locked.run;
        if (run.source.status != SourceStatus::Ok) {
            for (const std::string& m : run.messages)
                ShowMessage(QString::fromStdString(m));
            returnToSelect();
            return;
        }
        // A whole disk offers both modes; a single folder decides the mode.
        wholeDisk_ = run.source.single_folder == 0;
        mode_ = selection_.ModeOfSource();
        renderMode();
        applyLayout(normalMode() ? Layout::Normal : Layout::EventWide);
        folder_list_error = run.scan.folder_list_error;
        if (run.repaired)
            repairSourcePath_ = run.recordings.front();
        for (const std::string& m : run.messages)
            ShowMessage(QString::fromStdString(m));
        if (!run.left_out.empty())
            ShowMessage(LeftOutText(run.left_out));
    } else if (const SourceChoice source = ResolveSource(dir); source.status != SourceStatus::Ok) {
        // Cancel on a folder that is neither a recorder root nor one of its
        // one-letter folders is refused as Ok would refuse it, with Ok's words.
        ShowMessage(QString::fromStdString(source.message));
        returnToSelect();
        return;
    }
    // A cancelled dialog leaves no index files: Update then reports the empty choice.
    reloadLists();
    if (lock)
        lock->release();
    // Told after the list it concerns.
    if (folder_list_error)
        ShowNotice(Notice::FolderListError);
}

void MainWindow::repairIndex() {
    if (repairSourcePath_.empty())
        return;
    const RepairResult repair = WriteReplacementXFile(repairSourcePath_, workFolder_);
    for (const std::string& m : repair.messages)
        ShowMessage(QString::fromStdString(m));
}

}  // namespace tarvel
