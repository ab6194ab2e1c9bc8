/*
 * Runs each estimate on its own thread and reports only the newest one. The run list, generation_
 * and pending_ belong to this object's thread; a run touches only its own copies and queues
 * deliver() back.
 */
#include "gui/main_window/estimate_runner.h"

#include "engine/export/space_check.h"

namespace tarvel {

EstimateRunner::EstimateRunner(QObject* parent) : QObject(parent) {
    // Lets the signal's argument travel through queued connections.
    qRegisterMetaType<SpaceCheck>();
}

EstimateRunner::~EstimateRunner() {
    // All runs are cancelled before the first join, so they wind down side by side.
    for (Run& run : runs_)
        run.control->requestCancel();
    for (Run& run : runs_)
        if (run.thread.joinable())
            run.thread.join();
}

void EstimateRunner::start(ExportRequest request) {
    stop();
    reapFinished();
    // stop() has already counted up once: the first start gets 2, the second 4, so a late figure
    // from run 2 is dropped.
    const uint64_t generation = ++generation_;
    pending_ = true;
    Run run;
    run.control = std::make_shared<JobControl>();
    run.done = std::make_shared<std::atomic<bool>>(false);
    run.thread = std::thread(
        [this, generation, request = std::move(request), control = run.control, done = run.done] {
            const SpaceCheck check = estimateSpace(request, *control);
            // The window's thread takes the figure; a run cancelled meanwhile is
            // dropped there. The destructor joins every run before `this` goes.
            if (!control->cancelRequested())
                QMetaObject::invokeMethod(
                    this, [this, generation, check] { deliver(generation, check); },
                    Qt::QueuedConnection);
            done->store(true);
        });
    runs_.push_back(std::move(run));
}

void EstimateRunner::stop() {
    // Also outdates a figure already queued.
    ++generation_;
    pending_ = false;
    for (Run& run : runs_)
        run.control->requestCancel();
}

void EstimateRunner::reapFinished() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        // done is a run's last step, so this join hardly waits.
        if (it->done->load()) {
            it->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

void EstimateRunner::deliver(uint64_t generation, const SpaceCheck& check) {
    reapFinished();
    if (generation != generation_)
        return;
    pending_ = false;
    emit estimated(check);
}

}  // namespace tarvel
