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

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPartial = 3;  // written, but some frames or recordings could not be read

constexpr const char* kUsage =
    "Usage: tarvel-export SOURCE OUTPUT [--format drv|avi|mkv|mp4] [--from \"Y/M/D H:M:S\"]\n"
    "                     [--to \"Y/M/D H:M:S\"] [--channels all|1,3,12]\n"
    "                     [--mode normal|event] [--event N | --events all|3,7,12]\n"
    "                     [--overwrite] [--hash-sources] [--no-space-check] [--volume N]\n"
    "                     [--tz ZONE] [--case TEXT] [--exhibit TEXT] [--examiner TEXT]\n"
    "                     [--note TEXT] [--]\n"
    "       tarvel-export SOURCE --still \"Y/M/D H:M:S\" OUTPUT [--channels all|1,3,12]\n"
    "                     [--mode normal|event] [--overwrite] [--hash-sources]\n"
    "                     [--tz ZONE]\n"
    "       tarvel-export SOURCE --list [--mode normal|event] [--as csv|json] [--volume N]\n"
    "       tarvel-export --verify NAME.manifest.json\n"
    "       tarvel-export --help | --version\n"
    "\n"
    "SOURCE   a recorder disk's root folder (holding s, d and e) or one of its\n"
    "         one-letter folders (s: normal mode, d or e: event mode); or a disk\n"
    "         image (raw .dd/.img, split .001, .E01, .aff, .vhd, .vmdk) or a block\n"
    "         device (/dev/sdb) holding such a disk, read without mounting it.\n"
    "OUTPUT   the output name as typed into the save dialog: NAME.drv or NAME for\n"
    "         one .drv container (parts NAME(1).drv, ...), NAME.avi or NAME for\n"
    "         one NAME_NN.avi per channel (parts NAME_NN(1).avi, ...), NAME.mkv or\n"
    "         NAME for one NAME_NN.mkv per channel (never split), NAME.mp4 or\n"
    "         NAME for one NAME_NN.mp4 per channel (H.264 and AAC, the\n"
    "         recorder's time burned into every picture; never split).\n"
    "--format drv, avi, mkv or mp4; default avi when OUTPUT ends in \".avi\",\n"
    "         mkv when it ends in \".mkv\", mp4 when it ends in \".mp4\", else drv.\n"
    "--tz     the time zone the pictures, subtitles and chapters show the\n"
    "         recorder's time in, an IANA name (Asia/Singapore, UTC); default\n"
    "         TZ, else the system's zone. Every shown time names its offset\n"
    "         (\"2005/03/07 03:05:20 UTC+08:00\").\n"
    "--from, --to  the time range, inclusive, as date and time in UTC\n"
    "         (\"2005/3/7 3:5:0\"); default the span of the listed recordings.\n"
    "--channels all (default) or channel numbers 1..16 separated by commas.\n"
    "--mode   normal (the s and e recordings) or event (the d and e recordings\n"
    "         and their events); default from SOURCE, else normal.\n"
    "--event N  export event row N of --list (event mode): its recordings and\n"
    "         channels.\n"
    "--events all or rows of --list (event mode), separated by commas: each\n"
    "         event exported as --event R would, into NAME_evR (NAME_evR_NN.mkv\n"
    "         ...), with one manifest and report for the job under OUTPUT.\n"
    "--case, --exhibit, --examiner, --note  what the report and the manifest\n"
    "         say of the job, as given.\n"
    "--list   print the listed recordings with their spans and the event rows;\n"
    "         for an image, first its volumes (on the standard error with --as).\n"
    "--volume N  the volume of an image SOURCE to read (as --list numbers them);\n"
    "         default the first that holds s, d and e.\n"
    "--as     csv or json: the list as data for other tools (columns in\n"
    "         docs/lists.md): type, number, file_name, path, start, end, event,\n"
    "         index_bytes, data_bytes, kinds, channels, a_channels, m_channels,\n"
    "         v_channels; times in ISO 8601 UTC, CSV as RFC 4180 writes it.\n"
    "--still  write each channel's first picture at or after that time (UTC)\n"
    "         as OUTPUT_NN.jpg (OUTPUT without its \".jpg\"), a complete JPEG\n"
    "         picture with the recorded bytes untouched and its time and channel\n"
    "         in EXIF, and OUTPUT_NN.png, the 720x448 view with the time burned in.\n"
    "--overwrite  replace files of OUTPUT's name that exist (an earlier export:\n"
    "         its first files, parts and leftover temporary files all go);\n"
    "         without it the export refuses to start when any exists.\n"
    "--hash-sources  also put the SHA-256 of every recording file read in the\n"
    "         manifest, to show later that the source was not changed.\n"
    "--no-space-check  start even when the output folder's file system has\n"
    "         less free space than the export may write.\n"
    "--verify hash again every file a manifest lists and print each as OK,\n"
    "         CHANGED, MISSING or NOT A FILE (a FIFO, device, link or folder).\n"
    "--       ends the options (for an OUTPUT that begins with \"-\").\n"
    "\n"
    "Every export leaves NAME.drv.manifest.json (or NAME.avi..., NAME.mkv...)\n"
    "beside its files: what was exported from where, what was left out and why,\n"
    "a timing report, the size and SHA-256 of every complete file;\n"
    "NAME.drv.sha256 (or NAME.avi.sha256, NAME.mkv.sha256) for sha256sum -c;\n"
    "and NAME.drv.report.html, the same as a page that prints to A4.\n"
    "A cancelled or failed export leaves them too, listing only complete files.\n"
    "\n"
    "Outputs are written under temporary names (NAME.drv.tarvel-tmp-XXXXXX) and\n"
    "get their names when complete; an output is never written on the source\n"
    "disk, which is only read.\n"
    "\n"
    "Exit status: 0 done, 1 the export failed, was cancelled, found nothing to\n"
    "write or was refused (its files exist, would land on the source disk, or\n"
    "may not fit in the free space: the needed and free sizes are told),\n"
    "2 usage error, 3 done but some frames or recordings could not be read\n"
    "(the files hold everything else). --verify: 0 every file matches a done\n"
    "export, 3 they match an export done with warnings, 1 a file does not match,\n"
    "the manifest cannot be read, lists no file or records a failed or cancelled\n"
    "export. Ctrl-C, SIGTERM and SIGHUP cancel (unless ignored at start, as by\n"
    "nohup): files written so far are complete.\n";

