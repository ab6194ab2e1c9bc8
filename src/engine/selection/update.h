// The arithmetic of a loaded list: the recorded data size of a run of
// recordings and the span of their frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/file_io.h"
#include "engine/io/source_volume.h"

namespace tarvel {

inline constexpr int64_t kBytesPerMB = 1048576;

// bytes / divisor (truncated toward zero) in decimal, then " MB ".
std::string mbText(int64_t bytes, int64_t divisor = kBytesPerMB);

// Sum of the sizes of the i files of entries [first, first + count) of `list`
// (l-file paths; the i file is the same path with 'i' third from the end).
// An i file that is missing, unreadable or not a regular file adds 0.
int64_t sumDataFileBytes(const std::vector<std::string>& list, size_t first, size_t count);

// The frame span of entries [first, first + count) of `list`.
// firstFrameTime: the first record of the first entry's l file. If that file
// opens but holds no whole record, the first record of the next entry in the
// run that has one (the span starts at the first frame recorded). nullopt when
// the first file cannot be opened or no file of the run holds a record: the
// caller keeps the time it had.
// lastFrameTime: the last whole record of the last entry's l file; when that
// file holds no whole record, firstFrameTime; nullopt when it cannot be
// opened (the caller keeps the time it had).
// A record whose time cannot be one of its recording (plausibleRecordTime
// against the start its name gives) sets neither end: a first record gives
// way to the named start, a last one to the latest of the last 64 records
// that can be one (the named start when none can).
struct FrameSpan {
    std::optional<int32_t> firstFrameTime;
    std::optional<int32_t> lastFrameTime;
};
FrameSpan readFrameSpan(const std::vector<std::string>& list, size_t first, size_t count);

// Reads recordings one after another, as a list of every recording does: each
// name is looked up in its held folder and one small buffer serves them all,
// so a million recordings cost one open each, not a walk of every path.
class RecordingReader {
  public:
    // The span of one recording (as readFrameSpan of a run of one).
    FrameSpan spanOf(const std::string& lPath);
    // The size of a regular file of the source; none when it is missing or
    // not a regular file.
    std::optional<uint64_t> fileBytes(const std::string& path);

  private:
    FolderHandles folders_;
    InputFile file_{4096};
};

// The figures of a sorted, non-empty recording list.
struct UpdateFigures {
    int64_t totalDataBytes = 0;
    std::optional<uint64_t> freeBytes;  // free space of the work folder's file system
    FrameSpan span;
};
UpdateFigures computeUpdateFigures(const std::vector<std::string>& sortedList,
                                   const std::string& workFolder);

}  // namespace tarvel
