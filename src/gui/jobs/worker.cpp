#include "gui/jobs/worker.h"

#include <QMetaObject>

#include "engine/selection/messages.h"
#include "gui/app/main_window.h"
#include "gui/jobs/progress_window.h"

namespace tarvel {

namespace {

// Passes the job's figures to the window: statuses into ToolState at once,
// the percentage as a queued call only when it changes.
class WindowObserver : public ExportObserver {
  public:
    WindowObserver(TForm1* window) : window_(window) {}

    void on_progress(int percent, int64_t, int64_t) override {
        if (percent == last_percent_)
            return;
        last_percent_ = percent;
        QMetaObject::invokeMethod(
            window_,
            [percent] {
                if (!Form4)
                    return;
                Form4->ProgressBar1->setValue(percent);
                Form4->Label2->setText(QString::number(percent));
                Form4->Label3->setText("% ");
            },
            Qt::QueuedConnection);
    }

    void on_status(unsigned bit, const std::string&) override {
        if (bit & kWriteError)
            window_->WriteErrorStatus = "error";
        if (bit & kOutputOpenError)
            window_->OutputOpenStatus = "error";
        if (bit & kIndexOpenError)
            window_->IndexOpenStatus = "error";
        if (bit & kDataOpenError)
            window_->DataOpenStatus = "error";
    }

  private:
    TForm1* window_;
    int last_percent_ = -1;
};

}  // namespace

Thread::Thread(TForm1* window, uint64_t id) : window_(window), id_(id) {
    SetOnFinished([window, id] {
        QMetaObject::invokeMethod(
            window, [window, id] { window->WorkerEnded(id); }, Qt::QueuedConnection);
    });
}

Thread::~Thread() {
    Terminate();
    WaitFor(std::chrono::hours(1));
}

template <class F>
void Thread::Post(F&& f) {
    QMetaObject::invokeMethod(window_, std::forward<F>(f), Qt::QueuedConnection);
}

void Thread::Execute() {
    // Start-up: place the progress window, report a request that cannot run,
    // announce the start and wait for the window's answer.
    Post([] {
        if (!Form1 || !Form4)
            return;
        Form4->move(Form1->x() + 100, Form1->y() + Form1->height() - Form4->height());
    });
    switch (outcome_) {
        case RequestOutcome::Ready:
            break;
        case RequestOutcome::NoFileName:
            window_->SaveDialog1.FileName = "nofile";
            return;
        case RequestOutcome::NoChannel:
            window_->NoChannelFlag = 1;
            return;
    }
    TForm1* window = window_;
    Post([window] {
        window->Timer3->start();
        window->Label16->setText("Generating!!");
        window->Label17->setText(QString());
        window->JobStartStatus = "go";
    });
    if (!WaitForStartConfirmation(ReplyTimeout)) {
        EndSequence(true);
        return;
    }
    Post([window] { window->Button3->setText("Pause"); });

    window_->ChannelBytes.reset();
    WindowObserver observer(window_);
    result_ = run_export(request_, Control(), &observer, &window_->ChannelBytes);
    // A job that lost data is reported, whatever the writer managed to tell.
    if (result_.outcome == ExportOutcome::Failed &&
        !(result_.statuses & (kWriteError | kOutputOpenError)))
        window_->WriteErrorStatus = "error";
    EndSequence(Terminated() || result_.outcome == ExportOutcome::Cancelled);
}

void Thread::EndSequence(bool terminated) {
    const bool failed = result_.outcome == ExportOutcome::Failed;
    // What a finished job still has to tell: nothing written at all, or frames
    // left out that no status text reported.
    QString note;
    if (!terminated && result_.outcome == ExportOutcome::NothingToWrite)
        note = QString::fromStdString(NoticeText(Notice::NothingSelected));
    else if (!terminated && result_.outcome == ExportOutcome::DoneWithWarnings &&
             !(result_.statuses & (kIndexOpenError | kDataOpenError)))
        note = "Read frame error!";
    TForm1* window = window_;
    Post([window, terminated, failed, note] {
        if (terminated) {
            window->Label15->setText("Message : ");
            window->Label16->setText("Please click 'Select' ");
            window->Label17->setText("button. ");
        } else {
            // A job that lost data never reads as finished.
            if (Form4)
                Form4->GroupBox1->setTitle(failed ? "Failed!!" : "Finish!!");
        }
        window->Button3->setText("Ok");
        if (Form4) {
            Form4->Button2->setText("Ok");
            Form4->Button1->hide();
        }
        window->Timer3->stop();
        if (!note.isEmpty())
            ShowMessage(note);
    });
}

}  // namespace tarvel
