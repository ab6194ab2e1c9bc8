// Recordings the catalogue could not list: a recording found on the disk, even
// in part (one or two of its l, i and x files), must never vanish from the
// list without a word. The scan and the
// catalogue collect them as typed entries; the window and tarvel-export show
// leftOutLines().
#pragma once

#include <string>
#include <vector>

namespace tarvel {

// Why a recording found on the disk is not in the list.
enum class LeftOutReason {
    XFileMissing,       // no x file next to the l and i files
    XFileUnreadable,    // the x file cannot be opened or read (detail: the system's words)
    NotRegularFile,     // its l, i or x file is a device, FIFO, socket or folder (detail: which)
    NoRecordingRecord,  // the x file holds no record of the recording itself (empty, random)
    FolderUnlistable,   // path is a recording folder that cannot be listed: all of it is missing
    IFileMissing,       // l file without i file: no picture of it can be read (detail: what else)
    LFileMissing,       // i or x file without l file: path is where the l file would be
};

struct LeftOutRecording {
    std::string path;  // the l-file path (the folder for FolderUnlistable)
    LeftOutReason reason = LeftOutReason::XFileUnreadable;
    std::string detail;  // the file at fault or the system's error text; may be empty

    bool operator==(const LeftOutRecording&) const = default;
};

// A short fixed word for the reason, for readers of the list and manifest as
// data ("x-file-missing", "i-file-missing", ...).
const char* leftOutCode(LeftOutReason reason);

// The reason in words with its detail ("the i file is missing"), as
// leftOutLines() puts it after the path.
std::string leftOutReasonText(const LeftOutRecording& r);

// What to show, one line each: a count first ("3 recording(s) were left out of
// the list!", folders counted apart), then one line per entry ("PATH: the x
// file is missing"). Empty when nothing was left out.
std::vector<std::string> leftOutLines(const std::vector<LeftOutRecording>& leftOut);

}  // namespace tarvel
