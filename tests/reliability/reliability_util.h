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

// Empty when the .drv file reads back block by block to a clean end; else why not.
// `blocks` receives the number of blocks read.
inline std::string drvProblem(const std::string& path, int64_t* blocks = nullptr) {
    DrvReader reader(false);
    if (!reader.open(path))
        return reader.error();
    DrvBlock b;
    int64_t n = 0;
    while (reader.next(b))
        ++n;
    if (blocks)
        *blocks = n;
    if (!reader.error().empty())
        return reader.error();
    return reader.atEnd() ? std::string() : "no clean end";
}

// Empty when the .avi part is structurally whole: RIFF and movi sizes match the
// file, idx1 follows movi and every index entry points at a chunk of that
// kind and size inside movi. `video` receives the number of video entries.
inline std::string aviProblem(const std::string& path, int* video = nullptr) {
    const std::vector<uint8_t> b = fileBytes(path);
    if (b.size() < 416 + 8)
        return "shorter than header and index (" + std::to_string(b.size()) + " bytes)";
    if (getU32le(b.data() + 4) != b.size() - 8)
        return "RIFF size does not match the file";
    const uint64_t moviEnd = 412 + uint64_t{getU32le(b.data() + 408)};
    if (moviEnd + 8 > b.size() ||
        std::string(b.begin() + moviEnd, b.begin() + moviEnd + 4) != "idx1")
        return "no idx1 after movi";
    const uint32_t indexBytes = getU32le(b.data() + moviEnd + 4);
    if (moviEnd + 8 + indexBytes != b.size() || indexBytes % 16)
        return "idx1 size does not match the file";
    int v = 0;
    for (uint64_t e = moviEnd + 8; e < b.size(); e += 16) {
        const uint64_t at = 412 + uint64_t{getU32le(b.data() + e + 8)};
        const uint32_t size = getU32le(b.data() + e + 12);
        if (at + 8 + size > moviEnd)
            return "index entry past movi";
        if (std::memcmp(b.data() + at, b.data() + e, 4) != 0 || getU32le(b.data() + at + 4) != size)
            return "index entry does not match its chunk";
        if (std::memcmp(b.data() + e, "00dc", 4) == 0)
            ++v;
    }
    if (getU32le(b.data() + 48) != static_cast<uint32_t>(v) &&
        getU32le(b.data() + 140) != static_cast<uint32_t>(v))
        return "frame count does not match the index";
    if (video)
        *video = v;
    return {};
}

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
