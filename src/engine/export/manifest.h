// The manifest every export leaves beside its outputs: NAME.manifest.json
// (what was exported from where, what was left out and why, the timing
// report, and the SHA-256 and size of every complete output file) and
// NAME.sha256 (the same sums in the form `sha256sum -c` reads). Both are
// written after the job, under temporary names, and renamed only when whole
// (one that cannot be written whole is not left at all), so they never
// describe a half-written export. docs/manifest.md lists the fields.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/export/export_sink.h"
#include "engine/export/report_html.h"
#include "engine/export/timing_report.h"
#include "engine/io/sha256.h"
#include "engine/io/source_volume.h"

namespace tarvel {

inline constexpr const char* kManifestFormat = "tarvel-export-manifest";
inline constexpr int kManifestVersion = 1;
// What --verify reads at most: a manifest larger than this, or listing more
// files, did not come from an export (docs/manifest.md).
inline constexpr uint64_t kManifestMostBytes = 256ull << 20;
inline constexpr size_t kManifestMostFiles = 100000;

// What the front knows of the job beyond its request.
struct ManifestContext {
    std::string program;
    std::string version;
    std::string sourceRoot;
    std::string mode;                // "normal" or "event"
    std::optional<size_t> eventRow;  // 1-based, when the job exports one event row
    bool hashSources = false;        // also hash the recordings read
    // The list the job was chosen from missed something of the source disk
    // (recordings left out of the catalogue, with the catalogue's words, one
    // line each): the export cannot count as complete.
    bool listIncomplete = false;
    std::vector<std::string> listLeftOut;
    // The image and volume sourceRoot lies in; nullopt for a folder.
    std::optional<VolumeOrigin> image;
    // Case, exhibit, examiner and note: in the manifest and the report.
    CaseDetails caseDetails;
};

// One event of a job that exports several: its row (1-based, as the event
// list numbers it) and what its export did.
struct EventPart {
    size_t row = 0;
    ExportRequest request;
    ExportResult result;
    std::array<ChannelTiming, 16> timing{};
};

// Tallies the job's pictures, audio and skips per channel and hashes every
// output file complete when closed. The hashes are taken on threads of the
// watcher's own, one file per thread, so a part is read back while the job
// writes the next, and the channels' files that close together at the end are
// hashed on every core rather than one after the other. A file whose bytes are
// final as they are written (a .drv part, an .avi part that began with its
// foreseen header) is hashed as it grows, every `follow_step` bytes, so little
// of it is left to hash when it closes; one told rewritten is hashed again
// whole once closed.
class ManifestWatcher : public ExportWatcher {
  public:
    static constexpr uint64_t kFollowStep = 8 << 20;
    explicit ManifestWatcher(uint64_t follow_step = kFollowStep);
    ~ManifestWatcher() override;
    ManifestWatcher(const ManifestWatcher&) = delete;
    ManifestWatcher& operator=(const ManifestWatcher&) = delete;
    void on_file_closed(const std::string& path, int channel, bool complete) override;
    void on_file_settled(const std::string& path, const std::string& writing_path, int channel,
                         uint64_t settled) override;
    void on_file_rewritten(const std::string& path, int channel) override;
    void on_picture(const Picture& p) override;
    void on_audio(const AudioBlock& b) override;
    void on_skip(SkipReason reason, int channel, int32_t time) override;
    // Looks at the job's recording files (l and i) as they are when it starts,
    // so the manifest can tell a source that changed during the job and hash
    // no more of one than the job could read.
    void note_sources(const std::vector<std::string>& recordings);

    // A recording file as the job found it at its start.
    struct SourceSeen {
        int error = 0;  // errno of the look; 0 when it worked
        bool regular = false;
        uint64_t device = 0, inode = 0, size = 0;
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
    std::chrono::system_clock::time_point started() const { return started_; }

