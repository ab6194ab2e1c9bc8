// One user's way from a recorder disk to an export request, for both fronts:
// select a source, catalogue it, load a mode's list, pick an event or choose a
// range and channels, check the range, build the request. Every step answers
// with a typed outcome; the fronts turn outcomes into texts (messages.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue_run.h"
#include "engine/export/export_job.h"
#include "engine/export/recorded_export.h"
#include "engine/export/space_check.h"
#include "engine/formats/channel_set.h"
#include "engine/selection/estimate.h"
#include "engine/selection/event_list.h"
#include "engine/selection/recording_mode.h"
#include "engine/selection/update.h"

namespace tarvel {

// The output kind of a save name: the one chosen, else .avi for a name that
// ends in ".avi", .mkv for one ending in ".mkv", .mp4 for one ending in
// ".mp4" and .drv for any other.
OutputKind outputKindOf(const std::string& saveName, std::optional<OutputKind> chosen = {});

struct LoadOutcome {
    bool listed = false;  // the mode lists at least one recording
    bool workFolderListError = false;
    bool recordingsTruncated = false;  // more recordings than kMaxRecordings
    bool rowsTruncated = false;        // more events than kMaxEventRows
    bool foreignCatalogue = false;     // lines of another source were passed over
    size_t linesRead = 0;
};

// A mode's list as read back from the work folder: the reading half of
// SelectionSession::Load, which touches no session, so that a front may run it
// on a thread of its own and hand the result to TakeList on the session's.
struct ListRead {
    RecordingMode mode = RecordingMode::Normal;
    LoadResult load;        // recordings sorted by start time
    UpdateFigures figures;  // of a non-empty list only
};
ListRead readList(const std::string& workFolder, const std::string& root, RecordingMode mode);

// How Select's reading of a source ended.
enum class SelectEnd {
    Read,               // catalogued, and the mode's list read back (it may list nothing)
    WorkFolderRefused,  // the work folder's lock could not be taken: nothing ran (`why` says why)
    SourceRefused,      // the source was refused: run.messages hold the refusal; no list
    Stopped,            // the hooks asked to stop: no list, no index files
};

// Select's reading, the half of SelectionSession::Select that touches no
// session, so that a front may run it on a thread of its own: the work
// folder's lock taken, the source catalogued into the work folder, the mode's
// list read back, the lock released. Runs that share the work folder take
// turns: when another holds it, `onWait` hears the holder's process ID (0
// when it cannot be read) and the read waits for it. `hooks` as for
// CatalogueSource.
struct SelectRead {
    SelectEnd end = SelectEnd::Read;
    std::string why;   // WorkFolderRefused: the refusal in words
    CatalogueRun run;  // every end but WorkFolderRefused
    ListRead list;     // Read only
};
SelectRead readSource(const std::string& chosenFolder, const std::string& workFolder, int volume,
                      RecordingMode mode, const CatalogueHooks& hooks = {},
                      const std::function<void(long)>& onWait = {});

// What SelectionSession::Select did: the read's end, the catalogue run to
// tell, and the list taken (Read only).
struct SelectOutcome {
    SelectEnd end = SelectEnd::Read;
    std::string why;
    CatalogueRun run;
    LoadOutcome load;
};

enum class PickOutcome {
    Picked,        // the event's recordings, channels, sizes and span are the choice now
    NoSuchRow,     // the row is not in the list
    NotListed,     // the row's recording is not in the list: nothing was chosen
    NotEventMode,  // Normal mode picks no recordings; only the channels were taken
};

struct PickResult {
    PickOutcome outcome = PickOutcome::NoSuchRow;
    ChannelSet channels;  // the event's channels (none for NoSuchRow)
};

enum class RequestOutcome { Ready, NoFileName, NoChannel };

// Why a job of several events cannot be built; `row` names the event.
enum class EventsOutcome {
    Ready,
    NoFileName,
    NoRows,
    NoSuchRow,
    Duplicate,
    NotEventMode,
    NotListed,
    NoChannel
};
struct EventsResult {
    EventsOutcome outcome = EventsOutcome::Ready;
    size_t row = 0;  // 1-based
};

class SelectionSession {
  public:
    // A new source: the folder the user chose and the work folder prepared for
    // it. Forgets the previous list and choice.
    // `volume` chooses the volume of an image source (0: the first holding s, d and e).
    void setSource(const std::string& chosenFolder, const std::string& workFolder, int volume = 0);
    // Checks, scans and catalogues the source into the work folder. The caller
    // shows the run's messages and holds the work folder's lock. The run comes
    // back without its list of paths (Load reads the list).
    CatalogueRun catalogue();
    // Select as one step: ReadSource on this session's source, then
    // TakeCatalogue and TakeList of what it read. `mode` is the list to load
    // (modeOfSource() unless the user chose one).
    SelectOutcome select(RecordingMode mode, const CatalogueHooks& hooks = {},
                         const std::function<void(long)>& onWait = {});
    // What Catalogue keeps of a run that a front made itself
    // (catalogueSource(chosenFolder(), workFolder(), volume(), hooks), off its thread).
    void takeCatalogue(const CatalogueRun& run);
    // The mode a single chosen folder asks for (d and e: Event), else Normal.
    RecordingMode modeOfSource() const;