struct Options {
    std::string source;
    std::string output;
    bool list = false;
    std::optional<ListFormat> list_as;
    std::optional<OutputKind> format;
    std::optional<std::string> from, to;
    std::optional<int64_t> from_time, to_time;
    bool overwrite = false;
    std::optional<std::array<bool, 16>> channels;
    std::optional<RecordingMode> mode;
    std::optional<long> event;
    std::optional<std::vector<size_t>> events;  // --events; empty for "all"
    CaseDetails case_details;
    bool hash_sources = false;
    bool no_space_check = false;
    std::optional<std::string> verify;  // the manifest to verify
    std::optional<std::string> still;   // the time of --still
    std::optional<int64_t> still_time;
    std::optional<int> volume;
    std::optional<std::string> tz;  // --tz, already in effect
};

int usage_error(const std::string& why) {
    std::fprintf(stderr, "tarvel-export: %s\n\n%s", why.c_str(), kUsage);
    return kExitUsage;
}

void message(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::optional<std::array<bool, 16>> parse_channels(std::string_view text) {
    std::array<bool, 16> ch{};
    if (text == "all") {
        ch.fill(true);
        return ch;
    }
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string_view item =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (item.empty() || item.size() > 2)
            return std::nullopt;
        int n = 0;
        for (char c : item) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 16)
            return std::nullopt;
        ch[n - 1] = true;
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return ch;
}

