// Shared pieces of the reliability tests: a small sample disk, scratch
// folders, and the judges of output files (the .drv reader, an .avi structure
// walk and ffmpeg).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/export/recorded_export.h"
#include "engine/formats/drv_reader.h"
#include "engine/formats/endian.h"
#include "sample_disk/sample_disk.h"
#include "support/files.h"
#include "support/kinds_and_sources.h"
#include "support/shared_disks.h"
#include "support/subprocess.h"

namespace tarvel::rel {

using TempDir = test_support::TempFolder;

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    return test_support::fileBytes(path);
}

inline uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A shell command line's standard output (its errors go to the test's own,
// unless it redirects them) and, when asked, its exit status.
inline std::string runCommand(const std::string& cmd, int* status = nullptr) {
    const test_support::ProcessResult r = test_support::runShell(cmd);
    std::cerr << r.err;
    if (status)
        *status = r.status;
    return r.out;
}

// A small disk: recordings in s, d and e, 4 s each, channels 1-4 at 2 fps
// with audio, small pictures: an export of it takes milliseconds.
struct SmallDisk {
    std::string root;
    std::vector<std::string> recordings;
    sample::DiskOptions options;

    // One of the test's own, `seconds` long.
    explicit SmallDisk(int seconds = 4)
        : options(test_support::sharedDiskOptions(test_support::SharedDisk::FaultsSmall)),
          own_(std::make_unique<TempDir>()) {
        options.seconds = seconds;
        root = *own_ / "disk";
        recordings = sample::makeDisk(root, options);
    }
    // The one the program's tests share: read only.
    static const SmallDisk& shared() {
        static const SmallDisk kDisk(
            test_support::sharedDisk(test_support::SharedDisk::FaultsSmall));
        return kDisk;
    }

    // The whole disk: every recording, channels 1-4.
    ExportRequest request(OutputKind kind, const std::string& output) const {
        ExportRequest req;
        req.recordings = recordings;
        req.windowStart = options.startTime;
        req.windowEnd = options.startTime + 1000;
        for (int c = 1; c <= 4; ++c)
            req.channels.setChannel(c);
        req.kind = kind;
        req.outputName = output;
        req.overwrite = true;  // tests run one name again and again
        return req;
    }

  private:
    explicit SmallDisk(const test_support::SharedDiskInfo& shared)
        : root(shared.root), recordings(shared.recordings), options(shared.options) {}

    std::unique_ptr<TempDir> own_;
};

// The structural judges of .drv and .avi files are the suites' shared ones.
using test_support::aviFileProblem;
using test_support::drvFileProblem;

// ffmpeg's opinion of the container (demux with the index, no decoding: the
// pictures are judged by the export tests). Each picture is one 224-line field
// of a 448-line stream, so the mjpeg parser's field pairing reports "No JPEG
// data found in image" for every file; that line is not a fault of the file.
inline std::string ffmpegProblem(const std::string& path) {
    int status = 0;
    std::string out = runCommand(
        "ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c copy -f null - 2>&1", &status);
    std::string problems;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.find("No JPEG data found in image") == std::string::npos)
            problems += line + "\n";
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    if (status != 0 && problems.empty())
        problems = "ffmpeg exit " + std::to_string(status);
    return problems;
}

using test_support::everyOutputKind;
using test_support::everyRangeKind;
using test_support::kEverySourceBackend;
using test_support::kindName;
using test_support::SourceBackend;
using test_support::sourceName;
using test_support::TestSource;
using test_support::writesTheRange;

// Open descriptors of this process (a failing job must not leak any).
inline size_t openFds() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

inline bool haveFfmpeg() {
    static const bool kYes = runCommand("command -v ffmpeg").find("ffmpeg") != std::string::npos;
    return kYes;
}

inline const char* outcomeName(ExportOutcome o) {
    switch (o) {
        case ExportOutcome::Done:
            return "Done";
        case ExportOutcome::DoneWithWarnings:
            return "DoneWithWarnings";
        case ExportOutcome::NothingToWrite:
            return "NothingToWrite";
        case ExportOutcome::Failed:
            return "Failed";
        case ExportOutcome::Cancelled:
            return "Cancelled";
    }
    return "?";
}

}  // namespace tarvel::rel
