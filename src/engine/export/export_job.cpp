#include "engine/export/export_job.h"

#include <memory>
#include <string_view>
#include <utility>

#include "engine/export/avi_sink.h"
#include "engine/export/drv_sink.h"
#include "engine/export/export_sink.h"
#include "engine/export/manifest.h"
#include "engine/export/mkv_sink.h"
#include "engine/export/output_plan.h"
#include "engine/export/record_walker.h"
#include "engine/export/run_locator.h"
#include "engine/export/space_check.h"
#include "engine/export/still_sink.h"
#include "engine/io/file_io.h"
#include "engine/io/space_reserve.h"

namespace tarvel {
namespace {

// Audio rides along with the pictures: an export without a picture holds
// nothing of what was chosen.
bool wroteAPicture(const ExportResult& r) {
    return r.videoFramesWritten > 0;
}

ExportOutcome outcomeOf(const ExportResult& r, const RecordRun& run, bool cancelled) {
    const bool wrote = wroteAPicture(r);
    if (r.statuses & (kOutputOpenError | kWriteError))
        return ExportOutcome::Failed;
    if (cancelled)
        return ExportOutcome::Cancelled;
    if (!run.found || !wrote)
        return ExportOutcome::NothingToWrite;
    if (r.framesSkipped > 0 || r.recordingsSkipped > 0 || r.recordsDamaged > 0 ||
        r.recordsAfterRun > 0 || r.recordsCutOff > 0 || r.picturesDamaged > 0 ||
        (r.statuses & (kIndexOpenError | kDataOpenError)))
        return ExportOutcome::DoneWithWarnings;
    return ExportOutcome::Done;
}

// L-file records are read through a large buffer; i-file payloads are read
// (or copied) at their own offsets, so its buffer stays small.
constexpr size_t kLFileBufferBytes = 1 << 20;
constexpr size_t kIFileBufferBytes = 4096;

// Removes the earlier export of the name at the job's first picture, when
// the job fits in the free space only with the room the earlier export takes.
class EarlyDiscard : public ExportWatcher {
  public:
    explicit EarlyDiscard(EarlierExport& earlier) : earlier_(earlier) {}
    void arm() { armed_ = true; }
    void onPicture(const Picture&) override {
        if (armed_) {
            earlier_.discard();
            armed_ = false;
        }
    }

  private:
    EarlierExport& earlier_;
    bool armed_ = false;
};

// Holds the record's room from the job's first file on (after it, so that
// a file system short of inodes still takes the file) until its files are
// closed: a disk that fills meanwhile still takes the record.
class RecordRoom : public ExportWatcher {
  public:
    void arm(std::string nameOf, uint64_t bytes) {
        nameOf_ = std::move(nameOf);
        bytes_ = bytes;
        armed_ = true;
    }
    void onFileOpened(const std::string&, int) override {
        if (armed_)
            reserve_.hold(nameOf_, bytes_);
        armed_ = false;
    }
    void release() {
        armed_ = false;
        reserve_.release();
    }

