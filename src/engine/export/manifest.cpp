#include "engine/export/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"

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

json source_entry(const std::string& path, bool hash, FileHasher& hasher) {
    json e = {{"path", path}};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        e["error"] = std::strerror(errno);
        return e;
    }
    e["size"] = static_cast<uint64_t>(st.st_size);
    e["modified"] = utc_text(static_cast<std::time_t>(st.st_mtim.tv_sec));
    if (hash) {
        const FileDigest d = hasher.hash(path);
        if (d.ok)
            e["sha256"] = d.sha256;
        else
            e["error"] = d.error;
    }
    return e;
}

// A folder as the manifest names it: without a trailing "/" (the fronts hold
// the source root with one), so one disk reads the same from either front.
std::string folder_text(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Publishes `text` under `path`: a temporary name, synced, then renamed. An
// earlier file of the name goes only when the job may overwrite.
bool publish_text(const std::string& path, const std::string& text, bool overwrite,
                  std::string& error) {
    if (overwrite && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "remove " + path + ": " + std::strerror(errno);
        return false;
    }
    OutputFile out(1 << 16);
    if (!out.create(path, CreateMode::Publish)) {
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
    if (path == lastSettledPath_ && settled < lastSettledTold_ + followStep_)
        return;  // the common case: one string compare a record
    if (path != lastSettledPath_) {
        lastSettledPath_ = path;
        lastSettledTold_ = 0;
        if (settled < followStep_)
            return;
    }
    lastSettledTold_ = settled;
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

void ManifestWatcher::on_file_closed(const std::string& path, int channel, bool complete) {
    if (path == lastSettledPath_)
        lastSettledPath_.clear();
    {
        std::lock_guard lock(mutex_);
        const auto it = follows_.find(path);
        if (it != follows_.end() && !it->second->failed) {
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
        if (n < 0 || (!to_end && f.hashed + static_cast<uint64_t>(n) < target)) {
            // Read back short or not at all: hashed whole once closed.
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

// The save name with its kind's extension, so a .drv and an .avi export of
// one name keep their own manifests.
std::string manifest_path_of(const std::string& save_name, OutputKind kind) {
    return stem_of(save_name, kind) + output_extension(kind) + ".manifest.json";
}

std::string sums_path_of(const std::string& save_name, OutputKind kind) {
    return stem_of(save_name, kind) + output_extension(kind) + ".sha256";
}

bool job_gets_manifest(const ExportResult& result) {
    if (result.outcome == ExportOutcome::NothingToWrite)
        return false;
    // Refused, failed or cancelled before it created a file: an earlier
    // export of the name is still there, and its manifest stays with it.
    return !result.files.empty();
}

ManifestWritten write_manifest(const ExportRequest& request, const ExportResult& result,
                               const ManifestContext& context, const ManifestWatcher& watcher,
                               const TimingWatcher& timing) {
    ManifestWritten w;
    w.manifestPath = manifest_path_of(request.outputName, request.kind);
    w.sumsPath = sums_path_of(request.outputName, request.kind);

    json j;
    j["format"] = kManifestFormat;
    j["version"] = kManifestVersion;
    j["program"] = {{"name", context.program}, {"version", context.version}};
    j["started"] = utc_text(std::chrono::system_clock::to_time_t(watcher.started()));
    j["ended"] = utc_text(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    j["outcome"] = outcome_name(result.outcome);
    j["complete"] =
        result.outcome == ExportOutcome::Done || result.outcome == ExportOutcome::DoneWithWarnings;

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
    j["selection"] = sel;

    FileHasher hasher(1 << 20);
    json src = json::array();
    for (const auto& l : request.recordings) {
        src.push_back(source_entry(l, context.hashSources, hasher));
        src.push_back(source_entry(with_kind(l, 'i'), context.hashSources, hasher));
    }
    j["source"] = {
        {"root", folder_text(context.sourceRoot)}, {"hashed", context.hashSources}, {"files", src}};

    const auto timings = timing.report();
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
        {"audioInvalid", none.skipped[static_cast<size_t>(SkipReason::AudioLength)]},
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
        sums += it->second.digest.sha256 + "  " + name + "\n";
    }
    j["files"] = files;

    if (!publish_text(w.sumsPath, sums, request.overwrite, w.error))
        return w;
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

VerifyResult verify_manifest(const std::string& manifest_path) {
    VerifyResult r;
    std::ifstream in(manifest_path, std::ios::binary);
    if (!in) {
        r.error = "cannot open " + manifest_path + ": " + std::strerror(errno);
        return r;
    }
    const json j = json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("format", "") != kManifestFormat ||
        !j.contains("files") || !j["files"].is_array()) {
        r.error = manifest_path + " is not a manifest of this tool";
        return r;
    }
    if (!j["version"].is_number_integer() || j["version"].get<int>() > kManifestVersion) {
        r.error = manifest_path + " has a manifest version this tool does not know";
        return r;
    }
    const std::string folder = folder_of(manifest_path) + "/";
    struct Listed {
        std::string path;
        uint64_t size;
        std::string sha256;
    };
    std::vector<Listed> listed;
    for (const auto& f : j["files"]) {
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string() ||
            !f.contains("sha256") || !f["sha256"].is_string() || !f.contains("size") ||
            !f["size"].is_number_unsigned()) {
            r.error = manifest_path + " lists a file without path, size or sha256";
            return r;
        }
        // Every export's files lie beside its manifest: a name that leads
        // elsewhere did not come from this tool and is not followed.
        const std::string path = f["path"].get<std::string>();
        if (path.empty() || path.find('/') != std::string::npos || path == "." || path == "..") {
            r.error = manifest_path + " lists a file outside its folder: " + path;
            return r;
        }
        listed.push_back({path, f["size"].get<uint64_t>(), f["sha256"].get<std::string>()});
    }
    // The files are hashed side by side, one thread per core.
    r.files.resize(listed.size());
    std::atomic<size_t> next{0};
    auto hash_listed = [&] {
        FileHasher hasher(1 << 20);
        for (size_t i; (i = next.fetch_add(1)) < listed.size();) {
            const FileDigest d = hasher.hash(folder + listed[i].path);
            VerifiedFile& v = r.files[i];
            v.path = listed[i].path;
            if (!d.ok)
                v.verdict = d.missing ? FileVerdict::Missing : FileVerdict::Changed;
            else if (d.size != listed[i].size || d.sha256 != listed[i].sha256)
                v.verdict = FileVerdict::Changed;
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(hashing_threads(), listed.size()); ++t)
        helpers.emplace_back(hash_listed);
    hash_listed();
    for (std::thread& t : helpers)
        t.join();
    r.readable = true;
    return r;
}

}  // namespace tarvel
