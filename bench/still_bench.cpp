// What the preview's first picture costs on a disk of many recordings: the
// in-memory still take from the first recording's start, for a channel the
// disk has (the take ends once it has its picture) and for that channel with
// one the disk lacks (the take reads every later recording, as it did for
// every request before its first pass learned to stop). Catalogue and list
// are left out: the take is timed alone, on warm files, median of the runs.
//
//   still_bench DISK [RUNS]
//
// DISK is a sample disk (make-sample-disk, e.g. many one-second, one-channel
// recordings); its l files are listed in start-time order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/export/still_sink.h"

using namespace tarvel;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> lFiles(const std::string& disk) {
    std::vector<std::string> out;
    for (const char* folder : {"s", "d", "e"}) {
        const std::filesystem::path dir = std::filesystem::path(disk) / folder;
        if (!std::filesystem::is_directory(dir))
            continue;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.size() == 14 && name[11] == 'l')
                out.push_back(e.path().string());
        }
    }
    // Start-time order: the names' digits.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.size() - 14) < b.substr(b.size() - 14);
    });
    return out;
}

double takeMs(const ExportRequest& req, int& pictures) {
    JobControl control;
    const auto t0 = Clock::now();
    const StillTake take = takeStillPictures(req, control);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    pictures = static_cast<int>(std::count_if(take.pictures.begin(), take.pictures.end(),
                                              [](const auto& p) { return p.has_value(); }));
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: still_bench DISK [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    ExportRequest req;
    req.recordings = lFiles(argv[1]);
    if (req.recordings.empty()) {
        std::fprintf(stderr, "no recordings in %s\n", argv[1]);
        return 1;
    }
    const std::string first = req.recordings.front();
    req.windowStart = std::stoi(first.substr(first.size() - 14, 10));
    req.windowEnd = INT32_MAX;
    req.kind = OutputKind::Still;
    std::printf("%zu recordings\n", req.recordings.size());
    struct Case {
        const char* what;
        ChannelSet channels;
    };
    ChannelSet one, withAbsent;
    one.setChannel(1);
    withAbsent.setChannel(1);
    withAbsent.setChannel(16);
    for (const Case& c :
         {Case{"channel 1 (stops at its picture)", one},
          Case{"channels 1 and 16, 16 absent (reads every recording)", withAbsent}}) {
        req.channels = c.channels;
        int pictures = 0;
        takeMs(req, pictures);  // warms the files
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r)
            ms.push_back(takeMs(req, pictures));
        std::sort(ms.begin(), ms.end());
        std::printf("%-56s median %9.1f ms  (min %.1f, max %.1f), %d picture(s)\n", c.what,
                    ms[ms.size() / 2], ms.front(), ms.back(), pictures);
    }
    return 0;
}
