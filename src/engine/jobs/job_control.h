// Cancel and pause for a running job.
//
// Cancel is a flag the worker tests before every record read. Pause is a gate the
// worker passes only between two records, so a paused job never holds a file
// operation or a lock half done; waiting costs no CPU.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tarvel {

class JobControl {
  public:
    void requestCancel() {
        {
            std::lock_guard lock(mutex_);
            cancel_.store(true);
        }
        cv_.notify_all();
    }
    bool cancelRequested() const { return cancel_.load(std::memory_order_relaxed); }
    // Async-signal-safe cancel for a signal handler: only sets the flag (the
    // atomic is lock-free). It does not wake a paused worker; use
    // requestCancel() from ordinary code.
    void requestCancelFromSignal() { cancel_.store(true, std::memory_order_relaxed); }

    void pause() {
        std::lock_guard lock(mutex_);
        paused_.store(true);
    }
    void resume() {
        {
            std::lock_guard lock(mutex_);
            paused_.store(false);
        }
        cv_.notify_all();
    }
    bool paused() const { return paused_.load(); }
    // True while the worker rests at the gate (for tests and the window).
    bool resting() const { return resting_.load(); }

    // Worker side: returns at once unless paused; while paused, blocks until
    // resumed or cancelled. Returns false when the job is cancelled. Resting
    // changes no request, so the parts of a job that only watch its control
    // (the record's source hashing) rest here too.
    bool checkpoint() const {
        if (!paused_.load(std::memory_order_acquire))
            return !cancelRequested();
        std::unique_lock lock(mutex_);
        resting_.store(true);
        cv_.wait(lock, [&] { return !paused_.load() || cancel_.load(); });
        resting_.store(false);
        return !cancel_.load();
    }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> cancel_{false};
    mutable std::atomic<bool> resting_{false};
};

}  // namespace tarvel
