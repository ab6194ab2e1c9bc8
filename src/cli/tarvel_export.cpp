// tarvel-export: the export of the windowed tool from the command line, for
// scripted and batch exports. It catalogues the source as Select does, loads
// the mode's list as Update does and runs the same export job.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/export_options.h"
#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/volume_scan.h"
#include "engine/catalogue/work_folder.h"
#include "engine/export/export_job.h"
#include "engine/export/manifest.h"
#include "engine/export/manifest_verify.h"
#include "engine/export/output_plan.h"
#include "engine/export/recorded_export.h"
#include "engine/render/shown_time.h"
#include "engine/selection/event_list.h"
#include "engine/selection/job_start.h"
#include "engine/selection/job_summary.h"
#include "engine/selection/list_table.h"
#include "engine/selection/messages.h"
#include "engine/selection/recording_mode.h"
#include "engine/selection/session.h"
#include "engine/selection/time_text.h"
#include "engine/selection/update.h"
#include "tarvel_version.h"

namespace tarvel {
namespace {

using namespace cli;

void message(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// ------------------------------------------------------------ the job

JobControl* gControl = nullptr;

extern "C" void onInterrupt(int) {
    if (gControl)
        gControl->requestCancelFromSignal();
}

struct CliObserver : ExportObserver {
    std::atomic<int> percent{0};
    std::atomic<unsigned> statuses{0};
    void onProgress(int p, int64_t, int64_t) override {
        percent.store(p, std::memory_order_relaxed);
    }
    void onStatus(unsigned bit, const std::string&) override {
        statuses.fetch_or(bit, std::memory_order_relaxed);
    }
};

std::string clockText(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

void drawProgress(int percent, uint64_t bytes, double elapsed) {
    const int width = 30;
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    const double mb = static_cast<double>(bytes) / 1048576.0;
    const double rate = elapsed > 0 ? mb / elapsed : 0;
    std::string left = "--:--";
    if (percent > 0 && percent < 100)
        left = clockText(elapsed * (100 - percent) / percent);
    if (percent >= 100)
        left = "0:00";
    std::fprintf(stderr, "\r[%s] %3d%%  %llu MB  %.1f MB/s  %s left ", bar.c_str(), percent,
                 static_cast<unsigned long long>(bytes / 1048576), rate, left.c_str());
    std::fflush(stderr);
}

int exitStatusOf(const ExportResult& result);

using JobRun = std::function<RecordedExport(JobControl&, ExportObserver*, ChannelCounters*)>;

int runJob(const ExportRequest& request, const JobRun& runIt) {
    JobControl control;
    CliObserver observer;
    ChannelCounters counters;
    gControl = &control;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    // A closed terminal or a polite kill stops the job as Ctrl-C does, so
    // the files it leaves are complete. A signal ignored at start (nohup, a
    // background job of a shell) stays ignored.
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction before[std::size(kSignals)]{};
    for (size_t k = 0; k < std::size(kSignals); ++k) {
        sigaction(kSignals[k], nullptr, &before[k]);
        if (before[k].sa_handler != SIG_IGN)
            sigaction(kSignals[k], &sa, nullptr);
    }

    RecordedExport job;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
        RecordedExport r = runIt(control, &observer, &counters);
        std::lock_guard lock(mutex);
        job = std::move(r);
        done = true;
        finished.notify_all();
    });
    const bool bar = isatty(STDERR_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    auto totalBytes = [&] {
        uint64_t sum = 0;
        for (auto& b : counters.bytes)
            sum += b.load(std::memory_order_relaxed);
        return sum;
    };
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; }))
                break;
        }
        if (bar) {
            std::chrono::duration<double> e = std::chrono::steady_clock::now() - start;
            drawProgress(observer.percent.load(), totalBytes(), e.count());
        }
    }
    worker.join();
    if (bar) {
        std::chrono::duration<double> e = std::chrono::steady_clock::now() - start;
        drawProgress(observer.percent.load(), totalBytes(), e.count());
        std::fputc('\n', stderr);
    }

    const ExportResult& result = job.result;
    // The window's messages, in the order its timer reports them; the files
    // on the standard output.
    const JobSummary summary = summarizeJob(request, job);
    for (const auto& line : summary.problems)
        message(line);
    for (const auto& f : summary.files)
        std::printf("%s\n", f.c_str());
    for (const auto& line : summary.timing)
        message(line);
    for (const auto& line : summary.record)
        message(line);
    for (const auto& line : summary.outcome)
        message(line);
    const int status = exitStatusOf(result);
    // The handlers stay until the manifest is written and the outcome is told:
    // a signal in between must not end the program with its report unsaid.
    for (size_t k = 0; k < std::size(kSignals); ++k)
        sigaction(kSignals[k], &before[k], nullptr);
    gControl = nullptr;
    return job.manifestLost() ? kExitFailed : status;
}

