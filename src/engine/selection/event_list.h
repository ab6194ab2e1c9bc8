// The event-list loader: reads the work folder's index files of the current
// mode back into the recording list and the rows of the event list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/selection/recording_mode.h"

namespace tarvel {

// Header cells of the event list, columns 0 to 4.
inline const std::array<std::string, 5> kEventListHeaders = {"FileName", "Start time", "A / M / V",
                                                             "Event time", "Channel"};

// Reported by the window when the work folder cannot be listed.
inline constexpr const char* kWorkFolderListError = " When Getlist, Open dir_db error!";

// The event list holds at most this many rows: some 350 bytes each in the
// engine and as much again in the window's grid keep a load within about
// 70 MB however many events the index files hold (their lines are streamed,
// never held). More rows than this is no list a person picks from.
inline constexpr size_t kMaxEventRows = 100000;

// Shown when the rows were cut at kMaxEventRows.
std::string TooManyEventRowsMessage();

struct EventRow {
    // "FileName" (14-character l-file name), "Start time" and "Event time"
    // (date-time texts), "A / M / V" ("Y / N / N"), "Channel" ("0103 / N / 12").
    std::array<std::string, 5> cells;
    std::string path;                // the recording's l-file path
    std::array<uint8_t, 6> masks{};  // A, M, V in file byte order
    int64_t start_time = 0;
    int64_t event_time = 0;
};

struct LoadResult {
    // l-file paths of the recordings' own lines, in file order (not sorted).
    std::vector<std::string> recordings;
    // Event rows in file order; row i of the result is grid row i + 1.
    std::vector<EventRow> rows;
    // Whole lines read (recording and event lines); the window shows the
    // source folder in its "From" line when this is non-zero.
    size_t lines_read = 0;
    // The work folder could not be listed (WorkFolderListStatus "error").
    bool work_folder_list_error = false;
    // More recording lines than kMaxRecordings; the rest were left out.
    bool truncated = false;
    // More event lines than kMaxEventRows; the rest were left out.
    bool rows_truncated = false;
    // Lines of recordings under another root than the one asked for.
    size_t foreign_lines = 0;
};

// Reads, in byte order of the names, "idx_sch" (Normal) or "idx_dup" then
// "idx_event" (Event) from `work_folder` as lines of R + 48 bytes
// (root_length = R). A line whose entry flag (byte R + 46) is '0' adds its
// l-file path (the first R + 16 bytes) to the recordings; any other flag adds
// an event row. A file that cannot be opened contributes nothing; a short last
// line is ignored, and so is anything beyond the file's size when it was
// opened. There is no 16-bit limit: recordings are capped at kMaxRecordings,
// rows at kMaxEventRows.
//
// `root` (when not empty, of length root_length): lines of recordings under
// another root are passed over and counted in foreign_lines, so a window that
// reloads after another run rewrote the shared work folder never lists that
// run's disk as its own.
LoadResult LoadIndexFiles(const std::string& work_folder, RecordingMode mode, size_t root_length,
                          const std::string& root = {});

// Shown when a load found lines of another source's catalogue.
inline constexpr const char* kForeignCatalogueMessage =
    "The work folder now holds another run's catalogue: please Select again!";

// Column texts of the three masks (A, M, V, two bytes each, second byte
// channels 1-8, first byte channels 9-16).
std::string MaskPresenceText(const std::array<uint8_t, 6>& masks);  // "Y / N / N"
std::string MaskChannelsText(const std::array<uint8_t, 6>& masks);  // "0103 / N / 12"

}  // namespace tarvel
