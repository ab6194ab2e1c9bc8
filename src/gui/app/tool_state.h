// What the main window's handlers, its three timers and the worker share.
//
// The status texts, NoChannelFlag and ChannelBytes cross threads: each is read
// and replaced whole (SharedText holds a lock, the others are atomic). The rest
// is touched on the window's thread only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/selection/session.h"
#include "gui/app/platform.h"

namespace tarvel {

class Thread;

struct ToolState {
    // Status texts: set by one side, acted on and reset by Timer1.
    SharedText WriteErrorStatus;
    SharedText OutputOpenStatus;
    SharedText IndexOpenStatus;
    SharedText DataOpenStatus;
    SharedText FolderListStatus;
    SharedText WorkFolderListStatus;
    SharedText JobStartStatus;
    std::atomic<uint8_t> NoChannelFlag{0};

    std::string WorkFolderPath;
    std::string FirstRecordingDate, FirstRecordingTime;
    std::string LastRecordingDate, LastRecordingTime;

    // The source, the loaded list, the range, the channels and the estimate.
    SelectionSession Selection;
    int32_t RecordingCount() const { return static_cast<int32_t>(Selection.recordings().size()); }

    ChannelCounters ChannelBytes;
    std::string ProgressDots;
    std::string RepairSourcePath;
    int PickedRow = 0;

    // The worker of the next job (created suspended), or none.
    Thread* WorkerThread = nullptr;
    std::string EpochDateText, EpochTimeText;
};

}  // namespace tarvel
