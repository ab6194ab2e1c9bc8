// What the manifest costs an export: the same export (the normal-mode list of
// a disk, whole span, all 16 channels) without watchers, and with the
// manifest's and the timing report's watchers and the manifest written, in
// pairs one after the other, so whatever else the machine does disturbs both
// alike. Prints each pair and the median of the ratios.
//
//   manifest_bench DISK OUT_FOLDER [RUNS] [drv|avi|mkv|all]
//
// DISK is a sample disk (make-sample-disk); OUT_FOLDER is emptied before
// every export. Every export ends with its files synced, as every finished
// export does; the output folder is synced before each one starts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/catalogue/work_folder.h"
#include "engine/export/manifest.h"
#include "engine/selection/session.h"

using namespace tarvel;
using Clock = std::chrono::steady_clock;

namespace {

void emptyFolder(const std::string& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(e.path());
    ::sync();
}

double load() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = 0;
        std::fclose(f);
    }
    return one;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One export; with `manifest`, watched and followed by its manifest (`tail`:
// the seconds from the end of the job to the manifest written, when the
// hashes of the last files closed are still being taken).
double timedExport(ExportRequest req, bool manifest, uint64_t& bytes, double* tail = nullptr) {
    emptyFolder(std::filesystem::path(req.outputName).parent_path());
    req.overwrite = true;
    JobControl control;
    const auto t0 = Clock::now();
    ExportResult r;
    if (manifest) {
        ManifestWatcher watcher;
        TimingWatcher timing;
        ExportWatcher* const watchers[] = {&watcher, &timing};
        r = runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
        const auto jobEnd = Clock::now();
        const ManifestContext ctx{.program = "manifest_bench", .version = "1", .mode = "normal"};
        const ManifestWritten w = writeManifest(req, r, ctx, watcher, timing);
        if (!w.ok)
            std::fprintf(stderr, "manifest: %s\n", w.error.c_str());
        if (tail)
            *tail = std::chrono::duration<double>(Clock::now() - jobEnd).count();
    } else {
        r = runExport(req, control);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.outcome != ExportOutcome::Done)
        std::fprintf(stderr, "export did not end as done: %s\n", r.errorMessage.c_str());
    bytes = 0;
    for (const auto& f : r.files)
        bytes += std::filesystem::file_size(f);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: manifest_bench DISK OUT_FOLDER [RUNS] [drv|avi|mkv|all]\n");
        return 2;
    }
    const std::string disk = argv[1], out = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string kinds = argc > 4 ? argv[4] : "all";
    std::filesystem::create_directories(out);
    const std::string work = out + "/../manifest-bench-work";
    std::filesystem::create_directories(work);

    SelectionSession session;
    session.setSource(disk, work);
    session.catalogue();
    if (!session.load(RecordingMode::Normal).listed) {
        std::fprintf(stderr, "nothing listed on %s\n", disk.c_str());
        return 1;
    }
    for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi, OutputKind::Mkv}) {
        const char* name = outputExtension(kind) + 1;  // without the dot
        if (kinds != "all" && kinds != name)
            continue;
        ExportRequest req;
        session.buildRequest(out + "/all." + name, kind, req);
        std::vector<double> ratios, plain, with;
        uint64_t bytes = 0;
        timedExport(req, false, bytes);  // the source into the page cache
        std::printf("%s: %llu bytes written\n", name, static_cast<unsigned long long>(bytes));
        for (int k = 0; k < runs; ++k) {
            const double a = timedExport(req, false, bytes);
            double tail = 0;
            const double b = timedExport(req, true, bytes, &tail);
            plain.push_back(a);
            with.push_back(b);
            ratios.push_back(b / a);
            std::printf(
                "  run %d: without %.2f s, with manifest %.2f s (of which after the job %.2f s), "
                "ratio %.3f, load %.2f\n",
                k + 1, a, b, tail, b / a, load());
            std::fflush(stdout);
        }
        std::printf(
            "%s median: without %.2f s, with manifest %.2f s, ratio (median of runs) %.3f\n", name,
            median(plain), median(with), median(ratios));
    }
    emptyFolder(out);
    std::filesystem::remove_all(work);
    return 0;
}
