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
#include <random>
#include <set>

#include "engine/export/mp4_file.h"
#include "engine/export/output_kind_table.h"
#include "engine/formats/iso_time.h"
#include "engine/formats/outside_text.h"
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

// An outside text (a path, a name, what the examiner typed) under `key`. One
// that is not UTF-8 is written escaped and marked "KEYEscaped": true, so a
// reader knows to take its bytes back (rawTextOf) and JSON can hold it.
void putText(json& object, const std::string& key, const std::string& text) {
    object[key] = recordText(text);
    if (!isUtf8(text))
        object[key + "Escaped"] = true;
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
    json e = json::object();
    putText(e, "path", path);
    if (seen.error != 0) {
        e["error"] = std::strerror(seen.error);
        return e;
    }
    e["size"] = seen.sizeBytes;
    e["modified"] = isoTimeText(static_cast<std::time_t>(seen.modifiedSec));
    const std::string inner = pathInVolume(path);
    if (!inner.empty())
        putText(e, "pathInVolume", inner);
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
                e["error"] = recordText(d.error);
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

// A name beside `path` for a piece of the record while the others are
// written: a temporary name of `path`, so one a kill leaves behind never
// counts as an output.
std::string stagingNameOf(const std::string& path) {
    static constexpr char kLetters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device random;
    std::string name = path + kTemporaryMark;
    for (int k = 0; k < 6; ++k)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// Gives `from` the name `to`, never over a file that took the name meanwhile
// unless the job may overwrite. Where the file system has no no-replace
// rename, a hard link does the same.
int renameRecordFile(const std::string& from, const std::string& to, bool overwrite) {
    if (overwrite)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

struct RecordPiece {
    std::string path;
    const std::string* text;
};

// The record as one: each piece written whole under a temporary name and
// synced, read back and compared, and only when every piece is on the disk
// do they get their names. A failure on the way leaves none of them, neither
// under its name nor under a temporary one. An earlier file of a name is
// replaced only when the job may overwrite.
bool publishRecord(const std::vector<RecordPiece>& pieces, bool overwrite, std::string& error) {
    std::vector<std::string> staged;
    std::vector<std::string> named;
    const auto undo = [&] {
        for (const std::string& s : staged)
            ::unlink(s.c_str());
        for (const std::string& n : named)
            ::unlink(n.c_str());
        return false;
    };
    // Whatever stops it on the way takes what it staged with it.
    try {
        FileHasher hasher(1 << 20);
        for (const RecordPiece& p : pieces) {
            struct stat st {};
            if (!overwrite && ::lstat(p.path.c_str(), &st) == 0) {
                error = "create " + p.path + ": " + std::strerror(EEXIST);
                return undo();
            }
            const std::string stage = stagingNameOf(p.path);
            staged.push_back(stage);  // removed by undo() from now on
            OutputFile out(1 << 16);
            if (!out.create(stage, CreateMode::PublishWhole)) {
                error = out.error() ? out.error()->message() : "cannot create " + stage;
                return undo();
            }
            out.write(p.text->data(), p.text->size());
            const bool closed = out.close();
            // A rename that failed leaves the bytes under the writing name.
            if (!closed || ::lstat(stage.c_str(), &st) != 0) {
                error = out.error() ? out.error()->message() : "cannot write " + stage;
                ::unlink(out.writingPath().c_str());
                return undo();
            }
            Sha256 want;
            want.update(reinterpret_cast<const uint8_t*>(p.text->data()), p.text->size());
            const FileDigest got = hasher.hash(stage);
            if (!got.ok || got.size != p.text->size() || got.sha256 != want.finish()) {
                error = got.ok ? p.path + " does not read back as written" : got.error;
                return undo();
            }
        }
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (const int err = renameRecordFile(staged[k], pieces[k].path, overwrite)) {
                error = "rename " + staged[k] + " to " + pieces[k].path + ": " + std::strerror(err);
                staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(k));
                return undo();
            }
            named.push_back(pieces[k].path);
        }
    } catch (...) {
        undo();
        throw;
    }
    // The names themselves must survive a power loss too.
    const int dir =
        ::open(folderOf(pieces.front().path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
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
// A block device's length (its node's own size is 0); a file's size.
std::optional<uint64_t> bytesOf(const std::string& path, const struct stat& st) {
    if (!S_ISBLK(st.st_mode))
        return static_cast<uint64_t>(st.st_size);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(end));
}

void addImage(json& source, const VolumeOrigin& o, bool hash, FileHasher& hasher,
              const JobControl* control, bool& wasCancelled,
              const std::map<std::string, ManifestWatcher::SourceSeen>& atStart,
              ManifestWritten& w) {
    std::function<bool()> cancelled;
    if (control)
        cancelled = [control] { return !control->checkpoint(); };
    json files = json::array();
    for (const std::string& f : o.imageFiles) {
        json e = json::object();
        putText(e, "path", f);
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0)
            if (const auto bytes = bytesOf(f, st))
                e["size"] = *bytes;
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
                    e["error"] = recordText(d.error);
                } else {
                    e["sha256"] = d.sha256;
                }
            }
        }
        // Written into while the job read it (after its hash, so a write
        // during the hashing counts too).
        if (const auto seen = atStart.find(f); seen != atStart.end()) {
            const ManifestWatcher::SourceSeen& was = seen->second;
            const ManifestWatcher::SourceSeen now = lookAtSource(f);
            if (now.error != was.error || now.device != was.device || now.inode != was.inode ||
                now.sizeBytes != was.sizeBytes || now.modifiedSec != was.modifiedSec ||
                now.modifiedNsec != was.modifiedNsec) {
                e["changed"] = true;
                w.sourcesChanged.push_back(f);
            }
        }
        files.push_back(std::move(e));
    }
    json image = json::object();
    putText(image, "path", o.imagePath);
    image["size"] = o.imageSize;
    image["format"] = o.imageFormat;
    image["files"] = files;
    if (o.imageFormat == "ewf") {
        const EwfHashes h = readEwfHashes(o.imageFiles, hash && !wasCancelled, cancelled);
        json acq;
        if (!h.readable) {
            acq["error"] = recordText(h.error);
        } else {
            acq["md5"] = h.md5.empty() ? json(nullptr) : json(h.md5);
            acq["sha1"] = h.sha1.empty() ? json(nullptr) : json(h.sha1);
            if (h.cancelled)
                wasCancelled = true;
            if (!hash || h.cancelled || (h.md5.empty() && h.sha1.empty())) {
                acq["verified"] = nullptr;  // not asked, stopped, or nothing stored to check
            } else if (!h.checkError.empty()) {
                acq["verified"] = false;
                acq["error"] = recordText(h.checkError);
                w.acquisitionCheckFailed = "The acquisition hashes of " + o.imagePath +
                                           " could not be checked: " + h.checkError;
            } else {
                acq["verified"] = h.matches();
                acq["mediaMd5"] = h.mediaMd5;
                acq["mediaSha1"] = h.mediaSha1;
                if (!h.matches())
                    w.acquisitionCheckFailed =
                        "The media of " + o.imagePath +
                        " do not match the hashes stored at acquisition (stored MD5 " +
                        (h.md5.empty() ? std::string("none") : h.md5) + ", read " + h.mediaMd5 +
                        "; stored SHA-1 " + (h.sha1.empty() ? std::string("none") : h.sha1) +
                        ", read " + h.mediaSha1 + ")";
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
            cancelled = [control] { return !control->checkpoint(); };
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
                           {"maxRateBits", e.maxRateBits},
                           {"bufferBits", e.bufferBits},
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
                           {"tz", tz ? json(recordText(tz)) : json(nullptr)}}}};
    }
    if (request.kind == OutputKind::Still || request.kind == OutputKind::Mkv) {
        // The zone a still's EXIF time and an .mkv's subtitles and chapters
        // are in, recorded as the working copy records it.
        const char* tz = std::getenv("TZ");
        j["encoding"] = {{"shownTime",
                          {{"zone", shownZone(request.windowStart)},
                           {"tz", tz ? json(recordText(tz)) : json(nullptr)}}}};
    }
    json caseFields = json::object();
    putText(caseFields, "case", context.caseDetails.caseName);
    putText(caseFields, "exhibit", context.caseDetails.exhibit);
    putText(caseFields, "examiner", context.caseDetails.examiner);
    putText(caseFields, "note", context.caseDetails.note);
    j["case"] = std::move(caseFields);

    json source = json::object();
    putText(source, "root", folderText(context.sourceRoot));
    source["hashed"] = context.hashSources;
    source["files"] = src;
    j["source"] = std::move(source);
    if (context.image)
        addImage(j["source"], *context.image, context.hashSources, hasher, control, w.cancelled,
                 watcher.sources(), w);
    // A source that changed while the job read it, or media that do not hash
    // to what was acquired: what was read is not proven to be the evidence.
    if (!w.sourcesChanged.empty() || !w.acquisitionCheckFailed.empty()) {
        if (outcome == ExportOutcome::Done)
            j["outcome"] = outcomeName(ExportOutcome::DoneWithWarnings);
        j["complete"] = false;
    }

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
              {"outOfOrder", t.skipped[static_cast<size_t>(SkipReason::OutOfOrder)]},
              {"crowdedSecond", t.skipped[static_cast<size_t>(SkipReason::CrowdedSecond)]}}},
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
    json notListed = json::array();
    for (const std::string& line : context.listLeftOut)
        notListed.push_back(recordText(line));
    j["leftOut"] = {
        {"unreadableRecords", none.skipped[static_cast<size_t>(SkipReason::UnreadableRecord)]},
        {"damagedRecords", result.recordsDamaged},
        {"recordsAfterRun", result.recordsAfterRun},
        {"recordingsNotOpened", result.recordingsSkipped},
        {"recordingsNotOpenedError", result.sourceErrorMessage.empty()
                                         ? json(nullptr)
                                         : json(recordText(result.sourceErrorMessage))},
        {"recordsCutOff", result.recordsCutOff},
        {"audioInvalid", none.skipped[static_cast<size_t>(SkipReason::AudioLength)]},
        {"picturesDamaged", result.picturesDamaged},
        {"listIncomplete", !wholeList},
        {"recordingsNotListed", notListed},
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
        json entry = json::object();
        putText(entry, "path", name);
        entry["channel"] = it->second.channel;
        entry["size"] = it->second.digest.size;
        entry["sha256"] = it->second.digest.sha256;
        files.push_back(std::move(entry));
        sums += sumsLine(it->second.digest.sha256, name);
    }
    j["files"] = files;
    // The files the job could not finish, and why: what the record does not
    // vouch for. Those kept as far as they are whole are listed above too.
    json lost = json::array();
    for (const auto& [path, channel] : watcher.lost()) {
        const auto kept = closed.find(path);
        if (kept != closed.end() && kept->second.digest.ok)
            continue;
        json entry = json::object();
        putText(entry, "path", baseOf(path));
        entry["channel"] = channel;
        lost.push_back(std::move(entry));
    }
    j["filesLost"] = lost;
    j["filesLostError"] = lost.empty() || result.errorMessage.empty()
                              ? json(nullptr)
                              : json(recordText(result.errorMessage));

    // Every piece of the record is made in memory first: the report, whose
    // hash the sums file and the manifest then name, and the two of them.
    const std::string reportText = reportHtml(j, context.caseDetails, seen);
    Sha256 reportSha;
    reportSha.update(reinterpret_cast<const uint8_t*>(reportText.data()), reportText.size());
    const std::string reportSum = reportSha.finish();
    if (reportSum.empty()) {
        w.error = "SHA-256 failed";
        return w;
    }
    json reportEntry = json::object();
    putText(reportEntry, "path", baseOf(w.reportPath));
    reportEntry["size"] = reportText.size();
    reportEntry["sha256"] = reportSum;
    j["report"] = std::move(reportEntry);
    sums += sumsLine(reportSum, baseOf(w.reportPath));
    // Every text in it is UTF-8 by now; one that is not would show as U+FFFD
    // rather than end the job.
    const std::string manifestText = j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

    if (!publishRecord(
            {{w.reportPath, &reportText}, {w.sumsPath, &sums}, {w.manifestPath, &manifestText}},
            request.overwrite, w.error))
        return w;
    w.reportWritten = true;
    w.sumsWritten = true;
    w.ok = true;
    return w;
}

}  // namespace tarvel
