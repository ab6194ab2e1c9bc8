// Responsiveness of the windows, measured: the main window driven through
// Select of a disk of many recordings and through a whole 16-channel .avi
// export, with the longest gap between two turns of the event loop recorded
// meanwhile (a 1 ms timer notes how late each of its ticks comes).
//
//   gui_bench [--dir DIR] [--recordings N | --disk DISK] [--export-mb MB] [--runs R]
//
// With --disk, Select, both mode switches and the preview of the first event
// run on that disk (made beforehand, e.g. by make-sample-disk), else on one
// of N one-record recordings written here.
// Defaults: 100,000 recordings, a 2048 MB disk for the export, 3 runs of each
// timing (the median is shown). Everything is written into a fresh folder under
// DIR (default /var/tmp) and removed at the end. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "gui/main_window/main_window.h"
#include "gui/preview_dialog/preview_dialog.h"
#include "sample_disk/sample_disk.h"

using namespace tarvel;
namespace fs = std::filesystem;

namespace {

// The longest wait between two turns of the event loop while it runs.
class LoopGapMeter {
  public:
    LoopGapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - lastNs_);
            lastNs_ = now;
        });
    }
    void start() {
        longestNs_ = 0;
        clock_.start();
        lastNs_ = 0;
        timer_.start();
    }
    // Stops; the longest gap in ms, the last stretch up to now included.
    double stop() {
        timer_.stop();
        longestNs_ = std::max(longestNs_, clock_.nsecsElapsed() - lastNs_);
        return longestNs_ / 1e6;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0, longestNs_ = 0;
};

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one run of a program, its output thrown away.
double timeProgram(const std::vector<std::string>& argv, const std::string& cache) {
    std::fflush(stdout);  // the child must not print what is buffered here again
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 3 tells of a list that was cut (more events than it shows); the work was done.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3))
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
    return msSince(t0);
}

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// A disk of `count` one-second, one-channel recordings, one picture each, in
// s, d, e turn by turn (100,000 gives 33,334 in s and 33,333 in d and in e),
// with two events on channel 1 in each x file: the shape of a disk of short
// recordings from make-sample-disk, written here directly since a
// recording's three small files are all it takes.
void writeManyRecordings(const std::string& root, int count) {
    for (const char* f : {"/s", "/d", "/e"})
        fs::create_directories(root + f);
    const char folders[] = {'s', 'd', 'e'};
    const std::vector<uint8_t> payload = sample::jpegPayload(8, 64, 32);
    int32_t t = 1110164700;
    for (int i = 0; i < count; ++i, t += 2) {
        char name[32];
        std::snprintf(name, sizeof name, "/%c/%010d.", folders[i % 3], t);
        const std::string base = root + name;
        FrameRecord rec;
        rec.frameTime = t;
        rec.channelTag = channelTag(1);
        rec.qualityLevel = 8;
        rec.dataLength = static_cast<int32_t>(payload.size());
        const auto l = encodeFrameRecord(rec);
        writeBytes(base + "l00", l.data(), l.size());
        writeBytes(base + "i00", payload.data(), payload.size());
        sample::XEvent own;
        own.time = t;
        own.entryFlag = '0';
        own.kind = '2';
        sample::XEvent e;
        e.maskA = sample::maskOf({1});
        e.time = t;
        std::vector<uint8_t> x;
        for (const auto& rec22 :
             {sample::encodeXRecord(own), sample::encodeXRecord(e), sample::encodeXRecord(e)})
            x.insert(x.end(), rec22.begin(), rec22.end());
        const auto trailer = sample::xTrailer(2);
        x.insert(x.end(), trailer.begin(), trailer.end());
        writeBytes(base + "x00", x.data(), x.size());
    }
}