int exitStatusOf(const ExportResult& result) {
    switch (result.outcome) {
        case ExportOutcome::Done:
            return kExitOk;
        case ExportOutcome::DoneWithWarnings:
            return kExitPartial;
        case ExportOutcome::NothingToWrite:
        case ExportOutcome::Cancelled:
        case ExportOutcome::Failed:
            return kExitFailed;
    }
    return kExitFailed;
}

int verify(const std::string& manifestPath) {
    const VerifyResult v = verifyManifest(manifestPath);
    if (!v.readable) {
        message(v.error);
        return kExitFailed;
    }
    for (const auto& f : v.files) {
        const char* verdict = f.verdict == FileVerdict::Ok        ? "OK"
                              : f.verdict == FileVerdict::Changed ? "CHANGED"
                              : f.verdict == FileVerdict::Missing ? "MISSING"
                                                                  : "NOT A FILE";
        std::printf("%s\t%s\n", verdict, f.path.c_str());
    }
    // What the manifest records, so a pass is never silent about what it
    // covers.
    // The outcome comes from the file: shown only when it is one of the words
    // an export writes, never as raw bytes for the terminal.
    const bool word =
        !v.outcome.empty() && v.outcome.size() <= 32 &&
        v.outcome.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
    const std::string outcome = word ? v.outcome : "unknown";
    message("The manifest records an export that ended " + outcome + ", with " +
            std::to_string(v.outputFiles()) + " file(s)" +
            (v.files.size() > v.outputFiles() ? " and its report." : "."));
    switch (v.proof()) {
        case VerifyProof::Proven:
            return kExitOk;
        case VerifyProof::ProvenWithLosses:
            message("Every file matches; the export left out what its manifest counts.");
            return kExitPartial;
        case VerifyProof::NotProven:
            break;
    }
    if (!v.allMatch())
        message("Not every file matches the manifest.");
    else if (v.outputFiles() == 0)
        message("The manifest lists no file: it proves nothing.");
    else
        message("The export did not end done: its manifest does not prove it complete.");
    return kExitFailed;
}

// A name as one line of the list: control characters (a newline in a folder
// name would start a false row) and the backslash written as escapes.
std::string listedName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else if (ch == '\\') {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    return out;
}

void printList(const SelectionSession& session) {
    const auto& list = session.recordings();
    std::printf("recordings\t%zu\n", list.size());
    RecordingReader reader;
    for (size_t i = 0; i < list.size(); ++i) {
        const FrameSpan span = reader.spanOf(list[i]);
        std::printf("%zu\t%s\t%s\t%s\n", i + 1, listedName(list[i]).c_str(),
                    span.firstFrameTime ? dateTimeText(*span.firstFrameTime).c_str() : "-",
                    span.lastFrameTime ? dateTimeText(*span.lastFrameTime).c_str() : "-");
    }
    const auto& rows = session.rows();
    std::printf("events\t%zu\n", rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto c = eventRowCells(rows[r]);
        std::printf("%zu\t%s\t%s\t%s\t%s\t%s\n", r + 1, c[0].c_str(), c[1].c_str(), c[2].c_str(),
                    c[3].c_str(), c[4].c_str());
    }
    // Found on the disk but not in the list: after the sections a reader
    // knows, and only when there is one.
    const auto& leftOut = session.leftOut();
    if (leftOut.empty())
        return;
    std::printf("left out\t%zu\n", leftOut.size());
    for (size_t k = 0; k < leftOut.size(); ++k)
        std::printf("%zu\t%s\t%s\t%s\n", k + 1, listedName(leftOut[k].path).c_str(),
                    leftOutCode(leftOut[k].reason),
                    listedName(leftOutReasonText(leftOut[k])).c_str());
}

