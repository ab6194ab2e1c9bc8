// The loaded list as data for other tools: the recordings with their spans and
// sizes and the event rows with their kinds, channels and times, as typed rows,
// and the CSV and JSON texts both fronts write of them (tarvel-export --list
// --as csv|json, the window's "Save list as..."). The columns are documented
// in docs/lists.md; a change to them is a change of kListVersion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/selection/event_list.h"
#include "engine/selection/recording_mode.h"

namespace tarvel {

class SelectionSession;

inline constexpr const char* kListFormat = "tarvel-export-list";
inline constexpr int kListVersion = 1;

struct RecordingListRow {
    size_t number = 0;  // 1-based place in the list
    std::string fileName;
    std::string path;  // the l file
    // The first and last frame times; none when the l file cannot be read.
    std::optional<int64_t> start, end;
    // Sizes of the l (index) and i (data) files; none when missing.
    std::optional<uint64_t> indexBytes, dataBytes;
};

struct EventListRow {
    size_t number = 0;  // 1-based, as tarvel-export --event takes it
    std::string fileName;
    std::string path;  // the recording's l file
    // The start and event fields; none when a field is not all digits.
    std::optional<int64_t> start, event;
    // Channels (1..16, ascending) of the A, M and V masks.
    std::array<std::vector<int>, 3> maskChannels;
    std::vector<int> channels;  // their union
};

// A recording the scan found but could not list (left_out.h), or a
// recording folder it could not list.
struct LeftOutListRow {
    size_t number = 0;     // 1-based place among these rows
    std::string fileName;  // the l file's name; empty for a folder
    std::string path;      // the l file (where it would be), or the folder
    // The start time its name carries; none for a folder.
    std::optional<int64_t> start;
    // Sizes of the l and i files; none when missing.
    std::optional<uint64_t> indexBytes, dataBytes;
    std::string reason;      // leftOutCode(): "i-file-missing", ...
    std::string reasonText;  // leftOutReasonText(): "the i file is missing"
};

struct ListTable {
    RecordingMode mode = RecordingMode::Normal;
    std::string root;  // the source disk's root folder
    std::vector<RecordingListRow> recordings;
    std::vector<EventListRow> events;
    std::vector<LeftOutListRow> leftOut;
};

// The session's loaded list, and what the catalogue left out of it. Reads each
// recording's first and last record and the sizes of its files.
ListTable buildListTable(const SelectionSession& session);
// The event columns of one row (the part of BuildListTable that reads no file).
EventListRow eventListRowOf(const EventRow& row, size_t number);

enum class ListFormat { Csv, Json };

// One CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote,
// a carriage return or a line feed (or begins or ends with a blank), quotes
// doubled.
std::string csvField(std::string_view text);

// The whole list: a header line, then one line per recording, per event row
// and per recording left out, lines ended by CR LF. The bytes of names and paths go through as they
// are.
std::string listCsv(const ListTable& table);
// The same columns as JSON: {"format", "version", "mode", "root",
// "recordings": [...], "events": [...], "left_out": [...]}; a name that is
// not UTF-8 is written as recordText escapes it (its bytes kept).
std::string listJson(const ListTable& table);
std::string listText(const ListTable& table, ListFormat format);

// Writes the list to `path` (replacing a file of that name), whole or not at
// all: a temporary name, then a rename. False, with the reason in `error`.
bool saveList(const ListTable& table, ListFormat format, const std::string& path,
              std::string& error);

}  // namespace tarvel
