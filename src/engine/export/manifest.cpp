#include "engine/export/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/export/mp4_file.h"
#include "engine/export/output_kind_table.h"
#include "engine/formats/iso_time.h"
#include "engine/formats/recorder_signal.h"
#include "engine/formats/recording_names.h"
#include "engine/io/ewf_hashes.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"
#include "engine/io/source_volume.h"
#include "engine/render/shown_time.h"

namespace tarvel {
namespace {

using json = nlohmann::ordered_json;

std::string stemOf(const std::string& saveName, OutputKind kind) {
    return nameWithoutExtension(saveName, kind);
}

// A recording inside an image volume, hashed through the image as the job read
// it: at most `bounds.most` bytes, one more looked at to tell growth.
FileDigest hashInVolume(const std::string& path, const HashBounds& bounds) {
    FileDigest d;
    InputFile f(1 << 20);
    if (!f.open(path)) {
        d.error = f.error() ? f.error()->message() : "open " + path;
        return d;
    }
    Sha256 sha;
    std::vector<uint8_t> buf(1 << 20);
    const uint64_t most = bounds.most.value_or(UINT64_MAX);
    while (d.size < most) {
        if (bounds.cancelled && bounds.cancelled()) {
            d.cancelled = true;
            return d;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), most - d.size));
        const size_t got = f.readAt(d.size, buf.data(), want);
        sha.update(buf.data(), got);
        d.size += got;
        if (got < want)
            break;
    }
    if (f.error()) {
        d.error = f.error()->message();
        return d;
    }
    uint8_t one = 0;
    d.longer = bounds.most && f.readAt(*bounds.most, &one, 1) == 1;
    d.sha256 = sha.finish();
    d.ok = !d.sha256.empty();
    if (!d.ok)
        d.error = "SHA-256 failed";
    return d;
}

// A block device given as the source, read to its end (O_RDONLY: never written).
FileDigest hashDevice(const std::string& path, const std::function<bool()>& cancelled) {
    FileDigest d;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        d.error = "open " + path + ": " + std::strerror(errno);
        return d;
    }
    Sha256 sha;
    std::vector<uint8_t> buf(1 << 20);
    while (true) {
        if (cancelled && cancelled()) {
            d.cancelled = true;
            ::close(fd);
            return d;
        }
        const ssize_t got = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(d.size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            d.error = "read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return d;
        }
        if (got == 0)
            break;
        sha.update(buf.data(), static_cast<size_t>(got));
        d.size += static_cast<uint64_t>(got);
    }
    ::close(fd);
    d.sha256 = sha.finish();
    d.ok = !d.sha256.empty();
    return d;
}

// A recording file as the job found it at its start; `now` as it is. Only
// what the job could read is hashed (a regular file, at most the size seen at
// the start, its open never blocking), so a file swapped for a FIFO or a
// device during the job cannot hold the manifest up.
json sourceEntry(const std::string& path, const ManifestWatcher::SourceSeen& seen, bool hash,
                 FileHasher& hasher, const std::function<bool()>& cancelled, bool& wasCancelled,
                 bool& changed) {
    json e = {{"path", path}};
    if (seen.error != 0) {
        e["error"] = std::strerror(seen.error);
        return e;
    }
    e["size"] = seen.sizeBytes;
    e["modified"] = isoTimeText(static_cast<std::time_t>(seen.modifiedSec));
    const std::string inner = pathInVolume(path);
    if (!inner.empty())
        e["pathInVolume"] = inner;
    const ManifestWatcher::SourceSeen now = lookAtSource(path);
    changed = now.error != 0 || now.regular != seen.regular || now.device != seen.device ||
              now.inode != seen.inode || now.sizeBytes != seen.sizeBytes ||
              now.modifiedSec != seen.modifiedSec || now.modifiedNsec != seen.modifiedNsec;
    if (hash) {
        if (!seen.regular) {
            e["error"] = "not a regular file";
        } else if (wasCancelled) {
            e["error"] = "not hashed: cancelled";
        } else {
            HashBounds bounds;
            bounds.most = seen.sizeBytes;
            bounds.cancelled = cancelled;
            const FileDigest d =
                inner.empty() ? hasher.hash(path, bounds) : hashInVolume(path, bounds);
            if (d.cancelled) {
                wasCancelled = true;
                e["error"] = "not hashed: cancelled";
            } else if (!d.ok) {
                e["error"] = d.error;
            } else if (d.size < seen.sizeBytes) {
                changed = true;
                e["error"] = "shorter than when the export started";
            } else {
                e["sha256"] = d.sha256;
                changed = changed || d.longer;
            }
        }
    }
    if (changed)
        e["changed"] = true;
    return e;
}

