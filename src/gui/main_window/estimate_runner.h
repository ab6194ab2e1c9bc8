// The size a choice will take, computed off the window's thread: the bound
// the export's free-space check computes (estimateSpace), which reads the
// chosen recordings' index files and may take seconds on a large disk. A new
// choice cancels the run under way and starts its own; only the latest run's
// figure is reported, through a queued signal.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/jobs/job_control.h"

Q_DECLARE_METATYPE(tarvel::SpaceCheck)

namespace tarvel {

class EstimateRunner : public QObject {
    Q_OBJECT
  public:
    explicit EstimateRunner(QObject* parent = nullptr);
    ~EstimateRunner() override;  // cancels and waits for every run

    void start(ExportRequest request);
    // Cancels the run under way; no figure is reported for it.
    void stop();
    // A run was started and its figure is not yet reported.
    bool pending() const { return pending_; }

  signals:
    // The latest run's figures (`checked` false when the choice holds nothing).
    void estimated(tarvel::SpaceCheck check);

  private:
    struct Run {
        std::shared_ptr<JobControl> control;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();
    void deliver(uint64_t generation, const SpaceCheck& check);

    std::vector<Run> runs_;
    uint64_t generation_ = 0;
    bool pending_ = false;
};

}  // namespace tarvel
