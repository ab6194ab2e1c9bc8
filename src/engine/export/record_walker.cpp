/*
 * Reads the l-file records of one run, recording by recording, and hands the pictures and audio
 * blocks among them to an export sink. walkRun builds a walker for a single run; its walk loop
 * opens each recording's l and i files as a pair, reads up to the run's limit of records and
 * passes the plausible ones to record, which fills a payload reference and routes by role. What
 * cannot be opened or read goes to the job report instead, and the walk goes on. The sink gets
 * pointers into buffers and files that the walker reuses, so they hold only during the call.
 */
#include "engine/export/record_walker.h"

#include <array>
#include <optional>
#include <string>

#include "engine/export/record_class.h"
#include "engine/formats/endian.h"
#include "engine/formats/recording_names.h"

namespace tarvel {

namespace {

class RecordWalker {
  public:
    RecordWalker(const ExportRequest& req, const ChannelTags& tags, LFileReader& lfile,
                 InputFile& ifile, JobControl& control, JobReport& report, ExportSink& sink)
        : req_(req),
          tags_(tags),
          lfile_(lfile),
          ifile_(ifile),
          control_(control),
          report_(report),
          sink_(sink),
          withAudio_(sink.wantsAudio()),
          countsOnly_(sink.countsOnly()) {}

    void walk(const RecordRun& run);

  private:
    // Both ends belong to the window: with a window of 100 to 200, times 100 and 200 are in, 201
    // is out.
    bool inWindow(int32_t t) const { return req_.windowStart <= t && t <= req_.windowEnd; }
    void record(const uint8_t* rec);
    void audio(const uint8_t* rec, int32_t t, PayloadRef payload);

