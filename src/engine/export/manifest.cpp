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
#include "engine/formats/recording_names.h"
#include "engine/io/ewf_hashes.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"
#include "engine/io/source_volume.h"
#include "engine/render/shown_time.h"

namespace tarvel {
namespace {

using json = nlohmann::ordered_json;

constexpr double kAudioSamplesPerSecond = 8000.0;

std::string utc_text(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string stem_of(const std::string& save_name, OutputKind kind) {
    const std::string ext = output_extension(kind);
    const size_t slash = save_name.rfind('/');
    const size_t dot = save_name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        save_name.substr(dot) == ext)
        return save_name.substr(0, dot);
    return save_name;
}

const char* outcome_name(ExportOutcome o) {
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

ManifestWatcher::SourceSeen look_at_source(const std::string& path);

// A recording inside an image volume, hashed through the image as the job read
// it: at most `bounds.most` bytes, one more looked at to tell growth.
FileDigest hash_in_volume(const std::string& path, const HashBounds& bounds) {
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
        const size_t got = f.read_at(d.size, buf.data(), want);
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
    d.longer = bounds.most && f.read_at(*bounds.most, &one, 1) == 1;
    d.sha256 = sha.finish();
    d.ok = !d.sha256.empty();
    if (!d.ok)
        d.error = "SHA-256 failed";
    return d;
}

// A block device given as the source, read to its end (O_RDONLY: never written).
FileDigest hash_device(const std::string& path, const std::function<bool()>& cancelled) {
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
json source_entry(const std::string& path, const ManifestWatcher::SourceSeen& seen, bool hash,
                  FileHasher& hasher, const std::function<bool()>& cancelled, bool& was_cancelled,
                  bool& changed) {
    json e = {{"path", path}};
    if (seen.error != 0) {
        e["error"] = std::strerror(seen.error);
        return e;
    }
    e["size"] = seen.size;
    e["modified"] = utc_text(static_cast<std::time_t>(seen.modifiedSec));
    const std::string inner = path_in_volume(path);
    if (!inner.empty())
        e["pathInVolume"] = inner;
    const ManifestWatcher::SourceSeen now = look_at_source(path);
    changed = now.error != 0 || now.regular != seen.regular || now.device != seen.device ||
              now.inode != seen.inode || now.size != seen.size ||
              now.modifiedSec != seen.modifiedSec || now.modifiedNsec != seen.modifiedNsec;
    if (hash) {
        if (!seen.regular) {
            e["error"] = "not a regular file";
        } else if (was_cancelled) {
            e["error"] = "not hashed: cancelled";
        } else {
            HashBounds bounds;
            bounds.most = seen.size;
            bounds.cancelled = cancelled;
            const FileDigest d =
                inner.empty() ? hasher.hash(path, bounds) : hash_in_volume(path, bounds);
            if (d.cancelled) {
                was_cancelled = true;
                e["error"] = "not hashed: cancelled";
            } else if (!d.ok) {
                e["error"] = d.error;
            } else if (d.size < seen.size) {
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
std::string folder_text(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Publishes `text` under `path`: a temporary name, synced, then renamed; one
// that cannot be written whole is removed, never left under the name. An
// earlier file of the name goes only when the job may overwrite.
bool publish_text(const std::string& path, const std::string& text, bool overwrite,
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

namespace {

// One hashing thread per core, four at most: SHA-256 is what an export with its manifest
// waits for, and one file's digest cannot be split across threads.
size_t hashing_threads() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

}  // namespace

// A file hashed while it is written: its digest so far, and how far the
// writer says its bytes are final.
struct ManifestWatcher::Follow {
    int fd = -1;
    int channel = 0;
    uint64_t settled = 0;  // bytes final on the file (mutex_)
    uint64_t hashed = 0;   // bytes in sha (the hashing thread's while busy)
    Sha256 sha;
    bool busy = false;      // queued or being hashed (mutex_)
    bool closed = false;    // the file is closed: hash to its end (mutex_)
    bool complete = false;  // closed with everything written (mutex_)
    bool failed = false;    // cannot be followed: hashed again once closed
    ~Follow() {
        if (fd >= 0)
            ::close(fd);
    }
};

ManifestWatcher::ManifestWatcher(uint64_t follow_step)
    : started_(std::chrono::system_clock::now()), followStep_(std::max<uint64_t>(follow_step, 1)) {}

ManifestWatcher::~ManifestWatcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void ManifestWatcher::start_thread_if_all_busy() {
    const size_t waiting = toHash_.size() + toFollow_.size();
    if (threads_.size() < hashing_threads() &&
        static_cast<size_t>(hashing_) + waiting > threads_.size()) {
        hashers_.push_back(std::make_unique<FileHasher>(1 << 20));
        FileHasher& hasher = *hashers_.back();
        threads_.emplace_back([this, &hasher] { hash_closed_files(hasher); });
    }
}

void ManifestWatcher::on_file_settled(const std::string& path, const std::string& writing_path,
                                      int channel, uint64_t settled) {
    Told& told = told_[channel >= 1 && channel <= 16 ? static_cast<size_t>(channel) : 0];
    if (settled < told.settled + followStep_ && path == told.path)
        return;  // the common case: a compare or two a record
    if (path != told.path) {
        told.path = path;
        told.settled = 0;
        if (settled < followStep_)
            return;
    }
    told.settled = settled;
    std::lock_guard lock(mutex_);
    auto& f = follows_[path];
    if (!f) {
        f = std::make_unique<Follow>();
        f->channel = channel;
        // Opened now, under the name it is written under: it is renamed at close.
        f->fd = ::open(writing_path.c_str(), O_RDONLY | O_CLOEXEC);
        f->failed = f->fd < 0 || !f->sha.ok();
    }
    if (f->failed || settled <= f->settled)
        return;
    f->settled = settled;
    if (!f->busy) {
        f->busy = true;
        toFollow_.push_back(path);
        start_thread_if_all_busy();
        changed_.notify_one();
    }
}

void ManifestWatcher::on_file_rewritten(const std::string& path, int) {
    std::lock_guard lock(mutex_);
    const auto it = follows_.find(path);
    if (it != follows_.end())
        it->second->failed = true;  // a hashing thread busy with it lets it go
}

void ManifestWatcher::on_file_closed(const std::string& path, int channel, bool complete) {
    Told& told = told_[channel >= 1 && channel <= 16 ? static_cast<size_t>(channel) : 0];
    if (path == told.path)
        told.path.clear();
    {
        std::lock_guard lock(mutex_);
        const auto it = follows_.find(path);
        if (it != follows_.end() && (!it->second->failed || it->second->busy)) {
            // Hashed on to its end; or, failed while a thread hashes it, left
            // to that thread, which queues it whole.
            Follow& f = *it->second;
            f.closed = true;
            f.complete = complete;
            if (!f.busy) {
                f.busy = true;
                toFollow_.push_back(path);
            }
        } else {
            if (it != follows_.end())
                follows_.erase(it);
            if (!complete)
                return;
            toHash_.emplace_back(path, channel);
        }
        start_thread_if_all_busy();
    }
    changed_.notify_one();
}

// Hashes a followed file on to what is final of it; once it is closed, to its
// end, and then it counts as a closed file like any other.
void ManifestWatcher::hash_followed(FileHasher& hasher, std::unique_lock<std::mutex>& lock,
                                    const std::string& path) {
    Follow& f = *follows_.at(path);
    for (;;) {
        const bool to_end = f.closed;
        const uint64_t target = to_end ? UINT64_MAX : f.settled;
        if (to_end && !f.complete)
            break;  // its bytes do not count: nothing to hash
        if (!to_end && target <= f.hashed) {
            f.busy = false;
            return;  // caught up: on_file_settled queues it again
        }
        lock.unlock();
        std::string error;
        const int64_t n = hasher.hash_range(f.fd, f.hashed, target, f.sha, error);
        lock.lock();
        if (f.failed || n < 0 || (!to_end && f.hashed + static_cast<uint64_t>(n) < target)) {
            // Read back short or not at all, or told rewritten meanwhile:
            // hashed whole once closed.
            f.failed = true;
            if (f.closed && f.complete)
                toHash_.emplace_back(path, f.channel);
            break;
        }
        f.hashed += static_cast<uint64_t>(n);
        if (to_end) {
            ClosedFile done{f.channel, {}};
            done.digest.size = f.hashed;
            done.digest.sha256 = f.sha.finish();
            done.digest.ok = !done.digest.sha256.empty();
            if (!done.digest.ok)
                done.digest.error = "hash " + path + ": digest failed";
            closed_[path] = std::move(done);
            break;
        }
    }
    // Finished with: closed, dropped, or to be hashed whole once closed.
    if (f.failed && !f.closed) {
        f.busy = false;
        return;
    }
    follows_.erase(path);
}

// Hashes the closed files in the order they were closed, while the job goes
// on; the file stays in the page cache from its writing, so the read-back
// costs little beside the hash itself.
void ManifestWatcher::hash_closed_files(FileHasher& hasher) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !toHash_.empty() || !toFollow_.empty(); });
        if (!toFollow_.empty()) {
            const std::string path = std::move(toFollow_.front());
            toFollow_.pop_front();
            ++hashing_;
            hash_followed(hasher, lock, path);
            --hashing_;
            changed_.notify_all();
            continue;
        }
        if (toHash_.empty())
            return;  // stopped with nothing left
        auto [path, channel] = std::move(toHash_.front());
        toHash_.pop_front();
        ++hashing_;
        lock.unlock();
        FileDigest digest = hasher.hash(path);
        lock.lock();
        closed_[path] = ClosedFile{channel, std::move(digest)};
        --hashing_;
        changed_.notify_all();
    }
}

const std::map<std::string, ManifestWatcher::ClosedFile>& ManifestWatcher::closed() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return toHash_.empty() && toFollow_.empty() && hashing_ == 0; });
    return closed_;
}

void ManifestWatcher::on_picture(const Picture& p) {
    if (p.channel < 1 || p.channel > 16)
        return;
    Tally& t = tally_[static_cast<size_t>(p.channel)];
    if (t.pictures == 0 || p.time < t.first)
        t.first = p.time;
    if (t.pictures == 0 || p.time > t.last)
        t.last = p.time;
    ++t.pictures;
}

void ManifestWatcher::on_audio(const AudioBlock& b) {
    if (b.samples.empty())
        return;
    ++audioBlocks_;
    audioSamples_ += b.samples.size();
}

void ManifestWatcher::on_skip(SkipReason reason, int channel, int32_t) {
    const size_t c = channel >= 1 && channel <= 16 ? static_cast<size_t>(channel) : 0;
    ++tally_[c].skipped[static_cast<size_t>(reason)];
}

namespace {

ManifestWatcher::SourceSeen look_at_source(const std::string& path) {
    ManifestWatcher::SourceSeen seen;
    if (attached_volume(path)) {
        const SourceStat s = source_stat(path);
        if (s.type == EntryType::Missing) {
            seen.error = s.error ? s.error : ENOENT;
            return seen;
        }
        seen.regular = s.type == EntryType::File;
        seen.device = s.device;
        seen.inode = s.inode;
        seen.size = s.size;
        seen.modifiedSec = s.modifiedSec;
        seen.modifiedNsec = s.modifiedNsec;
        return seen;
    }
    struct stat st {};
    // Followed through a link, as the readers open it.
    if (::stat(path.c_str(), &st) != 0) {
        seen.error = errno;
        return seen;
    }
    seen.regular = S_ISREG(st.st_mode);
    seen.device = static_cast<uint64_t>(st.st_dev);
    seen.inode = static_cast<uint64_t>(st.st_ino);
    seen.size = static_cast<uint64_t>(st.st_size);
    seen.modifiedSec = st.st_mtim.tv_sec;
    seen.modifiedNsec = st.st_mtim.tv_nsec;
    return seen;
}

}  // namespace

void ManifestWatcher::note_sources(const std::vector<std::string>& recordings) {
    for (const auto& l : recordings)
        for (const std::string& path : {l, with_kind(l, 'i')})
            sources_.emplace(path, look_at_source(path));
}

std::string sums_line(const std::string& sha256, const std::string& name) {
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
std::string manifest_path_of(const std::string& save_name, OutputKind kind) {
    return stem_of(save_name, kind) + output_extension(kind) + ".manifest.json";
}

std::string sums_path_of(const std::string& save_name, OutputKind kind) {
    return stem_of(save_name, kind) + output_extension(kind) + ".sha256";
}

std::string report_path_of(const std::string& save_name, OutputKind kind) {
    return stem_of(save_name, kind) + output_extension(kind) + ".report.html";
}

std::string save_stem(const std::string& save_name, OutputKind kind) {
    return stem_of(save_name, kind);
}

bool job_gets_manifest(const ExportResult& result) {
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
void add_image(json& source, const VolumeOrigin& o, bool hash, FileHasher& hasher,
               const JobControl* control, bool& was_cancelled) {
    std::function<bool()> cancelled;
    if (control)
        cancelled = [control] { return control->cancel_requested(); };
    json files = json::array();
    for (const std::string& f : o.imageFiles) {
        json e = {{"path", f}};
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0)
            e["size"] = static_cast<uint64_t>(st.st_size);
        if (hash) {
            if (was_cancelled) {
                e["error"] = "not hashed: cancelled";
            } else {
                HashBounds bounds;
                bounds.cancelled = cancelled;
                // A block device is read as it is; a file only when regular.
                const FileDigest d =
                    S_ISBLK(st.st_mode) ? hash_device(f, cancelled) : hasher.hash(f, bounds);
                if (d.cancelled) {
                    was_cancelled = true;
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
        const EwfHashes h = read_ewf_hashes(o.imageFiles, hash && !was_cancelled, cancelled);
        json acq;
        if (!h.readable) {
            acq["error"] = h.error;
        } else {
            acq["md5"] = h.md5.empty() ? json(nullptr) : json(h.md5);
            acq["sha1"] = h.sha1.empty() ? json(nullptr) : json(h.sha1);
            if (h.cancelled)
                was_cancelled = true;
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

ManifestWritten write_manifest(const ExportRequest& request, const ExportResult& result,
                               const ManifestContext& context, const ManifestWatcher& watcher,
                               const TimingWatcher& timing, const JobControl* control,
                               const ReportWatcher* seen) {
    return write_manifest(request, result, context, watcher, timing.report(), {}, control, seen);
}

ManifestWritten write_manifest(const ExportRequest& request, const ExportResult& result,
                               const ManifestContext& context, const ManifestWatcher& watcher,
                               const std::array<ChannelTiming, 16>& timings,
                               const std::vector<EventPart>& parts, const JobControl* control,
                               const ReportWatcher* seen) {
    ManifestWritten w;
    w.manifestPath = manifest_path_of(request.outputName, request.kind);
    w.sumsPath = sums_path_of(request.outputName, request.kind);
    w.reportPath = report_path_of(request.outputName, request.kind);

    // The sources first: a cancel while they are hashed makes the job's
    // outcome "cancelled".
    FileHasher hasher(1 << 20);
    json src = json::array();
    {
        std::function<bool()> cancelled;
        if (control)
            cancelled = [control] { return control->cancel_requested(); };
        for (const auto& l : request.recordings)
            for (const std::string& path : {l, with_kind(l, 'i')}) {
                // One not looked at when the job started is taken as it is now.
                const auto seen = watcher.sources().find(path);
                bool changed = false;
                src.push_back(source_entry(
                    path, seen != watcher.sources().end() ? seen->second : look_at_source(path),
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
    j["started"] = utc_text(std::chrono::system_clock::to_time_t(watcher.started()));
    j["ended"] = utc_text(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    // Complete only as the exit status is 0: every chosen frame written, from
    // a list that holds everything of the disk.
    const bool whole_list = !context.listIncomplete && context.listLeftOut.empty();
    j["outcome"] = outcome == ExportOutcome::Done && !whole_list
                       ? outcome_name(ExportOutcome::DoneWithWarnings)
                       : outcome_name(outcome);
    j["complete"] = outcome == ExportOutcome::Done && whole_list;

    json sel;
    sel["mode"] = context.mode;
    sel["from"] = utc_text(static_cast<std::time_t>(request.windowStart));
    sel["to"] = utc_text(static_cast<std::time_t>(request.windowEnd));
    json chans = json::array();
    for (int c = 0; c < 16; ++c)
        if (request.channels[static_cast<size_t>(c)])
            chans.push_back(c + 1);
    sel["channels"] = chans;
    sel["kind"] = output_extension(request.kind) + 1;  // without the dot
    sel["eventRow"] = context.eventRow ? json(*context.eventRow) : json(nullptr);
    if (!parts.empty()) {
        // Each event as its own export, under its own names.
        json rows = json::array(), events = json::array();
        for (const EventPart& p : parts) {
            rows.push_back(p.row);
            json ec = json::array();
            for (int c = 0; c < 16; ++c)
                if (p.request.channels[static_cast<size_t>(c)])
                    ec.push_back(c + 1);
            events.push_back({{"row", p.row},
                              {"from", utc_text(static_cast<std::time_t>(p.request.windowStart))},
                              {"to", utc_text(static_cast<std::time_t>(p.request.windowEnd))},
                              {"channels", ec},
                              {"outcome", outcome_name(p.result.outcome)}});
        }
        sel["eventRows"] = rows;
        sel["events"] = events;
    }
    j["selection"] = sel;
    if (request.kind == OutputKind::Mp4) {
        // What made the working copy's pictures and sound, to reproduce or
        // judge them: the encoders' own names and versions and every setting.
        const Mp4Encoding& e = mp4_encoding();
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
                           {"zone", shown_zone(request.windowStart)},
                           {"tz", tz ? json(tz) : json(nullptr)}}}};
    }
    j["case"] = {{"case", context.caseDetails.caseName},
                 {"exhibit", context.caseDetails.exhibit},
                 {"examiner", context.caseDetails.examiner},
                 {"note", context.caseDetails.note}};

    j["source"] = {
        {"root", folder_text(context.sourceRoot)}, {"hashed", context.hashSources}, {"files", src}};
    if (context.image)
        add_image(j["source"], *context.image, context.hashSources, hasher, control, w.cancelled);

    json channels = json::array();
    const auto& tallies = watcher.tallies();
    for (size_t c = 1; c <= 16; ++c) {
        const auto& t = tallies[c];
        const auto& tm = timings[c - 1];
        bool skipped = false;
        for (int64_t n : t.skipped)
            skipped = skipped || n > 0;
        if (!request.channels[c - 1] && t.pictures == 0 && !skipped)
            continue;
        json gaps = json::array();
        for (const auto& g : tm.gaps)
            gaps.push_back({{"start", utc_text(static_cast<std::time_t>(g.start))},
                            {"end", utc_text(static_cast<std::time_t>(g.end))}});
        channels.push_back({
            {"channel", c},
            {"pictures", t.pictures},
            {"first",
             t.pictures ? json(utc_text(static_cast<std::time_t>(t.first))) : json(nullptr)},
            {"last", t.pictures ? json(utc_text(static_cast<std::time_t>(t.last))) : json(nullptr)},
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
        {"listIncomplete", !whole_list},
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
        const std::string name = base_of(f);
        files.push_back({{"path", name},
                         {"channel", it->second.channel},
                         {"size", it->second.digest.size},
                         {"sha256", it->second.digest.sha256}});
        sums += sums_line(it->second.digest.sha256, name);
    }
    j["files"] = files;

    // The report first: the sums file and the manifest then name its hash, as
    // read back from the disk.
    if (!publish_text(w.reportPath, report_html(j, context.caseDetails, seen), request.overwrite,
                      w.error))
        return w;
    w.reportWritten = true;
    const FileDigest report = hasher.hash(w.reportPath);
    if (!report.ok) {
        w.error = report.error;
        return w;
    }
    j["report"] = {
        {"path", base_of(w.reportPath)}, {"size", report.size}, {"sha256", report.sha256}};
    sums += sums_line(report.sha256, base_of(w.reportPath));

    if (!publish_text(w.sumsPath, sums, request.overwrite, w.error))
        return w;
    w.sumsWritten = true;
    if (!publish_text(w.manifestPath, j.dump(2) + "\n", request.overwrite, w.error))
        return w;
    w.ok = true;
    return w;
}

bool VerifyResult::allMatch() const {
    if (!readable)
        return false;
    for (const auto& f : files)
        if (f.verdict != FileVerdict::Ok)
            return false;
    return true;
}

VerifyProof VerifyResult::proof() const {
    if (!allMatch() || files.empty())
        return VerifyProof::NotProven;
    if (outcome == outcome_name(ExportOutcome::Done))
        return VerifyProof::Proven;
    if (outcome == outcome_name(ExportOutcome::DoneWithWarnings))
        return VerifyProof::ProvenWithLosses;
    return VerifyProof::NotProven;
}

namespace {

// Reads a manifest as a stream of events, keeping only what verify uses: the
// fields at the top that say what it is and at most kManifestMostFiles
// entries of "files". Everything else (sources, channels, ...) is read past,
// never held, so memory stays within the entries kept and time linear in
// the text.
class ListingReader : public json::json_sax_t {
  public:
    bool null() override { return scalar(Scalar{}); }
    bool boolean(bool) override { return scalar(Scalar{}); }
    bool number_integer(number_integer_t v) override {
        Scalar s;
        s.integer = v;
        return scalar(s);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Scalar s;
        s.integer =
            v <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(v) : std::nullopt;
        s.unsignedValue = v;
        return scalar(s);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Scalar{}); }
    bool string(string_t& v) override {
        Scalar s;
        s.text = &v;
        return scalar(s);
    }
    bool binary(binary_t&) override { return scalar(Scalar{}); }
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            rootIsObject_ = true;
        else if (depth_ == 2 && inFiles_)
            start_entry(true);
        else
            container_at_value();
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 2 && inFiles_)
            end_entry();
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && key_ == "files") {
            ++filesValues_;
            inFiles_ = true;
        } else if (depth_ == 2 && inFiles_) {
            start_entry(false);
        } else {
            container_at_value();
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 1)
            inFiles_ = false;
        else if (depth_ == 2 && inFiles_)
            end_entry();
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1 || (depth_ == 3 && inFiles_))
            key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // What the text held; judged by read_listing.
    bool rootIsObject_ = false;
    std::optional<std::string> format_;
    std::optional<int64_t> version_;
    std::optional<std::string> outcome_;
    int filesValues_ = 0;         // values given "files"
    bool filesNotArray_ = false;  // one of them not a list
    size_t entries_ = 0;          // entries of "files", kept or not
    bool badEntry_ = false;       // an entry without path, size or sha256
    std::vector<ManifestListing::File> files_;

  private:
    struct Scalar {
        std::optional<int64_t> integer;
        std::optional<uint64_t> unsignedValue;
        const std::string* text = nullptr;
    };
    bool scalar(const Scalar& v) {
        if (depth_ == 1) {
            if (key_ == "format")
                format_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
            else if (key_ == "version")
                version_ = v.integer;
            else if (key_ == "outcome")
                outcome_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
            else if (key_ == "files")
                filesNotArray_ = true, ++filesValues_;
        } else if (depth_ == 2 && inFiles_) {
            badEntry_ = true;  // an entry that is not an object
        } else if (depth_ == 3 && inEntry_) {
            if (key_ == "path")
                path_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
            else if (key_ == "size")
                size_ = v.unsignedValue;
            else if (key_ == "sha256")
                sha256_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
        }
        return true;
    }
    // An object or array where a field verify reads holds a value: that
    // field is then wrong, whatever the container holds.
    void container_at_value() {
        if (depth_ == 1) {
            if (key_ == "format")
                format_.reset();
            else if (key_ == "version")
                version_.reset();
            else if (key_ == "outcome")
                outcome_.reset();
            else if (key_ == "files")
                filesNotArray_ = true, ++filesValues_;
        } else if (depth_ == 3 && inEntry_) {
            if (key_ == "path")
                path_.reset();
            else if (key_ == "size")
                size_.reset();
            else if (key_ == "sha256")
                sha256_.reset();
        }
    }
    void start_entry(bool object) {
        ++entries_;
        inEntry_ = object;
        if (!object)
            badEntry_ = true;
        path_.reset();
        size_.reset();
        sha256_.reset();
        key_.clear();
    }
    void end_entry() {
        if (!inEntry_)
            return;
        inEntry_ = false;
        if (!path_ || !size_ || !sha256_)
            badEntry_ = true;
        else if (files_.size() < kManifestMostFiles)
            files_.push_back({std::move(*path_), *size_, std::move(*sha256_)});
    }

    int depth_ = 0;
    std::string key_;  // the latest key at the top or in an entry
    bool inFiles_ = false;
    bool inEntry_ = false;
    std::optional<std::string> path_;
    std::optional<uint64_t> size_;
    std::optional<std::string> sha256_;
};

template <typename Input>
ManifestListing read_listing(Input&& input, const std::string& name) {
    ManifestListing r;
    ListingReader reader;
    const bool parsed = json::sax_parse(std::forward<Input>(input), &reader,
                                        nlohmann::detail::input_format_t::json, true);
    if (!parsed || !reader.rootIsObject_ || reader.format_ != kManifestFormat ||
        reader.filesValues_ != 1 || reader.filesNotArray_) {
        r.error = name + " is not a manifest of this tool";
        return r;
    }
    if (!reader.version_ || *reader.version_ > kManifestVersion) {
        r.error = name + " has a manifest version this tool does not know";
        return r;
    }
    if (reader.entries_ > kManifestMostFiles) {
        r.error = name + " lists more than " + std::to_string(kManifestMostFiles) +
                  " files: more than an export writes";
        return r;
    }
    if (reader.badEntry_) {
        r.error = name + " lists a file without path, size or sha256";
        return r;
    }
    r.outcome = reader.outcome_.value_or("");
    std::set<std::string> seen;
    for (auto& f : reader.files_) {
        // Every export's files lie beside its manifest: a name that leads
        // elsewhere did not come from this tool and is not followed.
        if (f.path.empty() || f.path.find('/') != std::string::npos || f.path == "." ||
            f.path == "..") {
            r.error = name + " lists a file outside its folder: " + f.path;
            return r;
        }
        if (!seen.insert(f.path).second) {
            r.error = name + " lists " + f.path + " twice";
            return r;
        }
    }
    r.files = std::move(reader.files_);
    r.readable = true;
    return r;
}

}  // namespace

ManifestListing read_manifest_listing(std::string_view text, const std::string& name) {
    if (text.size() > kManifestMostBytes) {
        ManifestListing r;
        r.error = name + " is larger than a manifest can be";
        return r;
    }
    return read_listing(text, name);
}

VerifyResult verify_manifest(const std::string& manifest_path) {
    VerifyResult r;
    // Never blocking, and only a regular file: a FIFO or a device named as
    // the manifest would hold verify up for good.
    int fd;
    do {
        fd = ::open(manifest_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        r.error = "cannot open " + manifest_path + ": " + std::strerror(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.error = "cannot open " + manifest_path + ": not a regular file";
        return r;
    }
    if (static_cast<uint64_t>(st.st_size) > kManifestMostBytes) {
        ::close(fd);
        r.error = manifest_path + " is larger than a manifest can be (" +
                  std::to_string(kManifestMostBytes >> 20) + " MiB)";
        return r;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        r.error = "cannot open " + manifest_path + ": " + std::strerror(errno);
        return r;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    ManifestListing listing = read_listing(file, manifest_path);
    std::fclose(file);
    if (!listing.readable) {
        r.error = listing.error;
        return r;
    }
    r.outcome = listing.outcome;
    const auto& listed = listing.files;

    // Every name is taken inside the manifest's folder, opened once.
    const std::string folder = folder_of(manifest_path);
    int dir;
    do {
        dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) {
        r.error = "cannot open " + folder + ": " + std::strerror(errno);
        return r;
    }
    // The files are hashed side by side, one thread per core.
    r.files.resize(listed.size());
    std::atomic<size_t> next{0};
    auto hash_listed = [&] {
        FileHasher hasher(1 << 20);
        HashBounds bounds;
        bounds.noFollow = true;
        bounds.folder = dir;
        for (size_t i; (i = next.fetch_add(1)) < listed.size();) {
            bounds.most = listed[i].size;
            const FileDigest d = hasher.hash(listed[i].path, bounds);
            VerifiedFile& v = r.files[i];
            v.path = listed[i].path;
            if (!d.ok)
                v.verdict = d.missing   ? FileVerdict::Missing
                            : d.notFile ? FileVerdict::NotAFile
                                        : FileVerdict::Changed;
            else if (d.longer || d.size != listed[i].size || d.sha256 != listed[i].sha256)
                v.verdict = FileVerdict::Changed;
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(hashing_threads(), listed.size()); ++t)
        helpers.emplace_back(hash_listed);
    hash_listed();
    for (std::thread& t : helpers)
        t.join();
    ::close(dir);
    r.readable = true;
    return r;
}

}  // namespace tarvel
