// Select: the source dialog, the checks of the chosen folder, the scan and the
// catalogue, then Update.
#include <QApplication>
#include <QThread>
#include <future>
#include <optional>

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/index_repair.h"
#include "engine/catalogue/work_folder.h"
#include "engine/selection/messages.h"
#include "engine/selection/time_text.h"
#include "gui/app/main_window.h"
#include "gui/catalogue/source_dialog.h"
#include "gui/jobs/progress_window.h"
#include "gui/jobs/worker.h"
#include "gui/selection/info_texts.h"

namespace tarvel {

std::string TForm1::ChosenDirectory() const {
    return Form3 ? Form3->Directory().toStdString() : std::string("/");
}

void TForm1::ReturnToSelect() {
    ReleaseWorker(WorkerThread);
    WorkerThread = nullptr;
    Timer1->stop();
    Timer2->stop();
    Label15->setText(kMessageCaption);
    Label16->setText("Please click 'Select' ");
    Label17->setText(kButtonPrompt);
    Button2->setEnabled(false);
    Button1->setText("Select");
}

namespace {

struct LockedCatalogue {
    std::optional<WorkFolderLock> lock;  // held until the list is loaded
    CatalogueRun run;
};

// Runs the scan and the catalogue off the window's thread and keeps the window
// painting meanwhile; the user's input waits until it is done. When another
// run holds the work folder, the job waits for it first.
LockedCatalogue RunCatalogue(QWidget* window, SelectionSession& session) {
    auto job = std::async(std::launch::async, [&] {
        LockedCatalogue out;
        out.lock = WorkFolderLock::Acquire(session.work_folder());
        out.run = session.Catalogue();
        return out;
    });
    const bool was_enabled = window->isEnabled();
    window->setEnabled(false);
    while (job.wait_for(std::chrono::milliseconds(15)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 15);
    window->setEnabled(was_enabled);
    return job.get();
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

// Empties what the window shows of a source and a choice: the source and output
// lines, the Info box, the progress figures and the pickers.
void TForm1::ClearChoiceDisplay() {
    Label3->setText(QString());
    Label4->setText(QString());
    Label3->resize(325, Label3->height());
    Label4->resize(325, Label4->height());
    for (QLabel* l : {Label7, Label8, Label9, Label10, Label11, Label12, Label15, Label16, Label17,
                      Label18, Label19, Label20, Label21})
        l->setText(QString());
    Form4->Label2->setText("0");
    Form4->Label3->setText("% ");
    Form4->ProgressBar1->setValue(0);
    ResetPickersToEpoch();
}

void TForm1::Button1Click() {
    std::string refusal;
    if (auto folder = PrepareWorkFolder(tool_cache_folder(), &refusal)) {
        WorkFolderPath = *folder;
    } else {
        ShowMessage(QString::fromStdString(refusal));
        ReturnToSelect();
        return;
    }
    Panel3->SetSingleBorder(false);
    Panel2->SetSingleBorder(true);
    if (!Label3->text().isEmpty())
        ReturnToSelect();

    // Clear the window.
    Button6->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2,
                                                      DateTimePicker3, DateTimePicker4})
        w->setEnabled(false);
    GroupBox5->resize(0, GroupBox5->height());
    StringGrid1->hide();
    GroupBox5->hide();
    Panel2->setEnabled(false);
    Panel3->setEnabled(false);
    Timer1->stop();
    Timer2->stop();
    for (QWidget* w : std::initializer_list<QWidget*>{Button2, Button3, Button4, Button5})
        w->setEnabled(false);
    DisableChannelBoxes();
    Button5Click();
    ClearChoiceDisplay();

    if (WorkerThread) {
        ReturnToSelect();
    } else {
        Button1->setText("Select ");
        RenewWorker();
    }
    if (Button1->text() != "Select ")
        return;

    Form3->move(x() + 100, y() + height() - Form3->height());
    Form3->show();
    Form3->raise();
    while (Form3->isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The main window was closed meanwhile: the run is ending.
    if (!isVisible())
        return;
    // A second Select while the dialog was up dropped the prepared worker.
    if (!WorkerThread)
        RenewWorker();

    const std::string dir = ChosenDirectory();
    Selection.SetSource(dir, WorkFolderPath);
    std::optional<WorkFolderLock> lock;
    if (Form3->SourceResult == "ok") {
        Form3->SourceResult.clear();
        LockedCatalogue locked = RunCatalogue(this, Selection);
        lock = std::move(locked.lock);
        const CatalogueRun& run = locked.run;
        if (run.source.status != SourceStatus::Ok) {
            for (const std::string& m : run.messages)
                ShowMessage(QString::fromStdString(m));
            ReturnToSelect();
            return;
        }
        switch (run.source.single_folder) {
            case 0:
                Panel2->setEnabled(true);
                Panel3->setEnabled(true);
                break;
            case 'd':
            case 'e':
                Panel3->SetSingleBorder(true);
                Panel2->SetSingleBorder(false);
                resize(1000, height());
                Panel1->resize(927, Panel1->height());
                GroupBox5->setGeometry(472, GroupBox5->y(), 524, GroupBox5->height());
                break;
            case 's':
                Panel2->SetSingleBorder(true);
                Panel3->SetSingleBorder(false);
                resize(487, height());
                Panel1->resize(479, Panel1->height());
                GroupBox5->resize(0, GroupBox5->height());
                break;
            default:
                break;
        }
        if (run.scan.folder_list_error)
            FolderListStatus = "error";
        if (run.repaired)
            RepairSourcePath = run.recordings.front();
        for (const std::string& m : run.messages)
            ShowMessage(QString::fromStdString(m));
        if (!run.left_out.empty())
            ShowMessage(LeftOutText(run.left_out));
    }
    // A cancelled dialog leaves no index files: Update then reports the empty choice.
    Button7Click();
    if (lock)
        lock->release();
}

void TForm1::Button9Click() {
    if (RepairSourcePath.empty())
        return;
    const RepairResult repair = WriteReplacementXFile(RepairSourcePath, WorkFolderPath);
    for (const std::string& m : repair.messages)
        ShowMessage(QString::fromStdString(m));
}

void TForm1::ResetPickersToEpoch() {
    SetPickersFromTexts(EpochDateText, EpochTimeText, EpochDateText, EpochTimeText);
}

void TForm1::SetPickersFromTexts(const std::string& sd, const std::string& st,
                                 const std::string& ed, const std::string& et) {
    if (auto start = ParseDateTimeText(sd + " " + st)) {
        SetPickers(DateTimePicker1, DateTimePicker2, *start);
    }
    if (auto end = ParseDateTimeText(ed + " " + et)) {
        SetPickers(DateTimePicker3, DateTimePicker4, *end);
    }
}

}  // namespace tarvel
