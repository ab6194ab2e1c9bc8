/*
 * Keeps the armed faults, the disk budget and the observer in one mutex-guarded state, and answers
 * the file layer's questions about each system call. The functions in fault change that state and
 * refresh gArmed; those in fault_hooks consult it. An open, read or write first notifies the
 * observer and then checks the rules, so a fault the observer arms already applies to that same
 * call.
 */
#include "engine/io/file_faults.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "engine/io/fault_hooks.h"

namespace tarvel {

namespace fault {

// Read on every system call of the file layer; true only while a test has
// armed something.
std::atomic<bool> gArmed{false};

namespace {

struct State {
    std::mutex mutex;
    std::vector<ReadFault> reads;
    std::vector<OpenFault> opens;
    std::vector<WriteFault> writes;
    std::optional<uint64_t> budget;
    Observer observer;
    uint64_t fired = 0;
};

State& state() {
    static State s;
    return s;
}

// The rule "/src/" matches "/src/a" but not "/src" itself, and "/src" matches nothing but that
// exact path.
bool matches(const std::string& rule, const std::string& path) {
    if (!rule.empty() && rule.back() == '/')
        return path.compare(0, rule.size(), rule) == 0;
    return rule == path;
}

// The caller must hold the mutex. A budget of 0 bytes still counts as armed, because the test asks
// whether a budget is set, not how large it is.
void rearm(State& s) {
    gArmed.store(!s.reads.empty() || !s.opens.empty() || !s.writes.empty() || s.budget ||
                     static_cast<bool>(s.observer),
                 std::memory_order_release);
}

}  // namespace

void addReadFault(ReadFault f) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.reads.push_back(std::move(f));
    rearm(s);
}

void addOpenFault(OpenFault f) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.opens.push_back(std::move(f));
    rearm(s);
}

void addWriteFault(WriteFault f) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.writes.push_back(std::move(f));
    rearm(s);
}

void setDiskBudget(std::optional<uint64_t> bytes) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.budget = bytes;
    rearm(s);
}

void setObserver(Observer observer) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
    rearm(s);
}

uint64_t fired() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.fired;
}

void clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.reads.clear();
    s.opens.clear();
    s.writes.clear();
    s.budget.reset();
    s.observer = nullptr;
    s.fired = 0;
    rearm(s);
}

}  // namespace fault

namespace fault_hooks {

void faultNotify(fault::Event::Kind kind, const std::string& path, uint64_t offset,
                 uint64_t length) {
    // The observer is copied under the lock and called after its release: it may arm faults
    // itself, which takes the same non-recursive mutex and would deadlock. The event refers to the
    // caller's path, so it is valid only during the call.
    fault::Observer observer;
    {
        fault::State& s = fault::state();
        std::lock_guard lock(s.mutex);
        observer = s.observer;
    }
    if (observer)
        observer(fault::Event{kind, path, offset, length});
}

// errno an open must fail with, or 0.
int faultOpen(const std::string& path, bool write) {
    faultNotify(write ? fault::Event::Create : fault::Event::OpenRead, path, 0, 0);
    fault::State& s = fault::state();
    std::lock_guard lock(s.mutex);
    // The first matching rule in the order of arming decides the error.
    for (const auto& f : s.opens) {
        if ((write ? f.writes : f.reads) && fault::matches(f.path, path)) {
            ++s.fired;
            return f.error;
        }
    }
    return 0;
}

// Bytes of a read of n at offset that may go ahead; 0 with err set: the read fails.
size_t faultRead(const std::string& path, uint64_t offset, size_t n, int& err) {
    faultNotify(fault::Event::Read, path, offset, n);
    fault::State& s = fault::state();
    std::lock_guard lock(s.mutex);
    size_t allowed = n;
    err = 0;
    for (const auto& f : s.reads) {
        // Skips rules whose region does not overlap the read, as well as empty regions. Both
        // ranges exclude their end, so a read that stops right at begin goes ahead.
        if (!fault::matches(f.path, path) || f.end <= offset || f.begin >= offset + n ||
            f.begin >= f.end)
            continue;
        // With partial set and a region starting at 4096, a read of 8192 bytes at 0 is cut to
        // 4096, and the next read, at 4096, fails here.
        if (f.begin <= offset || !f.partial) {
            ++s.fired;
            err = f.error;
            return 0;
        }
        allowed = std::min<size_t>(allowed, static_cast<size_t>(f.begin - offset));
    }
    return allowed;
}

// Bytes of a write of n at offset into a file of diskSize bytes that may go
// ahead; 0 with err set: the write fails.
size_t faultWrite(const std::string& path, uint64_t offset, size_t n, uint64_t diskSize, int& err) {
    faultNotify(fault::Event::Write, path, offset, n);
    fault::State& s = fault::state();
    std::lock_guard lock(s.mutex);
    uint64_t allowed = n;
    int why = 0;
    for (const auto& f : s.writes) {
        if (!fault::matches(f.path, path) || offset + n <= f.limit)
            continue;
        // With a limit of 1000, a write of 200 bytes at 900 has room for 100; the next one, at
        // 1000, has none and fails.
        const uint64_t room = f.limit > offset ? f.limit - offset : 0;
        if (room < allowed) {
            allowed = room;
            why = f.error;
        }
    }
    // Only growth uses the budget, so rewriting bytes inside the file is free. With 500 bytes on
    // disk and a budget of 100, writing may reach offset 600.
    if (s.budget && offset + n > diskSize + *s.budget) {
        const uint64_t end = diskSize + *s.budget;
        const uint64_t room = end > offset ? end - offset : 0;
        if (room < allowed) {
            allowed = room;
            why = ENOSPC;
        }
    }
    err = 0;
    // A shortened write is not counted as fired; only one that can place no byte at all fails. A
    // write of zero bytes never does.
    if (allowed == 0 && n > 0) {
        ++s.fired;
        err = why;
    }
    return static_cast<size_t>(allowed);
}

// A file grew (positive) or was cut back (negative) by this many bytes.
void faultSpace(int64_t delta) {
    fault::State& s = fault::state();
    std::lock_guard lock(s.mutex);
    if (!s.budget)
        return;
    // Growth beyond the budget leaves 0 instead of wrapping the unsigned value round to a huge
    // one.
    if (delta >= 0)
        *s.budget -= std::min<uint64_t>(*s.budget, static_cast<uint64_t>(delta));
    else
        *s.budget += static_cast<uint64_t>(-delta);
}

// pread through the injector.
ssize_t checkedPread(const std::string& path, int fd, void* dst, size_t n, uint64_t offset) {
    if (faultArmed()) {
        int err = 0;
        // The count may shrink here, so the caller sees an ordinary short read; a refused read
        // looks like a failed pread, with -1 and errno set.
        n = faultRead(path, offset, n, err);
        if (err) {
            errno = err;
            return -1;
        }
    }
    return ::pread(fd, dst, n, static_cast<off_t>(offset));
}

}  // namespace fault_hooks

}  // namespace tarvel
