#include "engine/export/run_locator.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "engine/export/export_sink.h"
#include "engine/export/picture_rules.h"
#include "engine/export/record_class.h"
#include "engine/export/record_walker.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/formats/recording_names.h"
#include "engine/io/source_volume.h"

namespace tarvel {

ChannelTags::ChannelTags(const ChannelSet& checked) {
    for (int c = 0; c < 16; ++c)
        tags[c] = checked.hasIndex(static_cast<size_t>(c)) ? channelTag(c + 1) : 0;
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

size_t findStartRecording(const std::vector<std::string>& recordings, int32_t windowStart) {
    size_t start = 0;
    for (size_t i = 0; i < recordings.size(); ++i) {
        // A name without a start time cannot begin later than the window.
        auto t = startTimeOf(recordings[i]);
        if (t && *t > windowStart)
            break;
        start = i;
    }
    // Recordings sharing that start time (numbered 00, 01, ...) all belong to it.
    auto t0 = recordings.empty() ? std::nullopt : startTimeOf(recordings[start]);
    while (t0 && start > 0 && startTimeOf(recordings[start - 1]) == t0)
        --start;
    return start;
}

RecordRead readRecord(LFileReader& lfile, uint8_t* rec, uint64_t& pos, uint64_t size) {
    if (pos + kFrameRecordSize > size)
        return RecordRead::End;
    if (lfile.nextRaw(rec)) {
        pos += kFrameRecordSize;
        return RecordRead::Record;
    }
    if (!lfile.file().error())
        return RecordRead::End;
    const bool ok = lfile.file().readAt(pos, rec, kFrameRecordSize) == kFrameRecordSize;
    pos += kFrameRecordSize;
    lfile.seekByte(static_cast<int64_t>(pos));
    return ok ? RecordRead::Record : RecordRead::Unreadable;
}

namespace {

class RunLocator {
  public:
    RunLocator(const ExportRequest& req, const ChannelTags& tags, bool withAudio,
               bool firstPictureEach, LFileReader& lfile, JobControl& control, JobReport& report)
        : req_(req),
          tags_(tags),
          withAudio_(withAudio),
          firstPictureEach_(firstPictureEach),
          lfile_(lfile),
          control_(control),
          report_(report) {
        for (int c = 0; c < 16; ++c)
            wanted_.setIndex(static_cast<size_t>(c), tags.tags[c] != 0);
    }

    RecordRun locate(size_t start);

  private:
    bool inWindow(int32_t t) const { return req_.windowStart <= t && t <= req_.windowEnd; }
    // A video record of a checked channel, or an audio record when the output takes audio.
    bool chosen(const uint8_t* rec) const {
        const RecordClass what = recordRole(rec, tags_).what;
        return what == RecordClass::Picture || (what == RecordClass::Audio && withAudio_);
    }
    void countAfterRun(uint8_t* rec, uint64_t pos, uint64_t size);
    void tally(const uint8_t* rec, RunTally& t);
    // For a run of first pictures: whether `rec` gives the last channel
    // without one its picture.
    bool lastWantedPicture(const uint8_t* rec);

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
    std::optional<int32_t> recordingStart_;  // of the recording being read, from its name
    void flushDamaged(int64_t& n) {
        report_.result().recordsDamaged += n;
        n = 0;
    }
};

RecordRun RunLocator::locate(size_t start) {
    RecordRun r;
    int64_t g = 0;
    int64_t firstG = 0, lastG = 0;
    // Damaged records read since the run's last record (before the run: not yet counted).
    int64_t damagedOutside = 0;
    std::vector<int64_t> fileRecords;  // records read from recording start + k
    // Records of recording i before the run (only the run's first recording has some).
    auto beforeRun = [&](size_t i) { return i == r.firstFile ? r.firstRecordNumber - 1 : 0; };
    uint8_t rec[kFrameRecordSize];
    for (size_t i = start; i < req_.recordings.size(); ++i) {
        if (!lfile_.open(req_.recordings[i])) {
            report_.sourceUnopened(kIndexOpenError, lfile_.file());
            fileRecords.push_back(0);
            continue;
        }
        int64_t n = 0;
        bool runEnded = false;
        const uint64_t size = lfile_.file().size().value_or(0);
        uint64_t pos = 0;
        bool damaged = false;
        isize_.reset();
        ipath_ = withKind(req_.recordings[i], 'i');
        recordingStart_ = startTimeOf(req_.recordings[i]);
        while (control_.checkpoint()) {
            const RecordRead got = readRecord(lfile_, rec, pos, size);
            if (got == RecordRead::End)
                break;
            ++g;
            ++n;
            damaged = damaged || got == RecordRead::Unreadable;
            // A zeroed record neither starts nor ends the run; inside it, the
            // second pass counts it as damaged.
            if (got == RecordRead::Record && looksZeroed(rec))
                continue;
            // A time its recording cannot hold (a flipped bit, payload bytes
            // read as a record) is damage, not a break in the recording.
            if (got == RecordRead::Record && looksDamaged(rec, recordingStart_)) {
                ++damagedOutside;
                if (!r.found)
                    flushDamaged(damagedOutside);
                continue;
            }
            // An unreadable record inside the run does not end it; the second
            // pass counts it as skipped.
            const bool inside = got == RecordRead::Record
                                    ? inWindow(getI32le(rec + frame_field::kFrameTime))
                                    : r.found;
            if (inside) {
                if (!r.found) {
                    r.found = true;
                    firstG = g;
                    r.firstRecordNumber = n;
                    r.firstFile = i;
                    r.lastFile = i;
                }
                // Zeroed records between the run's last record and this one
                // belong to the run, also at the end of earlier recordings.
                r.perFile.resize(i - r.firstFile + 1, 0);
                for (size_t j = r.lastFile; j < i; ++j)
                    r.perFile[j - r.firstFile] = fileRecords[j - start] - beforeRun(j);
                r.perFile[i - r.firstFile] = n - beforeRun(i);
                r.lastFile = i;
                lastG = g;
                damagedOutside = 0;  // they lie inside the run: the second pass counts them
                if (got == RecordRead::Record) {
                    tally(rec, r.tally);
                    if (firstPictureEach_ && lastWantedPicture(rec)) {
                        runEnded = true;
                        break;
                    }
                }
            }
            if (r.found && lastG < g) {
                runEnded = true;
                countAfterRun(rec, pos, size);
                break;
            }
        }
        fileRecords.push_back(n);
        if (damaged)
            report_.raise(kIndexOpenError, req_.recordings[i]);
        lfile_.close();
        if (runEnded || control_.cancelRequested())
            break;
    }
    flushDamaged(damagedOutside);  // read after the run's last record
    r.count = r.found ? lastG - firstG + 1 : 0;
    return r;
}

// A run record as the second pass will hand it on: a picture of a checked
// channel with the payload bytes it can copy, or an audio block with the
// samples it can carry.
void RunLocator::tally(const uint8_t* rec, RunTally& t) {
    namespace f = frame_field;
    const RecordRole role = recordRole(rec, tags_);
    const int32_t offset = getI32le(rec + f::kDataOffset);
    const int32_t length = getI32le(rec + f::kDataLength);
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
    const int32_t time = getI32le(rec + f::kFrameTime);
    auto& last = t.lastPictureTime[static_cast<size_t>(channel - 1)];
    if (last != time)
        ++t.pictureSeconds[static_cast<size_t>(channel - 1)];
    last = time;
    if (!isize_) {
        const SourceStat st = sourceStat(ipath_);
        isize_ = st.type != EntryType::Missing ? st.size : 0;
    }
    if (length > 0 && payloadInside(offset, length, *isize_)) {
        t.pictureBytes[static_cast<size_t>(channel - 1)] += static_cast<uint64_t>(length);
        t.largestPicture = std::max(t.largestPicture, static_cast<uint64_t>(length));
    }
}

bool RunLocator::lastWantedPicture(const uint8_t* rec) {
    namespace f = frame_field;
    const RecordRole role = recordRole(rec, tags_);
    const int channel = role.channel;
    if (role.what != RecordClass::Picture || !wanted_.hasChannel(channel))
        return false;
    // A picture the sink can take; tally() has looked up the i file's size
    // for this record.
    const int32_t offset = getI32le(rec + f::kDataOffset);
    const int32_t length = getI32le(rec + f::kDataLength);
    if (payloadRefusal(length, rec[f::kQualityLevel],
                       payloadInside(offset, length, isize_.value_or(0))))
        return false;
    wanted_.setChannel(channel, false);
    return wanted_.none();
}

// The run ends at its first record outside the window; records of the chosen
// channels that come back into the window after it are not exported, and the
// job says how many there are in the recording where the run ended.
void RunLocator::countAfterRun(uint8_t* rec, uint64_t pos, uint64_t size) {
    while (control_.checkpoint()) {
        const RecordRead got = readRecord(lfile_, rec, pos, size);
        if (got == RecordRead::End)
            break;
        if (got != RecordRead::Record || looksZeroed(rec))
            continue;
        if (looksDamaged(rec, recordingStart_))
            report_.damagedRecord();
        else if (inWindow(getI32le(rec + frame_field::kFrameTime)) && chosen(rec))
            ++report_.result().recordsAfterRun;
    }
}

}  // namespace

RecordRun locateRun(const ExportRequest& request, const ChannelTags& tags, bool withAudio,
                    LFileReader& lfile, JobControl& control, JobReport& report,
                    bool firstPictureEach) {
    RunLocator locator(request, tags, withAudio, firstPictureEach, lfile, control, report);
    return locator.locate(findStartRecording(request.recordings, request.windowStart));
}

}  // namespace tarvel
