#include "engine/export/manifest_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/io/source_volume.h"

namespace tarvel {

// One hashing thread per core, four at most: SHA-256 is what an export with its manifest
// waits for, and one file's digest cannot be split across threads.
size_t hashing_threads() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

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

void ManifestWatcher::note_sources(const std::vector<std::string>& recordings) {
    for (const auto& l : recordings)
        for (const std::string& path : {l, with_kind(l, 'i')})
            sources_.emplace(path, look_at_source(path));
}

}  // namespace tarvel