// "all" (empty) or row numbers, each once.
std::optional<std::vector<size_t>> parse_event_rows(std::string_view text) {
    std::vector<size_t> rows;
    if (text == "all")
        return rows;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string_view item =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (item.empty() || item.size() > 9 ||
            item.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const size_t n = std::stoul(std::string(item));
        if (n < 1 || std::find(rows.begin(), rows.end(), n) != rows.end())
            return std::nullopt;
        rows.push_back(n);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return rows;
}

// Returns an exit status when the arguments are not usable. Everything that
// can be judged without the source is judged here, before it is catalogued.
std::optional<int> parse_args(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_ended) {
            positional.push_back(a);
            continue;
        }
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            (void)name;
            return std::string(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a == "--version") {
            std::printf("tarvel-export %s (commit %s)\n", kVersion, kCommit);
            return kExitOk;
        } else if (a == "--") {
            options_ended = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--as") {
            auto v = value("--as");
            if (v == "csv")
                o.list_as = ListFormat::Csv;
            else if (v == "json")
                o.list_as = ListFormat::Json;
            else
                return usage_error("--as takes csv or json");
        } else if (a == "--overwrite") {
            o.overwrite = true;
        } else if (a == "--hash-sources") {
            o.hash_sources = true;
        } else if (a == "--no-space-check") {
            o.no_space_check = true;
        } else if (a == "--verify") {
            auto v = value("--verify");
            if (!v || v->empty())
                return usage_error("--verify needs a manifest");
            o.verify = *v;
        } else if (a == "--format") {
            auto v = value("--format");
            if (v == "drv")
                o.format = OutputKind::Drv;
            else if (v == "avi")
                o.format = OutputKind::Avi;
            else if (v == "mkv")
                o.format = OutputKind::Mkv;
            else if (v == "mp4")
                o.format = OutputKind::Mp4;
            else
                return usage_error("--format takes drv, avi, mkv or mp4");
        } else if (a == "--tz") {
            auto v = value("--tz");
            if (!v)
                return usage_error("--tz needs a time zone");
            std::string why;
            if (!set_shown_zone(*v, why))
                return usage_error(why);
            o.tz = *v;
        } else if (a == "--still") {
            auto v = value("--still");
            if (!v)
                return usage_error("--still needs a date and time");
            o.still = *v;
        } else if (a == "--from" || a == "--to") {
            auto v = value(a.c_str());
            if (!v)
                return usage_error(a + " needs a date and time");
            (a == "--from" ? o.from : o.to) = *v;
        } else if (a == "--channels") {
            auto v = value("--channels");
            if (!v)
                return usage_error("--channels needs a list");
            o.channels = parse_channels(*v);
            if (!o.channels)
                return usage_error("--channels takes all or numbers 1..16: " + *v);
        } else if (a == "--mode") {
            auto v = value("--mode");
            if (v == "normal")
                o.mode = RecordingMode::Normal;
            else if (v == "event")
                o.mode = RecordingMode::Event;
            else
                return usage_error("--mode takes normal or event");
        } else if (a == "--volume") {
            auto v = value("--volume");
            if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos ||
                v->size() > 4 || std::stoi(*v) < 1)
                return usage_error("--volume takes a volume number (1, 2, ...)");
            o.volume = std::stoi(*v);
        } else if (a == "--case" || a == "--exhibit" || a == "--examiner" || a == "--note") {
            auto v = value(a.c_str());
            if (!v)
                return usage_error(a + " needs a text");
            (a == "--case"       ? o.case_details.caseName
             : a == "--exhibit"  ? o.case_details.exhibit
             : a == "--examiner" ? o.case_details.examiner
                                 : o.case_details.note) = *v;
        } else if (a == "--events") {
            auto v = value("--events");
            if (!v)
                return usage_error("--events takes all or row numbers");
            o.events = parse_event_rows(*v);
            if (!o.events)
                return usage_error(
                    "--events takes all or row numbers 1.. separated by commas, "
                    "each once: " +
                    *v);
        } else if (a == "--event") {
            auto v = value("--event");
            if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos ||
                v->size() > 9)
                return usage_error("--event takes a row number");
            o.event = std::stol(*v);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return usage_error("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (o.verify) {
        if (!positional.empty() || o.list || o.format || o.from || o.to || o.channels || o.mode ||
            o.event || o.events || o.overwrite || o.hash_sources || o.list_as || o.no_space_check ||
            o.still || o.volume || o.tz)
            return usage_error("--verify takes only the manifest");
        return std::nullopt;
    }
    if (positional.empty())
        return usage_error("SOURCE is missing");
    o.source = positional[0];
    if (o.volume && !looks_like_image(o.source))
        return usage_error("--volume goes with an image file or device as SOURCE");
    if (o.list) {
        if (positional.size() > 1)
            return usage_error("--list takes no OUTPUT");
        if (o.format || o.from || o.to || o.channels || o.event || o.events || o.overwrite ||
            o.hash_sources || o.no_space_check || o.still || o.tz)
            return usage_error("--list takes only --mode and --as");
        return std::nullopt;
    }
    if (o.list_as)
        return usage_error("--as goes with --list");
    if (positional.size() < 2)
        return usage_error("OUTPUT is missing");
    if (positional.size() > 2)
        return usage_error("too many arguments");
    o.output = positional[1];
    if (o.output.empty()) {
        message(NoticeText(Notice::NoFileName));
        return kExitUsage;
    }
    if (o.from) {
        o.from_time = ParseDateTimeText(*o.from);
        if (!o.from_time)
            return usage_error("--from is not a date and time: " + *o.from);
    }
    if (o.to) {
        o.to_time = ParseDateTimeText(*o.to);
        if (!o.to_time)
            return usage_error("--to is not a date and time: " + *o.to);
    }
    if (o.from_time && o.to_time && *o.from_time > *o.to_time)
        return usage_error("--from is after --to");
    if (o.still) {
        if (o.format || o.from || o.to || o.event || o.events)
            return usage_error("--still takes no --format, --from, --to, --event or --events");
        o.still_time = ParseDateTimeText(*o.still);
        if (!o.still_time)
            return usage_error("--still is not a date and time: " + *o.still);
        o.format = OutputKind::Still;
    }
    const OutputPlan names = check_output_names(o.output, OutputKindOf(o.output, o.format));
    if (names.verdict != OutputVerdict::Ready)
        return usage_error(describe(names));
    if (o.event && o.events)
        return usage_error("--event and --events cannot go together");
    if (o.events) {
        if (o.mode == RecordingMode::Normal)
            return usage_error("--events needs event mode");
        if (o.channels || o.from || o.to)
            return usage_error("--events sets the channels and times itself");
        o.mode = RecordingMode::Event;
    }
    if (o.event) {
        if (o.mode == RecordingMode::Normal)
            return usage_error("--event needs event mode");
        if (o.channels)
            return usage_error("--event sets the channels itself");
        o.mode = RecordingMode::Event;
    }
    return std::nullopt;
}