    // Reads the mode's list and events back from the work folder, in start-time
    // order; the range becomes the list's span (a time that cannot be read
    // stays as it was) and the estimate starts from the recorded size.
    LoadOutcome load(RecordingMode mode);
    // Load's second half: takes a list readList(workFolder(), root(), mode) read.
    LoadOutcome takeList(ListRead read);

    // Row `row` (0-based) of rows(): in Event mode its recordings' sizes and
    // span become the choice and its channels the checked ones.
    PickResult pickEvent(size_t row);

    void setRange(int64_t start, int64_t end) {
        start_ = start;
        end_ = end;
    }
    void setChannels(const ChannelSet& channels) { channels_ = channels; }

    // The periodic range check and estimate over the current range and channels.
    EstimateCheck checkRange();
    // The next check takes a new baseline.
    void resetEstimate() { estimate_.resetBaseline(); }

    // The request for the current choice, with the range held in 32 bits as the
    // recorder's frame times are. `request` is filled whatever the outcome.
    RequestOutcome buildRequest(const std::string& outputName, OutputKind kind,
                                ExportRequest& request) const;

    // A job of several events: each row (1-based, as the event list numbers
    // it) picked in turn on a copy of this session and built as a single-event
    // export of that row would be, into eventSaveName(outputName, kind,
    // row). The session's own choice stays as it is.
    EventsResult buildEventRequests(const std::vector<size_t>& rows, const std::string& outputName,
                                    OutputKind kind, std::vector<EventExport>& events) const;

    // The true figures of an export of the current choice as `kind` into
    // `outputName` (empty before an output is chosen): the bound its
    // free-space check computes, each .avi/.mkv file's own copy of the audio
    // included (`needed`, bytes), and the free space of its output folder
    // (`availableBytes`); see estimateSpace. It reads the chosen recordings' l
    // files: a window runs estimateSpace itself, off its own thread, on the
    // request BuildRequest gives.
    SpaceCheck estimateExport(const std::string& outputName, OutputKind kind,
                              JobControl& control) const;

    // The request of an event row's preview: its channels' first pictures at or
    // after its event time, through the rest of the list (see still_sink.h).
    // False for a row not in the list or one whose event time cannot be read.
    bool buildPreviewRequest(size_t row, ExportRequest& request) const;
    // BuildPreviewRequest would give a request for the row (it copies the list; this does not).
    bool canPreview(size_t row) const { return row < rows_.size() && rows_[row].eventTime > 0; }

    const std::string& root() const { return root_; }
    const std::string& chosenFolder() const { return chosenFolder_; }
    // The image and volume the source is read from; nullopt for a folder.
    const std::optional<VolumeOrigin>& image() const { return image_; }
    const std::string& workFolder() const { return workFolder_; }
    int volume() const { return volume_; }
    RecordingMode mode() const { return mode_; }
    const std::vector<std::string>& recordings() const { return recordings_; }
    const std::vector<EventRow>& rows() const { return rows_; }
    int64_t totalDataBytes() const { return totalDataBytes_; }
    std::optional<uint64_t> freeBytes() const { return freeBytes_; }
    int64_t firstFrameTime() const { return firstFrameTime_; }
    int64_t lastFrameTime() const { return lastFrameTime_; }
    int64_t start() const { return start_; }
    int64_t end() const { return end_; }
    const ChannelSet& channels() const { return channels_; }
    // The estimate shown now, in MB.
    int64_t estimateMb() const { return estimateMb_; }
    EstimateState& estimateState() { return estimate_; }
    // The catalogue or the load left something on the disk out of the list.
    bool incomplete() const { return incomplete_; }
    // The recordings the catalogue left out, and the same in its words (LeftOutLines).
    const std::vector<LeftOutRecording>& leftOut() const { return leftOut_; }
    std::vector<std::string> leftOutLines() const { return tarvel::leftOutLines(leftOut_); }

  private:
    void takeSpan(const FrameSpan& span);

    std::string chosenFolder_, workFolder_, root_;
    int volume_ = 0;
    std::optional<VolumeOrigin> image_;
    char singleFolder_ = 0;
    RecordingMode mode_ = RecordingMode::Normal;
    std::vector<std::string> recordings_;
    std::vector<EventRow> rows_;
    int64_t totalDataBytes_ = 0;
    std::optional<uint64_t> freeBytes_;
    int64_t firstFrameTime_ = 0, lastFrameTime_ = 0;
    int64_t start_ = 0, end_ = 0;
    ChannelSet channels_ = ChannelSet::all();
    int64_t estimateMb_ = 0;
    EstimateState estimate_;
    bool catalogueIncomplete_ = false;
    std::vector<LeftOutRecording> leftOut_;
    bool incomplete_ = false;
};

}  // namespace tarvel
