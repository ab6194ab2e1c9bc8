// Catalogue benchmarks: ordering the recording list, cataloguing a disk of many
// small recordings, and reading a large l file against `cat`.
//
//   catalogue_bench [--dir DIR] [--recordings N] [--lfile-mb MB] [--sort N]
//
// Everything is written into a fresh folder under DIR (default $TMPDIR or /tmp)
// and removed at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/volume_scan.h"
#include "engine/formats/endian.h"
#include "engine/formats/frame_record.h"
#include "engine/io/file_io.h"
#include "engine/selection/event_list.h"
#include "engine/selection/update.h"

using namespace tarvel;
using Clock = std::chrono::steady_clock;

namespace {

// Sums user and system time. The figure is a running total, so callers take the difference of two
// calls. RUSAGE_CHILDREN covers only children that have ended and been waited for, which
// std::system has done by the time it returns.
double cpuSeconds(int who) {
    rusage ru{};
    ::getrusage(who, &ru);
    auto sec = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs f the given number of times and keeps the shortest wall time, since other work on the
// machine can only lengthen a run. With zero runs the result stays at 1e30.
template <class F>
double bestOf(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, secondsSince(t0));
    }
    return best;
}

// Writes a whole file, or ends the program, so that no timing is taken over an incomplete disk.
void writeBytes(const std::string& path, const void* data, size_t n) {
    OutputFile out(64 * 1024);
    if (!out.create(path)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    out.write(data, n);
    if (!out.close()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void benchSort(size_t n) {
    // The fixed seed gives the same paths on every run of a build, so its figures can be compared.
    std::mt19937 rng(3);
    std::vector<std::string> base;
    base.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/media/rec/DISK/%c/%010u.l%02u", "sde"[rng() % 3],
                      1100000000u + static_cast<unsigned>(rng() % 50000000u),
                      static_cast<unsigned>(rng() % 3));
        base.push_back(name);
    }
    // The prefix has 16 characters, so this is 19. Counted from one, character 17 is the folder
    // letter, 18 the slash and 19 the first digit of the name.
    const size_t position = std::string("/media/rec/DISK/").size() + 3;
    std::vector<std::string> list;
    double t = bestOf(5, [&] {
        // Every run must start from the unsorted paths. Without this copy, the second run onwards
        // would sort a list already in order.
        list = base;
        sortRecordingList(list, list.size(), position);
    });
    // Subtract the copy, which the measurement includes.
    double copy = bestOf(5, [&] { list = base; });
    std::printf("SortRecordingList, %zu paths: %.1f ms\n", n, (t - copy) * 1e3);
}

// The stages depend on each other: the disk is written first, catalogueSource fills the work
// folder, and loadIndexFiles then reads from it. Each stage restarts the clock, so writing the
// disk stays out of the catalogue time.
void benchCatalogue(const std::string& dir, int recordings) {
    const std::string root = dir + "/disk/";
    for (const char* f : {"s", "d", "e"})
        std::filesystem::create_directories(root + f);
    // The work folder lies beside the disk folder, not in it, so index files do not mix with the
    // recordings being scanned.
    const std::string work = dir + "/work";
    std::filesystem::create_directories(work);

    auto t0 = Clock::now();
    uint8_t frame[kFrameRecordSize] = {};
    for (int i = 0; i < recordings; ++i) {
        // Half of the recordings go to s and a quarter each to d and e: 10000 give 5000, 2500 and
        // 2500.
        const char letter = "ssde"[i % 4];
        const int32_t start = 1100000000 + i * 60;
        char name[32];
        std::snprintf(name, sizeof name, "%010d.l00", start);
        std::string l = root + letter + "/" + name;
        uint8_t lBytes[2 * kFrameRecordSize];
        // Two records, 59 seconds apart, mark the first and last second of a recording. For i = 1
        // they carry 1100000060 and 1100000119, and the next recording starts at 1100000120.
        for (int k = 0; k < 2; ++k) {
            std::memset(frame, 0, sizeof frame);
            putI32le(frame, start + k * 59);
            std::memcpy(lBytes + k * kFrameRecordSize, frame, kFrameRecordSize);
        }
        writeBytes(l, lBytes, sizeof lBytes);
        // The third character from the end is the kind letter of "l00". Changing it in place gives
        // the i file, and below the x file, the same digits as the l file.
        l[l.size() - 3] = 'i';
        writeBytes(l, "payload", 7);
        l[l.size() - 3] = 'x';
        // Four lines of 22 bytes each, with one more byte for the terminator snprintf adds. The
        // terminator is not written to the file.
        char x[4 * 22 + 1];
        // The %c arguments put raw bytes, zeros among them, into the text. Its length must
        // therefore come from 4 * 22, as strlen would stop at the first byte.
        std::snprintf(x, sizeof x,
                      "%c%c%c%c%c%c,%010d,0,2\n"
                      "%c%c%c%c%c%c,%010d,1,0\n"
                      "%c%c%c%c%c%c,%010d,1,0\n"
                      "000000000000000000002\n",
                      0, 0, 0, 0, 0, 0, start, 0, 5, 0, 0, 0, 0, start + 10, 0, 0, 0, 0x80, 0, 0,
                      start + 20);
        writeBytes(l, x, 4 * 22);
    }
    double make = secondsSince(t0);

    t0 = Clock::now();
    CatalogueRun run = catalogueSource(root, work);
    double catalogue = secondsSince(t0);
    // A wrong count ends the run, since the time would then belong to a different amount of work.
    if (!run.ok() || run.recordings.size() != static_cast<size_t>(recordings)) {
        std::fprintf(stderr, "catalogue failed\n");
        std::exit(1);
    }
    t0 = Clock::now();
    LoadResult normal = loadIndexFiles(work, RecordingMode::Normal, run.source.rootLength());
    LoadResult event = loadIndexFiles(work, RecordingMode::Event, run.source.rootLength());
    double load = secondsSince(t0);
    t0 = Clock::now();
    // Sorts the loaded list in place before the figures are computed from it; the update time
    // covers both steps.
    sortRecordingList(normal.recordings, normal.recordings.size(), run.source.rootLength() + 3);
    UpdateFigures fig = computeUpdateFigures(normal.recordings, work);
    double update = secondsSince(t0);
    std::printf(
        "Catalogue of %d recordings (scan + sort + index files): %.0f ms; loader, both modes: "
        "%.0f ms (%zu + %zu recordings, %zu + %zu rows); Update figures: %.0f ms "
        "(writing the disk took %.0f ms)\n",
        recordings, catalogue * 1e3, load * 1e3, normal.recordings.size(), event.recordings.size(),
        normal.rows.size(), event.rows.size(), update * 1e3, make * 1e3);
    (void)fig;
}

// In a function of its own, so the compiler treats its loop as the hot loop it
// is (inside a long function GCC copied each record with "rep movs").
__attribute__((noinline)) int64_t rawScan(const std::string& path) {
    InputFile raw;
    if (!raw.open(path))
        std::exit(1);
    uint8_t bytes[kFrameRecordSize];
    // Needs 64 bits: the first two frame times alone add up to 2200000001, more than an int32_t
    // holds.
    int64_t sum = 0;
    while (raw.readExact(bytes, sizeof bytes))
        sum += getI32le(bytes);
    // Returning the sum keeps the loop's work in use and lets the caller compare it with the
    // decoded scan.
    return sum;
}

void benchLfile(const std::string& dir, size_t megabytes) {
    const std::string path = dir + "/big.l00";
    {
        OutputFile out;
        if (!out.create(path))
            std::exit(1);
        // One MiB holds 16384 records of 64 bytes. The same chunk is written again for each
        // megabyte, so frame times run from 1100000000 to 1100016383 and then start over.
        std::vector<uint8_t> chunk(1 << 20);
        for (size_t r = 0; r < chunk.size() / kFrameRecordSize; ++r)
            putI32le(&chunk[r * kFrameRecordSize], static_cast<int32_t>(1100000000 + r));
        for (size_t i = 0; i < megabytes; ++i)
            out.write(chunk.data(), chunk.size());
        if (!out.close()) {
            std::fprintf(stderr, "cannot write %s (disk full?)\n", path.c_str());
            // std::exit does not return to main, so its remove_all would not delete this large
            // file.
            std::filesystem::remove(path);
            std::exit(1);
        }
    }
    // Let writeback finish first: pages still being written out would slow
    // whichever reader meets them.
    if (int fd = ::open(path.c_str(), O_RDONLY); fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    // std::system runs this through a shell, so the cat figures include starting both processes.
    const std::string cat = "cat '" + path + "' > /dev/null";
    // One warm-up pass so both readers see the same page cache.
    if (std::system(cat.c_str()) != 0)
        std::exit(1);

    // Rounds alternate the two readers; the best wall and CPU time of each
    // count (CPU time is what other work on a shared machine disturbs least).
    double catS = 1e30, catCpu = 1e30, readerS = 1e30, readerCpu = 1e30, rawCpu = 1e30;
    uint64_t records = 0;
    int64_t sum = 0;
    for (int round = 0; round < 5; ++round) {
        double c0 = cpuSeconds(RUSAGE_CHILDREN);
        auto t0 = Clock::now();
        if (std::system(cat.c_str()) != 0)
            std::exit(1);
        catS = std::min(catS, secondsSince(t0));
        catCpu = std::min(catCpu, cpuSeconds(RUSAGE_CHILDREN) - c0);

        c0 = cpuSeconds(RUSAGE_SELF);
        t0 = Clock::now();
        // Created after the clock starts, so opening and closing the file count for the reader as
        // they do for cat.
        LFileReader reader;
        if (!reader.open(path))
            std::exit(1);
        FrameRecord rec;
        // Reset in each round, so the printed count and checksum describe a single pass.
        records = 0;
        sum = 0;
        while (reader.next(rec)) {
            ++records;
            sum += rec.frameTime;
        }
        reader.close();
        readerS = std::min(readerS, secondsSince(t0));
        readerCpu = std::min(readerCpu, cpuSeconds(RUSAGE_SELF) - c0);

        // The same records through InputFile alone, without decoding: the
        // share of the scan that is reading rather than record work.
        c0 = cpuSeconds(RUSAGE_SELF);
        int64_t rawSum = rawScan(path);
        rawCpu = std::min(rawCpu, cpuSeconds(RUSAGE_SELF) - c0);
        // Both scans must have seen the same frame times, or their costs could not be compared.
        if (rawSum != sum)
            std::exit(1);
    }
    std::filesystem::remove(path);
    const double mb = static_cast<double>(megabytes);
    std::printf(
        "Sequential l-file scan, %zu MB (%llu records): LFileReader %.0f ms wall (%.0f MB/s), "
        "%.0f ms CPU; cat %.0f ms wall (%.0f MB/s), %.0f ms CPU; ratio %.2fx wall, %.2fx CPU; "
        "64-byte InputFile reads without decoding %.0f ms CPU (%.2fx) [checksum %lld]\n",
        megabytes, static_cast<unsigned long long>(records), readerS * 1e3, mb / readerS,
        readerCpu * 1e3, catS * 1e3, mb / catS, catCpu * 1e3, readerS / catS, readerCpu / catCpu,
        rawCpu * 1e3, rawCpu / catCpu, static_cast<long long>(sum));
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    int recordings = 10000;
    size_t lfileMb = 1024;
    size_t sortN = 100000;
    // Options are read in pairs. A last option without a value is ignored, and an unknown one is
    // skipped with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--dir")
            base = argv[i + 1];
        else if (a == "--recordings")
            recordings = std::atoi(argv[i + 1]);
        else if (a == "--lfile-mb")
            lfileMb = static_cast<size_t>(std::atoll(argv[i + 1]));
        else if (a == "--sort")
            sortN = static_cast<size_t>(std::atoll(argv[i + 1]));
    }
    // mkdtemp replaces the six X characters in this string itself, so it must be writable and
    // holds the real folder name afterwards.
    std::string tmpl = base + "/tarvel_bench_XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;

    benchSort(sortN);
    benchCatalogue(dir, recordings);
    // Zero skips this benchmark, and so does a value that is not a number, since atoll returns 0
    // for it.
    if (lfileMb > 0)
        benchLfile(dir, lfileMb);

    std::filesystem::remove_all(dir);
    return 0;
}
