// Runs one export job of the engine on its own thread for the windows.
//
// The job's progress, the problems it raises and its end reach the window's
// thread as queued calls and leave here as signals; the bytes written per
// channel and the activity line are sampled every 500 ms while the job lives.
// Pause, resume and cancel go straight to the job's control. The job never
// touches a widget.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/export/export_job.h"
#include "engine/export/recorded_export.h"
#include "engine/jobs/job_control.h"

namespace tarvel {

// What a running job reports to the user while it goes on; each at most once a job.
enum class JobProblem {
    WriteError,  // an output lost data
    OpenError,   // a recording or an output file could not be opened
};

class ExportController : public QObject {
    Q_OBJECT
  public:
    explicit ExportController(QObject* parent = nullptr);
    // Cancels a job that still runs and waits for it: what it wrote is complete.
    ~ExportController() override;

    // Starts the job; it leaves its manifest as `context` describes it. A job
    // cancelled before is waited for first.
    void start(ExportRequest request, ManifestContext context);
    // Starts a job of several events (runRecordedEvents): one record for
    // the job under `saveName`.
    void startEvents(std::vector<EventExport> events, std::string saveName, OutputKind kind,
                     ManifestContext context);
    void pause();
    void resume();
    // Asks the job to end; it stops before its next record and finished() follows.
    void cancel();
    // Cancels and waits for the job now (the windows are about to close).
    void stop();

    // A job runs or is paused and has not been cancelled.
    bool active() const { return thread_.joinable() && !control_->cancelRequested(); }
    bool paused() const { return control_->paused(); }
    // The paused job has come to rest between two records.
    bool resting() const { return control_->resting(); }
    OutputKind kind() const { return kind_; }
    // The result of the last job that ended.
    const ExportResult& lastResult() const { return record_.result; }
    // The last job that ended with its timing report and what its manifest write gave.
    const RecordedExport& lastRecord() const { return record_; }

  public slots:
    // Emits figuresChanged() with the bytes written so far and the activity
    // line; the figure timer calls it every 500 ms while a job lives.
    void sampleFigures();

  signals:
    void progressChanged(int percent);
    // The job passed its checks (the free-space check among them) and its
    // writer starts: before this a job may still be refused, having written
    // nothing. Not sent by a job that never writes.
    void writingStarted();
    void problemRaised(JobProblem problem);
    // Entry c - 1 is channel c (a .drv job counts everything in entry 0).
    void figuresChanged(const QString& activity, const std::array<uint64_t, 16>& channelBytes);
    // A job refused for want of free space (kNoSpace in lastResult().statuses)
    // raised no problem: it wrote nothing. A lost manifest is in lastRecord().
    void finished(ExportOutcome outcome, bool cancelled);

  private:
    class Observer;
    void noteStatus(unsigned statusBits);
    using Run = std::function<RecordedExport(JobControl&, ExportObserver*, ChannelCounters*)>;
    void startRun(OutputKind kind, Run run);
    void jobEnded(uint64_t job, RecordedExport record);

    std::unique_ptr<JobControl> control_ = std::make_unique<JobControl>();  // one per job
    ChannelCounters counters_;
    std::thread thread_;
    OutputKind kind_ = OutputKind::Drv;
    uint64_t jobId_ = 0;     // the job that reports now
    unsigned reported_ = 0;  // status bits already told for this job
    QString dots_;
    QTimer figureTimer_;
    RecordedExport record_;
};

}  // namespace tarvel
