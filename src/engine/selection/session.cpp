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

int32_t clamp32(int64_t t) {
    return static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

}  // namespace

OutputKind OutputKindOf(const std::string& name, std::optional<OutputKind> chosen) {
    return chosen.value_or(typed_kind_of(name).value_or(OutputKind::Drv));
}

void SelectionSession::SetSource(const std::string& chosen_folder, const std::string& work_folder,
                                 int volume) {
    // The warning counter runs on across sources, as it does across loads.
    const EstimateState estimate = estimate_;
    *this = SelectionSession();
    estimate_ = estimate;
    estimate_.reset_baseline();
    chosen_folder_ = chosen_folder;
    work_folder_ = work_folder;
    volume_ = volume;
    const SourceChoice source = ResolveSource(chosen_folder, volume);
    image_ = source.image;
    // A folder that is no source has no lines in the work folder: a load
    // then lists nothing.
    root_ = source.status == SourceStatus::Ok ? source.root : chosen_folder + "/";
    single_folder_ = source.single_folder;
}

CatalogueRun SelectionSession::Catalogue() {
    CatalogueRun run = CatalogueSource(chosen_folder_, work_folder_, volume_);
    TakeCatalogue(run);
    // Load reads the list back from the index files: a million paths are not
    // held twice while it does.
    run.recordings = {};
    return run;
}

void SelectionSession::TakeCatalogue(const CatalogueRun& run) {
    catalogue_incomplete_ = run.incomplete();
    incomplete_ = catalogue_incomplete_;
    left_out_lines_ = LeftOutLines(run.left_out);
}

RecordingMode SelectionSession::ModeOfSource() const {
    return single_folder_ == 'd' || single_folder_ == 'e' ? RecordingMode::Event
                                                          : RecordingMode::Normal;
}

void SelectionSession::TakeSpan(const FrameSpan& span) {
    if (span.first_frame_time)
        first_frame_time_ = *span.first_frame_time;
    if (span.last_frame_time)
        last_frame_time_ = *span.last_frame_time;
    start_ = first_frame_time_;
    end_ = last_frame_time_;
}

ListRead ReadList(const std::string& work_folder, const std::string& root, RecordingMode mode) {
    ListRead read;
    read.mode = mode;
    read.load = LoadIndexFiles(work_folder, mode, root.size(), root);
    std::vector<std::string>& list = read.load.recordings;
    if (list.empty())
        return read;
    // The start time is the ten digits after the folder letter and slash.
    SortRecordingList(list, list.size(), root.size() + 3);
    read.figures = ComputeUpdateFigures(list, work_folder);
    return read;
}

SelectRead ReadSource(const std::string& chosen_folder, const std::string& work_folder, int volume,
                      RecordingMode mode, const CatalogueHooks& hooks,
                      const std::function<void(long)>& on_wait) {
    SelectRead read;
    // Held from the catalogue until the list is read: another run on this
    // work folder waits.
    std::optional<WorkFolderLock> lock = WorkFolderLock::Acquire(work_folder, on_wait, &read.why);
    if (!lock) {
        read.end = SelectEnd::WorkFolderRefused;
        return read;
    }
    read.run = CatalogueSource(chosen_folder, work_folder, volume, hooks);
    if (read.run.end == CatalogueEnd::Stopped) {
        read.end = SelectEnd::Stopped;
        return read;
    }
    if (read.run.source.status != SourceStatus::Ok) {
        read.end = SelectEnd::SourceRefused;
        return read;
    }
    read.list = ReadList(work_folder, read.run.source.root, mode);
    return read;
}

SelectOutcome SelectionSession::Select(RecordingMode mode, const CatalogueHooks& hooks,
                                       const std::function<void(long)>& on_wait) {
    SelectRead read = ReadSource(chosen_folder_, work_folder_, volume_, mode, hooks, on_wait);
    SelectOutcome out;
    out.end = read.end;
    out.why = std::move(read.why);
    // A stopped run leaves nothing to take: the session stays as SetSource left it.
    if (read.end == SelectEnd::WorkFolderRefused || read.end == SelectEnd::Stopped)
        return out;
    TakeCatalogue(read.run);
    if (read.end == SelectEnd::Read)
        out.load = TakeList(std::move(read.list));
    out.run = std::move(read.run);
    return out;
}

LoadOutcome SelectionSession::Load(RecordingMode mode) {
    return TakeList(ReadList(work_folder_, root_, mode));
}

