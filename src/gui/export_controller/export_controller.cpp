#include "gui/export_controller/export_controller.h"

#include <QMetaObject>
#include <ctime>
#include <exception>

namespace tarvel {

// Runs on the job's thread: hands every report to the controller's thread.
class ExportController::Observer : public ExportObserver {
  public:
    Observer(ExportController* owner, uint64_t job) : owner_(owner), job_(job) {}

    void onProgress(int percent, int64_t, int64_t) override {
        // Only a changed figure crosses: the job reports after every record.
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        ExportController* owner = owner_;
        const uint64_t job = job_;
        QMetaObject::invokeMethod(
            owner,
            [owner, job, percent] {
                if (job == owner->jobId_)
                    emit owner->progressChanged(percent);
            },
            Qt::QueuedConnection);
    }

    void onWritingStarted(OutputKind) override {
        ExportController* owner = owner_;
        const uint64_t job = job_;
        QMetaObject::invokeMethod(
            owner,
            [owner, job] {
                // A job cancelled meanwhile has nothing to show.
                if (job == owner->jobId_ && !owner->control_->cancelRequested())
                    emit owner->writingStarted();
            },
            Qt::QueuedConnection);
    }

    void onStatus(unsigned bits, const std::string&) override {
        ExportController* owner = owner_;
        const uint64_t job = job_;
        QMetaObject::invokeMethod(
            owner,
            [owner, job, bits] {
                if (job == owner->jobId_)
                    owner->noteStatus(bits);
            },
            Qt::QueuedConnection);
    }

  private:
    ExportController* owner_;
    uint64_t job_;
    int lastPercent_ = -1;
};

ExportController::ExportController(QObject* parent) : QObject(parent) {
    figureTimer_.setObjectName("figureTimer");
    figureTimer_.setParent(this);
    figureTimer_.setInterval(500);
    connect(&figureTimer_, &QTimer::timeout, this, &ExportController::sampleFigures);
}

ExportController::~ExportController() {
    stop();
}

void ExportController::start(ExportRequest request, ManifestContext context) {
    const OutputKind kind = request.kind;
    startRun(kind, [request = std::move(request), context = std::move(context)](
                       JobControl& control, ExportObserver* observer, ChannelCounters* counters) {
        return runRecordedExport(request, context, control, observer, counters);
    });
}

void ExportController::startEvents(std::vector<EventExport> events, std::string saveName,
                                   OutputKind kind, ManifestContext context) {
    startRun(kind, [events = std::move(events), saveName = std::move(saveName), kind,
                    context = std::move(context)](JobControl& control, ExportObserver* observer,
                                                  ChannelCounters* counters) {
        return runRecordedEvents(events, saveName, kind, context, control, observer, counters);
    });
}

void ExportController::startRun(OutputKind kind, Run run) {
    if (thread_.joinable())
        thread_.join();  // a cancelled job on its way out
    control_ = std::make_unique<JobControl>();
    counters_.reset();
    kind_ = kind;
    reported_ = 0;
    dots_.clear();
    figureTimer_.start();
    JobControl* control = control_.get();
    const uint64_t job = ++jobId_;
    thread_ = std::thread([this, control, job, run = std::move(run)] {
        Observer observer(this, job);
        RecordedExport record;
        // Nothing the job meets may end the window with it.
        try {
            record = run(*control, &observer, &counters_);
        } catch (const std::exception& e) {
            record.result.outcome = ExportOutcome::Failed;
            record.result.errorMessage =
                std::string("The export stopped on an unforeseen error: ") + e.what();
        }
        QMetaObject::invokeMethod(
            this, [this, job, record = std::move(record)] { jobEnded(job, record); },
            Qt::QueuedConnection);
    });
}

void ExportController::pause() {
    control_->pause();
}

void ExportController::resume() {
    control_->resume();
}

void ExportController::cancel() {
    control_->requestCancel();  // also wakes a paused job
}

void ExportController::stop() {
    if (!thread_.joinable())
        return;
    control_->requestCancel();
    thread_.join();
    figureTimer_.stop();
    ++jobId_;  // its end, still queued, is no longer told
}

void ExportController::noteStatus(unsigned bits) {
    const unsigned fresh = bits & ~reported_;
    reported_ |= bits;
    if (fresh & kWriteError)
        emit problemRaised(JobProblem::WriteError);
    // Several open failures make one report.
    constexpr unsigned kOpenErrors = kIndexOpenError | kDataOpenError | kOutputOpenError;
    if ((fresh & kOpenErrors) && !((reported_ & ~fresh) & kOpenErrors))
        emit problemRaised(JobProblem::OpenError);
}

void ExportController::jobEnded(uint64_t job, RecordedExport record) {
    // The end of a cancelled job that a newer one has replaced tells nothing.
    if (job != jobId_)
        return;
    if (thread_.joinable())
        thread_.join();  // the job has returned; this only reaps the thread
    figureTimer_.stop();
    sampleFigures();  // the sizes the job ended with
    // A job that lost data is reported, whatever the writer managed to tell;
    // one refused for want of space wrote nothing and says so on its end.
    const ExportResult& result = record.result;
    if (result.outcome == ExportOutcome::Failed && !(result.statuses & kNoSpace) &&
        !(reported_ & (kWriteError | kOutputOpenError)))
        noteStatus(kWriteError);
    const bool cancelled =
        control_->cancelRequested() || result.outcome == ExportOutcome::Cancelled;
    record_ = std::move(record);
    emit finished(record_.result.outcome, cancelled);
}

void ExportController::sampleFigures() {
    std::array<uint64_t, 16> bytes{};
    for (size_t c = 0; c < bytes.size(); ++c)
        bytes[c] = counters_.bytes[c].load(std::memory_order_relaxed);
    // The line gains a dot a sample and starts afresh on every fifth second;
    // it stands still while the job is held.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    if (!control_->paused()) {
        if (parts.tm_sec % 5 == 0)
            dots_.clear();
        else
            dots_ += '.';
    }
    const QString line = QString("Generating ") + (outputExtension(kind_) + 1) + dots_;
    emit figuresChanged(line, bytes);
}

}  // namespace tarvel
