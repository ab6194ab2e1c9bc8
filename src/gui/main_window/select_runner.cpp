/*
 * Runs one read at a time on a worker thread and hands its progress and result back to the
 * runner's own thread as queued calls. Each run carries the generation number it was started with,
 * and a queued call whose number is out of date does nothing. The number is read and changed on
 * the runner's thread alone, so it needs no lock; the worker shares just the run's control,
 * through which a stop reaches it.
 */
#include "gui/main_window/select_runner.h"

#include <chrono>
#include <optional>

namespace tarvel {

SelectRunner::SelectRunner(QObject* parent) : QObject(parent) {
    qRegisterMetaType<CatalogueProgress>();
}

SelectRunner::~SelectRunner() {
    abandon();
}

void SelectRunner::start(SelectWork work) {
    // Assigning to a std::thread that is still joinable ends the program, so the last run is
    // joined first.
    abandon();
    const uint64_t generation = ++generation_;
    running_ = true;
    control_ = std::make_shared<JobControl>();
    thread_ = std::thread(
        [this, generation, work = std::move(work), control = control_, hook = testHook_] {
            using Clock = std::chrono::steady_clock;
            std::optional<Clock::time_point> lastTold;
            CatalogueHooks hooks;
            hooks.control = control.get();
            // The window redraws at most ten times a second, whatever the disk.
            hooks.progress = [&](const CatalogueProgress& p) {
                const auto now = Clock::now();
                // The first report passes at once: reports at 0, 40 and 120 ms are told at 0 and
                // 120.
                if (!lastTold || now - *lastTold >= std::chrono::milliseconds(100)) {
                    lastTold = now;
                    QMetaObject::invokeMethod(
                        this,
                        [this, generation, p] {
                            if (generation == generation_)
                                emit progressed(p);
                        },
                        Qt::QueuedConnection);
                }
                if (hook)
                    hook(p, *control);
            };

            auto result = std::make_shared<SelectResult>();
            if (work.catalogue) {
                result->catalogued = true;
                result->read =
                    readSource(work.chosenFolder, work.workFolder, work.volume, work.mode, hooks);
            } else {
                result->read.list = readList(work.workFolder, work.root, work.mode);
            }
            if (result->read.end == SelectEnd::Read)
                result->tableRows = result->read.list.load.rows;
            // abandon() joins before `this` goes; a result it dropped is not shown.
            QMetaObject::invokeMethod(
                this, [this, generation, result] { deliver(generation, result); },
                Qt::QueuedConnection);
        });
}

void SelectRunner::stop() {
    if (control_)
        control_->requestCancel();
}

// Blocks the caller until the read returns; the cancel goes before the join to shorten that wait.
void SelectRunner::abandon() {
    ++generation_;
    running_ = false;
    stop();
    if (thread_.joinable())
        thread_.join();
}

void SelectRunner::deliver(uint64_t generation, std::shared_ptr<SelectResult> result) {
    // A first run has number 2; abandon() makes it 3, so a result already queued is dropped here.
    if (generation != generation_)
        return;
    if (thread_.joinable())
        thread_.join();  // it has nothing left to do but return
    // Cleared before the signal, so a slot sees the runner idle and may start the next run.
    running_ = false;
    emit finished(std::move(result));
}

}  // namespace tarvel
