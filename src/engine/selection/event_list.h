// The event-list loader: reads the work folder's index files of the current
// mode back into the recording list and the rows of the event list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/channel_set.h"
#include "engine/selection/recording_mode.h"

namespace tarvel {

// The event list holds at most this many rows: some 200 bytes each in the
// engine and the texts a front shows of them keep a load within about 70 MB
// however many events the index files hold (their lines are streamed,
// never held). More rows than this is no list a person picks from.
inline constexpr size_t kMaxEventRows = 100000;

struct EventRow {
    std::string fileName;            // the recording's 14-character l-file name
    std::string path;                // the recording's l-file path
    std::array<uint8_t, 6> masks{};  // A, M, V in file byte order
    // The ten-digit start and event fields as recorded, and their values (0
    // when a field is not all digits).
    std::string startDigits, eventDigits;
    int64_t startTime = 0;
    int64_t eventTime = 0;
};

// The channels an event names: the union of its three masks. [c] is channel c + 1.
ChannelSet eventChannels(const std::array<uint8_t, 6>& masks);

// The event list's columns as both fronts show them: the file name, the start
// time, "Y / N / N", the event time, "0103 / N / 12". A time field that is not
// all digits shows as recorded.
std::array<std::string, 5> eventRowCells(const EventRow& row);

struct LoadResult {
    // l-file paths of the recordings' own lines, in file order (not sorted).
    std::vector<std::string> recordings;
    // Event rows in file order; row i of the result is grid row i + 1.
    std::vector<EventRow> rows;
    // Whole lines read (recording and event lines).
    size_t linesRead = 0;
    // The work folder could not be listed.
    bool workFolderListError = false;
    // More recording lines than kMaxRecordings; the rest were left out.
    bool truncated = false;
    // More event lines than kMaxEventRows; the rest were left out.
    bool rowsTruncated = false;
    // Lines of recordings under another root than the one asked for.
    size_t foreignLines = 0;
};

// Reads, in byte order of the names, "idx_sch" (Normal) or "idx_dup" then
// "idx_event" (Event) from `workFolder` as lines of R + 48 bytes
// (rootLength = R). A line whose entry flag (byte R + 46) is '0' adds its
// l-file path (the first R + 16 bytes) to the recordings; any other flag adds
// an event row. A file that cannot be opened contributes nothing; a short last
// line is ignored, and so is anything beyond the file's size when it was
// opened. There is no 16-bit limit: recordings are capped at kMaxRecordings,
// rows at kMaxEventRows.
//
// `root` (when not empty, of length rootLength): lines of recordings under
// another root are passed over and counted in foreignLines, so a session that
// reloads after another run rewrote the shared work folder never lists that
// run's disk as its own.
LoadResult loadIndexFiles(const std::string& workFolder, RecordingMode mode, size_t rootLength,
                          const std::string& root = {});

// Column texts of the three masks (A, M, V, two bytes each, second byte
// channels 1-8, first byte channels 9-16).
std::string maskPresenceText(const std::array<uint8_t, 6>& masks);  // "Y / N / N"
std::string maskChannelsText(const std::array<uint8_t, 6>& masks);  // "0103 / N / 12"

}  // namespace tarvel
