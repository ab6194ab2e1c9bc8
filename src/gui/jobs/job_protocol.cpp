// The job protocol on the window's side: Timer1's tests, the worker's life,
// Ok/Pause/Resume, Terminate and the progress figures of Timer3.
#include <QDateTime>
#include <ctime>

#include "engine/export/output_plan.h"
#include "engine/selection/messages.h"
#include "engine/selection/time_text.h"
#include "gui/app/main_window.h"
#include "gui/jobs/progress_window.h"
#include "gui/jobs/worker.h"

namespace tarvel {

namespace {
uint64_t next_worker_id = 1;

// The outputs of a job about to start: a refusal is shown and the job stays
// unstarted; files of the save name that exist are listed once, and the job
// replaces them only when the user says so.
bool ConfirmOutputs(ExportRequest& request) {
    const OutputPlan plan = plan_outputs(request);
    if (plan.verdict == OutputVerdict::Ready)
        return true;
    if (plan.verdict != OutputVerdict::Exists) {
        ShowMessage(QString::fromStdString(describe(plan)));
        return false;
    }
    // A long list is cut: the question must fit on the screen.
    constexpr size_t kShown = 20;
    OutputPlan shown = plan;
    if (shown.existing.size() > kShown)
        shown.existing.resize(kShown);
    QString text = QString::fromStdString(describe(shown));
    if (plan.existing.size() > kShown)
        text += QString("\n... and %1 more").arg(plan.existing.size() - kShown);
    text += "\n\nReplace them? Every file of this name goes.";
    if (!AskQuestion(text))
        return false;
    request.overwrite = true;
    return true;
}

}  // namespace

void TForm1::RenewWorker() {
    ReleaseWorker(WorkerThread);
    workers_.push_back(std::make_unique<Thread>(this, next_worker_id++));
    WorkerThread = workers_.back().get();
}

void TForm1::ReleaseWorker(Thread* worker) {
    // A worker that never ran is released at once; one that runs stays until its
    // end (running_ keeps it) and is released by WorkerEnded.
    if (!worker || worker->Started())
        return;
    std::erase_if(workers_, [worker](const auto& w) { return w.get() == worker; });
}

void TForm1::WorkerEnded(uint64_t id) {
    auto it = std::find_if(workers_.begin(), workers_.end(),
                           [id](const auto& w) { return w->Id() == id; });
    if (it == workers_.end())
        return;
    Thread* worker = it->get();
    worker->WaitFor(std::chrono::hours(1));
    if (running_ == worker)
        running_ = nullptr;
    if (WorkerThread == worker)
        WorkerThread = nullptr;
    workers_.erase(it);
}

void TForm1::StopWorkers() {
    for (auto& w : workers_)
        w->Terminate();
    for (auto& w : workers_)
        w->WaitFor(std::chrono::hours(1));
    workers_.clear();
    running_ = nullptr;
    WorkerThread = nullptr;
}

void TForm1::Timer1Timer() {
    if (NoChannelFlag == 1) {
        Button3->setText("Ok");
        NoChannelFlag = 0;
        RenewWorker();
        ShowNotice(Notice::NoChannel);
    }
    if (SaveDialog1.FileName == "nofile") {
        Button3->setText("Ok");
        RenewWorker();
        SaveDialog1.FileName = "";
        ShowNotice(Notice::NoFileName);
    }
    if (WorkFolderListStatus == "error") {
        WorkFolderListStatus = "";
        ShowNotice(Notice::WorkFolderListError);
    }
    if (FolderListStatus == "error") {
        FolderListStatus = "";
        ShowNotice(Notice::FolderListError);
    }
    if (Form4->CloseStatus == "ok") {
        Form4->CloseStatus = "nook";
        RenewWorker();
        ReturnToOutputChoice(FirstRecordingDate, FirstRecordingTime, LastRecordingDate,
                             LastRecordingTime);
    }
    if (WriteErrorStatus == "error") {
        RenewWorker();
        WriteErrorStatus = "";
        Form4->ProgressBar1->setValue(0);
        ShowNotice(Notice::WriteError);
    }
    if (IndexOpenStatus == "error" || DataOpenStatus == "error" || OutputOpenStatus == "error") {
        RenewWorker();
        IndexOpenStatus = "";
        DataOpenStatus = "";
        OutputOpenStatus = "";
        Form4->ProgressBar1->setValue(0);
        ShowNotice(Notice::OpenError);
    }
    if (JobStartStatus == "go") {
        JobStartStatus = "nogo";
        Form4->show();
        Form4->raise();
        // The answer goes to the worker that announced itself, which is the
        // running one even when WorkerThread already designates a fresh worker.
        if (running_)
            running_->ConfirmStart();
    }
}

void TForm1::Button3Click() {
    Form4->ClearSizeLabels();
    // The controls act on the job that runs; only when none runs does Ok start
    // the prepared worker, so two exports never run at once.
    Thread* worker = running_ ? running_ : WorkerThread;
    if (!worker || worker->Finished())
        return;
    if (worker->Suspended()) {
        if (!worker->Started()) {
            Selection.SetRange(PickerTime(DateTimePicker1, DateTimePicker2),
                               PickerTime(DateTimePicker3, DateTimePicker4));
            Selection.SetChannels(CheckedChannels());
            ExportRequest request;
            const RequestOutcome outcome = Selection.BuildRequest(
                SaveDialog1.FileName.get(),
                SaveDialog1.FilterIndex == 1 ? OutputKind::Drv : OutputKind::Avi, request);
            // A request without a name or a channel goes on: the worker's
            // start-up reports it, as the window always has.
            if (outcome == RequestOutcome::Ready && !ConfirmOutputs(request))
                return;
            worker->SetRequest(std::move(request), outcome);
            running_ = worker;
        }
        worker->Resume();
        Button3->setText("Pause");
        Form4->Button1->show();
        Form4->Button1->setText("Pause");
        Form4->Button2->setText("Cancel");
    } else {
        worker->Suspend();
        Button3->setText("Resume");
        Form4->Button1->setText("Resume");
    }
}

void TForm1::Button6Click() {
    Thread* worker = running_ ? running_ : WorkerThread;
    if (!worker)
        return;
    if (worker == running_) {
        worker->Resume();  // a held job must reach its end sequence
        Button1->setText("Select");
        Timer1->stop();
        Timer2->stop();
        Timer3->stop();
        worker->Terminate();
        running_ = nullptr;  // WorkerEnded still reaps it
    } else {
        Button1->setText("Select");
        Timer1->stop();
        Timer2->stop();
        Timer3->stop();
    }
    ReleaseWorker(WorkerThread);
    WorkerThread = nullptr;
    Selection.ResetEstimate();
    for (QWidget* w : std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2,
                                                      DateTimePicker3, DateTimePicker4, Panel2,
                                                      Panel3, Button2, Button3, Button4, Button5})
        w->setEnabled(false);
    DisableChannelBoxes();
    ClearChoiceDisplay();
    Button5Click();
    Label16->setText("Please click 'Select' ");
    Label17->setText("button. ");
}

void TForm1::Timer3Timer() {
    const Thread* job = running_;
    const bool drv = job ? job->Request().kind == OutputKind::Drv : SaveDialog1.FilterIndex == 1;
    auto mb = [this](int entry) {
        return QString::number(static_cast<int64_t>(
            ChannelBytes.bytes[entry].load(std::memory_order_relaxed) / 1048576));
    };
    if (drv) {
        Form4->Label1->setText("Total : " + mb(0) + " MB");
    } else {
        for (int c = 1; c <= 16; ++c) {
            const QString prefix =
                c == 9 ? QString("Channel 9  : ") : QString("Channel%1 : ").arg(c);
            Form4->SizeLabel(c)->setText(prefix + mb(c - 1) + " MB");
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    if (parts.tm_sec % 5 == 0)
        ProgressDots.clear();
    else
        ProgressDots += ".";
    Form4->GroupBox1->setTitle(QString(drv ? "Generating drv" : "Generating avi") +
                               QString::fromStdString(ProgressDots));
}

}  // namespace tarvel