// An image's volumes, as --volume numbers them.
void printVolumes(const SourceChoice& source, FILE* to) {
    std::fprintf(to, "volumes\t%zu\n", source.volumes.size());
    for (const auto& v : source.volumes) {
        const bool recorder =
            std::find(source.recorderVolumes.begin(), source.recorderVolumes.end(), v.number) !=
            source.recorderVolumes.end();
        const bool read = source.image && source.image->volume == v.number;
        std::fprintf(to, "%s%s\n", volumeText(v, recorder).c_str(), read ? " (read)" : "");
    }
}

// Whether the job may write as planned; if not, the refusal in words.
bool planAccepted(const OutputPlan& plan, bool overwrite) {
    const PlanCheck check = checkPlan(plan, overwrite);
    switch (check.outcome) {
        case PlanOutcome::Write:
        case PlanOutcome::Replace:
            return true;
        case PlanOutcome::Exists:
            message(check.text + "\n(--overwrite replaces them)");
            return false;
        case PlanOutcome::Refused:
            message(check.text);
            return false;
    }
    return false;
}

// What the manifest records of the source and the choice.
ManifestContext cliJobContext(const SelectionSession& session, const Options& o,
                              std::optional<size_t> eventRow = std::nullopt) {
    return jobContext(session, "tarvel-export", kVersion, o.hashSources, o.caseDetails, eventRow);
}

// --events: the rows, each exported as --event R into NAME_evR, with one
// record for the job.
int runEvents(const SelectionSession& session, const Options& o) {
    std::vector<size_t> rows = *o.events;
    if (rows.empty())  // all
        for (size_t r = 1; r <= session.rows().size(); ++r)
            rows.push_back(r);
    const OutputKind kind = outputKindOf(o.output, o.format);
    std::vector<EventExport> events;
    const EventsResult built = session.buildEventRequests(rows, o.output, kind, events);
    const std::string row = std::to_string(built.row);
    switch (built.outcome) {
        case EventsOutcome::Ready:
            break;
        case EventsOutcome::NoSuchRow:
            return usageError("there is no event row " + row + " (rows 1.." +
                              std::to_string(session.rows().size()) + ")");
        case EventsOutcome::Duplicate:
            return usageError("--events names row " + row + " twice");
        case EventsOutcome::NoRows:
            message(noticeText(Notice::NothingSelected));
            return kExitFailed;
        case EventsOutcome::NotListed:
            message("Event row " + row + ": " + noticeText(Notice::NothingSelected));
            return kExitFailed;
        case EventsOutcome::NoChannel:
            message("Event row " + row + ": " + noticeText(Notice::NoChannel));
            return kExitFailed;
        case EventsOutcome::NotEventMode:
            return usageError("--events needs event mode");
        case EventsOutcome::NoFileName:
            message(noticeText(Notice::NoFileName));
            return kExitUsage;
    }
    for (auto& e : events) {
        e.request.overwrite = o.overwrite;
        e.request.checkSpace = !o.noSpaceCheck;
    }
    const OutputPlan plan = planEventOutputs(events, o.output, kind);
    if (!planAccepted(plan, o.overwrite))
        return kExitFailed;
    const ManifestContext context = cliJobContext(session, o);
    ExportRequest whole;
    const int status =
        runJob(whole, [&](JobControl& control, ExportObserver* observer, ChannelCounters* c) {
            return runRecordedEvents(events, o.output, kind, context, control, observer, c, &whole);
        });
    return status == kExitOk && session.incomplete() ? kExitPartial : status;
}

