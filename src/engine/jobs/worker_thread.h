// A job thread as the windows drive it: created suspended, started by the first
// resume, held and released by suspend and resume, asked (never forced) to end.
//
// Suspend is cooperative: the run rests only at JobControl::checkpoint(), which
// the export calls between two records, so a held job never sits inside a file
// operation or a run-time library lock. Nothing here spins: every wait sleeps on
// a condition variable and rechecks the termination request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/jobs/job_control.h"

namespace tarvel {

class JobThread {
  public:
    JobThread() = default;
    // Asks a running job to end and waits for it; a never-started job is simply
    // released. The object must not be destroyed from its own thread. A derived
    // class whose Execute() uses its own members stops the job in its own
    // destructor (Terminate, then WaitFor), before those members go.
    virtual ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // First call: starts Execute() on a new thread. Later calls: lets a held
    // job go on. A job asked to terminate before it ever ran is not started.
    void Resume();
    // Holds the job at its next checkpoint (between two records).
    void Suspend();
    // Asks the job to end: it stops at its next test of the request. Wakes a held
    // job and a job that waits for a reply.
    void Terminate();

    bool Started() const;
    // True for a job that never ran and for a held one.
    bool Suspended() const;
    bool Terminated() const { return control_.cancel_requested(); }
    // True once Execute() has returned.
    bool Finished() const;

    // Waits until Execute() has returned, at most `timeout`; joins the thread
    // when it has. True when the run is over (or never started).
    bool WaitFor(std::chrono::milliseconds timeout);

    // Called on the job's own thread right after Execute() returns. Set it
    // before the first Resume().
    void SetOnFinished(std::function<void()> callback) { on_finished_ = std::move(callback); }

    // The start handshake: the job announces that it is about to write and
    // waits until the other side confirms.
    void ConfirmStart();
    bool StartConfirmed() const;
    // Job side: waits until the start is confirmed (true), or until the job is
    // asked to terminate or `timeout` passes (false).
    bool WaitForStartConfirmation(std::chrono::milliseconds timeout);

    JobControl& Control() { return control_; }

  protected:
    virtual void Execute() = 0;

  private:
    void Run();

    JobControl control_;
    std::function<void()> on_finished_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool start_confirmed_ = false;
    bool started_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace tarvel
