// tarvel-soak: the cancel and pause soak's driver and judge.
//
//   tarvel-soak run DISK OUT --runs N [--seed S]
//       N exports of the whole disk (every output kind the program offers in
//       turn) on a worker thread, paused, resumed and cancelled at random
//       moments as a user would; every result is judged. Exit 0 when every
//       run passed.
//   tarvel-soak check FILE...
//       judges finished outputs by their own kind's reader (.drv: the reader
//       to a clean end; .avi: the structure walk and ffmpeg; .mkv, .mp4:
//       ffprobe and ffmpeg; .jpg: a JPEG decode); prints one line per problem.
//   tarvel-soak kinds
//       the kinds tarvel-export --format takes, one a line (drv, avi, ...).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/volume_scan.h"
#include "reliability/reliability_util.h"

using namespace tarvel;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string judgeFile(const std::string& f) {
    for (const OutputKindFacts& k : outputKinds()) {
        const std::string ext = k.extension;
        if (f.size() > ext.size() && f.compare(f.size() - ext.size(), ext.size(), ext) == 0)
            return test_support::outputFileProblem(k.kind, f);
    }
    return "no output kind writes such a name";
}

int check(int argc, char** argv) {
    int bad = 0;
    for (int i = 2; i < argc; ++i) {
        std::string p = judgeFile(argv[i]);
        if (!p.empty()) {
            std::printf("%s: %s\n", argv[i], p.c_str());
            ++bad;
        }
    }
    return bad ? 1 : 0;
}

struct Counts {
    int runs = 0, done = 0, cancelled = 0, pauses = 0, failures = 0;
};

