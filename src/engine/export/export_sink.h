// What the record walker hands to the outputs of an export, and how it tells
// everyone who watches the job.
//
// The walker (record_walker.h) reads the run's records and applies the checks
// every output kind shares; it hands each picture of a checked channel and each
// audio block to one ExportSink, and tells the JobReport of every record it
// skips. A sink applies the rules of its own output kind and writes its files
// (drv_sink.h, avi_sink.h, mkv_sink.h).
//
// A new output kind plugs in as one more ExportSink: it takes Picture (channel,
// time, quality level, the payload's place in the i file, which it may copy
// into an OutputFile or read) and, when wantsAudio() says so, AudioBlock
// (time and samples); it reports through the JobReport every file it opens and
// closes, every picture or block it writes and every one it leaves out, and
// runExport picks it by the request's OutputKind.
//
// Something that only watches the output (a hash of every file, a timing
// report) plugs in as an ExportWatcher on the JobReport: it sees the same
// pictures and blocks as written, each skip with its reason, and each output
// file when it is opened and when it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/io/file_io.h"

namespace tarvel {

// The payload lengths a picture can have, whatever the kind: a longer length
// cannot be true, and one byte cannot even finish the JPEG header.
inline constexpr int32_t kMaxVideoPayload = 2 << 20;
inline constexpr int32_t kMinVideoPayload = 2;

// Where a record's payload lies in its recording's i file.
struct PayloadRef {
    InputFile* file = nullptr;
    int32_t offset = 0;
    int32_t length = 0;   // as stored: may be negative or reach past the file
    bool inside = false;  // offset and length are not negative and end inside the file
};

// Whether a payload of `length` bytes at `offset`, as a record stores them,
// lies wholly in an i file of `fileBytes`.
inline bool payloadInside(int32_t offset, int32_t length, uint64_t fileBytes) {
    return length >= 0 && offset >= 0 &&
           static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <= fileBytes;
}

struct Picture {
    int channel = 0;  // 1..16, a checked channel
    int32_t time = 0;
    uint16_t seq = 0;
    uint8_t qualityLevel = 0;
    bool inWindow = false;            // time inside the request's window (a run may hold others)
    const uint8_t* record = nullptr;  // the stored 64-byte frame record
    PayloadRef payload;
    // The complete picture, when a sink tells it from its own memory (its
    // payload's file is then no longer at hand); empty otherwise.
    std::span<const uint8_t> complete;
};

struct AudioBlock {
    int32_t time = 0;
    uint8_t tag = 0;
    // 8-bit samples as stored; empty for a block the recorder stored without
    // samples (it still counts as a block of the sequence).
    std::span<const uint8_t> samples;
};

enum class SkipReason {
    UnreadableRecord,   // the l file could not be read at this record
    PayloadUnreadable,  // the payload lies outside the i file or could not be read
    PayloadUnusable,    // the payload's length or quality level cannot be written
    AudioLength,        // an audio length no block can have
    // Left out by the rules of the output kind, not lost: a .drv keeps each
    // channel's pictures in time order, once each.
    Repeated,    // the same time and sequence number as the channel's picture before
    OutOfOrder,  // earlier than the channel's picture before
    // Past the 1,000 pictures one second of a channel's track holds (its
    // unit is a millisecond): left out rather than pushing later seconds.
    CrowdedSecond,
    Count,  // not a reason: how many there are
};
inline constexpr size_t kSkipReasons = static_cast<size_t>(SkipReason::Count);

// Watches what an export writes; every call comes from the job's thread.
class ExportWatcher {
  public:
    virtual ~ExportWatcher() = default;
    // `channel` is 1..16, or 0 for a file or block shared by all channels.
    virtual void onFileOpened(const std::string& /*path*/, int /*channel*/) {}
    // `complete`: everything written to the file reached it.
    virtual void onFileClosed(const std::string& /*path*/, int /*channel*/, bool /*complete*/) {}
    // Told only of outputs written from front to back and not patched while
    // they are written: the bytes before `settled` are final, readable under
    // `writingPath` (the name the file has until it is closed).
    virtual void onFileSettled(const std::string& /*path*/, const std::string& /*writing_path*/,
                               int /*channel*/, uint64_t /*settled*/) {}
    // A file told settled did not end as its writer foresaw: bytes told final
    // were written again before its close; only the closed file counts.
    virtual void onFileRewritten(const std::string& /*path*/, int /*channel*/) {}
    virtual void onPicture(const Picture& /*picture*/) {}
    virtual void onAudio(const AudioBlock& /*block*/) {}
    // `channel` and `time` are 0 when the record could not be read.
    virtual void onSkip(SkipReason /*reason*/, int /*channel*/, int32_t /*time*/) {}
};

// The job's tally: the ExportResult, the statuses, the byte counters and the
// watchers, in one place for the locator, the walker and the sinks.
class JobReport {
  public:
    JobReport(ExportObserver* observer, ChannelCounters& counters,
              std::span<ExportWatcher* const> watchers)
        : observer_(observer), counters_(counters), watchers_(watchers.begin(), watchers.end()) {}

