// What a job tells its manifest while it runs: the tallies, and the SHA-256
// of every output file, taken on a pool of hashing threads.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/export/export_sink.h"
#include "engine/io/sha256.h"

namespace tarvel {

// Tallies the job's pictures, audio and skips per channel and hashes every
// output file complete when closed. The hashes are taken on threads of the
// watcher's own, one file per thread, so a part is read back while the job
// writes the next, and the channels' files that close together at the end are
// hashed on every core rather than one after the other. A file whose bytes are
// final as they are written (a .drv part, an .avi part that began with its
// foreseen header) is hashed as it grows, every `followStep` bytes, so little
// of it is left to hash when it closes; one told rewritten is hashed again
// whole once closed.
class ManifestWatcher : public ExportWatcher {
  public:
    static constexpr uint64_t kFollowStep = 8 << 20;
    explicit ManifestWatcher(uint64_t followStep = kFollowStep);
    ~ManifestWatcher() override;
    ManifestWatcher(const ManifestWatcher&) = delete;
    ManifestWatcher& operator=(const ManifestWatcher&) = delete;
    void onFileClosed(const std::string& path, int channel, bool complete) override;
    void onFileSettled(const std::string& path, const std::string& writingPath, int channel,
                       uint64_t settled) override;
    void onFileRewritten(const std::string& path, int channel) override;
    void onPicture(const Picture& p) override;
    void onAudio(const AudioBlock& b) override;
    void onSkip(SkipReason reason, int channel, int32_t time) override;
    // Looks at the job's recording files (l and i), and at the files of the
    // image they lie in, as they are when it starts,
    // so the manifest can tell a source that changed during the job and hash
    // no more of one than the job could read.
    void noteSources(const std::vector<std::string>& recordings);

    // A recording file as the job found it at its start.
    struct SourceSeen {
        int error = 0;  // errno of the look; 0 when it worked
        bool regular = false;
        uint64_t device = 0, inode = 0, sizeBytes = 0;
        int64_t modifiedSec = 0, modifiedNsec = 0;
    };
    const std::map<std::string, SourceSeen>& sources() const { return sources_; }

    struct Tally {
        int64_t pictures = 0;
        int32_t first = 0, last = 0;
        std::array<int64_t, kSkipReasons> skipped{};  // by SkipReason
    };
    struct ClosedFile {
        int channel = 0;
        FileDigest digest;
    };

    const std::array<Tally, 17>& tallies() const { return tally_; }  // [0]: no channel
    int64_t audioBlocks() const { return audioBlocks_; }
    uint64_t audioSamples() const { return audioSamples_; }
    // Every file closed complete, with its digest. Waits for the hashes still
    // being taken; for after the job.
    const std::map<std::string, ClosedFile>& closed() const;
    // Every file the job closed without finishing it (a lost write): by then
    // removed, or kept only as far as it is whole.
    std::vector<std::pair<std::string, int>> lost() const;
    std::chrono::system_clock::time_point started() const { return started_; }

  private:
    struct Follow;
    void hashClosedFiles(FileHasher& hasher);  // one hashing thread
    void startThreadIfAllBusy();               // with mutex_ held
    // With mutex_ held; may let it go while hashing.
    void hashFollowed(FileHasher& hasher, std::unique_lock<std::mutex>& lock,
                      const std::string& path);

    std::array<Tally, 17> tally_{};
    std::map<std::string, SourceSeen> sources_;
    int64_t audioBlocks_ = 0;
    uint64_t audioSamples_ = 0;
    std::chrono::system_clock::time_point started_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::pair<std::string, int>> toHash_;  // path, channel
    // Files hashed as they grow, by name; and those with bytes to hash now.
    std::map<std::string, std::unique_ptr<Follow>> follows_;
    std::deque<std::string> toFollow_;
    int hashing_ = 0;  // files being hashed
    uint64_t followStep_;
    // The job thread's, by channel (0: a file of all channels): the file last
    // told settled and how far, so only every step takes the lock.
    struct Told {
        std::string path;
        uint64_t settledBytes = 0;
    };
    std::array<Told, 17> told_;
    std::vector<std::pair<std::string, int>> lost_;  // under mutex_
    bool stop_ = false;
    std::map<std::string, ClosedFile> closed_;
    // Started as files queue up, up to hashingThreads(); each with its own buffer.
    std::vector<std::unique_ptr<FileHasher>> hashers_;
    std::vector<std::thread> threads_;
};

// A recording file as it is now (see noteSources).
ManifestWatcher::SourceSeen lookAtSource(const std::string& path);

// How many files are hashed at once, by the watcher and by verify.
size_t hashingThreads();

}  // namespace tarvel
