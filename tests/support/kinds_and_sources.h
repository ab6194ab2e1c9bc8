// Every output kind and every source backend a suite guarding a promise loops
// over, in one place, with the judges that hold each kind and each record to
// the same promise. The kinds come from the engine's own table
// (outputKinds()), so a kind is covered the day it exists; the sources are
// every way the program reads a disk: a folder, a raw image, an E01 and a
// block device (a read-only loop device over the raw image, where the
// machine allows one).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue/volume_scan.h"
#include "engine/export/export_job.h"
#include "engine/export/manifest.h"
#include "engine/export/output_kind_table.h"
#include "engine/formats/drv_reader.h"
#include "engine/formats/endian.h"
#include "sample_disk/sample_image.h"
#include "support/files.h"
#include "support/jpeg_decode.h"
#include "support/subprocess.h"

namespace tarvel::test_support {

// ------------------------------------------------------------- the kinds

inline std::vector<OutputKind> everyOutputKind() {
    std::vector<OutputKind> kinds;
    for (const OutputKindFacts& f : outputKinds())
        kinds.push_back(f.kind);
    return kinds;
}

// "drv", "avi", "mkv", "jpg", "mp4": for traces and file names.
inline std::string kindName(OutputKind kind) {
    return outputKindFacts(kind).extension + 1;
}

// The kinds that write one stream over the whole range (a still is one
// picture per channel).
inline bool writesTheRange(OutputKind kind) {
    return kind != OutputKind::Still;
}

// The kinds that read the whole range: a fault placed anywhere in it meets
// them. A still reads only the first pictures, so its faults are placed at
// those (see the reliability suites).
inline std::vector<OutputKind> everyRangeKind() {
    std::vector<OutputKind> kinds;
    for (OutputKind k : everyOutputKind())
        if (writesTheRange(k))
            kinds.push_back(k);
    return kinds;
}

// ----------------------------------------------------------- the sources

enum class SourceBackend { Folder, RawImage, E01, BlockDevice };

inline constexpr SourceBackend kEverySourceBackend[] = {
    SourceBackend::Folder, SourceBackend::RawImage, SourceBackend::E01, SourceBackend::BlockDevice};

inline const char* sourceName(SourceBackend b) {
    switch (b) {
        case SourceBackend::Folder:
            return "folder";
        case SourceBackend::RawImage:
            return "raw image";
        case SourceBackend::E01:
            return "E01";
        case SourceBackend::BlockDevice:
            return "block device";
    }
    return "?";
}

// A folder disk as one backend reads it. The recordings are the folder's, in
// the same order, under the backend's root (IMAGE/1/ for an image).
struct TestSource {
    SourceBackend backend = SourceBackend::Folder;
    std::string root;  // ends with "/"
    std::vector<std::string> recordings;
    std::string media;       // the image file or device read; empty for a folder
    std::string skipReason;  // not empty: the machine cannot offer this backend
    // Only a folder's files can be shrunk, removed or replaced by a test.
    bool filesChangeable() const { return backend == SourceBackend::Folder; }

    TestSource() = default;
    TestSource(const TestSource&) = delete;
    TestSource& operator=(const TestSource&) = delete;

    // The same path under this backend's root.
    std::string onSource(const std::string& folderPath, const std::string& folderRoot) const {
        return root + folderPath.substr(folderRoot.size() + 1);
    }