  private:
    struct Follow;
    void hash_closed_files(FileHasher& hasher);  // one hashing thread
    void start_thread_if_all_busy();             // with mutex_ held
    // With mutex_ held; may let it go while hashing.
    void hash_followed(FileHasher& hasher, std::unique_lock<std::mutex>& lock,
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
        uint64_t settled = 0;
    };
    std::array<Told, 17> told_;
    bool stop_ = false;
    std::map<std::string, ClosedFile> closed_;
    // Started as files queue up, up to one per core; each with its own buffer.
    std::vector<std::unique_ptr<FileHasher>> hashers_;
    std::vector<std::thread> threads_;
};

// NAME is the save name with its kind's extension ("out.drv", "out.avi").
std::string manifest_path_of(const std::string& save_name, OutputKind kind);
std::string sums_path_of(const std::string& save_name, OutputKind kind);
std::string report_path_of(const std::string& save_name, OutputKind kind);
// The save name without its kind's extension, when it has it.
std::string save_stem(const std::string& save_name, OutputKind kind);

// Whether a finished job gets a manifest: not when it found nothing, or
// created no file because it was refused or cancelled before it wrote (an
// earlier export's manifest stays).
bool job_gets_manifest(const ExportResult& result);

struct ManifestWritten {
    bool ok = false;
    std::string manifestPath;
    std::string sumsPath;
    std::string reportPath;
    std::string error;  // in words, when !ok
    // Whether the sums file got its name (it is written first).
    bool sumsWritten = false;
    // Whether the report got its name (it is written before both).
    bool reportWritten = false;
    // A cancel came while the sources were hashed: the manifest says
    // "cancelled", and the job counts as cancelled.
    bool cancelled = false;
    // Recording files that were not as the job found them at its start.
    std::vector<std::string> sourcesChanged;
};

// The report, the sums file and the manifest, in this order, each whole or
// not at all: the sums file and the manifest name the report's SHA-256.
// `control`, when given, cancels the hashing of the sources; `seen` gives the
// report its coverage and pictures.
ManifestWritten write_manifest(const ExportRequest& request, const ExportResult& result,
                               const ManifestContext& context, const ManifestWatcher& watcher,
                               const TimingWatcher& timing, const JobControl* control = nullptr,
                               const ReportWatcher* seen = nullptr);
// The same for a job of several events: `request` and `result` stand for the
// whole job (see run_recorded_events), `parts` for its events.
ManifestWritten write_manifest(const ExportRequest& request, const ExportResult& result,
                               const ManifestContext& context, const ManifestWatcher& watcher,
                               const std::array<ChannelTiming, 16>& timings,
                               const std::vector<EventPart>& parts, const JobControl* control,
                               const ReportWatcher* seen);

// One line of a sums file for `name`, as sha256sum writes it: a name holding
// a backslash, newline or carriage return is escaped, the line marked by a
// leading backslash.
std::string sums_line(const std::string& sha256, const std::string& name);

// What --verify takes from a manifest: its outcome and the files it lists.
struct ManifestListing {
    bool readable = false;
    std::string error;    // in words, when !readable
    std::string outcome;  // as written ("done", "cancelled", ...)
    struct File {
        std::string path;
        uint64_t size = 0;
        std::string sha256;
    };
    std::vector<File> files;
};
// Reads a manifest's text (`name` for messages) within kManifestMostFiles;
// only the fields verify uses are kept in memory.
ManifestListing read_manifest_listing(std::string_view text, const std::string& name);

enum class FileVerdict { Ok, Changed, Missing, NotAFile };

struct VerifiedFile {
    std::string path;  // as the manifest names it (relative to its folder)
    FileVerdict verdict = FileVerdict::Ok;
};

// What a verified manifest shows: every file it lists matches and its export
// was done; they match but its export left something out; or it proves
// nothing (a file does not match, it lists no file, or its export was not
// done).
enum class VerifyProof { Proven, ProvenWithLosses, NotProven };

struct VerifyResult {
    bool readable = false;  // the manifest could be read and understood
    std::string error;
    std::string outcome;  // the export's, as the manifest records it
    std::vector<VerifiedFile> files;
    bool allMatch() const;
    VerifyProof proof() const;
};

// Hashes every file the manifest lists again and compares size and SHA-256.
// Only regular files beside the manifest are read, never through a link and
// never more than the size listed (and one byte to see growth); the manifest
// itself only when it is a regular file within kManifestMostBytes.
VerifyResult verify_manifest(const std::string& manifest_path);

}  // namespace tarvel
