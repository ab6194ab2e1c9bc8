/*
 * Runs an export job, of one event or of several, and leaves its report, manifest and sums file
 * once the outputs are closed. Three watchers go into runExport and collect what the record needs;
 * writeManifest then takes them together with the result. The sources are noted before the run,
 * and the outcome is settled after the manifest, since the hashing can still be cancelled or show
 * a changed source. The work fills a RecordedExport by reference, so an exception caught at the
 * entry points still leaves what was reached. Several events run in turn, and their results and
 * timing are added up.
 */
#include "engine/export/recorded_export.h"

#include <sys/stat.h>
#include <algorithm>
#include <set>

#include <utility>
#include "engine/export/output_plan.h"

namespace tarvel {

namespace {

// A source that changed during the job, or an image whose acquisition hashes
// failed their check: the job did not prove what it was asked to, whatever
// its outputs.
void judgeSources(RecordedExport& out) {
    // Just a plain Done is lowered. A failed or cancelled job keeps its graver outcome, and
    // without a manifest there is nothing to judge by.
    if (!out.manifest || out.result.outcome != ExportOutcome::Done)
        return;
    if (!out.manifest->sourcesChanged.empty() || !out.manifest->acquisitionCheckFailed.empty())
        out.result.outcome = ExportOutcome::DoneWithWarnings;
}

// A job that met an error nothing foresaw ends failed, in words, rather than
// taking its front down: what it wrote stays, unproven, and no record that
// could not be made whole is left.
void endedByError(RecordedExport& out, const ExportRequest& request, const char* what) {
    // The outcome is set before jobGetsManifest is asked, because that question is answered from
    // out.result.
    out.result.outcome = ExportOutcome::Failed;
    out.result.errorMessage = std::string("The export stopped on an unforeseen error: ") + what;
    // A manifest that was already written whole is kept. Otherwise the entry names the paths the
    // record would have had and carries the reason, so the front can tell the user what is
    // missing.
    if (jobGetsManifest(out.result) && (!out.manifest || !out.manifest->ok)) {
        ManifestWritten w;
        w.manifestPath = manifestPathOf(request.outputName, request.kind);
        w.sumsPath = sumsPathOf(request.outputName, request.kind);
        w.reportPath = reportPathOf(request.outputName, request.kind);
        w.error = what;
        out.manifest = std::move(w);
    }
}

// Fills `out` step by step instead of returning a value: if writing the manifest throws, the
// caller still holds the result and the timing. If runExport itself throws, out.result is still as
// it was made.
void recordedExport(const ExportRequest& request, const ManifestContext& context,
                    JobControl& control, ExportObserver* observer, ChannelCounters* counters,
                    const ExportLimits& limits, RecordedExport& out) {
    // The watchers are declared before the array of pointers to them and live until the manifest
    // is written, which reads them again after the run.
    ManifestWatcher manifest;
    TimingWatcher timing;
    ReportWatcher report;
    report.addEvents(request.events, request.windowStart, request.windowEnd);
    ExportWatcher* const watchers[] = {&manifest, &timing, &report};
    // Called before runExport, so what is noted about the sources predates the job's own reads.
    manifest.noteSources(request.recordings);
    out.result = runExport(request, control, observer, counters, limits, watchers);
    // Taken whether or not a manifest follows, so the front has the timing of a job that left no
    // record too.
    out.timing = timing.report();
    // Written after every output is closed, so it describes only complete files.
    if (jobGetsManifest(out.result)) {
        out.manifest =
            writeManifest(request, out.result, context, manifest, timing, &control, &report);
        // Cancelled while the sources were hashed: the job did not do all it
        // was asked, whatever its outputs.
        if (out.manifest->cancelled && (out.result.outcome == ExportOutcome::Done ||
                                        out.result.outcome == ExportOutcome::DoneWithWarnings))
            out.result.outcome = ExportOutcome::Cancelled;
        judgeSources(out);
    }
}

}  // namespace

RecordedExport runRecordedExport(const ExportRequest& request, const ManifestContext& context,
                                 JobControl& control, ExportObserver* observer,
                                 ChannelCounters* counters, const ExportLimits& limits) {
    // Declared outside the try block so that the handler can mark the same object as failed and
    // return it with whatever it already holds.
    RecordedExport out;
    try {
        recordedExport(request, context, control, observer, counters, limits, out);
    } catch (const std::exception& e) {
        endedByError(out, request, e.what());
    }
    return out;
}

// The stem drops the extension of the kind if the save name has one, and the extension is put back
// after the row: stem "case" and row 3 give "case_ev3" plus the extension. Two events with the
// same row would get the same name.
std::string eventSaveName(const std::string& saveName, OutputKind kind, size_t row) {
    return saveStem(saveName, kind) + "_ev" + std::to_string(row) + outputExtension(kind);
}

namespace {

// The outcome of a job of several events: a failure or a cancel counts for
// the job; an event that found nothing to write, or wrote with warnings,
// costs the job its plain "done".
ExportOutcome joined(ExportOutcome a, ExportOutcome b) {
    // Equal outcomes stay as they are, so a job whose events all found nothing still says so. The
    // order of the events does not matter to the joined outcome.
    if (a == b)
        return a;
    if (a == ExportOutcome::Failed || b == ExportOutcome::Failed)
        return ExportOutcome::Failed;
    if (a == ExportOutcome::Cancelled || b == ExportOutcome::Cancelled)
        return ExportOutcome::Cancelled;
    return ExportOutcome::DoneWithWarnings;
}

// Adds one event's result to the job's. A counter added to ExportResult needs its line here too,
// or the job would show the first event's value alone.
void addResult(ExportResult& whole, const ExportResult& r, bool first) {
    // The first result is copied, not joined, so that the outcome an empty ExportResult starts
    // with takes no part.
    if (first) {
        whole = r;
        return;
    }
    whole.outcome = joined(whole.outcome, r.outcome);
    whole.statuses |= r.statuses;
    whole.files.insert(whole.files.end(), r.files.begin(), r.files.end());
    whole.recordsInRun += r.recordsInRun;
    whole.recordsProcessed += r.recordsProcessed;
    whole.videoFramesWritten += r.videoFramesWritten;
    whole.audioBlocksWritten += r.audioBlocksWritten;
    whole.framesSkipped += r.framesSkipped;
    whole.framesUnusable += r.framesUnusable;
    whole.recordingsSkipped += r.recordingsSkipped;
    whole.recordsDamaged += r.recordsDamaged;
    whole.recordsAfterRun += r.recordsAfterRun;
    whole.recordsCutOff += r.recordsCutOff;
    whole.audioBlocksInRun += r.audioBlocksInRun;
    whole.audioSamplesInRun += r.audioSamplesInRun;
    // Must come before the count is added: a count of 0 means that no earlier event had a damaged
    // picture, so this event's first one, if it has one, is the job's first.
    if (whole.picturesDamaged == 0)
        whole.firstDamagedPicture = r.firstDamagedPicture;
    whole.picturesDamaged += r.picturesDamaged;
    // The first message met is kept; later events do not overwrite it.
    if (whole.errorMessage.empty())
        whole.errorMessage = r.errorMessage;
    if (whole.sourceErrorMessage.empty())
        whole.sourceErrorMessage = r.sourceErrorMessage;
}

// One channel's timing over several events: each event's gaps, the counts
// added, the rate over all the seconds that hold pictures.
void addTiming(ChannelTiming& whole, const ChannelTiming& t) {
    // An event without pictures has no rates to offer, and its least rate would pull the minimum
    // down. Its repeated and backward pictures still count.
    if (t.pictures == 0) {
        whole.repeated += t.repeated;
        whole.backwards += t.backwards;
        return;
    }
    // The seconds are won back from count and mean, and must be taken before the count grows. With
    // 100 pictures at 10 a second and 50 at 25, that is 10 s and 2 s, so the mean becomes 150 / 12
    // = 12.5, not the 17.5 that averaging the two means would give.
    const double secondsBefore = whole.meanPerSecond > 0 ? whole.pictures / whole.meanPerSecond : 0;
    const double secondsNow = t.meanPerSecond > 0 ? t.pictures / t.meanPerSecond : 0;
    // The first event with pictures sets the least rate; a minimum against the starting value
    // would not be a measured rate.
    whole.leastPerSecond =
        whole.pictures == 0 ? t.leastPerSecond : std::min(whole.leastPerSecond, t.leastPerSecond);
    whole.mostPerSecond = std::max(whole.mostPerSecond, t.mostPerSecond);
    whole.pictures += t.pictures;
    whole.gaps.insert(whole.gaps.end(), t.gaps.begin(), t.gaps.end());
    whole.repeated += t.repeated;
    whole.backwards += t.backwards;
    const double seconds = secondsBefore + secondsNow;
    whole.meanPerSecond = seconds > 0 ? whole.pictures / seconds : 0;
}

// Tells the front one job's progress over all its events.
class PartProgress : public ExportObserver {
  public:
    // At least one part, so that the division in onProgress has no zero divisor.
    PartProgress(ExportObserver* to, size_t parts) : to_(to), parts_(std::max<size_t>(parts, 1)) {}
    void setPart(size_t k) { part_ = k; }
    void onProgress(int percent, int64_t processed, int64_t total) override {
        // Each event gets an equal share of the bar, whatever its length: with 4 events, the
        // second (part 1) at 50 percent gives (100 + 50) / 4 = 37. The processed and total counts
        // go through unchanged and so are those of the current event.
        if (to_)
            to_->onProgress(static_cast<int>((part_ * 100 + static_cast<size_t>(percent)) / parts_),
                            processed, total);
    }
    void onStatus(unsigned bit, const std::string& detail) override {
        if (to_)
            to_->onStatus(bit, detail);
    }
    void onWritingStarted(OutputKind kind) override {
        // Each event's export may report that writing has started; the front hears of it once for
        // the whole job.
        if (to_ && !started_)
            to_->onWritingStarted(kind);
        started_ = true;
    }

