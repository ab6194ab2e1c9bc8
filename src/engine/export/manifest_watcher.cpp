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
size_t hashingThreads() {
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

ManifestWatcher::ManifestWatcher(uint64_t followStep)
    : started_(std::chrono::system_clock::now()), followStep_(std::max<uint64_t>(followStep, 1)) {}

ManifestWatcher::~ManifestWatcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void ManifestWatcher::startThreadIfAllBusy() {
    const size_t waiting = toHash_.size() + toFollow_.size();
    if (threads_.size() < hashingThreads() &&
        static_cast<size_t>(hashing_) + waiting > threads_.size()) {
        hashers_.push_back(std::make_unique<FileHasher>(1 << 20));
        FileHasher& hasher = *hashers_.back();
        threads_.emplace_back([this, &hasher] { hashClosedFiles(hasher); });
    }
}

void ManifestWatcher::onFileSettled(const std::string& path, const std::string& writingPath,
                                    int channel, uint64_t settled) {
    Told& told = told_[channel >= 1 && channel <= 16 ? static_cast<size_t>(channel) : 0];
    if (settled < told.settledBytes + followStep_ && path == told.path)
        return;  // the common case: a compare or two a record
    if (path != told.path) {
        told.path = path;
        told.settledBytes = 0;
        if (settled < followStep_)
            return;
    }
    told.settledBytes = settled;
    std::lock_guard lock(mutex_);
    auto& f = follows_[path];
    if (!f) {
        f = std::make_unique<Follow>();
        f->channel = channel;
        // Opened now, under the name it is written under: it is renamed at close.
        f->fd = ::open(writingPath.c_str(), O_RDONLY | O_CLOEXEC);
        f->failed = f->fd < 0 || !f->sha.ok();
    }
    if (f->failed || settled <= f->settled)
        return;
    f->settled = settled;
    if (!f->busy) {
        f->busy = true;
        toFollow_.push_back(path);
        startThreadIfAllBusy();
        changed_.notify_one();
    }
}

void ManifestWatcher::onFileRewritten(const std::string& path, int) {
    std::lock_guard lock(mutex_);
    const auto it = follows_.find(path);
    if (it != follows_.end())
        it->second->failed = true;  // a hashing thread busy with it lets it go
}

void ManifestWatcher::onFileClosed(const std::string& path, int channel, bool complete) {
    Told& told = told_[channel >= 1 && channel <= 16 ? static_cast<size_t>(channel) : 0];
    if (path == told.path)
        told.path.clear();
    {
        std::lock_guard lock(mutex_);
        if (!complete)
            lost_.emplace_back(path, channel);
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
        startThreadIfAllBusy();
    }
    changed_.notify_one();
}

// Hashes a followed file on to what is final of it; once it is closed, to its
// end, and then it counts as a closed file like any other.
void ManifestWatcher::hashFollowed(FileHasher& hasher, std::unique_lock<std::mutex>& lock,
                                   const std::string& path) {
    Follow& f = *follows_.at(path);
    for (;;) {
        const bool toEnd = f.closed;
        const uint64_t target = toEnd ? UINT64_MAX : f.settled;
        if (toEnd && !f.complete)
            break;  // its bytes do not count: nothing to hash
        if (!toEnd && target <= f.hashed) {
            f.busy = false;
            return;  // caught up: onFileSettled queues it again
        }
        lock.unlock();
        std::string error;
        const int64_t n = hasher.hashRange(f.fd, f.hashed, target, f.sha, error);
        lock.lock();
        if (f.failed || n < 0 || (!toEnd && f.hashed + static_cast<uint64_t>(n) < target)) {
            // Read back short or not at all, or told rewritten meanwhile:
            // hashed whole once closed.
            f.failed = true;
            if (f.closed && f.complete)
                toHash_.emplace_back(path, f.channel);
            break;
        }
        f.hashed += static_cast<uint64_t>(n);
        if (toEnd) {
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
void ManifestWatcher::hashClosedFiles(FileHasher& hasher) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !toHash_.empty() || !toFollow_.empty(); });
        if (!toFollow_.empty()) {
            const std::string path = std::move(toFollow_.front());
            toFollow_.pop_front();
            ++hashing_;
            hashFollowed(hasher, lock, path);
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

void ManifestWatcher::onPicture(const Picture& p) {
    if (p.channel < 1 || p.channel > 16)
        return;
    Tally& t = tally_[static_cast<size_t>(p.channel)];
    if (t.pictures == 0 || p.time < t.first)
        t.first = p.time;
    if (t.pictures == 0 || p.time > t.last)
        t.last = p.time;
    ++t.pictures;
}

void ManifestWatcher::onAudio(const AudioBlock& b) {
    if (b.samples.empty())
        return;
    ++audioBlocks_;
    audioSamples_ += b.samples.size();
}

void ManifestWatcher::onSkip(SkipReason reason, int channel, int32_t) {
    const size_t c = channel >= 1 && channel <= 16 ? static_cast<size_t>(channel) : 0;
    ++tally_[c].skipped[static_cast<size_t>(reason)];
}

ManifestWatcher::SourceSeen lookAtSource(const std::string& path) {
    ManifestWatcher::SourceSeen seen;
    if (attachedVolume(path)) {
        const SourceStat s = sourceStat(path);
        if (s.type == EntryType::Missing) {
            seen.error = s.error ? s.error : ENOENT;
            return seen;
        }
        seen.regular = s.type == EntryType::File;
        seen.device = s.device;
        seen.inode = s.inode;
        seen.sizeBytes = s.size;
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
    seen.sizeBytes = static_cast<uint64_t>(st.st_size);
    seen.modifiedSec = st.st_mtim.tv_sec;
    seen.modifiedNsec = st.st_mtim.tv_nsec;
    return seen;
}

void ManifestWatcher::noteSources(const std::vector<std::string>& recordings) {
    for (const auto& l : recordings) {
        for (const std::string& path : {l, withKind(l, 'i')})
            sources_.emplace(path, lookAtSource(path));
        // The image a recording lies in is read as well: each of its files,
        // as this system sees them, tells a write into the image.
        if (const auto volume = attachedVolume(l))
            if (const VolumeOrigin* o = volume->origin())
                for (const auto& f : o->imageFiles)
                    if (!sources_.count(f))
                        sources_.emplace(f, lookAtSource(f));
    }
}

std::vector<std::pair<std::string, int>> ManifestWatcher::lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

}  // namespace tarvel
