#include "engine/export/export_job.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "engine/export/avi_writer.h"
#include "engine/export/output_plan.h"
#include "engine/formats/drv_format.h"
#include "engine/formats/endian.h"
#include "engine/formats/frame_record.h"
#include "engine/formats/jpeg_prefix.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"

namespace tarvel {

namespace {

// The extension as the save dialog's front sees it: from the last "." of the
// last path component, or empty.
std::string extension_of(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return name.substr(dot);
}

std::string part_mark(int part) {
    return "(" + std::to_string(part) + ")";
}

constexpr int32_t kAviMaxVideoPayload = 2097152;
constexpr int32_t kAudioMaxBlock = 1640;
constexpr uint32_t kAudioBytesPerSecond = 16000;
// Five blocks of the longest accepted length, widened to 16 bits: never overrun.
constexpr size_t kAudioBufferBytes = 5 * kAudioMaxBlock * 2;
// A part is timed by its audio only when its chunks take more than this many
// bytes behind the header; a shorter part keeps the header's timing.
constexpr uint64_t kAviTimedChunkBytes = 1742;

// A zeroed sector leaves records whose every field reads 0; no recording is
// made at time 0, so such a record is damage, not a frame outside the window.
bool looks_zeroed(const uint8_t* rec) {
    return get_i32le(rec + frame_field::frameTime) == 0;
}

}  // namespace

std::string drv_first_name(const std::string& save_name) {
    return drv_part_name(save_name, 0);
}

std::string drv_part_name(const std::string& save_name, int part) {
    const bool has_ext = extension_of(save_name) == ".drv";
    if (part == 0)
        return has_ext ? save_name : save_name + ".drv";
    std::string stem = has_ext ? save_name.substr(0, save_name.size() - 4) : save_name;
    return stem + part_mark(part) + ".drv";
}

std::string avi_channel_name(const std::string& save_name, int channel, int part) {
    std::string stem =
        extension_of(save_name) == ".avi" ? save_name.substr(0, save_name.size() - 4) : save_name;
    std::string mark =
        channel < 10 ? "_0" + std::to_string(channel) : "_" + std::to_string(channel);
    return stem + mark + (part == 0 ? std::string() : part_mark(part)) + ".avi";
}

size_t find_start_recording(const std::vector<std::string>& recordings, int32_t window_start) {
    size_t start = 0;
    for (size_t i = 0; i < recordings.size(); ++i) {
        // A name without a start time cannot begin later than the window.
        auto t = start_time_of(recordings[i]);
        if (t && *t > window_start)
            break;
        start = i;
    }
    // Recordings sharing that start time (numbered 00, 01, ...) all belong to it.
    auto t0 = recordings.empty() ? std::nullopt : start_time_of(recordings[start]);
    while (t0 && start > 0 && start_time_of(recordings[start - 1]) == t0)
        --start;
    return start;
}

namespace {

class ExportJob {
  public:
    ExportJob(const ExportRequest& request, JobControl& control, ExportObserver* observer,
              ChannelCounters* counters, const ExportLimits& limits)
        : req_(request),
          control_(control),
          observer_(observer),
          counters_(counters ? counters : &own_counters_),
          limits_(limits),
          lfile_(1 << 20),
          ifile_(4096) {}

    ExportResult run();

  private:
    struct Range {
        bool found = false;
        size_t firstFile = 0;
        size_t lastFile = 0;
        int64_t firstRecordNumber = 0;  // 1-based inside firstFile
        int64_t count = 0;              // records in the run
        std::vector<int64_t> perFile;   // run records of firstFile + k
    };

    // Per-channel state of an .avi job.
    struct AviChannel {
        AviWriter writer{1 << 20};
        int32_t frames = 0;
        int32_t audio = 0;  // bytes of 16-bit samples counted for this part
        // Data end after the last video frame or audio chunk; 0 when the part begins.
        uint64_t chunksEnd = 0;
        uint32_t partSize = 0;
        int part = 0;  // 0 = first file
    };

