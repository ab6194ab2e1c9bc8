// The manifest every export leaves beside its outputs: NAME.manifest.json
// (what was exported from where, what was left out and why, the timing
// report, and the SHA-256 and size of every complete output file) and
// NAME.sha256 (the same sums in the form `sha256sum -c` reads). With the
// report they are written after the job as one record, all or nothing (see
// writeManifest), so they never describe a half-written export.
// docs/manifest.md lists the fields.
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
#include "engine/export/manifest_watcher.h"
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
    std::string program{};
    std::string version{};
    std::string sourceRoot{};
    std::string mode{};                // "normal" or "event"
    std::optional<size_t> eventRow{};  // 1-based, when the job exports one event row
    bool hashSources = false;          // also hash the recordings read
    // The list the job was chosen from missed something of the source disk
    // (recordings left out of the catalogue, with the catalogue's words, one
    // line each): the export cannot count as complete.
    bool listIncomplete = false;
    std::vector<std::string> listLeftOut{};
    // The image and volume sourceRoot lies in; nullopt for a folder.
    std::optional<VolumeOrigin> image{};
    // Case, exhibit, examiner and note: in the manifest and the report.
    CaseDetails caseDetails{};
};

// One event of a job that exports several: its row (1-based, as the event
// list numbers it) and what its export did.
struct EventPart {
    size_t row = 0;
    ExportRequest request;
    ExportResult result;
    std::array<ChannelTiming, 16> timing{};
};

// An export's outcome as its manifest writes it ("done", "cancelled", ...).
const char* outcomeName(ExportOutcome o);

// NAME is the save name with its kind's extension ("out.drv", "out.avi").
std::string manifestPathOf(const std::string& saveName, OutputKind kind);
std::string sumsPathOf(const std::string& saveName, OutputKind kind);
std::string reportPathOf(const std::string& saveName, OutputKind kind);
// The save name without its kind's extension, when it has it.
std::string saveStem(const std::string& saveName, OutputKind kind);

// Whether a finished job gets a manifest: not when it found nothing, or
// created no file because it was refused or cancelled before it wrote (an
// earlier export's manifest stays).
bool jobGetsManifest(const ExportResult& result);

struct ManifestWritten {
    bool ok = false;
    std::string manifestPath;
    std::string sumsPath;
    std::string reportPath;
    std::string error;  // in words, when !ok
    // Whether the sums file and the report got their names: the record is
    // written all or nothing, so only together with the manifest.
    bool sumsWritten = false;
    bool reportWritten = false;
    // A cancel came while the sources were hashed: the manifest says
    // "cancelled", and the job counts as cancelled.
    bool cancelled = false;
    // Recording files that were not as the job found them at its start.
    std::vector<std::string> sourcesChanged;
    // The acquisition hashes an E01 stores were checked and failed (the media
    // hash to something else, or could not be read to their end), in words;
    // empty otherwise. Like a changed source, it costs the export "complete".
    std::string acquisitionCheckFailed;
};

// The report, the sums file and the manifest, all three or none: each is
// made in memory, written under a temporary name, synced and read back, and
// only then do all get their names (a failure leaves none, and says why).
// The sums file and the manifest name the report's SHA-256. Every outside
// text is written as recordText escapes it.
// `control`, when given, cancels the hashing of the sources; `seen` gives the
// report its coverage and pictures.
ManifestWritten writeManifest(const ExportRequest& request, const ExportResult& result,
                              const ManifestContext& context, const ManifestWatcher& watcher,
                              const TimingWatcher& timing, const JobControl* control = nullptr,
                              const ReportWatcher* seen = nullptr);
// The same for a job of several events: `request` and `result` stand for the
// whole job (see runRecordedEvents), `parts` for its events.
ManifestWritten writeManifest(const ExportRequest& request, const ExportResult& result,
                              const ManifestContext& context, const ManifestWatcher& watcher,
                              const std::array<ChannelTiming, 16>& timings,
                              const std::vector<EventPart>& parts, const JobControl* control,
                              const ReportWatcher* seen);

// One line of a sums file for `name`, as sha256sum writes it: a name holding
// a backslash, newline or carriage return is escaped, the line marked by a
// leading backslash.
std::string sumsLine(const std::string& sha256, const std::string& name);

}  // namespace tarvel
