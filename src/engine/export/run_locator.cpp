#include "engine/export/run_locator.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "engine/export/export_sink.h"
#include "engine/export/record_class.h"
#include "engine/export/record_walker.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/formats/recording_names.h"
#include "engine/io/source_volume.h"

namespace tarvel {

ChannelTags::ChannelTags(const ChannelSet& checked) {
    for (int c = 0; c < 16; ++c)
        tags[c] = checked.has_index(static_cast<size_t>(c)) ? channel_tag(c + 1) : 0;
}

int64_t RunTally::pictureCount() const {
    int64_t n = 0;
    for (int64_t p : pictures)
        n += p;
    return n;
}

bool ChannelTags::any() const {
    for (uint8_t t : tags)
        if (t)
            return true;
    return false;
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

RecordRead read_record(LFileReader& lfile, uint8_t* rec, uint64_t& pos, uint64_t size) {
    if (pos + kFrameRecordSize > size)
        return RecordRead::End;
    if (lfile.next_raw(rec)) {
        pos += kFrameRecordSize;
        return RecordRead::Record;
    }
    if (!lfile.file().error())
        return RecordRead::End;
    const bool ok = lfile.file().read_at(pos, rec, kFrameRecordSize) == kFrameRecordSize;
    pos += kFrameRecordSize;
    lfile.seek_byte(static_cast<int64_t>(pos));
    return ok ? RecordRead::Record : RecordRead::Unreadable;
}

namespace {

class RunLocator {
  public:
    RunLocator(const ExportRequest& req, const ChannelTags& tags, bool with_audio,
               bool first_picture_each, LFileReader& lfile, JobControl& control, JobReport& report)
        : req_(req),
          tags_(tags),
          withAudio_(with_audio),
          firstPictureEach_(first_picture_each),
          lfile_(lfile),
          control_(control),
          report_(report) {
        for (int c = 0; c < 16; ++c)
            wanted_.set_index(static_cast<size_t>(c), tags.tags[c] != 0);
    }

    RecordRun locate(size_t start);

  private:
    bool in_window(int32_t t) const { return req_.windowStart <= t && t <= req_.windowEnd; }
    // A video record of a checked channel, or an audio record when the output takes audio.
    bool chosen(const uint8_t* rec) const {
        const RecordClass what = record_role(rec, tags_).what;
        return what == RecordClass::Picture || (what == RecordClass::Audio && withAudio_);
    }
    void count_after_run(uint8_t* rec, uint64_t pos, uint64_t size);
    void tally(const uint8_t* rec, RunTally& t);
    // For a run of first pictures: whether `rec` gives the last channel
    // without one its picture.
    bool last_wanted_picture(const uint8_t* rec);

    const ExportRequest& req_;
    const ChannelTags& tags_;
    bool withAudio_;
    bool firstPictureEach_;
    ChannelSet wanted_;  // checked and without a usable picture so far
    LFileReader& lfile_;
    JobControl& control_;
    JobReport& report_;
    // Size of the i file of the recording being read (looked up at its first
    // run record), as the second pass bounds payloads by it.
    std::optional<uint64_t> isize_;
    std::string ipath_;
};

RecordRun RunLocator::locate(size_t start) {
    RecordRun r;
    int64_t g = 0;
    int64_t first_g = 0, last_g = 0;
    std::vector<int64_t> file_records;  // records read from recording start + k
    // Records of recording i before the run (only the run's first recording has some).
    auto before_run = [&](size_t i) { return i == r.firstFile ? r.firstRecordNumber - 1 : 0; };
    uint8_t rec[kFrameRecordSize];
    for (size_t i = start; i < req_.recordings.size(); ++i) {
        if (!lfile_.open(req_.recordings[i])) {
            report_.source_unopened(kIndexOpenError, lfile_.file());
            file_records.push_back(0);
            continue;
        }
        int64_t n = 0;
        bool run_ended = false;
        const uint64_t size = lfile_.file().size().value_or(0);
        uint64_t pos = 0;
        bool damaged = false;
        isize_.reset();
        ipath_ = with_kind(req_.recordings[i], 'i');
        while (control_.checkpoint()) {
            const RecordRead got = read_record(lfile_, rec, pos, size);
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
                if (got == RecordRead::Record) {
                    tally(rec, r.tally);
                    if (firstPictureEach_ && last_wanted_picture(rec)) {
                        run_ended = true;
                        break;
                    }
                }
            }
            if (r.found && last_g < g) {
                run_ended = true;
                count_after_run(rec, pos, size);
                break;
            }
        }
        file_records.push_back(n);
        if (damaged)
            report_.raise(kIndexOpenError, req_.recordings[i]);
        lfile_.close();
        if (run_ended || control_.cancel_requested())
            break;
    }
    r.count = r.found ? last_g - first_g + 1 : 0;
    return r;
}

// A run record as the second pass will hand it on: a picture of a checked
// channel with the payload bytes it can copy, or an audio block with the
// samples it can carry.
void RunLocator::tally(const uint8_t* rec, RunTally& t) {
    namespace f = frame_field;
    const RecordRole role = record_role(rec, tags_);
    const int32_t offset = get_i32le(rec + f::dataOffset);
    const int32_t length = get_i32le(rec + f::dataLength);
    if (role.what == RecordClass::Audio) {
        if (!withAudio_)
            return;
        ++t.audioBlocks;
        if (length > 0 && length <= kAudioMaxBlock)
            t.audioSamples += static_cast<uint64_t>(length);
        return;
    }
    if (role.what != RecordClass::Picture)
        return;
    const int channel = role.channel;
    ++t.pictures[static_cast<size_t>(channel - 1)];
    if (!isize_) {
        const SourceStat st = source_stat(ipath_);
        isize_ = st.type != EntryType::Missing ? st.size : 0;
    }
    if (length > 0 && offset >= 0 &&
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <= *isize_) {
        t.pictureBytes[static_cast<size_t>(channel - 1)] += static_cast<uint64_t>(length);
        t.largestPicture = std::max(t.largestPicture, static_cast<uint64_t>(length));
    }
}

bool RunLocator::last_wanted_picture(const uint8_t* rec) {
    namespace f = frame_field;
    const RecordRole role = record_role(rec, tags_);
    const int channel = role.channel;
    if (role.what != RecordClass::Picture || !wanted_.has_channel(channel))
        return false;
    // The sink's own tests of a picture it can take; tally() has looked up
    // the i file's size for this record.
    const int32_t offset = get_i32le(rec + f::dataOffset);
    const int32_t length = get_i32le(rec + f::dataLength);
    if (length < kMinVideoPayload || length > kMaxVideoPayload || offset < 0 ||
        rec[f::qualityLevel] >= kJpegLevels ||
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > isize_.value_or(0))
        return false;
    wanted_.set_channel(channel, false);
    return wanted_.none();
}

// The run ends at its first record outside the window; records of the chosen
// channels that come back into the window after it are not exported, and the
// job says how many there are in the recording where the run ended.
void RunLocator::count_after_run(uint8_t* rec, uint64_t pos, uint64_t size) {
    while (control_.checkpoint()) {
        const RecordRead got = read_record(lfile_, rec, pos, size);
        if (got == RecordRead::End)
            break;
        if (got == RecordRead::Record && !looks_zeroed(rec) &&
            in_window(get_i32le(rec + frame_field::frameTime)) && chosen(rec))
            ++report_.result().recordsAfterRun;
    }
}

}  // namespace

RecordRun locate_run(const ExportRequest& request, const ChannelTags& tags, bool with_audio,
                     LFileReader& lfile, JobControl& control, JobReport& report,
                     bool first_picture_each) {
    RunLocator locator(request, tags, with_audio, first_picture_each, lfile, control, report);
    return locator.locate(find_start_recording(request.recordings, request.windowStart));
}

}  // namespace tarvel
