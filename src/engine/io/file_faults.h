// Fault injection for the file layer (file_io.h).
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tarvel {

// Fault injection for tests: makes the file layer fail the way a damaged source
// disk or a full or vanished output does. The hooks sit in the real system-call
// paths of InputFile and OutputFile; while nothing is armed they cost one relaxed
// atomic load per system call (never per record). Thread-safe: a test may arm
// faults while a job runs on another thread.
//
// Paths match exactly, or by prefix when the rule's path ends with "/".
namespace fault {

inline constexpr uint64_t kToEnd = std::numeric_limits<uint64_t>::max();

// Reads of [begin, end) of matching files fail with `error` (with `partial`,
// bytes before the region are still returned, as some disks return the
// sectors before a bad one).
struct ReadFault {
    std::string path;
    uint64_t begin = 0;
    uint64_t end = kToEnd;
    int error = EIO;
    // false: a read that touches the region fails as a whole, as many disks
    // fail a multi-sector read with one bad sector in it.
    bool partial = true;
};

// Opening a matching file fails with `error`.
struct OpenFault {
    std::string path;
    int error = EACCES;
    bool reads = true;   // InputFile::open
    bool writes = true;  // OutputFile::create / openExisting
};

// Writes that would carry a matching file past `limit` bytes fail with `error`
// (the bytes below the limit are written first, as a short write does).
struct WriteFault {
    std::string path;
    uint64_t limit = 0;
    int error = ENOSPC;
};

struct Event {
    enum Kind { OpenRead, Create, Read, Write, Truncate, Close };
    Kind kind;
    const std::string& path;
    uint64_t offset;  // Read/Write: file offset; Truncate: new size
    uint64_t length;
};
// Called on every open, read, write, truncate and close system call of the file
// layer (outside its locks; it may remove or shrink files, arm other faults).
using Observer = std::function<void(const Event&)>;

void addReadFault(ReadFault f);
void addOpenFault(OpenFault f);
void addWriteFault(WriteFault f);
// All outputs together may grow by at most `bytes` from now on (a disk that
// fills up); cutting a file back gives the space back. nullopt: no limit.
void setDiskBudget(std::optional<uint64_t> bytes);
void setObserver(Observer observer);
// How many system calls a fault made fail since the last clear().
uint64_t fired();
// Removes every fault, the budget and the observer.
void clear();

// Clears on construction and on destruction, so a failing test leaves no fault armed.
class Scope {
  public:
    Scope() { clear(); }
    ~Scope() { clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace fault

}  // namespace tarvel
