// Select's reading off the window's thread: ReadSource (the scan and the
// catalogue under the work folder's lock, then the list of the mode to show),
// or the list alone for a mode switch. Its progress reaches the window through
// queued signals, at most every 100 ms; stop() asks the run to end at its next
// recording.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/catalogue/catalogue_progress.h"
#include "engine/catalogue/catalogue_run.h"
#include "engine/jobs/job_control.h"
#include "engine/selection/session.h"

Q_DECLARE_METATYPE(tarvel::CatalogueProgress)

namespace tarvel {

struct SelectWork {
    bool catalogue = true;  // false: only read the list of `mode` (Update, a mode switch)
    std::string chosenFolder, workFolder;
    int volume = 0;    // of an image source (0: the first holding s, d and e)
    std::string root;  // the session's root, for a list read alone
    RecordingMode mode = RecordingMode::Normal;
};

struct SelectResult {
    bool catalogued = false;
    // A list read alone ends Read; a catalogue as ReadSource says.
    SelectRead read;
    // The event list's own copy of read.list.load.rows, made here rather than
    // on the window's thread (100,000 rows take a while to copy).
    std::vector<EventRow> tableRows;
};

class SelectRunner : public QObject {
    Q_OBJECT
  public:
    explicit SelectRunner(QObject* parent = nullptr);
    ~SelectRunner() override;  // stops the run and waits for it

    void start(SelectWork work);
    // Asks the run to stop; `finished` still comes, with a stopped result.
    void stop();
    // Stops the run and waits for its thread; nothing more is reported.
    void abandon();
    bool running() const { return running_; }
    bool stopRequested() const { return control_ && control_->cancelRequested(); }

    // Tests: called on the working thread after each progress report, with
    // the run's control (a test may hold the run there until it is stopped).
    void setTestHook(std::function<void(const CatalogueProgress&, JobControl&)> hook) {
        testHook_ = std::move(hook);
    }

  signals:
    void progressed(tarvel::CatalogueProgress progress);
    void finished(std::shared_ptr<tarvel::SelectResult> result);

  private:
    void deliver(uint64_t generation, std::shared_ptr<SelectResult> result);

    std::thread thread_;
    std::shared_ptr<JobControl> control_;
    std::function<void(const CatalogueProgress&, JobControl&)> testHook_;
    uint64_t generation_ = 0;
    bool running_ = false;
};

}  // namespace tarvel