// ------------------------------------------------------------ the job

JobControl* g_control = nullptr;

extern "C" void on_interrupt(int) {
    if (g_control)
        g_control->request_cancel_from_signal();
}

struct CliObserver : ExportObserver {
    std::atomic<int> percent{0};
    std::atomic<unsigned> statuses{0};
    void on_progress(int p, int64_t, int64_t) override {
        percent.store(p, std::memory_order_relaxed);
    }
    void on_status(unsigned bit, const std::string&) override {
        statuses.fetch_or(bit, std::memory_order_relaxed);
    }
};

std::string clock_text(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

void draw_progress(int percent, uint64_t bytes, double elapsed) {
    const int width = 30;
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    const double mb = static_cast<double>(bytes) / 1048576.0;
    const double rate = elapsed > 0 ? mb / elapsed : 0;
    std::string left = "--:--";
    if (percent > 0 && percent < 100)
        left = clock_text(elapsed * (100 - percent) / percent);
    if (percent >= 100)
        left = "0:00";
    std::fprintf(stderr, "\r[%s] %3d%%  %llu MB  %.1f MB/s  %s left ", bar.c_str(), percent,
                 static_cast<unsigned long long>(bytes / 1048576), rate, left.c_str());
    std::fflush(stderr);
}

int exit_status_of(const ExportResult& result);

// The timing report's short form: one line per channel that has pictures.
void print_timing(const std::array<ChannelTiming, 16>& timing) {
    constexpr size_t kGapsShown = 3;
    for (size_t c = 0; c < 16; ++c) {
        const ChannelTiming& t = timing[c];
        if (t.pictures == 0 && t.repeated == 0 && t.backwards == 0)
            continue;
        char rate[96];
        std::snprintf(rate, sizeof rate, "%lld/%.1f/%lld", static_cast<long long>(t.leastPerSecond),
                      t.meanPerSecond, static_cast<long long>(t.mostPerSecond));
        std::string line = "Channel " + std::to_string(c + 1) + ": " + std::to_string(t.pictures) +
                           " picture(s), " + rate + " per second (least/mean/most), " +
                           std::to_string(t.gaps.size()) + " gap(s) over " +
                           std::to_string(kLongGapSeconds) + " s";
        for (size_t g = 0; g < t.gaps.size() && g < kGapsShown; ++g)
            line += (g == 0 ? ": " : ", ") + DateTimeText(t.gaps[g].start) + " - " +
                    DateTimeText(t.gaps[g].end);
        if (t.gaps.size() > kGapsShown)
            line += " and " + std::to_string(t.gaps.size() - kGapsShown) + " more";
        line += "; " + std::to_string(t.repeated) + " repeated, " + std::to_string(t.backwards) +
                " going back in time";
        message(line);
    }
}

using JobRun = std::function<RecordedExport(JobControl&, ExportObserver*, ChannelCounters*)>;

int run_job(const ExportRequest& request, const JobRun& run_it) {
    JobControl control;
    CliObserver observer;
    ChannelCounters counters;
    g_control = &control;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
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
        RecordedExport r = run_it(control, &observer, &counters);
        std::lock_guard lock(mutex);
        job = std::move(r);
        done = true;
        finished.notify_all();
    });
    const bool bar = isatty(STDERR_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    auto total_bytes = [&] {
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
            draw_progress(observer.percent.load(), total_bytes(), e.count());
        }
    }
    worker.join();
    if (bar) {
        std::chrono::duration<double> e = std::chrono::steady_clock::now() - start;
        draw_progress(observer.percent.load(), total_bytes(), e.count());
        std::fputc('\n', stderr);
    }

    const ExportResult& result = job.result;
    // The window's messages, in the order its timer reports them; the files
    // on the standard output.
    const JobSummary summary = summarize_job(request, job);
    for (const auto& line : summary.problems)
        message(line);
    for (const auto& f : summary.files)
        std::printf("%s\n", f.c_str());
    // A job that found nothing or was refused has no manifest.
    if (job.manifest)
        print_timing(job.timing);
    for (const auto& line : summary.record)
        message(line);
    for (const auto& line : summary.outcome)
        message(line);
    const int status = exit_status_of(result);
    // The handlers stay until the manifest is written and the outcome is told:
    // a signal in between must not end the program with its report unsaid.
    for (size_t k = 0; k < std::size(kSignals); ++k)
        sigaction(kSignals[k], &before[k], nullptr);
    g_control = nullptr;
    return job.manifestLost() ? kExitFailed : status;
}