// A folder as the manifest names it: without a trailing "/" (the fronts hold
// the source root with one), so one disk reads the same from either front.
std::string folderText(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Publishes `text` under `path`: a temporary name, synced, then renamed; one
// that cannot be written whole is removed, never left under the name. An
// earlier file of the name goes only when the job may overwrite.
bool publishText(const std::string& path, const std::string& text, bool overwrite,
                 std::string& error) {
    if (overwrite && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "remove " + path + ": " + std::strerror(errno);
        return false;
    }
    OutputFile out(1 << 16);
    if (!out.create(path, CreateMode::PublishWhole)) {
        error = out.error() ? out.error()->message() : "cannot create " + path;
        return false;
    }
    out.write(text.data(), text.size());
    if (!out.close()) {
        error = out.error() ? out.error()->message() : "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

const char* outcomeName(ExportOutcome o) {
    switch (o) {
        case ExportOutcome::Done:
            return "done";
        case ExportOutcome::DoneWithWarnings:
            return "done-with-warnings";
        case ExportOutcome::NothingToWrite:
            return "nothing-to-write";
        case ExportOutcome::Failed:
            return "failed";
        case ExportOutcome::Cancelled:
            return "cancelled";
    }
    return "failed";
}

std::string sumsLine(const std::string& sha256, const std::string& name) {
    std::string escaped;
    bool marked = false;
    for (char c : name) {
        if (c == '\\' || c == '\n' || c == '\r') {
            marked = true;
            escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r";
        } else {
            escaped += c;
        }
    }
    return (marked ? "\\" : "") + sha256 + "  " + escaped + "\n";
}

// The save name with its kind's extension, so a .drv and an .avi export of
// one name keep their own manifests.
std::string manifestPathOf(const std::string& saveName, OutputKind kind) {
    return stemOf(saveName, kind) + outputExtension(kind) + ".manifest.json";
}

std::string sumsPathOf(const std::string& saveName, OutputKind kind) {
    return stemOf(saveName, kind) + outputExtension(kind) + ".sha256";
}

std::string reportPathOf(const std::string& saveName, OutputKind kind) {
    return stemOf(saveName, kind) + outputExtension(kind) + ".report.html";
}

std::string saveStem(const std::string& saveName, OutputKind kind) {
    return stemOf(saveName, kind);
}

bool jobGetsManifest(const ExportResult& result) {
    if (result.outcome == ExportOutcome::NothingToWrite)
        return false;
    // Refused, failed or cancelled before it created a file: an earlier
    // export of the name is still there, and its manifest stays with it.
    return !result.files.empty();
}

namespace {

// The image a source volume lies in: what it is, where the volume sits, the
// acquisition hashes an E01 stores; with `hash`, also the SHA-256 of every
// file of the image and (E01) whether the stored hashes match the media.
void addImage(json& source, const VolumeOrigin& o, bool hash, FileHasher& hasher,
              const JobControl* control, bool& wasCancelled) {
    std::function<bool()> cancelled;
    if (control)
        cancelled = [control] { return control->cancelRequested(); };
    json files = json::array();
    for (const std::string& f : o.imageFiles) {
        json e = {{"path", f}};
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0)
            e["size"] = static_cast<uint64_t>(st.st_size);
        if (hash) {
            if (wasCancelled) {
                e["error"] = "not hashed: cancelled";
            } else {
                HashBounds bounds;
                bounds.cancelled = cancelled;
                // A block device is read as it is; a file only when regular.
                const FileDigest d =
                    S_ISBLK(st.st_mode) ? hashDevice(f, cancelled) : hasher.hash(f, bounds);
                if (d.cancelled) {
                    wasCancelled = true;
                    e["error"] = "not hashed: cancelled";
                } else if (!d.ok) {
                    e["error"] = d.error;
                } else {
                    e["sha256"] = d.sha256;
                }
            }
        }
        files.push_back(std::move(e));
    }
    json image = {
        {"path", o.imagePath}, {"size", o.imageSize}, {"format", o.imageFormat}, {"files", files}};
    if (o.imageFormat == "ewf") {
        const EwfHashes h = readEwfHashes(o.imageFiles, hash && !wasCancelled, cancelled);
        json acq;
        if (!h.readable) {
            acq["error"] = h.error;
        } else {
            acq["md5"] = h.md5.empty() ? json(nullptr) : json(h.md5);
            acq["sha1"] = h.sha1.empty() ? json(nullptr) : json(h.sha1);
            if (h.cancelled)
                wasCancelled = true;
            if (!hash || h.cancelled) {
                acq["verified"] = nullptr;
            } else if (!h.checkError.empty()) {
                acq["verified"] = false;
                acq["error"] = h.checkError;
            } else {
                acq["verified"] = h.matches();
                acq["mediaMd5"] = h.mediaMd5;
                acq["mediaSha1"] = h.mediaSha1;
            }
        }
        image["acquisitionHashes"] = acq;
    }
    source["image"] = image;
    source["volume"] = {
        {"number", o.volume},
        {"offset", o.offset},
        {"length", o.length},
        {"partitionTable", o.partitionTable.empty() ? json(nullptr) : json(o.partitionTable)},
        {"fileSystem", o.fileSystem}};
}

}  // namespace

ManifestWritten writeManifest(const ExportRequest& request, const ExportResult& result,
                              const ManifestContext& context, const ManifestWatcher& watcher,
                              const TimingWatcher& timing, const JobControl* control,
                              const ReportWatcher* seen) {
    return writeManifest(request, result, context, watcher, timing.report(), {}, control, seen);
}

ManifestWritten writeManifest(const ExportRequest& request, const ExportResult& result,
                              const ManifestContext& context, const ManifestWatcher& watcher,
                              const std::array<ChannelTiming, 16>& timings,
                              const std::vector<EventPart>& parts, const JobControl* control,
                              const ReportWatcher* seen) {
    ManifestWritten w;
    w.manifestPath = manifestPathOf(request.outputName, request.kind);
    w.sumsPath = sumsPathOf(request.outputName, request.kind);
    w.reportPath = reportPathOf(request.outputName, request.kind);

    // The sources first: a cancel while they are hashed makes the job's
    // outcome "cancelled".
    FileHasher hasher(1 << 20);
    json src = json::array();
    {
        std::function<bool()> cancelled;
        if (control)
            cancelled = [control] { return control->cancelRequested(); };
        for (const auto& l : request.recordings)
            for (const std::string& path : {l, withKind(l, 'i')}) {
                // One not looked at when the job started is taken as it is now.
                const auto seen = watcher.sources().find(path);
                bool changed = false;
                src.push_back(sourceEntry(
                    path, seen != watcher.sources().end() ? seen->second : lookAtSource(path),
                    context.hashSources, hasher, cancelled, w.cancelled, changed));
                if (changed)
                    w.sourcesChanged.push_back(path);
            }
    }
    const bool cancelled = w.cancelled && (result.outcome == ExportOutcome::Done ||
                                           result.outcome == ExportOutcome::DoneWithWarnings);
    const ExportOutcome outcome = cancelled ? ExportOutcome::Cancelled : result.outcome;

    json j;
    j["format"] = kManifestFormat;
    j["version"] = kManifestVersion;
    j["program"] = {{"name", context.program}, {"version", context.version}};
    j["started"] = isoTimeText(std::chrono::system_clock::to_time_t(watcher.started()));
    j["ended"] =
        isoTimeText(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    // Complete only as the exit status is 0: every chosen frame written, from
    // a list that holds everything of the disk.
    const bool wholeList = !context.listIncomplete && context.listLeftOut.empty();
    j["outcome"] = outcome == ExportOutcome::Done && !wholeList
                       ? outcomeName(ExportOutcome::DoneWithWarnings)
                       : outcomeName(outcome);
    j["complete"] = outcome == ExportOutcome::Done && wholeList;

    json sel;
    sel["mode"] = context.mode;
    sel["from"] = isoTimeText(static_cast<std::time_t>(request.windowStart));
    sel["to"] = isoTimeText(static_cast<std::time_t>(request.windowEnd));
    json chans = json::array();
    for (int c = 0; c < 16; ++c)
        if (request.channels.hasIndex(static_cast<size_t>(c)))
            chans.push_back(c + 1);
    sel["channels"] = chans;
    sel["kind"] = outputExtension(request.kind) + 1;  // without the dot
    sel["eventRow"] = context.eventRow ? json(*context.eventRow) : json(nullptr);
    if (!parts.empty()) {
        // Each event as its own export, under its own names.
        json rows = json::array(), events = json::array();
        for (const EventPart& p : parts) {
            rows.push_back(p.row);
            json ec = json::array();
            for (int c = 0; c < 16; ++c)
                if (p.request.channels.hasIndex(static_cast<size_t>(c)))
                    ec.push_back(c + 1);
            events.push_back(
                {{"row", p.row},
                 {"from", isoTimeText(static_cast<std::time_t>(p.request.windowStart))},
                 {"to", isoTimeText(static_cast<std::time_t>(p.request.windowEnd))},
                 {"channels", ec},
                 {"outcome", outcomeName(p.result.outcome)}});
        }
        sel["eventRows"] = rows;
        sel["events"] = events;
    }
    j["selection"] = sel;
    if (request.kind == OutputKind::Mp4) {
        // What made the working copy's pictures and sound, to reproduce or
        // judge them: the encoders' own names and versions and every setting.
        const Mp4Encoding& e = mp4Encoding();
        const char* tz = std::getenv("TZ");
        j["encoding"] = {{"video",
                          {{"encoder", e.videoEncoder},
                           {"encoderVersion", e.x264},
                           {"libavcodec", e.libavcodec},
                           {"preset", e.preset},
                           {"crf", e.crf},
                           {"keyint", e.keyint},
                           {"settings", e.x264Options},
                           {"picture", e.scaling}}},
                         {"audio",
                          {{"encoder", e.audioEncoder},
                           {"libavcodec", e.libavcodec},
                           {"bitRate", e.audioBitRate},
                           {"sampleRate", e.audioSampleRate}}},
                         {"shownTime",
                          {{"font", e.font},
                           {"zone", shownZone(request.windowStart)},
                           {"tz", tz ? json(tz) : json(nullptr)}}}};
    }
    j["case"] = {{"case", context.caseDetails.caseName},
                 {"exhibit", context.caseDetails.exhibit},
                 {"examiner", context.caseDetails.examiner},
                 {"note", context.caseDetails.note}};

    j["source"] = {
        {"root", folderText(context.sourceRoot)}, {"hashed", context.hashSources}, {"files", src}};
    if (context.image)
        addImage(j["source"], *context.image, context.hashSources, hasher, control, w.cancelled);

    json channels = json::array();
    const auto& tallies = watcher.tallies();
    for (size_t c = 1; c <= 16; ++c) {
        const auto& t = tallies[c];
        const auto& tm = timings[c - 1];
        bool skipped = false;
        for (int64_t n : t.skipped)
            skipped = skipped || n > 0;
        if (!request.channels.hasChannel(c) && t.pictures == 0 && !skipped)
            continue;
        json gaps = json::array();
        for (const auto& g : tm.gaps)
            gaps.push_back({{"start", isoTimeText(static_cast<std::time_t>(g.start))},
                            {"end", isoTimeText(static_cast<std::time_t>(g.end))}});
        channels.push_back({
            {"channel", c},
            {"pictures", t.pictures},
            {"first",
             t.pictures ? json(isoTimeText(static_cast<std::time_t>(t.first))) : json(nullptr)},
            {"last",
             t.pictures ? json(isoTimeText(static_cast<std::time_t>(t.last))) : json(nullptr)},
            {"leftOut",
             {{"unreadable", t.skipped[static_cast<size_t>(SkipReason::PayloadUnreadable)]},
              {"invalid", t.skipped[static_cast<size_t>(SkipReason::PayloadUnusable)]},
              {"repeated", t.skipped[static_cast<size_t>(SkipReason::Repeated)]},
              {"outOfOrder", t.skipped[static_cast<size_t>(SkipReason::OutOfOrder)]}}},
            {"timing",
             {{"gaps", gaps},
              {"repeated", tm.repeated},
              {"backwards", tm.backwards},
              {"picturesPerSecond",
               {{"least", tm.leastPerSecond},
                {"mean", tm.meanPerSecond},
                {"most", tm.mostPerSecond}}}}},
        });
    }
    // A still is the first picture at or after the time asked: how far after.
    if (request.kind == OutputKind::Still)
        for (auto& ch : channels)
            if (!ch["first"].is_null())
                ch["secondsAfterAsked"] =
                    static_cast<int64_t>(tallies[ch["channel"].get<size_t>()].first) -
                    request.windowStart;
    j["channels"] = channels;
    const auto& none = tallies[0];
    j["leftOut"] = {
        {"unreadableRecords", none.skipped[static_cast<size_t>(SkipReason::UnreadableRecord)]},
        {"damagedRecords", result.recordsDamaged},
        {"recordsAfterRun", result.recordsAfterRun},
        {"recordingsNotOpened", result.recordingsSkipped},
        {"recordingsNotOpenedError",
         result.sourceErrorMessage.empty() ? json(nullptr) : json(result.sourceErrorMessage)},
        {"recordsCutOff", result.recordsCutOff},
        {"audioInvalid", none.skipped[static_cast<size_t>(SkipReason::AudioLength)]},
        {"picturesDamaged", result.picturesDamaged},
        {"listIncomplete", !wholeList},
        {"recordingsNotListed", context.listLeftOut},
    };
    j["audio"] = {
        {"blocks", watcher.audioBlocks()},
        {"seconds", static_cast<double>(watcher.audioSamples()) / kAudioSamplesPerSecond}};

    // Only files that are complete under their final names: a file closed
    // complete and kept by the job.
    json files = json::array();
    std::string sums;
    const auto& closed = watcher.closed();
    for (const auto& f : result.files) {
        const auto it = closed.find(f);
        if (it == closed.end() || !it->second.digest.ok)
            continue;
        const std::string name = baseOf(f);
        files.push_back({{"path", name},
                         {"channel", it->second.channel},
                         {"size", it->second.digest.size},
                         {"sha256", it->second.digest.sha256}});
        sums += sumsLine(it->second.digest.sha256, name);
    }
    j["files"] = files;

    // The report first: the sums file and the manifest then name its hash, as
    // read back from the disk.
    if (!publishText(w.reportPath, reportHtml(j, context.caseDetails, seen), request.overwrite,
                     w.error))
        return w;
    w.reportWritten = true;
    const FileDigest report = hasher.hash(w.reportPath);
    if (!report.ok) {
        w.error = report.error;
        return w;
    }
    j["report"] = {
        {"path", baseOf(w.reportPath)}, {"size", report.size}, {"sha256", report.sha256}};
    sums += sumsLine(report.sha256, baseOf(w.reportPath));

    if (!publishText(w.sumsPath, sums, request.overwrite, w.error))
        return w;
    w.sumsWritten = true;
    if (!publishText(w.manifestPath, j.dump(2) + "\n", request.overwrite, w.error))
        return w;
    w.ok = true;
    return w;
}

}  // namespace tarvel