LoadOutcome SelectionSession::TakeList(ListRead read) {
    mode_ = read.mode;
    LoadResult& load = read.load;
    LoadOutcome out;
    out.work_folder_list_error = load.work_folder_list_error;
    out.recordings_truncated = load.truncated;
    out.rows_truncated = load.rows_truncated;
    out.foreign_catalogue = load.foreign_lines > 0;
    out.lines_read = load.lines_read;
    // Whatever is listed gets out, but the run is not a full success.
    incomplete_ = catalogue_incomplete_ || load.truncated || load.rows_truncated;
    recordings_ = std::move(load.recordings);
    rows_ = std::move(load.rows);
    estimate_mb_ = 0;
    if (recordings_.empty())
        return out;
    out.listed = true;
    const UpdateFigures& figures = read.figures;
    total_data_bytes_ = figures.total_data_bytes;
    free_bytes_ = figures.free_bytes;
    TakeSpan(figures.span);
    estimate_mb_ = total_data_bytes_ / kBytesPerMB;
    estimate_.reset_baseline();
    return out;
}

PickResult SelectionSession::PickEvent(size_t row) {
    PickResult result;
    if (row >= rows_.size())
        return result;
    result.channels = EventChannels(rows_[row].masks);
    channels_ = result.channels;
    if (mode_ != RecordingMode::Event) {
        result.outcome = PickOutcome::NotEventMode;
        return result;
    }
    const EventPick pick = ComputeEventPick(recordings_, rows_[row], work_folder_);
    if (!pick.matched) {
        result.outcome = PickOutcome::NotListed;
        return result;
    }
    result.outcome = PickOutcome::Picked;
    total_data_bytes_ = pick.total_data_bytes;
    free_bytes_ = pick.free_bytes;
    TakeSpan(pick.span);
    estimate_mb_ = pick.total_data_bytes / kPickEstimateDivisor;
    estimate_.reset_baseline();
    return result;
}

EstimateCheck SelectionSession::CheckRange() {
    EstimateInput input;
    input.start = start_;
    input.end = end_;
    input.channels = channels_;
    input.mode = mode_;
    input.shown_mb = estimate_mb_;
    const EstimateCheck check = CheckRangeAndEstimate(estimate_, input);
    if (!check.baseline_taken)
        estimate_mb_ = check.shown_mb();
    return check;
}

RequestOutcome SelectionSession::BuildRequest(const std::string& output_name, OutputKind kind,
                                              ExportRequest& request) const {
    request.recordings = recordings_;
    request.windowStart = clamp32(start_);
    request.windowEnd = clamp32(end_);
    request.channels = channels_;
    request.outputName = output_name;
    request.kind = kind;
    request.overwrite = false;
    request.events.clear();
    for (const EventRow& row : rows_)
        if (row.event_time >= request.windowStart && row.event_time <= request.windowEnd)
            request.events.push_back({static_cast<int32_t>(row.event_time), row.masks});
    if (output_name.empty())
        return RequestOutcome::NoFileName;
    if (channels_.none())
        return RequestOutcome::NoChannel;
    return RequestOutcome::Ready;
}

EventsResult SelectionSession::BuildEventRequests(const std::vector<size_t>& rows,
                                                  const std::string& output_name, OutputKind kind,
                                                  std::vector<EventExport>& events) const {
    events.clear();
    EventsResult r;
    if (output_name.empty()) {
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
        if (rows[k] < 1 || rows[k] > rows_.size()) {
            r.outcome = EventsOutcome::NoSuchRow;
            return r;
        }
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
    SelectionSession s = *this;
    for (const size_t row : rows) {
        r.row = row;
        if (s.PickEvent(row - 1).outcome != PickOutcome::Picked) {
            r.outcome = EventsOutcome::NotListed;
            events.clear();
            return r;
        }
        EventExport e;
        e.row = row;
        if (s.BuildRequest(event_save_name(output_name, kind, row), kind, e.request) !=
            RequestOutcome::Ready) {
            r.outcome = EventsOutcome::NoChannel;
            events.clear();
            return r;
        }
        events.push_back(std::move(e));
    }
    r.row = 0;
    return r;
}

SpaceCheck SelectionSession::EstimateExport(const std::string& output_name, OutputKind kind,
                                            JobControl& control) const {
    ExportRequest request;
    BuildRequest(output_name, kind, request);
    return estimate_space(request, control);
}

bool SelectionSession::BuildPreviewRequest(size_t row, ExportRequest& request) const {
    if (!CanPreview(row))
        return false;
    request = ExportRequest{};
    request.recordings = recordings_;
    request.windowStart = clamp32(rows_[row].event_time);
    request.windowEnd = INT32_MAX;
    request.channels = EventChannels(rows_[row].masks);
    request.kind = OutputKind::Still;
    return true;
}

}  // namespace tarvel