    ExportResult& result() { return result_; }
    const ExportResult& result() const { return result_; }
    ExportObserver* observer() const { return observer_; }

    // An output failed: no further records are handed to the sink.
    bool stopped() const { return stop_; }
    void stop() { stop_ = true; }
    // The job's pause and cancel, for a sink that writes many pictures at
    // once (a held second): true to go on, after resting while paused.
    void heed(const JobControl* control) { control_ = control; }
    bool goOn() const { return !control_ || control_->checkpoint(); }

    void raise(unsigned bit, const std::string& detail);
    void outputLost(const OutputFile& f);
    // An output failed for a reason of its own (its file is healthy): as outputLost.
    void outputFailed(const std::string& path, const std::string& message);
    void openFailed(const OutputFile& f);
    // A recording's l or i file could not be opened: skipped and counted.
    void sourceUnopened(unsigned bit, const InputFile& f);

    // Bytes now in channel c's outputs (c = 0..15; a .drv counts everything in 0).
    void count(int c, uint64_t n) { counters_.bytes[c].fetch_add(n, std::memory_order_relaxed); }

    void fileOpened(const std::string& path, int channel);
    void fileClosed(const std::string& path, int channel, bool complete);
    // For an output written only at its end: its complete units so far are final.
    void fileSettled(const OutputFile& f, int channel);
    void fileRewritten(const std::string& path, int channel);
    void pictureWritten(const Picture& p);
    // A block with samples counts as written; one without still goes to watchers.
    void audioTaken(const AudioBlock& b);
    void skipped(SkipReason reason, int channel, int32_t time);
    // Left out by the output kind's own rules: told to watchers, not counted
    // as a frame that could not be written.
    void leftOut(SkipReason reason, int channel, int32_t time);
    void damagedRecord() { ++result_.recordsDamaged; }
    // A picture written that does not decode whole: its view is the card.
    void pictureDamaged(int channel, int32_t time);

  private:
    ExportObserver* observer_;
    ChannelCounters& counters_;
    std::vector<ExportWatcher*> watchers_;
    ExportResult result_;
    bool stop_ = false;
    const JobControl* control_ = nullptr;
};

class ExportSink {
  public:
    virtual ~ExportSink() = default;
    // Whether the run's audio records belong to this output (the locator then
    // counts them among the chosen records, the walker reads their samples).
    virtual bool wantsAudio() const = 0;
    // Whether the sink takes no more than each checked channel's first
    // picture it can write: the run then ends once every channel has one.
    virtual bool firstPictureEach() const { return false; }
    // Once, before the first record (the observer hears that writing starts).
    virtual void begin() = 0;
    virtual void picture(const Picture& p) = 0;
    virtual void audio(const AudioBlock& /*b*/) {}
    // Once, at the end of the walk, also after a cancel or a failure.
    virtual void finish() = 0;
    // A sink that writes better knowing its files' ends before it starts
    // (headers final from the first byte, so the files are hashed as they
    // are written) gives a twin that only counts: it is walked over the run
    // first, with a report of its own that nobody watches, and tells this
    // sink what it counted. Null: the sink needs no count.
    virtual std::unique_ptr<ExportSink> countingTwin(JobReport& /*report*/) { return nullptr; }
    // A counting twin: the walker hands it audio blocks of the stored length
    // without reading their samples (it counts, and reads nothing of the i files).
    virtual bool countsOnly() const { return false; }
};

}  // namespace tarvel
