// The file layer's side of fault injection (file_faults.h): InputFile and
// OutputFile ask here before each system call while a test has armed a fault.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/io/file_faults.h"

namespace tarvel {

namespace fault {
extern std::atomic<bool> gArmed;
}

namespace fault_hooks {

inline bool faultArmed() {
    return fault::gArmed.load(std::memory_order_relaxed);
}

void faultNotify(fault::Event::Kind kind, const std::string& path, uint64_t offset,
                 uint64_t length);
// errno an open must fail with, or 0.
int faultOpen(const std::string& path, bool write);
// Bytes of a read of n at offset that may go ahead; 0 with err set: the read fails.
size_t faultRead(const std::string& path, uint64_t offset, size_t n, int& err);
// Bytes of a write of n at offset into a file of diskSize bytes that may go
// ahead; 0 with err set: the write fails.
size_t faultWrite(const std::string& path, uint64_t offset, size_t n, uint64_t diskSize, int& err);
// A file grew (positive) or was cut back (negative) by this many bytes.
void faultSpace(int64_t delta);
// pread through the injector.
ssize_t checkedPread(const std::string& path, int fd, void* dst, size_t n, uint64_t offset);

}  // namespace fault_hooks

}  // namespace tarvel