    const ExportRequest& req_;
    const ChannelTags& tags_;
    LFileReader& lfile_;
    InputFile& ifile_;
    JobControl& control_;
    JobReport& report_;
    ExportSink& sink_;
    // Asked of the sink once, at construction; a sink that changes its answer during the walk is
    // not heard.
    const bool withAudio_;
    const bool countsOnly_;  // samples are not read
    uint64_t isize_ = 0;     // size of the open i file
    // Kept across recordings, so a block repeated at the start of the next file is still dropped.
    std::optional<uint8_t> lastAudioTag_;
    std::array<uint8_t, kAudioMaxBlock> samples_{};
};

void RecordWalker::walk(const RecordRun& run) {
    auto& result = report_.result();
    ExportObserver* observer = report_.observer();
    int64_t processed = 0;  // records read, plus run records of recordings that could not be opened
    const int64_t total = run.count;
    // Multiplies before dividing because the division is whole: 50 of 200 records gives 5000 / 200
    // = 25, while 50 / 200 would give 0.
    auto progress = [&] {
        if (observer)
            observer->onProgress(static_cast<int>(processed * 100 / total), processed, total);
    };
    uint8_t rec[kFrameRecordSize];
    for (size_t i = run.firstFile; i <= run.lastFile; ++i) {
        if (report_.stopped() || control_.cancelRequested())
            break;
        // perFile counts from the run's first file, not from the request's first recording: with
        // firstFile 3, recording 5 has its limit at index 2.
        const int64_t limit = run.perFile[i - run.firstFile];
        if (limit == 0)
            continue;
        const std::string& lPath = req_.recordings[i];
        if (!lfile_.open(lPath)) {
            report_.sourceUnopened(kIndexOpenError, lfile_.file());
            processed += limit;
            progress();
            continue;
        }
        const std::string iPath = withKind(lPath, 'i');
        if (!ifile_.open(iPath)) {
            // The pair is opened together, so the l file must not stay open when its i file fails.
            lfile_.close();
            report_.sourceUnopened(kDataOpenError, ifile_);
            processed += limit;
            progress();
            continue;
        }
        isize_ = ifile_.size().value_or(0);
        // Record numbers start at 1, and only the run's first file may begin midway: number 5
        // there skips four records, later files start at byte 0.
        const int64_t first = i == run.firstFile ? run.firstRecordNumber : 1;
        const uint64_t size = lfile_.file().size().value_or(0);
        uint64_t pos = static_cast<uint64_t>(first - 1) * kFrameRecordSize;
        lfile_.seekByte(static_cast<int64_t>(pos));
        bool damaged = false;
        const std::optional<int32_t> recordingStart = startTimeOf(lPath);
        for (int64_t k = 0; k < limit; ++k) {
            // A cancelled job leaves only the inner loop here, so both files are still closed
            // below before the outer loop ends.
            if (!control_.checkpoint())
                break;
            const RecordRead got = readRecord(lfile_, rec, pos, size);
            if (got == RecordRead::End) {
                // The l file became shorter since the first pass: what it
                // lost is counted, not passed over.
                report_.raise(kIndexOpenError, lPath);
                // With a limit of 100 and the end met at k = 40, the 60 records left count as cut
                // off and as progress, but not as recordsProcessed.
                result.recordsCutOff += limit - k;
                processed += limit - k;
                break;
            }
            ++processed;
            ++result.recordsProcessed;
            if (got == RecordRead::Unreadable) {
                // The error is raised once per recording, while each unreadable record is counted
                // as skipped.
                if (!damaged)
                    report_.raise(kIndexOpenError, lPath);
                damaged = true;
                report_.skipped(SkipReason::UnreadableRecord, 0, 0);
                progress();
                continue;
            }
            if (looksDamaged(rec, recordingStart))
                report_.damagedRecord();  // nothing of it is written
            else
                record(rec);
            progress();
            if (report_.stopped())
                break;
        }
        lfile_.close();
        ifile_.close();
    }
}

void RecordWalker::record(const uint8_t* rec) {
    namespace f = frame_field;
    const int32_t t = getI32le(rec + f::kFrameTime);
    PayloadRef payload;
    // Points to the walker's one i file, which is closed after this recording: a sink must read
    // the payload before it returns.
    payload.file = &ifile_;
    payload.offset = getI32le(rec + f::kDataOffset);
    payload.length = getI32le(rec + f::kDataLength);
    payload.inside = payloadInside(payload.offset, payload.length, isize_);
    const RecordRole role = recordRole(rec, tags_);
    if (role.what == RecordClass::Audio) {
        if (withAudio_)
            audio(rec, t, payload);
        return;
    }
    if (role.what != RecordClass::Picture)
        return;
    Picture p;
    p.channel = role.channel;
    p.time = t;
    p.seq = getU16le(rec + f::kFrameSeq);
    p.qualityLevel = rec[f::kQualityLevel];
    // Unlike audio, a picture outside the window still reaches the sink, marked as such; the sink
    // decides what to do with it.
    p.inWindow = inWindow(t);
    p.record = rec;
    p.payload = payload;
    sink_.picture(p);
}

// Audio records are not tied to a channel; the recorder may store a block
// twice in a row (same tag), and only the first counts.
void RecordWalker::audio(const uint8_t* rec, int32_t t, PayloadRef payload) {
    const uint8_t tag = rec[frame_field::kChannelTag];
    if (lastAudioTag_ && *lastAudioTag_ == tag)
        return;  // repeat of the block just taken
    if (!inWindow(t) || payload.length == 0)
        return;
    // Stored only for a block inside the window, so one before the window cannot hide its repeat
    // inside it. Tags 7, 7, 8, 7 in the window yield blocks 7, 8 and 7.
    lastAudioTag_ = tag;
    AudioBlock block;
    block.time = t;
    block.tag = tag;
    if (payload.length == kAudioNoSamples) {
        if (tag == 0)
            return;  // carries nothing
    } else if (payload.length > 0 && payload.length <= kAudioMaxBlock) {
        const auto n = static_cast<size_t>(payload.length);
        // The range is tested first, so no read is tried outside the i file. A sink that only
        // counts gets a span of the right length whose bytes were not read.
        if (!payload.inside || (!countsOnly_ && ifile_.readAt(static_cast<uint64_t>(payload.offset),
                                                              samples_.data(), n) != n)) {
            report_.skipped(SkipReason::PayloadUnreadable, 0, t);
            return;
        }
        block.samples = std::span<const uint8_t>(samples_.data(), n);
    } else {
        // Reached by negative lengths and by those above kAudioMaxBlock, which would overrun
        // samples_.
        report_.skipped(SkipReason::AudioLength, 0, t);
        return;
    }
    report_.audioTaken(block);
    sink_.audio(block);
}

}  // namespace

void walkRun(const ExportRequest& request, const RecordRun& run, const ChannelTags& tags,
             LFileReader& lfile, InputFile& ifile, JobControl& control, JobReport& report,
             ExportSink& sink) {
    RecordWalker walker(request, tags, lfile, ifile, control, report, sink);
    walker.walk(run);
}

}  // namespace tarvel