// Until Select's run or a list load has ended and the window shows its list.
void waitForList(MainWindow& window) {
    if (!window.reading())
        return;
    QEventLoop loop;
    QObject::connect(&window.selectRunner(), &SelectRunner::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    loop.exec();
}

// Select with the source dialog answered Ok on `folder`, until the list is shown.
void select(MainWindow& window, const std::string& folder) {
    SourceDialog* dialog = &window.sourceDialog();
    QTimer::singleShot(0, [dialog, folder] {
        dialog->setDirectory(QString::fromStdString(folder));
        dialog->accept();
    });
    window.select();
    waitForList(window);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/var/tmp";
    std::string disk;  // an existing disk to select in place of a written one
    int recordings = 100000, exportMb = 2048, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir")
            dir = argv[i + 1];
        else if (a == "--recordings")
            recordings = std::atoi(argv[i + 1]);
        else if (a == "--export-mb")
            exportMb = std::atoi(argv[i + 1]);
        else if (a == "--disk")
            disk = argv[i + 1];
        else if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);
    // The offscreen platform cannot raise windows; that is expected here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
        if (!msg.contains("does not support raise"))
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    QApplication app(argc, argv);
    std::string work = dir + "/tarvel-gui-bench-XXXXXX";
    if (!mkdtemp(work.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CACHE_HOME", (work + "/cache-gui").c_str(), 1);
    setMessageHandler(
        [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    const std::string cli = fs::path(argv[0]).parent_path().string() + "/tarvel-export";
    LoopGapMeter gaps;

    if (recordings > 0 || !disk.empty()) {
        std::string root = disk;
        auto t0 = std::chrono::steady_clock::now();
        if (root.empty()) {
            root = work + "/many";
            writeManyRecordings(root, recordings);
            std::printf("Disk of %d recordings written in %.0f ms\n", recordings, msSince(t0));
        }
        timeProgram({cli, root, "--list"}, work + "/cache-cli");  // warms the page cache
        std::vector<double> listMs, selectMs, selectGap, toEventMs, toEventGap, toNormalMs,
            toNormalGap, previewMs, previewGap;
        for (int run = 0; run < runs; ++run) {
            listMs.push_back(timeProgram({cli, root, "--list"}, work + "/cache-cli"));
            MainWindow window;
            window.show();
            gaps.start();
            t0 = std::chrono::steady_clock::now();
            select(window, root);
            selectMs.push_back(msSince(t0));
            selectGap.push_back(gaps.stop());

            // Both mode switches: to Event (the whole event list), back to Normal.
            for (auto* times : {&toEventMs, &toNormalMs}) {
                gaps.start();
                t0 = std::chrono::steady_clock::now();
                window.eventPanelClicked();
                waitForList(window);
                times->push_back(msSince(t0));
                (times == &toEventMs ? toEventGap : toNormalGap).push_back(gaps.stop());
            }

            // The preview of the first event, from the click to its pictures.
            window.eventPanelClicked();
            waitForList(window);
            auto* table = window.findChild<EventTable*>("eventTable");
            table->setCurrentCell(1, 0);
            table->setCurrentCell(0, 0);
            gaps.start();
            t0 = std::chrono::steady_clock::now();
            window.previewEvent();
            PreviewDialog* preview = window.findChild<PreviewDialog*>();
            if (!preview)
                std::fprintf(stderr,
                             "the preview did not open (row %d, %d rows, normal %d, state %d)\n",
                             window.pickedRow(), table->rowCount(), window.normalMode(),
                             static_cast<int>(window.state()));
            if (preview && preview->loading()) {
                QEventLoop loop;
                QObject::connect(preview, &PreviewDialog::loaded, &loop, &QEventLoop::quit);
                loop.exec();
            }
            previewMs.push_back(msSince(t0));
            previewGap.push_back(gaps.stop());
            if (preview)
                preview->close();
        }
        std::printf(
            "tarvel-export --list: %.0f ms; Select to the filled list through the window: %.0f ms "
            "(%.2f x); longest event-loop gap during Select: %.1f ms (median of %d; worst %.1f "
            "ms)\n",
            median(listMs), median(selectMs), median(selectMs) / median(listMs), median(selectGap),
            runs, *std::max_element(selectGap.begin(), selectGap.end()));
        std::printf(
            "Switch to Event: %.0f ms, longest gap %.1f ms; back to Normal: %.0f ms, longest gap "
            "%.1f ms (medians)\n",
            median(toEventMs), median(toEventGap), median(toNormalMs), median(toNormalGap));
        std::printf("Preview of the first event: pictures after %.0f ms, longest gap %.1f ms\n",
                    median(previewMs), median(previewGap));
        std::fflush(stdout);
        if (disk.empty())
            fs::remove_all(root);
    }

    if (exportMb > 0) {
        const std::string root = work + "/big";
        sample::DiskOptions options;
        options.targetBytes = int64_t{exportMb} * 1048576;
        auto t0 = std::chrono::steady_clock::now();
        sample::makeDisk(root, options);
        std::printf("Disk of %d MB written in %.0f ms\n", exportMb, msSince(t0));
        std::vector<double> exportMs, exportGap;
        for (int run = 0; run < runs; ++run) {
            const std::string out = work + "/out";
            fs::remove_all(out);
            fs::create_directories(out);
            MainWindow window;
            window.show();
            select(window, root);
            setSaveDialogHandler([out](const OutputChoice&) {
                return OutputChoice{out + "/cam", OutputKind::Avi};
            });
            window.saveAs();
            QEventLoop loop;
            QObject::connect(&window.exportJob(), &ExportController::finished, &loop,
                             &QEventLoop::quit);
            gaps.start();
            t0 = std::chrono::steady_clock::now();
            window.okPauseOrResume();
            loop.exec();
            exportMs.push_back(msSince(t0));
            exportGap.push_back(gaps.stop());
        }
        std::printf(
            "Whole 16-channel .avi export of %d MB through the windows: %.0f ms; longest "
            "event-loop gap: %.1f ms (median of %d; worst run %.1f ms)\n",
            exportMb, median(exportMs), median(exportGap), runs,
            *std::max_element(exportGap.begin(), exportGap.end()));
    }
    fs::remove_all(work);
    return 0;
}