int run(int argc, char** argv) {
    Options o;
    if (auto rc = parseArgs(argc, argv, o))
        return *rc;
    if (o.verify)
        return verify(*o.verify);

    // Select: a fresh work folder, the source checked, scanned and catalogued.
    std::string refusal;
    auto work = prepareWorkFolder(toolCacheFolder(), &refusal);
    if (!work) {
        message(refusal);
        return kExitFailed;
    }
    SelectionSession session;
    session.setSource(o.source, *work, o.volume.value_or(0));
    // Then Update: the mode's list back from the index files, in start-time
    // order, with the work folder held throughout.
    const RecordingMode mode = o.mode.value_or(session.modeOfSource());
    const SelectOutcome selected = session.select(mode, {}, [&](long holder) {
        const std::string who =
            holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string();
        message("Another run" + who + " is using the work folder " + *work +
                "; waiting for it to finish...");
    });
    if (selected.end == SelectEnd::WorkFolderRefused) {
        message(selected.why);
        return kExitFailed;
    }
    const CatalogueRun& cat = selected.run;
    if (o.list && !cat.source.volumes.empty())
        printVolumes(cat.source, o.listAs ? stderr : stdout);
    for (const auto& m : cat.messages)
        message(m);
    for (const auto& m : leftOutLines(cat.leftOut))
        message(m);
    if (selected.end != SelectEnd::Read)
        return kExitFailed;
    if (cat.scan.folderListError)
        message(noticeText(Notice::FolderListError));
    const LoadOutcome& loaded = selected.load;
    if (loaded.workFolderListError)
        message(noticeText(Notice::WorkFolderListError));
    if (loaded.rowsTruncated)
        message(noticeText(Notice::TooManyEventRows));
    if (!loaded.listed) {
        message(nothingSelectedText(session.leftOut()));
        return kExitFailed;
    }
    if (o.list && o.listAs) {
        const std::string text = listText(buildListTable(session), *o.listAs);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return session.incomplete() ? kExitPartial : kExitOk;
    }
    if (o.list) {
        printList(session);
        return session.incomplete() ? kExitPartial : kExitOk;
    }

    // The range and channels as the pickers and boxes would hold them.
    if (o.event) {
        const size_t rows = session.rows().size();
        const PickResult pick = session.pickEvent(static_cast<size_t>(*o.event - 1));
        if (*o.event < 1 || pick.outcome == PickOutcome::NoSuchRow)
            return usageError("there is no event row " + std::to_string(*o.event) + " (rows 1.." +
                              std::to_string(rows) + ")");
        if (pick.outcome != PickOutcome::Picked) {
            message(noticeText(Notice::NothingSelected));
            return kExitFailed;
        }
    } else if (o.channels) {
        session.setChannels(*o.channels);
    }
    if (o.events)
        return runEvents(session, o);
    if (o.stillTime)  // from that time on, to the end of the list
        session.setRange(*o.stillTime, session.end());
    else
        session.setRange(o.fromTime.value_or(session.start()), o.toTime.value_or(session.end()));
    ExportRequest request;
    if (session.buildRequest(o.output, outputKindOf(o.output, o.format), request) ==
        RequestOutcome::NoChannel) {
        message(noticeText(Notice::NoChannel));
        return kExitFailed;
    }
    request.overwrite = o.overwrite;
    request.checkSpace = !o.noSpaceCheck;
    // The job checks again when it starts; here the refusal gets its words.
    const OutputPlan plan = planOutputs(request);
    if (!planAccepted(plan, o.overwrite))
        return kExitFailed;
    const ManifestContext context = cliJobContext(
        session, o, o.event ? std::optional<size_t>(static_cast<size_t>(*o.event)) : std::nullopt);
    const int status =
        runJob(request, [&](JobControl& control, ExportObserver* observer, ChannelCounters* c) {
            return runRecordedExport(request, context, control, observer, c);
        });
    return status == kExitOk && session.incomplete() ? kExitPartial : status;
}

}  // namespace
}  // namespace tarvel

int main(int argc, char** argv) {
    int rc = tarvel::run(argc, argv);
    // A list or a file list that did not reach its reader is a failure.
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed || std::ferror(stdout)) {
        std::fprintf(stderr, "tarvel-export: cannot write the standard output: %s\n",
                     flushed ? "write error" : std::strerror(errno));
        if (rc == tarvel::kExitOk)
            rc = tarvel::kExitFailed;
    }
    return rc;
}
