// The first pass of an export: finds the run of records the request asks for.
//
// The run starts at the first record inside the window (from the recording
// findStartRecording names) and ends before the first record after it that
// lies outside the window; the second pass (record_walker.h) reads exactly
// these records again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/formats/endian.h"
#include "engine/formats/frame_record.h"

namespace tarvel {

class JobReport;

// The tag of each checked channel (index c is channel c + 1), 0 for the others.
struct ChannelTags {
    std::array<uint8_t, 16> tags{};

    explicit ChannelTags(const ChannelSet& checked);
    bool any() const;
    // The checked channel (1..16) that `tag` names, or 0.
    int channelOf(uint8_t tag) const {
        const auto channel = channelOfTag(tag);
        return channel && tags[*channel - 1] == tag ? *channel : 0;
    }
};

// What an output of the run can hold at most, as the first pass finds it: the
// records of the run an output kind may write, with the payload bytes that lie
// in their i files (only those can be copied). Each kind turns it into its
// upper bound of bytes written (space_check.h).
struct RunTally {
    std::array<int64_t, 16> pictures{};       // video records of checked channels, by channel
    std::array<uint64_t, 16> pictureBytes{};  // their payload bytes inside the i file
    uint64_t largestPicture = 0;              // the largest of those payloads
    int64_t audioBlocks = 0;                  // audio records (for an output that takes audio)
    uint64_t audioSamples = 0;                // their 8-bit samples, as far as a block holds them
    // Per channel, how often its pictures' time changed in the run: at least
    // the seconds that hold its pictures (what an encoder's rate cap bounds).
    std::array<int64_t, 16> pictureSeconds{};
    std::array<std::optional<int32_t>, 16> lastPictureTime{};
    int64_t pictureCount() const;
};

struct RecordRun {
    bool found = false;
    size_t firstFile = 0;
    size_t lastFile = 0;
    int64_t firstRecordNumber = 0;  // 1-based inside firstFile
    int64_t count = 0;              // records in the run
    std::vector<int64_t> perFile;   // run records of firstFile + k
    RunTally tally;
};

// Whether a record is damage rather than a frame: a zeroed sector leaves
// records whose every field reads 0, and no recording is made at time 0.
inline bool looksZeroed(const uint8_t* rec) {
    return getI32le(rec + frame_field::kFrameTime) == 0;
}

// Whether a record cannot be one the recorder wrote into the recording named
// to start at `recordingStart` (none: a name without a start time): zeroed,
// or its time far outside what that recording can span.
inline bool looksDamaged(const uint8_t* rec, std::optional<int32_t> recordingStart) {
    return looksZeroed(rec) ||
           (recordingStart &&
            !plausibleRecordTime(getI32le(rec + frame_field::kFrameTime), *recordingStart));
}

enum class RecordRead { Record, Unreadable, End };
// The record at `pos` of the open l file (which is `size` bytes long); pos
// moves past it. A read error costs only the records it touches: the record
// is read again on its own and, failing that, reported unreadable. Nothing
// past `size` is read, so a file that grows while it is read (or never ends)
// cannot keep the job going.
RecordRead readRecord(LFileReader& lfile, uint8_t* rec, uint64_t& pos, uint64_t size);

// Finds the run. A damaged record (looksDamaged) neither starts nor ends it:
// inside the run the second pass counts it, before or after the run this pass
// does, so a corrupted time costs one record, never the recordings after it.
// `withAudio`: audio records count among the chosen records
// after the run (an output that takes audio). Unopened or unreadable l files
// are reported to `report`; records of the chosen channels that come back into
// the window after the run, in the recording where it ended, are counted in
// its recordsAfterRun. `firstPictureEach`: the run ends at the record that
// gives the last checked channel its first picture that can be written (in
// the window, a usable length and level, its payload inside the i file), so
// an output that takes no more than that reads no recording beyond it.
RecordRun locateRun(const ExportRequest& request, const ChannelTags& tags, bool withAudio,
                    LFileReader& lfile, JobControl& control, JobReport& report,
                    bool firstPictureEach = false);

}  // namespace tarvel