    void raise(unsigned bit, const std::string& detail) {
        result_.statuses |= bit;
        if (observer_)
            observer_->on_status(bit, detail);
    }
    void output_lost(const OutputFile& f) {
        const auto& e = f.error() ? f.error() : f.lost_error();
        if (result_.errorMessage.empty() && e)
            result_.errorMessage = e->message();
        if (!(result_.statuses & kWriteError))
            raise(kWriteError, f.path());
        stop_ = true;
    }
    void open_failed(const OutputFile& f) {
        if (result_.errorMessage.empty() && f.error())
            result_.errorMessage = f.error()->message();
        raise(kOutputOpenError, f.path());
    }
    // A recording's l or i file could not be opened: skipped and counted.
    void source_unopened(unsigned bit, const InputFile& f) {
        ++result_.recordingsSkipped;
        if (result_.sourceErrorMessage.empty() && f.error())
            result_.sourceErrorMessage = f.error()->message();
        raise(bit, f.path());
    }
    void count(int c, uint64_t n) { counters_->bytes[c].fetch_add(n, std::memory_order_relaxed); }
    bool in_window(int32_t t) const { return req_.windowStart <= t && t <= req_.windowEnd; }

    enum class RecordRead { Record, Unreadable, End };
    // The record at `pos` of the open l file (which is `size` bytes long); pos
    // moves past it. A read error costs only the records it touches: the
    // record is read again on its own and, failing that, reported unreadable.
    // Nothing past `size` is read, so a file that grows while it is read (or
    // never ends) cannot keep the job going.
    RecordRead read_record(uint8_t* rec, uint64_t& pos, uint64_t size) {
        if (pos + kFrameRecordSize > size)
            return RecordRead::End;
        if (lfile_.next_raw(rec)) {
            pos += kFrameRecordSize;
            return RecordRead::Record;
        }
        if (!lfile_.file().error())
            return RecordRead::End;
        const bool ok = lfile_.file().read_at(pos, rec, kFrameRecordSize) == kFrameRecordSize;
        pos += kFrameRecordSize;
        lfile_.seek_byte(static_cast<int64_t>(pos));
        return ok ? RecordRead::Record : RecordRead::Unreadable;
    }

    Range first_pass(size_t start);
    // Counts the chosen records inside the window in the rest of the open l file.
    void count_after_run(uint8_t* rec, uint64_t pos, uint64_t size);
    bool chosen(const uint8_t* rec) const;
    // Walks the run, handing every record to `handle`.
    template <typename Handle>
    void second_pass(const Range& range, Handle handle);

    void export_drv(const Range& range);
    void drv_record(uint8_t* rec, OutputFile& out, uint64_t& part_size, int& part);
    bool drv_open_part(OutputFile& out, int part);

    void export_avi(const Range& range);
    void avi_record(const uint8_t* rec);
    void avi_split(int c);
    void avi_reopen(int c);
    void avi_close_timed(int c);
    void avi_audio_to(int c);
    void avi_flush_pending(bool fifth_block);

    ExportRequest req_;  // taken once; the caller may change its copy meanwhile
    JobControl& control_;
    ExportObserver* observer_;
    ChannelCounters own_counters_;
    ChannelCounters* counters_;
    ExportLimits limits_;
    ExportResult result_;
    std::array<uint8_t, 16> tags_{};  // channel tag of each checked channel, 0 otherwise

    LFileReader lfile_;
    InputFile ifile_;
    uint64_t isize_ = 0;  // size of the open i file
    bool stop_ = false;   // an output failed; no further records

    // .drv repeat guard
    std::array<int32_t, 16> lastTime_{};
    std::array<uint16_t, 16> lastSeq_{};