int exit_status_of(const ExportResult& result) {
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

int verify(const std::string& manifest_path) {
    const VerifyResult v = verify_manifest(manifest_path);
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
            std::to_string(v.files.size()) + " file(s).");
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
    else if (v.files.empty())
        message("The manifest lists no file: it proves nothing.");
    else
        message("The export did not end done: its manifest does not prove it complete.");
    return kExitFailed;
}

// A name as one line of the list: control characters (a newline in a folder
// name would start a false row) and the backslash written as escapes.
std::string listed_name(const std::string& name) {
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

void print_list(const SelectionSession& session) {
    const auto& list = session.recordings();
    std::printf("recordings\t%zu\n", list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        FrameSpan span = ReadFrameSpan(list, i, 1);
        std::printf("%zu\t%s\t%s\t%s\n", i + 1, listed_name(list[i]).c_str(),
                    span.first_frame_time ? DateTimeText(*span.first_frame_time).c_str() : "-",
                    span.last_frame_time ? DateTimeText(*span.last_frame_time).c_str() : "-");
    }
    const auto& rows = session.rows();
    std::printf("events\t%zu\n", rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto c = EventRowCells(rows[r]);
        std::printf("%zu\t%s\t%s\t%s\t%s\t%s\n", r + 1, c[0].c_str(), c[1].c_str(), c[2].c_str(),
                    c[3].c_str(), c[4].c_str());
    }
}

// An image's volumes, as --volume numbers them.
void print_volumes(const SourceChoice& source, FILE* to) {
    std::fprintf(to, "volumes\t%zu\n", source.volumes.size());
    for (const auto& v : source.volumes) {
        const bool recorder =
            std::find(source.recorderVolumes.begin(), source.recorderVolumes.end(), v.number) !=
            source.recorderVolumes.end();
        const bool read = source.image && source.image->volume == v.number;
        std::fprintf(to, "%s%s\n", VolumeText(v, recorder).c_str(), read ? " (read)" : "");
    }
}

// Whether the job may write as planned; if not, the refusal in words.
bool plan_accepted(const OutputPlan& plan, bool overwrite) {
    if (plan.verdict == OutputVerdict::Exists && !overwrite) {
        message(describe(plan) + "\n(--overwrite replaces them)");
        return false;
    }
    if (plan.verdict != OutputVerdict::Ready && plan.verdict != OutputVerdict::Exists) {
        message(describe(plan));
        return false;
    }
    return true;
}

// --events: the rows, each exported as --event R into NAME_evR, with one
// record for the job.
int run_events(const SelectionSession& session, const Options& o, const ManifestContext& context) {
    std::vector<size_t> rows = *o.events;
    if (rows.empty())  // all
        for (size_t r = 1; r <= session.rows().size(); ++r)
            rows.push_back(r);
    const OutputKind kind = OutputKindOf(o.output, o.format);
    std::vector<EventExport> events;
    const EventsResult built = session.BuildEventRequests(rows, o.output, kind, events);
    const std::string row = std::to_string(built.row);
    switch (built.outcome) {
        case EventsOutcome::Ready:
            break;
        case EventsOutcome::NoSuchRow:
            return usage_error("there is no event row " + row + " (rows 1.." +
                               std::to_string(session.rows().size()) + ")");
        case EventsOutcome::Duplicate:
            return usage_error("--events names row " + row + " twice");
        case EventsOutcome::NoRows:
            message(NoticeText(Notice::NothingSelected));
            return kExitFailed;
        case EventsOutcome::NotListed:
            message("Event row " + row + ": " + NoticeText(Notice::NothingSelected));
            return kExitFailed;
        case EventsOutcome::NoChannel:
            message("Event row " + row + ": " + NoticeText(Notice::NoChannel));
            return kExitFailed;
        case EventsOutcome::NotEventMode:
            return usage_error("--events needs event mode");
        case EventsOutcome::NoFileName:
            message(NoticeText(Notice::NoFileName));
            return kExitUsage;
    }
    for (auto& e : events) {
        e.request.overwrite = o.overwrite;
        e.request.checkSpace = !o.no_space_check;
    }
    const OutputPlan plan = plan_event_outputs(events, o.output, kind);
    if (!plan_accepted(plan, o.overwrite))
        return kExitFailed;
    ExportRequest whole;
    const int status = run_job(whole, [&](JobControl& control, ExportObserver* observer,
                                          ChannelCounters* c) {
        return run_recorded_events(events, o.output, kind, context, control, observer, c, &whole);
    });
    return status == kExitOk && session.incomplete() ? kExitPartial : status;
}

int run(int argc, char** argv) {
    Options o;
    if (auto rc = parse_args(argc, argv, o))
        return *rc;
    if (o.verify)
        return verify(*o.verify);

    // Select: a fresh work folder, the source checked, scanned and catalogued.
    std::string refusal;
    auto work = PrepareWorkFolder(tool_cache_folder(), &refusal);
    if (!work) {
        message(refusal);
        return kExitFailed;
    }
    // Held until the list is loaded: another run on this work folder waits.
    std::string lock_refusal;
    auto lock = WorkFolderLock::Acquire(
        *work,
        [&](long holder) {
            const std::string who =
                holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string();
            message("Another run" + who + " is using the work folder " + *work +
                    "; waiting for it to finish...");
        },
        &lock_refusal);
    if (!lock) {
        message(lock_refusal);
        return kExitFailed;
    }
    SelectionSession session;
    session.SetSource(o.source, *work, o.volume.value_or(0));
    const CatalogueRun cat = session.Catalogue();
    if (o.list && !cat.source.volumes.empty())
        print_volumes(cat.source, o.list_as ? stderr : stdout);
    for (const auto& m : cat.messages)
        message(m);
    for (const auto& m : LeftOutLines(cat.left_out))
        message(m);
    if (cat.source.status != SourceStatus::Ok)
        return kExitFailed;
    if (cat.scan.folder_list_error)
        message(NoticeText(Notice::FolderListError));

    // Update: the mode's list back from the index files, in start-time order.
    const RecordingMode mode = o.mode.value_or(session.ModeOfSource());
    const LoadOutcome loaded = session.Load(mode);
    lock->release();
    if (loaded.work_folder_list_error)
        message(NoticeText(Notice::WorkFolderListError));
    if (loaded.rows_truncated)
        message(NoticeText(Notice::TooManyEventRows));
    if (!loaded.listed) {
        message(NoticeText(Notice::NothingSelected));
        return kExitFailed;
    }
    if (o.list && o.list_as) {
        const std::string text = ListText(BuildListTable(session), *o.list_as);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return session.incomplete() ? kExitPartial : kExitOk;
    }
    if (o.list) {
        print_list(session);
        return session.incomplete() ? kExitPartial : kExitOk;
    }

    // The range and channels as the pickers and boxes would hold them.
    if (o.event) {
        const size_t rows = session.rows().size();
        const PickResult pick = session.PickEvent(static_cast<size_t>(*o.event - 1));
        if (*o.event < 1 || pick.outcome == PickOutcome::NoSuchRow)
            return usage_error("there is no event row " + std::to_string(*o.event) + " (rows 1.." +
                               std::to_string(rows) + ")");
        if (pick.outcome != PickOutcome::Picked) {
            message(NoticeText(Notice::NothingSelected));
            return kExitFailed;
        }
    } else if (o.channels) {
        session.SetChannels(*o.channels);
    }
    ManifestContext context;
    context.program = "tarvel-export";
    context.version = kVersion;
    context.sourceRoot = session.root();  // as the window has it, for a letter folder too
    context.image = session.image();
    context.mode = mode == RecordingMode::Event ? "event" : "normal";
    context.hashSources = o.hash_sources;
    context.listIncomplete = session.incomplete();
    context.listLeftOut = session.left_out_lines();
    context.caseDetails = o.case_details;
    if (o.events)
        return run_events(session, o, context);
    if (o.still_time)  // from that time on, to the end of the list
        session.SetRange(*o.still_time, session.end());
    else
        session.SetRange(o.from_time.value_or(session.start()), o.to_time.value_or(session.end()));
    ExportRequest request;
    if (session.BuildRequest(o.output, OutputKindOf(o.output, o.format), request) ==
        RequestOutcome::NoChannel) {
        message(NoticeText(Notice::NoChannel));
        return kExitFailed;
    }
    request.overwrite = o.overwrite;
    request.checkSpace = !o.no_space_check;
    // The job checks again when it starts; here the refusal gets its words.
    const OutputPlan plan = plan_outputs(request);
    if (!plan_accepted(plan, o.overwrite))
        return kExitFailed;
    if (o.event)
        context.eventRow = static_cast<size_t>(*o.event);
    const int status =
        run_job(request, [&](JobControl& control, ExportObserver* observer, ChannelCounters* c) {
            return run_recorded_export(request, context, control, observer, c);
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