  private:
    ExportObserver* to_;
    size_t parts_;
    size_t part_ = 0;
    bool started_ = false;
};

}  // namespace

ExportRequest wholeRequestOf(const std::vector<EventExport>& events, const std::string& saveName,
                             OutputKind kind) {
    // Only the fields set here are filled. Recordings keep the order in which they are first met,
    // and one that several events share is listed once.
    ExportRequest whole;
    whole.outputName = saveName;
    whole.kind = kind;
    std::set<std::string> recordings;
    for (size_t k = 0; k < events.size(); ++k) {
        const ExportRequest& r = events[k].request;
        for (const auto& l : r.recordings)
            if (recordings.insert(l).second)
                whole.recordings.push_back(l);
        // The span also covers the time between events: 100-160 and 500-560 give 100-560. The
        // first event sets both ends, as the default values must not take part in the minimum and
        // maximum.
        whole.windowStart = k == 0 ? r.windowStart : std::min(whole.windowStart, r.windowStart);
        whole.windowEnd = k == 0 ? r.windowEnd : std::max(whole.windowEnd, r.windowEnd);
        for (size_t c = 0; c < 16; ++c)
            whole.channels.setIndex(c, whole.channels.hasIndex(c) || r.channels.hasIndex(c));
        whole.overwrite = whole.overwrite || r.overwrite;
    }
    return whole;
}

namespace {

void recordedEvents(const std::vector<EventExport>& events, const ExportRequest& whole,
                    const ManifestContext& context, JobControl& control, ExportObserver* observer,
                    ChannelCounters* counters, RecordedExport& out) {
    // One manifest watcher and one report watcher serve all events, so that a single record
    // describes the whole job.
    ManifestWatcher manifest;
    ReportWatcher report;
    manifest.noteSources(whole.recordings);
    PartProgress progress(observer, events.size());
    for (size_t k = 0; k < events.size(); ++k) {
        // Asked before each event, so a cancel between two events does not start the next. It
        // cannot hide a failure, since a failed event has already left the loop.
        if (control.cancelRequested()) {
            out.result.outcome = ExportOutcome::Cancelled;  // events left unexported
            break;
        }
        const ExportRequest& r = events[k].request;
        TimingWatcher timing;  // each event's own: its times do not run on from the last
        report.addEvents(r.events, r.windowStart, r.windowEnd);
        ExportWatcher* const watchers[] = {&manifest, &timing, &report};
        progress.setPart(k);
        EventPart part;
        part.row = events[k].row;
        part.request = r;
        part.result = runExport(r, control, &progress, counters, ExportLimits{}, watchers);
        part.timing = timing.report();
        addResult(out.result, part.result, k == 0);
        for (size_t c = 0; c < 16; ++c)
            addTiming(out.timing[c], part.timing[c]);
        // Read before the part is moved into the list. The event that failed or was cancelled is
        // listed too, and those after it have no part.
        const ExportOutcome o = part.result.outcome;
        out.parts.push_back(std::move(part));
        if (o == ExportOutcome::Failed || o == ExportOutcome::Cancelled)
            break;
    }
    // Judged on the joined result, so files written by earlier events still get their record when
    // a later event fails.
    if (jobGetsManifest(out.result)) {
        out.manifest = writeManifest(whole, out.result, context, manifest, out.timing, out.parts,
                                     &control, &report);
        if (out.manifest->cancelled && (out.result.outcome == ExportOutcome::Done ||
                                        out.result.outcome == ExportOutcome::DoneWithWarnings))
            out.result.outcome = ExportOutcome::Cancelled;
        judgeSources(out);
    }
}

}  // namespace

RecordedExport runRecordedEvents(const std::vector<EventExport>& events,
                                 const std::string& saveName, OutputKind kind,
                                 const ManifestContext& context, JobControl& control,
                                 ExportObserver* observer, ChannelCounters* counters,
                                 ExportRequest* wholeOut) {
    RecordedExport out;
    // Built outside the try block because endedByError needs its name and kind, and handed to the
    // caller before the run, so it is there even if the job fails.
    const ExportRequest whole = wholeRequestOf(events, saveName, kind);
    if (wholeOut)
        *wholeOut = whole;
    try {
        recordedEvents(events, whole, context, control, observer, counters, out);
    } catch (const std::exception& e) {
        endedByError(out, whole, e.what());
    }
    return out;
}

OutputPlan planEventOutputs(const std::vector<EventExport>& events, const std::string& saveName,
                            OutputKind kind) {
    // Merges the plans of the single events, then checks the job's own three files against the
    // sources of all events together. Existing files are collected, not refused; the caller learns
    // of them from the verdict.
    OutputPlan whole;
    for (const EventExport& e : events) {
        OutputPlan p = planOutputs(e.request);
        if (p.verdict != OutputVerdict::Ready && p.verdict != OutputVerdict::Exists)
            return p;
        whole.firstNames.insert(whole.firstNames.end(), p.firstNames.begin(), p.firstNames.end());
        whole.existing.insert(whole.existing.end(), p.existing.begin(), p.existing.end());
    }
    // Every file the events read: none is ever replaced.
    for (const EventExport& e : events) {
        const auto files = sourceFilesOf(e.request);
        whole.sourceFiles.insert(whole.sourceFiles.end(), files.begin(), files.end());
    }
    // The job's own record, under the save name.
    for (const std::string& path : {reportPathOf(saveName, kind), manifestPathOf(saveName, kind),
                                    sumsPathOf(saveName, kind)}) {
        struct stat st {};
        // lstat does not follow links, so a link that points nowhere still counts as something in
        // the way.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // Tested before the path can be listed as existing, since a listed file may be replaced
        // and a source must not be.
        if (const SourceIdentity* in = sourceFileAt(whole.sourceFiles, path)) {
            whole.verdict = OutputVerdict::IsInput;
            whole.name = path;
            whole.source = in->path;
            return whole;
        }
        if (S_ISDIR(st.st_mode)) {
            whole.verdict = OutputVerdict::IsFolder;
            whole.name = path;
            return whole;
        }
        whole.existing.push_back(path);
    }
    whole.verdict = whole.existing.empty() ? OutputVerdict::Ready : OutputVerdict::Exists;
    return whole;
}

}  // namespace tarvel