    // .avi state
    std::vector<AviChannel> avi_;
    std::unique_ptr<JpegPrefixSet> prefixes_;
    AviHeader aviHeader_{};
    std::vector<uint8_t> audioBuf_;
    std::array<uint8_t, kAudioMaxBlock> rawBlock_{};
    size_t audioFill_ = 0;
    int audioCounter_ = -1;
    std::optional<uint8_t> lastAudioTag_;
};

ExportJob::Range ExportJob::first_pass(size_t start) {
    Range r;
    int64_t g = 0;
    int64_t first_g = 0, last_g = 0;
    std::vector<int64_t> file_records;  // records read from recording start + k
    // Records of recording i before the run (only the run's first recording has some).
    auto before_run = [&](size_t i) { return i == r.firstFile ? r.firstRecordNumber - 1 : 0; };
    uint8_t rec[kFrameRecordSize];
    for (size_t i = start; i < req_.recordings.size(); ++i) {
        if (!lfile_.open(req_.recordings[i])) {
            source_unopened(kIndexOpenError, lfile_.file());
            file_records.push_back(0);
            continue;
        }
        int64_t n = 0;
        bool run_ended = false;
        const uint64_t size = lfile_.file().size().value_or(0);
        uint64_t pos = 0;
        bool damaged = false;
        while (control_.checkpoint()) {
            const RecordRead got = read_record(rec, pos, size);
            if (got == RecordRead::End)
                break;
            ++g;
            ++n;
            damaged = damaged || got == RecordRead::Unreadable;
            // A zeroed record neither starts nor ends the run; inside it, the
            // second pass counts it as damaged.
            if (got == RecordRead::Record && looks_zeroed(rec))
                continue;
            // An unreadable record inside the run does not end it; the second
            // pass counts it as skipped.
            const bool inside = got == RecordRead::Record
                                    ? in_window(get_i32le(rec + frame_field::frameTime))
                                    : r.found;
            if (inside) {
                if (!r.found) {
                    r.found = true;
                    first_g = g;
                    r.firstRecordNumber = n;
                    r.firstFile = i;
                    r.lastFile = i;
                }
                // Zeroed records between the run's last record and this one
                // belong to the run, also at the end of earlier recordings.
                r.perFile.resize(i - r.firstFile + 1, 0);
                for (size_t j = r.lastFile; j < i; ++j)
                    r.perFile[j - r.firstFile] = file_records[j - start] - before_run(j);
                r.perFile[i - r.firstFile] = n - before_run(i);
                r.lastFile = i;
                last_g = g;
            }
            if (r.found && last_g < g) {
                run_ended = true;
                count_after_run(rec, pos, size);
                break;
            }
        }
        file_records.push_back(n);
        if (damaged)
            raise(kIndexOpenError, req_.recordings[i]);
        lfile_.close();
        if (run_ended || control_.cancel_requested())
            break;
    }
    r.count = r.found ? last_g - first_g + 1 : 0;
    return r;
}

// The run ends at its first record outside the window; records of the chosen
// channels that come back into the window after it are not exported, and the
// job says how many there are in the recording where the run ended.
void ExportJob::count_after_run(uint8_t* rec, uint64_t pos, uint64_t size) {
    while (control_.checkpoint()) {
        const RecordRead got = read_record(rec, pos, size);
        if (got == RecordRead::End)
            break;
        if (got == RecordRead::Record && !looks_zeroed(rec) &&
            in_window(get_i32le(rec + frame_field::frameTime)) && chosen(rec))
            ++result_.recordsAfterRun;
    }
}

// A video record of a checked channel, or (for .avi) an audio record.
bool ExportJob::chosen(const uint8_t* rec) const {
    const uint8_t kind = rec[frame_field::frameKind];
    if (kind == kFrameKindAudio)
        return req_.kind == OutputKind::Avi;
    if (kind != kFrameKindVideo)
        return false;
    const uint8_t tag = rec[frame_field::channelTag];
    auto channel = channel_of_tag(tag);
    return channel && tags_[*channel - 1] == tag;
}

template <typename Handle>
void ExportJob::second_pass(const Range& range, Handle handle) {
    int64_t processed = 0;  // records read, plus run records of recordings that could not be opened
    const int64_t total = range.count;
    auto progress = [&] {
        if (observer_)
            observer_->on_progress(static_cast<int>(processed * 100 / total), processed, total);
    };
    uint8_t rec[kFrameRecordSize];
    for (size_t i = range.firstFile; i <= range.lastFile; ++i) {
        if (stop_ || control_.cancel_requested())
            break;
        const int64_t limit = range.perFile[i - range.firstFile];
        if (limit == 0)
            continue;
        const std::string& l_path = req_.recordings[i];
        if (!lfile_.open(l_path)) {
            source_unopened(kIndexOpenError, lfile_.file());
            processed += limit;
            progress();
            continue;
        }
        const std::string i_path = with_kind(l_path, 'i');
        if (!ifile_.open(i_path)) {
            lfile_.close();
            source_unopened(kDataOpenError, ifile_);
            processed += limit;
            progress();
            continue;
        }
        isize_ = ifile_.size().value_or(0);
        const int64_t first = i == range.firstFile ? range.firstRecordNumber : 1;
        const uint64_t size = lfile_.file().size().value_or(0);
        uint64_t pos = static_cast<uint64_t>(first - 1) * kFrameRecordSize;
        lfile_.seek_byte(static_cast<int64_t>(pos));
        bool damaged = false;
        for (int64_t k = 0; k < limit; ++k) {
            if (!control_.checkpoint())
                break;
            const RecordRead got = read_record(rec, pos, size);
            if (got == RecordRead::End) {
                // The l file became shorter since the first pass.
                raise(kIndexOpenError, l_path);
                processed += limit - k;
                break;
            }
            ++processed;
            ++result_.recordsProcessed;
            if (got == RecordRead::Unreadable) {
                if (!damaged)
                    raise(kIndexOpenError, l_path);
                damaged = true;
                ++result_.framesSkipped;
                progress();
                continue;
            }
            if (looks_zeroed(rec)) {
                ++result_.recordsDamaged;  // nothing of it is written
                progress();
                continue;
            }
            handle(rec);
            progress();
            if (stop_)
                break;
        }
        lfile_.close();
        ifile_.close();
    }
}

// ------------------------------------------------------------------- .drv

void ExportJob::export_drv(const Range& range) {
    if (observer_)
        observer_->on_activity("Generating drv");
    // The first file is created with the first block, so a run without a frame
    // of the checked channels leaves no file.
    OutputFile out(1 << 20);
    int part = -1;
    uint64_t part_size = 0;
    second_pass(range, [&](uint8_t* rec) { drv_record(rec, out, part_size, part); });
    if (out.is_open() && !out.close())
        output_lost(out);
}

// Creates part `part` with its header.
bool ExportJob::drv_open_part(OutputFile& out, int part) {
    const std::string name = drv_part_name(req_.outputName, part);
    if (!out.create(name, CreateMode::Publish)) {
        open_failed(out);
        stop_ = true;
        return false;
    }
    result_.files.push_back(name);
    const DrvHeader header = build_drv_header();
    out.write(header.data(), header.size());
    out.mark_complete();
    return true;
}

void ExportJob::drv_record(uint8_t* rec, OutputFile& out, uint64_t& part_size, int& part) {
    namespace f = frame_field;
    if (rec[f::frameKind] != kFrameKindVideo)
        return;
    const uint8_t tag = rec[f::channelTag];
    auto channel = channel_of_tag(tag);
    if (!channel || tags_[*channel - 1] != tag)
        return;
    const int c = *channel - 1;
    // Repeat guard: a channel's frames only move forward.
    const int32_t t = get_i32le(rec + f::frameTime);
    const uint16_t seq = get_u16le(rec + f::frameSeq);
    if (t < lastTime_[c] || (t == lastTime_[c] && seq <= lastSeq_[c]))
        return;
    lastTime_[c] = t;
    lastSeq_[c] = seq;
    // The record is already in memory, so the check byte needs no second read.
    rec[f::checkByte] = record_xor(rec);

    const int32_t length = get_i32le(rec + f::dataLength);
    const int32_t offset = get_i32le(rec + f::dataOffset);
    // Only a payload that lies wholly in the i file is copied; a length that
    // cannot be true (negative, past the file) adds nothing to the part.
    const bool inside = length >= 0 && offset >= 0 &&
                        static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <= isize_;
    const uint64_t block = kDrvBlockOverhead + (inside ? static_cast<uint64_t>(length) : 0);
    if (part < 0) {
        part = 0;
        if (!drv_open_part(out, part))
            return;
        count(0, kDrvHeaderBytes);
    }
    count(0, block);
    part_size += block;
    if (part_size > limits_.drvPartBytes) {
        part_size = block;
        if (!out.close()) {
            output_lost(out);
            return;
        }
        ++part;
        if (!drv_open_part(out, part))
            return;
    }
    const uint8_t mark[2] = {'@', 'D'};  // block signature
    out.write(mark, sizeof mark);
    out.write(rec, kFrameRecordSize);  // frame record, check byte recomputed
    // The payload goes through unchanged, whatever its length; a payload that is
    // not wholly in the i file is left out (the length field still follows).
    bool fetched = inside;
    if (fetched && length > 0)
        fetched =
            out.copy_exact(ifile_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
    uint8_t len_field[4];
    put_u32le(len_field, static_cast<uint32_t>(length));  // payload length
    out.write(len_field, sizeof len_field);
    out.mark_complete();  // a lost write leaves the part cut back to whole blocks
    if (fetched)
        ++result_.videoFramesWritten;
    else
        ++result_.framesSkipped;
    if (!out.ok())
        output_lost(out);
}

// ------------------------------------------------------------------- .avi

void ExportJob::export_avi(const Range& range) {
    if (observer_)
        observer_->on_activity("Generating avi");
    prefixes_ = std::make_unique<JpegPrefixSet>();
    aviHeader_ = build_avi_header();
    audioBuf_.assign(kAudioBufferBytes, 0);
    audioFill_ = 0;
    audioCounter_ = -1;
    lastAudioTag_.reset();
    avi_ = std::vector<AviChannel>(16);
    for (int c = 0; c < 16; ++c) {
        if (!tags_[c])
            continue;
        const std::string name = avi_channel_name(req_.outputName, c + 1, 0);
        if (!avi_[c].writer.open(name, aviHeader_)) {
            open_failed(avi_[c].writer.file());
            continue;  // the other channels go on
        }
        result_.files.push_back(name);
        count(c, kAviHeaderBytes);
    }
    second_pass(range, [&](const uint8_t* rec) { avi_record(rec); });
    // Job end, also after a cancel: pending audio to every channel, then close.
    if (audioCounter_ != -1)
        avi_flush_pending(false);
    for (int c = 0; c < 16; ++c)
        if (tags_[c] && avi_[c].writer.is_open())
            avi_close_timed(c);
    prefixes_.reset();
}

void ExportJob::avi_record(const uint8_t* rec) {
    namespace f = frame_field;
    const uint8_t kind = rec[f::frameKind];
    const uint8_t tag = rec[f::channelTag];
    const int32_t t = get_i32le(rec + f::frameTime);
    const int32_t length = get_i32le(rec + f::dataLength);
    const int32_t offset = get_i32le(rec + f::dataOffset);
    auto payload_inside = [&] {
        return offset >= 0 &&
               static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <= isize_;
    };

    if (kind == kFrameKindVideo) {
        if (!in_window(t))
            return;
        const int c = tag % 16;
        if (!tags_[c] || tag != tags_[c])
            return;
        if (length == 0)
            return;  // carries nothing
        AviChannel& ch = avi_[c];
        if (!ch.writer.is_open())
            return;
        const uint8_t level = rec[f::qualityLevel];
        // No header exists for a level above 10, and a 1-byte payload cannot
        // fill the header the chunk size promises: both are left out and
        // counted, as are lengths that cannot be true.
        if (length < 0 || length > kAviMaxVideoPayload || level >= kJpegLevels || length < 2 ||
            !payload_inside()) {
            ++result_.framesSkipped;
            return;
        }
        // Room for the video, time and a pending audio chunk in this part's index.
        if (ch.writer.entries() + 3 > limits_.aviIndexEntries) {
            avi_split(c);
            if (stop_ || !ch.writer.is_open())
                return;
        }
        if (!ch.writer.video_chunk(prefixes_->prefix(level), ifile_, static_cast<uint64_t>(offset),
                                   static_cast<uint32_t>(length))) {
            if (!ch.writer.ok()) {
                output_lost(ch.writer.file());
                return;
            }
            ++result_.framesSkipped;
            return;
        }
        ++result_.videoFramesWritten;
        const uint32_t video_bytes =
            static_cast<uint32_t>(kJpegPrefixBytes) + static_cast<uint32_t>(length);
        count(c, video_bytes);
        ch.partSize += video_bytes;
        if (ch.partSize >= limits_.aviPartBytes) {
            avi_split(c);
            if (stop_ || !ch.writer.is_open())
                return;
        }
        ch.writer.time_chunk(t);
        count(c, 8 + kAviTimeTextBytes);
        ch.partSize += 8 + kAviTimeTextBytes;
        ch.chunksEnd = ch.writer.data_end();
        ch.frames += 1;
        if (!ch.writer.ok())
            output_lost(ch.writer.file());
        return;
    }

    if (kind != kFrameKindAudio)
        return;
    if (lastAudioTag_ && *lastAudioTag_ == tag)
        return;  // repeat of the block just taken
    if (!in_window(t) || length == 0)
        return;
    lastAudioTag_ = tag;
    if (length == -1) {
        if (tag == 0)
            return;       // carries nothing
        ++audioCounter_;  // a block without samples
    } else if (length > 0 && length <= kAudioMaxBlock) {
        if (payload_inside() &&
            ifile_.read_at(static_cast<uint64_t>(offset), rawBlock_.data(),
                           static_cast<size_t>(length)) == static_cast<size_t>(length)) {
            ++audioCounter_;
            ++result_.audioBlocksWritten;
            uint8_t* dst = audioBuf_.data() + audioFill_;
            for (int32_t k = 0; k < length; ++k) {  // 8-bit sample b -> 16-bit b * 256
                dst[2 * k] = 0;
                dst[2 * k + 1] = rawBlock_[k];
            }
            audioFill_ += 2 * static_cast<size_t>(length);
        } else {
            ++result_.framesSkipped;
        }
    } else {
        ++result_.framesSkipped;  // a length no block can have
        return;
    }
    if (audioCounter_ == 4)
        avi_flush_pending(true);
}

// Writes the collected audio to every checked channel: after the fifth block
// (each part counts one second), or at job end and at a split (each part
// counts the bytes it received).
void ExportJob::avi_flush_pending(bool fifth_block) {
    const uint32_t fill = static_cast<uint32_t>(audioFill_);
    for (int c = 0; c < 16; ++c) {
        if (!tags_[c])
            continue;
        AviChannel& ch = avi_[c];
        if (!ch.writer.is_open())
            continue;
        avi_audio_to(c);
        if (!ch.writer.is_open())
            continue;
        if (fifth_block) {
            count(c, uint64_t{fill} + 8);
            ch.partSize += fill + 8;
            ch.audio += static_cast<int32_t>(kAudioBytesPerSecond);
        } else {
            count(c, fill);
            ch.partSize += fill;
            ch.audio += static_cast<int32_t>(fill);
        }
        ch.chunksEnd = ch.writer.data_end();
        if (!ch.writer.ok())
            output_lost(ch.writer.file());
    }
    audioCounter_ = -1;
    audioFill_ = 0;
}

void ExportJob::avi_audio_to(int c) {
    AviChannel& ch = avi_[c];
    if (ch.writer.entries() + 1 > limits_.aviIndexEntries)
        avi_reopen(c);
    if (ch.writer.is_open())
        ch.writer.audio_chunk(audioBuf_.data(), static_cast<uint32_t>(audioFill_));
}

void ExportJob::avi_split(int c) {
    // Pending audio belongs to every channel's file, not to the one splitting.
    if (audioCounter_ != -1)
        avi_flush_pending(false);
    if (avi_[c].writer.is_open())
        avi_reopen(c);
}

// Closes channel c's part with its timing and opens the next one.
void ExportJob::avi_reopen(int c) {
    AviChannel& ch = avi_[c];
    avi_close_timed(c);
    ch.partSize = 0;
    ch.frames = 0;
    ch.audio = 0;
    ch.chunksEnd = 0;
    ch.part += 1;
    const std::string name = avi_channel_name(req_.outputName, c + 1, ch.part);
    if (!ch.writer.open(name, aviHeader_)) {
        open_failed(ch.writer.file());
        return;
    }
    result_.files.push_back(name);
    ch.partSize += kAviHeaderBytes;
}

void ExportJob::avi_close_timed(int c) {
    AviChannel& ch = avi_[c];
    std::optional<AviTiming> timing;
    const int32_t seconds = ch.audio / static_cast<int32_t>(kAudioBytesPerSecond);
    // Without counted audio there is nothing to time the frames by; the part
    // keeps the header's 33,000 microseconds per frame.
    if (ch.frames > 0 && ch.chunksEnd > kAviHeaderBytes + kAviTimedChunkBytes && seconds > 0) {
        double us = std::floor(static_cast<double>(seconds) * 1000000.0 / ch.frames);
        us = std::min(us, 4294967295.0);
        timing = AviTiming{static_cast<uint32_t>(us), static_cast<uint32_t>(ch.frames)};
    }
    const uint64_t index_bytes = ch.writer.index_bytes();
    const bool ok = ch.writer.close(timing);
    count(c, index_bytes);
    if (!ok)
        output_lost(ch.writer.file());
}

// ------------------------------------------------------------------- job

ExportResult ExportJob::run() {
    counters_->reset();
    if (req_.outputName.empty()) {
        raise(kNoOutputName, "");
        result_.outcome = ExportOutcome::Failed;
        return result_;
    }
    bool any = false;
    for (int c = 0; c < 16; ++c) {
        tags_[c] = req_.channels[c] ? channel_tag(c + 1) : 0;
        any = any || req_.channels[c];
    }
    if (!any) {
        raise(kNoChannel, "");
        result_.outcome = ExportOutcome::Failed;
        return result_;
    }
    if (!prepare_outputs(req_, result_.errorMessage)) {
        raise(kOutputOpenError, req_.outputName);
        result_.outcome = ExportOutcome::Failed;
        return result_;
    }

    const Range range = first_pass(find_start_recording(req_.recordings, req_.windowStart));
    result_.recordsInRun = range.count;
    const bool cancelled_early = control_.cancel_requested();
    // Nothing is created for an empty window or a job cancelled before it wrote.
    if (range.found && !cancelled_early) {
        if (req_.kind == OutputKind::Drv)
            export_drv(range);
        else
            export_avi(range);
    }

    const bool wrote = result_.videoFramesWritten > 0 || result_.audioBlocksWritten > 0;
    if (result_.statuses & (kOutputOpenError | kWriteError))
        result_.outcome = ExportOutcome::Failed;
    else if (control_.cancel_requested())
        result_.outcome = ExportOutcome::Cancelled;
    else if (!range.found || !wrote)
        result_.outcome = ExportOutcome::NothingToWrite;
    else if (result_.framesSkipped > 0 || result_.recordingsSkipped > 0 ||
             result_.recordsDamaged > 0 || result_.recordsAfterRun > 0 ||
             (result_.statuses & (kIndexOpenError | kDataOpenError)))
        result_.outcome = ExportOutcome::DoneWithWarnings;
    else
        result_.outcome = ExportOutcome::Done;
    return result_;
}

}  // namespace

ExportResult run_export(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                        ChannelCounters* counters) {
    return run_export(request, control, observer, counters, ExportLimits{});
}

ExportResult run_export(const ExportRequest& request, JobControl& control, ExportObserver* observer,
                        ChannelCounters* counters, const ExportLimits& limits) {
    ExportJob job(request, control, observer, counters, limits);
    ExportResult result = job.run();
    if (result.outcome == ExportOutcome::Failed)
        remove_empty_outputs(result, request.kind);
    return result;
}

}  // namespace tarvel
