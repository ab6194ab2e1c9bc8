// The export job: finds the chosen run of frame records and writes it as one
// .drv container, one Motion-JPEG .avi per channel or one Matroska .mkv per
// channel.
//
// Everything the job needs is taken once, at its start, in ExportRequest; the
// job never looks at a window. Fronts (the windowed tool, tarvel-export) run it
// on a worker thread and watch it through ExportObserver and ChannelCounters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/export/output_kind.h"
#include "engine/export/output_names.h"
#include "engine/formats/channel_set.h"
#include "engine/jobs/job_control.h"

namespace tarvel {

// A recorded event: its time and its A, M and V masks (two bytes each, in file
// byte order: the second byte channels 1-8, the first channels 9-16).
struct EventMark {
    int32_t time = 0;
    std::array<uint8_t, 6> masks{};
};

struct ExportRequest {
    std::vector<std::string> recordings;  // l-file paths, in list order
    int32_t windowStart = 0;              // inclusive
    int32_t windowEnd = 0;                // inclusive
    ChannelSet channels;
    std::string outputName;  // the save name as the user gave it
    OutputKind kind = OutputKind::Drv;
    // Existing files of the save name (the earlier export of every channel)
    // are set aside once the job will write, after its free-space check, and
    // removed once it has written (else the job refuses; see output_plan.h).
    bool overwrite = false;
    // Refuse before writing when the output folder's file system has less
    // free space than the job may write (space_check.h).
    bool checkSpace = true;
    // The recorded events of the window: an .mkv marks each as a chapter.
    std::vector<EventMark> events;
};

// The status values a job raises; the window turns them into its messages.
inline constexpr unsigned kOutputOpenError = 1u
                                             << 0;  // an output file or part could not be created
inline constexpr unsigned kWriteError = 1u
                                        << 1;  // an output lost data (write, seek or close failed)
inline constexpr unsigned kIndexOpenError = 1u << 2;  // a recording's l file could not be opened
inline constexpr unsigned kDataOpenError = 1u << 3;   // a recording's i file could not be opened
inline constexpr unsigned kNoOutputName = 1u << 4;  // the request names no output (nothing written)
inline constexpr unsigned kNoChannel = 1u << 5;  // the request checks no channel (nothing written)
inline constexpr unsigned kNoSpace = 1u
                                     << 6;  // too little free space for the job (nothing written)

// The free-space check of a job (space_check.h): what the job and its
// manifest would write at most, against the free space of the output
// folder's file system.
// Files of the save name that the job replaces are removed just before it
// writes, so what they hold counts as free (replacedBytes).
struct SpaceCheck {
    bool checked = false;                    // the first pass found a run and its bound was taken
    uint64_t neededBytes = 0;                // bytes, each file rounded up to a whole block
    std::optional<uint64_t> availableBytes;  // none when the file system could not be asked
    uint64_t replacedBytes = 0;              // bytes the removal of the replaced files gives back
    uint64_t recordBytes = 0;                // of neededBytes, the manifest's, sums' and report's
    std::string folder;                      // the output folder
    bool fits() const { return !availableBytes || neededBytes <= *availableBytes + replacedBytes; }
};

// Bytes written so far per channel (a .drv job counts everything in entry 0).
// Each entry is read whole by other threads while the job adds to it.
struct ChannelCounters {
    std::array<std::atomic<uint64_t>, 16> bytes{};
    void reset() {
        for (auto& b : bytes)
            b.store(0, std::memory_order_relaxed);
    }
};

class ExportObserver {
  public:
    virtual ~ExportObserver() = default;
    // After every record of the second pass; percent = processed * 100 / total.
    virtual void onProgress(int /*percent*/, int64_t /*processed*/, int64_t /*total*/) {}
    // A status was raised (the status values above); may come several times.
    virtual void onStatus(unsigned /*status_bit*/, const std::string& /*detail*/) {}
    // Once, when the writer of `kind` starts (after the first pass).
    virtual void onWritingStarted(OutputKind /*kind*/) {}
};

enum class ExportOutcome {
    Done,              // every chosen frame was written
    DoneWithWarnings,  // output complete, but some input could not be read
    NothingToWrite,    // no picture of the chosen channels in the window could be written
    Failed,            // an output could not be created or lost data
    Cancelled,         // stopped on request; what was written is complete
};

struct ExportResult {
    ExportOutcome outcome = ExportOutcome::Done;
    unsigned statuses = 0;           // the status values raised
    std::vector<std::string> files;  // every output file created, in order (after a
                                     // failure: those that hold data; see output_plan.h)
    int64_t recordsInRun = 0;        // records of the run found by the first pass
    int64_t recordsProcessed = 0;    // records read by the second pass
    int64_t videoFramesWritten = 0;
    int64_t audioBlocksWritten = 0;
    int64_t framesSkipped = 0;      // payloads that could not be read or were unusable
    int64_t framesUnusable = 0;     // of those: a length or quality level no picture can have
    int64_t recordingsSkipped = 0;  // l or i files that could not be opened (source side)
    std::string errorMessage;       // first output error, in words
    // Records of the run too damaged to trust (all 64 bytes zero, or frame time
    // 0, as a zeroed sector leaves them): skipped, nothing of them written.
    int64_t recordsDamaged = 0;
    // Records of the checked channels (and, for .avi, audio) inside the window
    // that follow the end of the run in the recording where it ended: they are
    // not part of the run and not exported.
    int64_t recordsAfterRun = 0;
    // Records of the run the second pass could not read because their l file
    // became shorter during the job.
    int64_t recordsCutOff = 0;
    std::string sourceErrorMessage;  // first l- or i-file open error, in words
    SpaceCheck space;                // the free-space check (also when not enforced)
    // Audio blocks of the run and their samples, for telling a range of
    // audio only (a kind that takes no audio counts them when it finds no picture).
    int64_t audioBlocksInRun = 0;
    uint64_t audioSamplesInRun = 0;
    // Pictures written that do not decode whole (.mp4, a still's .png): each
    // view shows the "Picture cannot be decoded" card; the first of them.
    int64_t picturesDamaged = 0;
    struct {
        int channel = 0;  // 0: none
        int32_t time = 0;
    } firstDamagedPicture;
    // A still's recorded time per channel ([c] is channel c + 1), to tell how
    // far it lies from the time asked.
    std::array<std::optional<int32_t>, 16> stillTimes{};
};

ExportResult runExport(const ExportRequest& request, JobControl& control,
                       ExportObserver* observer = nullptr, ChannelCounters* counters = nullptr);

// Split thresholds of the writers. Only tests change them, to reach a split
// with small inputs.
struct ExportLimits {
    uint32_t drvPartBytes = 1u << 30;   // a .drv part holds at most this many frame bytes
    uint32_t aviPartBytes = 107374183;  // an .avi part ends once its count reaches this
    uint32_t aviIndexEntries = 150000;  // idx1 entries per .avi part
};
ExportResult runExport(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                       ChannelCounters* counters, const ExportLimits& limits);

// The same, with watchers that see every file, picture, audio block and skip
// of the job as it happens (see export_sink.h).
class ExportWatcher;
ExportResult runExport(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                       ChannelCounters* counters, const ExportLimits& limits,
                       std::span<ExportWatcher* const> watchers);

// The recording the first pass starts with: the first of the recordings that
// share the latest start time not after windowStart (recording 0 when all
// start later or the list is empty).
size_t findStartRecording(const std::vector<std::string>& recordings, int32_t windowStart);

}  // namespace tarvel