int run(const std::string& disk, const std::string& out, int runs, uint32_t seed) {
    ScanResult scan = scanSource(resolveSource(disk));
    std::vector<std::string> list = scan.recordings;
    sortRecordingList(list, list.size(), resolveSource(disk).rootLength() + 3);
    if (list.empty()) {
        std::fprintf(stderr, "tarvel-soak: no recordings in %s\n", disk.c_str());
        return 2;
    }
    // The span of the recordings (each starts at the time its name carries and
    // lasts at most a minute): an .mp4 holds every second of its range.
    auto startOf = [](const std::string& l) {
        const std::string name = std::filesystem::path(l).filename().string();
        return static_cast<int32_t>(std::strtol(name.substr(0, 10).c_str(), nullptr, 10));
    };
    int32_t firstStart = INT32_MAX, lastStart = 0;
    for (const auto& l : list) {
        firstStart = std::min(firstStart, startOf(l));
        lastStart = std::max(lastStart, startOf(l));
    }
    auto request = [&](OutputKind kind, const std::string& name) {
        ExportRequest req;
        req.recordings = list;
        req.windowStart = firstStart;
        req.windowEnd = lastStart + 60;
        req.channels = ChannelSet::all();
        req.kind = kind;
        req.outputName = out + "/" + name;
        return req;
    };
    // Every kind the program offers, in turn.
    const std::vector<OutputKind> kinds = rel::everyOutputKind();
    const size_t kindCount = kinds.size();
    // What an undisturbed job writes, and how long it takes (the user's moments
    // are drawn from that span, so most of them fall inside a job).
    std::vector<ExportResult> clean(kindCount);
    std::vector<int64_t> spanUs(kindCount);
    for (size_t k = 0; k < kindCount; ++k) {
        JobControl c;
        const auto t0 = Clock::now();
        clean[k] = runExport(request(kinds[k], "clean"), c);
        spanUs[k] = std::max<int64_t>(
            1000, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
        for (const auto& f : clean[k].files)
            std::filesystem::remove(f);
        if (clean[k].outcome != ExportOutcome::Done) {
            std::fprintf(stderr, "tarvel-soak: the undisturbed %s export did not finish: %s\n",
                         rel::kindName(kinds[k]).c_str(), clean[k].errorMessage.c_str());
            return 2;
        }
    }
    std::printf("soak: undisturbed jobs take");
    for (size_t k = 0; k < kindCount; ++k)
        std::printf("%s %lld us (%s)", k ? "," : "", static_cast<long long>(spanUs[k]),
                    rel::kindName(kinds[k]).c_str());
    std::printf("\n");
    auto cRecords = [&](size_t k) { return clean[k].recordsInRun; };
    std::mt19937 rng(seed);
    Counts n;
    for (int r = 0; r < runs; ++r) {
        const size_t k = static_cast<size_t>(r) % kindCount;
        const OutputKind kind = kinds[k];
        const std::string name = "run" + std::to_string(r);
        std::string problems;
        JobControl control;
        ExportResult result;
        std::atomic<bool> finished{false};
        // Half the runs act at a moment in time, half at a record drawn from the
        // run (from the worker's own progress report, so it lands inside the job).
        const bool byRecord = rng() % 2 == 0;
        const int64_t trigger = cRecords(k) > 0 ? static_cast<int64_t>(rng() % cRecords(k)) : 0;
        std::atomic<bool> reached{false};
        struct Trigger : ExportObserver {
            int64_t at;
            std::atomic<bool>* reached;
            JobControl* control;
            bool pauseHere;
            void onProgress(int, int64_t processed, int64_t) override {
                if (processed >= at && !reached->exchange(true) && pauseHere)
                    control->pause();
            }
        };
        const int plan =
            static_cast<int>(rng() % 4);  // 0 cancel, 1 pause+resume, 2 pause+cancel, 3 both
        Trigger observer;
        observer.at = trigger;
        observer.reached = &reached;
        observer.control = &control;
        observer.pauseHere = byRecord && plan != 0;
        std::thread worker([&] {
            result = runExport(request(kind, name), control, byRecord ? &observer : nullptr);
            finished = true;
        });
        auto waitPart = [&](int64_t maxUs) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<int64_t>(rng() % (maxUs + 1))));
        };
        if (byRecord) {
            while (!reached && !finished)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            waitPart(spanUs[k] * 9 / 10);
        }
        // A user: maybe pauses (and checks the paused job rests without using
        // the CPU), resumes, and maybe cancels.
        if (plan != 0) {
            const int times = 1 + static_cast<int>(rng() % 3);
            for (int p = 0; p < times && !finished; ++p) {
                control.pause();
                ++n.pauses;
                const auto until = Clock::now() + std::chrono::seconds(5);
                while (!control.resting() && !finished && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!control.resting() && !finished)
                    problems += "pause did not take hold within 5 s; ";
                if (control.resting()) {
                    const double cpu = cpuSeconds();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (cpuSeconds() - cpu > 0.03)
                        problems += "a paused job uses the CPU; ";
                }
                if (plan == 2) {
                    control.requestCancel();  // cancel while paused
                    break;
                }
                control.resume();
                waitPart(spanUs[k] / 3);
            }
        }
        if (plan == 0 || plan == 3)
            control.requestCancel();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!finished && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!finished) {
            std::printf("run %d: HANG (no end 60 s after the last request)\n", r);
            std::fflush(stdout);
            std::_Exit(3);
        }
        worker.join();

        const ExportResult& c = clean[k];
        if (result.outcome == ExportOutcome::Done) {
            ++n.done;
            if (result.videoFramesWritten != c.videoFramesWritten ||
                result.audioBlocksWritten != c.audioBlocksWritten)
                problems += "a finished job wrote different counts; ";
        } else if (result.outcome == ExportOutcome::Cancelled) {
            ++n.cancelled;
            if (result.videoFramesWritten > c.videoFramesWritten)
                problems += "a cancelled job wrote more than a finished one; ";
        } else {
            problems += std::string("outcome ") + rel::outcomeName(result.outcome) + "; ";
        }
        int64_t blocks = 0;
        int video = 0;
        for (const auto& f : result.files) {
            std::string p = test_support::outputFileProblem(kind, f);
            if (p.empty() && kind == OutputKind::Drv) {
                int64_t b = 0;
                p = rel::drvFileProblem(f, &b);
                blocks += b;
            } else if (p.empty() && kind == OutputKind::Avi) {
                int v = 0;
                p = rel::aviFileProblem(f, &v);
                video += v;
            }
            if (!p.empty())
                problems += f + ": " + p + "; ";
            std::filesystem::remove(f);
        }
        if (kind == OutputKind::Drv && blocks != result.videoFramesWritten + result.framesSkipped)
            problems += "blocks in the .drv differ from the frames counted; ";
        if (kind == OutputKind::Avi && video != result.videoFramesWritten)
            problems += "pictures in the .avi parts differ from the frames counted; ";
        ++n.runs;
        if (!problems.empty()) {
            ++n.failures;
            std::printf("run %d (%s, plan %d): %s\n", r, rel::kindName(kind).c_str(), plan,
                        problems.c_str());
        }
    }
    std::printf("soak: %d runs, %d finished, %d cancelled, %d pauses, %d failed\n", n.runs, n.done,
                n.cancelled, n.pauses, n.failures);
    return n.failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0)
        return check(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "kinds") == 0) {
        // The kinds of one stream over a range, as tarvel-export --format names them.
        for (OutputKind k : rel::everyOutputKind())
            if (rel::writesTheRange(k))
                std::printf("%s\n", rel::kindName(k).c_str());
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "run") == 0) {
        int runs = 100;
        uint32_t seed = static_cast<uint32_t>(std::random_device{}());
        for (int i = 4; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--runs") == 0)
                runs = std::atoi(argv[i + 1]);
            else if (std::strcmp(argv[i], "--seed") == 0)
                seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        }
        std::printf("soak: seed %u\n", seed);
        return run(argv[2], argv[3], runs, seed);
    }
    std::fprintf(stderr,
                 "usage: tarvel-soak run DISK OUT [--runs N] [--seed S]\n"
                 "       tarvel-soak check FILE...\n"
                 "       tarvel-soak kinds\n");
    return 2;
}