  private:
    SpaceReserve reserve_;
    std::string nameOf_;
    uint64_t bytes_ = 0;
    bool armed_ = false;
};

// What a job that writes files adds to the passes.
struct WrittenOutputs {
    const ExportLimits& limits;  // for the free-space bound
    uint64_t replacedBytes;      // what removing the earlier export of the name frees
    EarlierExport& earlier;      // where the earlier export of the name waits
    EarlyDiscard& early;
    RecordRoom& recordRoom;
};

// Both passes through `sink`: the run found; for a job that writes files
// (`outputs` not null) its space checked and the earlier export of the name
// removed; the run walked.
ExportResult& runPasses(const ExportRequest& req, const ChannelTags& tags, JobControl& control,
                        JobReport& report, ExportSink& sink, const WrittenOutputs* outputs) {
    ExportResult& result = report.result();
    LFileReader lfile(kLFileBufferBytes);
    InputFile ifile(kIFileBufferBytes);
    const RecordRun run =
        locateRun(req, tags, sink.wantsAudio(), lfile, control, report, sink.firstPictureEach());
    result.recordsInRun = run.count;
    result.audioBlocksInRun = run.tally.audioBlocks;
    result.audioSamplesInRun = run.tally.audioSamples;
    if (outputs && run.found && !control.cancelRequested()) {
        result.space = checkSpace(req, run.tally, outputs->limits, outputs->replacedBytes);
        if (req.checkSpace && !result.space.fits()) {
            result.errorMessage = describe(result.space);
            report.raise(kNoSpace, result.space.folder);
            result.outcome = ExportOutcome::Failed;
            return result;
        }
    }
    if (run.found && !control.cancelRequested()) {
        // The records are read once more, only counted, by a sink that wants
        // its files' ends before it writes.
        ChannelCounters twinCounters;
        JobReport twinReport(nullptr, twinCounters, {});
        if (auto twin = sink.countingTwin(twinReport)) {
            twin->begin();
            walkRun(req, run, tags, lfile, ifile, control, twinReport, *twin);
            twin->finish();
        }
    }
    // Nothing is created, and nothing removed, for an empty window or a job
    // cancelled before it wrote.
    if (run.found && !control.cancelRequested()) {
        if (outputs && !prepareOutputs(req, outputs->earlier, result.errorMessage)) {
            report.raise(kOutputOpenError, req.outputName);
            result.outcome = ExportOutcome::Failed;
            return result;
        }
        const SpaceCheck& space = result.space;
        if (outputs && space.checked && space.availableBytes &&
            space.neededBytes > *space.availableBytes)
            outputs->early.arm();
        // The record's room is given back once the files are closed, for the
        // record alone.
        if (outputs && space.checked)
            outputs->recordRoom.arm(manifestPathOf(req.outputName, req.kind), space.recordBytes);
        sink.begin();
        walkRun(req, run, tags, lfile, ifile, control, report, sink);
        sink.finish();
        if (outputs)
            outputs->recordRoom.release();
    }
    if (!sink.wantsAudio() && !wroteAPicture(result) && !control.cancelRequested()) {
        // No picture: whether the range holds sound only is told, in every kind.
        ChannelCounters quietCounters;
        JobReport quiet(nullptr, quietCounters, {});
        const RecordRun sound = locateRun(req, tags, true, lfile, control, quiet);
        result.audioBlocksInRun = sound.tally.audioBlocks;
        result.audioSamplesInRun = sound.tally.audioSamples;
    }
    result.outcome = outcomeOf(result, run, control.cancelRequested());
    return result;
}

ExportResult runJob(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                    ChannelCounters* counters, const ExportLimits& limits,
                    std::span<ExportWatcher* const> watchers, EarlierExport& earlier) {
    const ExportRequest req = request;  // taken once; the caller may change its copy meanwhile
    ChannelCounters ownCounters;
    ChannelCounters& tally = counters ? *counters : ownCounters;
    tally.reset();
    EarlyDiscard early(earlier);
    std::vector<ExportWatcher*> allWatchers(watchers.begin(), watchers.end());
    allWatchers.push_back(&early);
    RecordRoom recordRoom;
    allWatchers.push_back(&recordRoom);
    JobReport report(observer, tally, allWatchers);
    report.heed(&control);
    ExportResult& result = report.result();
    const ChannelTags tags(req.channels);
    if (req.outputName.empty() || !tags.any()) {
        report.raise(req.outputName.empty() ? kNoOutputName : kNoChannel, "");
        result.outcome = ExportOutcome::Failed;
        return result;
    }
    // Refused at once when the outputs may not be written; an earlier export
    // of the name stays untouched until the job is sure to write.
    const OutputPlan plan = planOutputs(req);
    if (!outputsAllowed(plan, req.overwrite, result.errorMessage)) {
        report.raise(kOutputOpenError, req.outputName);
        result.outcome = ExportOutcome::Failed;
        return result;
    }

    std::unique_ptr<ExportSink> sink;
    if (req.kind == OutputKind::Drv)
        sink = std::make_unique<DrvSink>(req.outputName, limits, report);
    else if (req.kind == OutputKind::Avi)
        sink = std::make_unique<AviSink>(req.outputName, req.channels, limits, report);
    else if (req.kind == OutputKind::Mkv || req.kind == OutputKind::Mp4)
        sink = std::make_unique<MkvSink>(req, report);
    else
        sink = std::make_unique<StillSink>(req.outputName, req.channels, report);
    const WrittenOutputs outputs{limits, replacedBytes(plan), earlier, early, recordRoom};
    return runPasses(req, tags, control, report, *sink, &outputs);
}

}  // namespace

ExportResult runExport(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                       ChannelCounters* counters) {
    return runExport(request, control, observer, counters, ExportLimits{});
}

ExportResult runExport(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                       ChannelCounters* counters, const ExportLimits& limits) {
    return runExport(request, control, observer, counters, limits, {});
}

ExportResult runExport(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                       ChannelCounters* counters, const ExportLimits& limits,
                       std::span<ExportWatcher* const> watchers) {
    EarlierExport earlier;
    ExportResult result = runJob(request, control, observer, counters, limits, watchers, earlier);
    // A job that wrote no picture leaves no file (a header, or .drv blocks
    // without their pictures, is no export) and gives the earlier export of
    // the name back; one that wrote replaces it.
    if (!wroteAPicture(result))
        removeEmptyOutputs(result, request.kind, true);
    else if (result.outcome == ExportOutcome::Failed)
        removeEmptyOutputs(result, request.kind);
    if (result.files.empty())
        earlier.restore();
    else
        earlier.discard();
    return result;
}

StillTake takeStillPictures(const ExportRequest& req, JobControl& control) {
    ChannelCounters counters;
    JobReport report(nullptr, counters, {});
    StillTake take;
    const ChannelTags tags(req.channels);
    if (!tags.any()) {
        report.raise(kNoChannel, "");
        take.result = report.result();
        take.result.outcome = ExportOutcome::Failed;
        return take;
    }
    StillMemory memory;
    StillSink sink(memory, req.channels, report);
    take.result = runPasses(req, tags, control, report, sink, nullptr);
    take.pictures = std::move(memory.pictures);
    return take;
}

}  // namespace tarvel