    // The loop device made for the source (it goes with the program's last
    // descriptor of it), and the folder holding its image.
    std::string loopDevice;
    std::unique_ptr<TempFolder> ownFolder;
};

namespace detail {
inline bool haveImageTools() {
    for (const char* t : {"/usr/sbin/mkfs.fat", "/usr/bin/mcopy"})
        if (::access(t, X_OK) != 0)
            return false;
    return true;
}
}  // namespace detail

// Makes `backend` of the folder disk at `folderRoot` (no trailing "/") whose
// recordings are `recordings`. A backend the machine cannot offer comes back
// with its skipReason set.
inline std::unique_ptr<TestSource> makeTestSource(SourceBackend backend,
                                                  const std::string& folderRoot,
                                                  const std::vector<std::string>& recordings) {
    auto s = std::make_unique<TestSource>();
    s->backend = backend;
    if (backend == SourceBackend::Folder) {
        s->root = folderRoot + "/";
        s->recordings = recordings;
        return s;
    }
    if (!detail::haveImageTools()) {
        s->skipReason = "mkfs.fat and mcopy are not installed";
        return s;
    }
    if (backend == SourceBackend::E01 && ::access("/usr/bin/ewfacquire", X_OK) != 0) {
        s->skipReason = "ewfacquire is not installed";
        return s;
    }
    s->ownFolder = std::make_unique<TempFolder>("tarvel-source");
    const bool e01 = backend == SourceBackend::E01;
    const std::string image = *s->ownFolder / (e01 ? "disk.E01" : "disk.dd");
    try {
        sample::writeSampleImage(folderRoot, e01 ? sample::ImageKind::E01 : sample::ImageKind::Raw,
                                 image);
    } catch (const std::exception& e) {
        s->skipReason = std::string("the image cannot be made: ") + e.what();
        return s;
    }
    s->media = image;
    if (backend == SourceBackend::BlockDevice) {
        if (::geteuid() != 0) {
            s->skipReason = "a loop device needs root";
            return s;
        }
        const ProcessResult r = runShell("losetup -r -f --show '" + image + "' 2>&1");
        std::string dev = r.out.substr(0, r.out.find('\n'));
        struct stat st {};
        if (r.status != 0 || dev.rfind("/dev/", 0) != 0 || ::stat(dev.c_str(), &st) != 0 ||
            !S_ISBLK(st.st_mode)) {
            s->skipReason = "no read-only loop device here: " + r.out;
            return s;
        }
        s->loopDevice = dev;
        s->media = dev;
    }
    const SourceChoice choice = resolveSource(s->media);
    // Detached now, the device goes once the program closes it, also when the
    // test program is killed.
    if (!s->loopDevice.empty())
        runShell("losetup -d '" + s->loopDevice + "' 2>/dev/null");
    if (choice.status != SourceStatus::Ok) {
        s->skipReason = "the image is not read as a source: " + choice.message;
        return s;
    }
    s->root = choice.root;
    for (const std::string& l : recordings)
        s->recordings.push_back(s->onSource(l, folderRoot));
    return s;
}

// ------------------------------------------------------------ the judges

// Empty when a .drv file reads back block by block to a clean end. `blocks`
// receives the number of blocks read.
inline std::string drvFileProblem(const std::string& path, int64_t* blocks = nullptr) {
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

// Empty when an .avi part is structurally whole: RIFF and movi sizes match the
// file, idx1 follows movi and every index entry points at a chunk of that
// kind and size inside movi. `video` receives the number of video entries.
inline std::string aviFileProblem(const std::string& path, int* video = nullptr) {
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

inline bool haveFfmpegTools() {
    static const bool kYes = runShell("command -v ffmpeg && command -v ffprobe").status == 0;
    return kYes;
}

// ffmpeg's opinion of a container: demuxed whole with its index (no decoding:
// the export tests judge the pictures). Each .avi picture is one 224-line
// field of a 448-line stream, so the mjpeg parser's field pairing reports "No
// JPEG data found in image" for every file; that line is no fault of the file.
inline std::string ffmpegDemuxProblem(const std::string& path) {
    const ProcessResult r =
        runShell("ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c copy -f null - 2>&1");
    std::string problems;
    for (size_t at = 0; at < r.out.size();) {
        const size_t nl = r.out.find('\n', at);
        const std::string line =
            r.out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.find("No JPEG data found in image") == std::string::npos)
            problems += line + "\n";
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    if (r.status != 0 && problems.empty())
        problems = "ffmpeg exit " + std::to_string(r.status);
    return problems;
}

// ffmpeg decodes every picture of the file without a word of error.
inline std::string ffmpegDecodeProblem(const std::string& path) {
    const ProcessResult r = runShell("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
    if (r.status != 0 || !r.out.empty())
        return "ffmpeg: " + r.out + " (exit " + std::to_string(r.status) + ")";
    return {};
}

// ffprobe finds a video stream in the file and reads its container without a
// word of error.
inline std::string ffprobeProblem(const std::string& path) {
    const ProcessResult r = runShell(
        "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "' 2>&1");
    if (r.status != 0 || r.out.find("video") == std::string::npos)
        return "ffprobe: " + r.out + " (exit " + std::to_string(r.status) + ")";
    for (size_t at = 0; at < r.out.size();) {
        const size_t nl = r.out.find('\n', at);
        const std::string line =
            r.out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line != "video" && line != "audio" && line != "subtitle" &&
            line != "data")
            return "ffprobe: " + r.out;
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return {};
}

// Empty when a file the job wrote under its final name is whole and plays by
// its own kind's reader: the .drv reader, the .avi walk and ffmpeg, ffprobe and
// ffmpeg for .mkv and .mp4, a JPEG decode for a still.
inline std::string outputFileProblem(OutputKind kind, const std::string& path) {
    switch (kind) {
        case OutputKind::Drv:
            return drvFileProblem(path);
        case OutputKind::Avi: {
            std::string p = aviFileProblem(path);
            if (p.empty() && haveFfmpegTools())
                p = ffmpegDemuxProblem(path);
            return p;
        }
        case OutputKind::Mkv:
        case OutputKind::Mp4: {
            if (!haveFfmpegTools())
                return {};
            std::string p = ffprobeProblem(path);
            if (p.empty())
                p = ffmpegDemuxProblem(path);
            return p;
        }
        case OutputKind::Still: {
            // A still is the recorded picture (.jpg) and its view (.png).
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
                const std::vector<uint8_t> b = fileBytes(path);
                if (b.size() < 8 || std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
                    return "no PNG";
                return haveFfmpegTools() ? ffmpegDecodeProblem(path) : std::string();
            }
            // The recorded pictures are single fields, which libjpeg warns of;
            // the picture decodes whole.
            const sample::test::Decoded d = sample::test::decode(fileBytes(path));
            if (!d.ok)
                return "no JPEG: " + d.error;
            if (d.width <= 0 || d.height <= 0)
                return "the JPEG holds no picture";
            return {};
        }
    }
    return "unknown kind";
}

// What a job left beside its save name: its record and its other files.
struct RecordOnDisk {
    bool manifest = false, sums = false, report = false;
    bool any() const { return manifest || sums || report; }
    bool all() const { return manifest && sums && report; }
};

inline RecordOnDisk recordOf(const std::string& saveName, OutputKind kind) {
    RecordOnDisk r;
    r.manifest = std::filesystem::exists(manifestPathOf(saveName, kind));
    r.sums = std::filesystem::exists(sumsPathOf(saveName, kind));
    r.report = std::filesystem::exists(reportPathOf(saveName, kind));
    return r;
}

// Whether the result lost anything it should have written or read.
inline bool resultCountsALoss(const ExportResult& r) {
    return r.outcome != ExportOutcome::Done || r.framesSkipped || r.recordingsSkipped ||
           r.recordsDamaged || r.recordsCutOff;
}

// Empty when the record beside `saveName` holds the promise for `result`: the
// manifest, the sums file and the report all there or none of them; when
// there, the manifest's outcome is the job's, `complete` only without a
// loss, every loss the result counts is named, every file it lists is
// under its final name with its size and SHA-256 (sha256sum -c agrees) and
// every complete output the job names is listed. `expected`: whether the job
// was due a record (jobGetsManifest).
inline std::string recordProblem(const std::string& saveName, OutputKind kind,
                                 const ExportResult& result, bool expected) {
    const RecordOnDisk on = recordOf(saveName, kind);
    if (on.any() && !on.all())
        return std::string("half a record: manifest ") + (on.manifest ? "yes" : "no") + ", sums " +
               (on.sums ? "yes" : "no") + ", report " + (on.report ? "yes" : "no");
    if (!expected)
        return on.any() ? "a record of a job that was due none" : "";
    if (!on.all())
        return "no record";
    nlohmann::json m;
    try {
        std::ifstream in(manifestPathOf(saveName, kind));
        m = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        return std::string("the manifest does not parse: ") + e.what();
    }
    std::string p;
    const std::string outcome = m.value("outcome", "");
    if (outcome != outcomeName(result.outcome))
        p += "manifest outcome " + outcome + ", job " + outcomeName(result.outcome) + "; ";
    const bool complete = m.value("complete", false);
    if (complete && resultCountsALoss(result))
        p += "complete over a loss; ";
    try {
        const auto& left = m.at("leftOut");
        if (left.value("recordingsNotOpened", int64_t{0}) != result.recordingsSkipped)
            p += "recordingsNotOpened " +
                 left.value("recordingsNotOpened", nlohmann::json()).dump() + ", job " +
                 std::to_string(result.recordingsSkipped) + "; ";
        if (left.value("damagedRecords", int64_t{0}) != result.recordsDamaged)
            p += "damagedRecords differ; ";
        if (left.value("recordsCutOff", int64_t{0}) != result.recordsCutOff)
            p += "recordsCutOff differ; ";
        int64_t unreadable = left.value("unreadableRecords", int64_t{0});
        for (const auto& c : m.at("channels"))
            if (c.contains("leftOut"))
                unreadable += c["leftOut"].value("unreadable", int64_t{0}) +
                              c["leftOut"].value("invalid", int64_t{0});
        if (result.framesSkipped > 0 && unreadable == 0)
            p += std::to_string(result.framesSkipped) + " skipped, none named; ";
    } catch (const std::exception& e) {
        p += std::string("the manifest lacks its losses: ") + e.what() + "; ";
    }
    const std::filesystem::path folder =
        std::filesystem::path(manifestPathOf(saveName, kind)).parent_path();
    std::set<std::string> listed;
    for (const auto& f : m.value("files", nlohmann::json::array())) {
        const std::string path = (folder / f.value("path", "")).string();
        listed.insert(std::filesystem::path(path).lexically_normal().string());
        if (!std::filesystem::is_regular_file(path))
            p += "listed but not there: " + path + "; ";
        else if (fileSize(path) != f.value("size", uint64_t{0}))
            p += "listed size differs: " + path + "; ";
    }
    for (const auto& f : result.files)
        if (std::filesystem::exists(f) && fileSize(f) > 0 &&
            !listed.count(std::filesystem::path(f).lexically_normal().string()) &&
            result.outcome != ExportOutcome::Failed)
            p += "written but not listed: " + f + "; ";
    const ProcessResult sums = runShell("cd '" + folder.string() + "' && sha256sum --quiet -c '" +
                                        sumsPathOf(saveName, kind) + "' 2>&1");
    if (sums.status != 0)
        p += "sha256sum -c: " + sums.out;
    return p;
}

// Every file in `folder` (recursively, hidden ones too) that is neither one of
// `outputs` nor the record of `saveName`: a temporary name, a half-made part,
// an earlier export's hidden folder.
inline std::vector<std::string> strayFiles(const std::string& folder, const std::string& saveName,
                                           OutputKind kind,
                                           const std::vector<std::string>& outputs) {
    std::set<std::string> known;
    for (const auto& f : outputs)
        known.insert(std::filesystem::path(f).lexically_normal().string());
    for (const std::string& f :
         {manifestPathOf(saveName, kind), sumsPathOf(saveName, kind), reportPathOf(saveName, kind)})
        known.insert(std::filesystem::path(f).lexically_normal().string());
    std::vector<std::string> stray;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory()) {
            stray.push_back(it->path().string() + "/");
            continue;
        }
        if (!known.count(it->path().lexically_normal().string()))
            stray.push_back(it->path().string());
    }
    return stray;
}

}  // namespace tarvel::test_support
