/*
 * Runs Execute() on a thread of its own and tracks it with flags kept under one mutex. Holding,
 * releasing and ending the job go through control_, while cv_ wakes those who wait for its end or
 * for the start confirmation. Until Resume() has started the thread, WaitFor() returns true at
 * once.
 */
#include "engine/jobs/worker_thread.h"

namespace tarvel {

JobThread::~JobThread() {
    Terminate();
    if (thread_.joinable())
        thread_.join();
}

void JobThread::Resume() {
    std::unique_lock lock(mutex_);
    if (!started_) {
        if (control_.cancel_requested())
            return;
        started_ = true;
        thread_ = std::thread([this] { Run(); });
        return;
    }
    lock.unlock();
    control_.resume();
}

void JobThread::Suspend() {
    std::lock_guard lock(mutex_);
    if (started_ && !finished_)
        control_.pause();
}

void JobThread::Terminate() {
    // The request is set without holding mutex_. The empty lock after it waits out a waiter that
    // has tested the request but does not sleep yet, which would otherwise miss the wake.
    control_.request_cancel();
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
}

bool JobThread::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool JobThread::Suspended() const {
    std::lock_guard lock(mutex_);
    return !started_ || (!finished_ && control_.paused());
}

bool JobThread::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool JobThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!started_)
        return true;
    if (!cv_.wait_for(lock, timeout, [&] { return finished_; }))
        return false;
    lock.unlock();
    // A thread cannot join itself, so a call from on_finished_ skips the join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    return true;
}

void JobThread::ConfirmStart() {
    {
        std::lock_guard lock(mutex_);
        start_confirmed_ = true;
    }
    cv_.notify_all();
}

bool JobThread::StartConfirmed() const {
    std::lock_guard lock(mutex_);
    return start_confirmed_;
}

bool JobThread::WaitForStartConfirmation(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return start_confirmed_ || control_.cancel_requested(); });
    return start_confirmed_ && !control_.cancel_requested();
}

void JobThread::Run() {
    Execute();
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    cv_.notify_all();
    // Runs with mutex_ released, so the callback may call Finished() or WaitFor() without a
    // deadlock.
    if (on_finished_)
        on_finished_();
}

}  // namespace tarvel
