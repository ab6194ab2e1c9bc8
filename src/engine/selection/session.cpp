/*
 * Carries a chosen source through to an export request, with the list, range, channels and
 * estimate held as one changing state. readSource and readList do the reading without a session,
 * and takeCatalogue and takeList then store what was read. setSource has to come first, because
 * cataloguing and loading use the folders and root it stores. pickEvent and checkRange adjust the
 * choice, while the const request builders copy it out and leave the session as it was.
 */
#include "engine/selection/session.h"

#include <algorithm>
#include <climits>

#include "engine/catalogue/volume_scan.h"
#include "engine/catalogue/work_folder.h"
#include "engine/export/output_kind_table.h"
#include "engine/selection/event_pick.h"
#include "engine/selection/update.h"

namespace tarvel {

namespace {

// Saturates instead of wrapping: a time above INT32_MAX becomes INT32_MAX, where a bare cast could
// turn a late end into a negative one.
int32_t clamp32(int64_t t) {
    return static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

}  // namespace

OutputKind outputKindOf(const std::string& name, std::optional<OutputKind> chosen) {
    return chosen.value_or(typedKindOf(name).value_or(OutputKind::Drv));
}

// Assigning a fresh session puts every member back to its default, so the mode is Normal and all
// channels are checked again. Anything meant to outlive a change of source must be saved around
// that assignment, as estimate_ is. The arguments must not refer to this session's own strings,
// which the reset empties before they are copied.
void SelectionSession::setSource(const std::string& chosenFolder, const std::string& workFolder,
                                 int volume) {
    // The warning counter runs on across sources, as it does across loads.
    const EstimateState estimate = estimate_;
    *this = SelectionSession();
    estimate_ = estimate;
    estimate_.resetBaseline();
    chosenFolder_ = chosenFolder;
    workFolder_ = workFolder;
    volume_ = volume;
    const SourceChoice source = resolveSource(chosenFolder, volume);
    image_ = source.image;
    // A folder that is no source has no lines in the work folder: a load
    // then lists nothing.
    root_ = source.status == SourceStatus::Ok ? source.root : chosenFolder + "/";
    singleFolder_ = source.singleFolder;
}

CatalogueRun SelectionSession::catalogue() {
    CatalogueRun run = catalogueSource(chosenFolder_, workFolder_, volume_);
    takeCatalogue(run);
    run.releaseRecordings();
    return run;
}

// The catalogue's own flag is kept apart from incomplete_ so that each takeList can work the total
// out afresh, without carrying over the truncation of an earlier load.
void SelectionSession::takeCatalogue(const CatalogueRun& run) {
    catalogueIncomplete_ = run.incomplete();
    incomplete_ = catalogueIncomplete_;
    leftOut_ = run.leftOut;
}

RecordingMode SelectionSession::modeOfSource() const {
    return singleFolder_ == 'd' || singleFolder_ == 'e' ? RecordingMode::Event
                                                        : RecordingMode::Normal;
}

// Each end is replaced on its own, so one unreadable time does not discard the other. The chosen
// range is then set to the whole span, which drops whatever setRange gave before.
void SelectionSession::takeSpan(const FrameSpan& span) {
    if (span.firstFrameTime)
        firstFrameTime_ = *span.firstFrameTime;
    if (span.lastFrameTime)
        lastFrameTime_ = *span.lastFrameTime;
    start_ = firstFrameTime_;
    end_ = lastFrameTime_;
}

ListRead readList(const std::string& workFolder, const std::string& root, RecordingMode mode) {
    ListRead read;
    read.mode = mode;
    read.load = loadIndexFiles(workFolder, mode, root.size(), root);
    std::vector<std::string>& list = read.load.recordings;
    // The figures keep their defaults here; takeList returns before using them when the list is
    // empty.
    if (list.empty())
        return read;
    // The start time is the ten digits after the folder letter and slash.
    sortRecordingList(list, list.size(), root.size() + 3);
    read.figures = computeUpdateFigures(list, workFolder);
    return read;
}

SelectRead readSource(const std::string& chosenFolder, const std::string& workFolder, int volume,
                      RecordingMode mode, const CatalogueHooks& hooks,
                      const std::function<void(long)>& onWait) {
    SelectRead read;
    // Held from the catalogue until the list is read: another run on this
    // work folder waits.
    std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(workFolder, onWait, &read.why);
    // Nothing below names the lock again: its destruction on return ends the hold, so it must stay
    // at function scope and not move into an inner block.
    if (!lock) {
        read.end = SelectEnd::WorkFolderRefused;
        return read;
    }
    read.run = catalogueSource(chosenFolder, workFolder, volume, hooks);
    // Tested before the source's status, so a stopped run is reported as Stopped whatever that
    // status is.
    if (read.run.end == CatalogueEnd::Stopped) {
        read.end = SelectEnd::Stopped;
        return read;
    }
    if (read.run.source.status != SourceStatus::Ok) {
        read.end = SelectEnd::SourceRefused;
        return read;
    }
    read.run.releaseRecordings();
    read.list = readList(workFolder, read.run.source.root, mode);
    return read;
}

SelectOutcome SelectionSession::select(RecordingMode mode, const CatalogueHooks& hooks,
                                       const std::function<void(long)>& onWait) {
    SelectRead read = readSource(chosenFolder_, workFolder_, volume_, mode, hooks, onWait);
    SelectOutcome out;
    out.end = read.end;
    out.why = std::move(read.why);
    // A stopped run leaves nothing to take: the session stays as SetSource left it.
    if (read.end == SelectEnd::WorkFolderRefused || read.end == SelectEnd::Stopped)
        return out;
    // A refused source gets here too: its left-out recordings and incomplete flag are taken, but
    // the old list stays. This call must precede takeList, which reads catalogueIncomplete_, and
    // the move of read.run below.
    takeCatalogue(read.run);
    if (read.end == SelectEnd::Read)
        out.load = takeList(std::move(read.list));
    out.run = std::move(read.run);
    return out;
}

LoadOutcome SelectionSession::load(RecordingMode mode) {
    return takeList(readList(workFolder_, root_, mode));
}

LoadOutcome SelectionSession::takeList(ListRead read) {
    mode_ = read.mode;
    LoadResult& load = read.load;
    LoadOutcome out;
    out.workFolderListError = load.workFolderListError;
    out.recordingsTruncated = load.truncated;
    out.rowsTruncated = load.rowsTruncated;
    out.foreignCatalogue = load.foreignLines > 0;
    out.linesRead = load.linesRead;
    // Whatever is listed gets out, but the run is not a full success.
    incomplete_ = catalogueIncomplete_ || load.truncated || load.rowsTruncated;
    recordings_ = std::move(load.recordings);
    rows_ = std::move(load.rows);
    // An empty list still replaces the mode, recordings and rows and zeroes the estimate. The
    // sizes, span and range keep their earlier values, so callers should look at `listed` first.
    estimateMb_ = 0;
    if (recordings_.empty())
        return out;
    out.listed = true;
    const UpdateFigures& figures = read.figures;
    totalDataBytes_ = figures.totalDataBytes;
    freeBytes_ = figures.freeBytes;
    takeSpan(figures.span);
    // Integer division drops the fraction, so less than kBytesPerMB of data shows as 0.
    estimateMb_ = totalDataBytes_ / kBytesPerMB;
    estimate_.resetBaseline();
    return out;
}

PickResult SelectionSession::pickEvent(size_t row) {
    PickResult result;
    if (row >= rows_.size())
        return result;
    // The channels are taken before the mode and the match are tested, so NotEventMode and
    // NotListed change them too, while sizes and span stay. Even a successful pick leaves
    // recordings_ whole; it narrows the export through the range that takeSpan sets.
    result.channels = eventChannels(rows_[row].masks);
    channels_ = result.channels;
    if (mode_ != RecordingMode::Event) {
        result.outcome = PickOutcome::NotEventMode;
        return result;
    }
    const EventPick pick = computeEventPick(recordings_, rows_[row], workFolder_);
    if (!pick.matched) {
        result.outcome = PickOutcome::NotListed;
        return result;
    }
    result.outcome = PickOutcome::Picked;
    totalDataBytes_ = pick.totalDataBytes;
    freeBytes_ = pick.freeBytes;
    takeSpan(pick.span);
    estimateMb_ = pick.totalDataBytes / kPickEstimateDivisor;
    estimate_.resetBaseline();
    return result;
}

EstimateCheck SelectionSession::checkRange() {
    EstimateInput input;
    input.start = start_;
    input.end = end_;
    input.channels = channels_;
    input.mode = mode_;
    input.shownMb = estimateMb_;
    const EstimateCheck check = checkRangeAndEstimate(estimate_, input);
    // A check that takes the baseline leaves the shown figure alone, so the size set by takeList
    // or pickEvent stays until a later check replaces it.
    if (!check.baselineTaken)
        estimateMb_ = check.shownMb();
    return check;
}

RequestOutcome SelectionSession::buildRequest(const std::string& outputName, OutputKind kind,
                                              ExportRequest& request) const {
    request.recordings = recordings_;
    request.windowStart = clamp32(start_);
    request.windowEnd = clamp32(end_);
    request.channels = channels_;
    request.outputName = outputName;
    request.kind = kind;
    request.overwrite = false;
    request.events.clear();
    // Both ends count: with a window of 100 to 200, an event at 200 goes in and one at 201 does
    // not. The window is already held in 32 bits, so the cast of a time inside it loses nothing.
    for (const EventRow& row : rows_)
        if (row.eventTime >= request.windowStart && row.eventTime <= request.windowEnd)
            request.events.push_back({static_cast<int32_t>(row.eventTime), row.masks});
    // The request is complete before these tests, which lets estimateExport use it without a name.
    // When name and channels are both missing, the name is reported.
    if (outputName.empty())
        return RequestOutcome::NoFileName;
    if (channels_.none())
        return RequestOutcome::NoChannel;
    return RequestOutcome::Ready;
}

EventsResult SelectionSession::buildEventRequests(const std::vector<size_t>& rows,
                                                  const std::string& outputName, OutputKind kind,
                                                  std::vector<EventExport>& events) const {
    events.clear();
    EventsResult r;
    if (outputName.empty()) {
        r.outcome = EventsOutcome::NoFileName;
        return r;
    }
    if (rows.empty()) {
        r.outcome = EventsOutcome::NoRows;
        return r;
    }
    // Every row is judged before any is picked.
    for (size_t k = 0; k < rows.size(); ++k) {
        r.row = rows[k];
        // Rows count from 1 here; refusing 0 also keeps `row - 1` below from wrapping around.
        if (rows[k] < 1 || rows[k] > rows_.size()) {
            r.outcome = EventsOutcome::NoSuchRow;
            return r;
        }
        // Searches only the entries before k, so for rows 4, 7, 4 the third is reported as the
        // duplicate and r.row is 4.
        if (std::find(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(k), rows[k]) !=
            rows.begin() + static_cast<std::ptrdiff_t>(k)) {
            r.outcome = EventsOutcome::Duplicate;
            return r;
        }
    }
    if (mode_ != RecordingMode::Event) {
        r.outcome = EventsOutcome::NotEventMode;
        return r;
    }
    // pickEvent overwrites channels, range and sizes, so the rows are picked on a copy. A failure
    // part way empties `events`, so the caller gets requests for all the rows or for none.
    SelectionSession s = *this;
    for (const size_t row : rows) {
        r.row = row;
        if (s.pickEvent(row - 1).outcome != PickOutcome::Picked) {
            r.outcome = EventsOutcome::NotListed;
            events.clear();
            return r;
        }
        EventExport e;
        e.row = row;
        // An empty outputName was turned away above, so any outcome but Ready is reported as
        // NoChannel, as for an event whose masks give no channel.
        if (s.buildRequest(eventSaveName(outputName, kind, row), kind, e.request) !=
            RequestOutcome::Ready) {
            r.outcome = EventsOutcome::NoChannel;
            events.clear();
            return r;
        }
        events.push_back(std::move(e));
    }
    // Cleared because a row number in the result points at the event that failed.
    r.row = 0;
    return r;
}

SpaceCheck SelectionSession::estimateExport(const std::string& outputName, OutputKind kind,
                                            JobControl& control) const {
    ExportRequest request;
    // The outcome is ignored on purpose: an estimate may be wanted before an output is named.
    buildRequest(outputName, kind, request);
    return estimateSpace(request, control);
}

bool SelectionSession::buildPreviewRequest(size_t row, ExportRequest& request) const {
    // Also guards the indexing of rows_ below; on false, `request` is left untouched.
    if (!canPreview(row))
        return false;
    request = ExportRequest{};
    request.recordings = recordings_;
    request.windowStart = clamp32(rows_[row].eventTime);
    // The window stays open to the end because a channel's first picture may come well after the
    // event. The channels come from the row's masks, not from the checked ones, so a preview does
    // not depend on the current choice.
    request.windowEnd = INT32_MAX;
    request.channels = eventChannels(rows_[row].masks);
    request.kind = OutputKind::Still;
    return true;
}

}  // namespace tarvel
