/*
 * Builds a table of the session's recordings, event rows and left-out recordings, and writes it as
 * CSV or JSON. buildListTable does the reading of spans and file sizes; listCsv and listJson only
 * format the finished table, so both formats show the same figures. A value that is not known
 * stays an empty optional up to the output, where it becomes an empty cell or a JSON null.
 * saveList formats first and then swaps a complete new file into place.
 */
#include "engine/selection/list_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/catalogue/left_out.h"
#include "engine/formats/iso_time.h"
#include "engine/formats/outside_text.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"
#include "engine/selection/session.h"
#include "engine/selection/time_text.h"
#include "engine/selection/update.h"

namespace tarvel {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kMaskNames[3] = {"A", "M", "V"};

// Names the data file that belongs to an l file by changing the third character from the end: a
// path ending in "l01" comes back ending in "i01". It works on its own copy, and a path under
// three characters is returned unchanged.
std::string iPathOf(std::string lPath) {
    if (lPath.size() >= 3)
        lPath[lPath.size() - 3] = 'i';
    return lPath;
}

// An empty field counts as not all digits, so it is treated as having no value.
bool allDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

const char* modeName(RecordingMode mode) {
    return mode == RecordingMode::Event ? "event" : "normal";
}

// CSV cells of optional values: empty when there is none.
std::string timeCell(const std::optional<int64_t>& t) {
    return t ? isoTimeText(*t) : std::string();
}
std::string bytesCell(const std::optional<uint64_t>& n) {
    return n ? std::to_string(*n) : std::string();
}
// The numbers are joined by spaces, so channels 1 and 3 give "1 3" and the cell needs no quotes.
std::string channelsCell(const std::vector<int>& channels) {
    std::string out;
    for (int c : channels) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(c);
    }
    return out;
}
// A mask counts as a kind only when it names a channel: with channels in A and V but none in M the
// cell reads "A V".
std::string kindsCell(const EventListRow& row) {
    std::string out;
    for (size_t m = 0; m < 3; ++m) {
        if (row.maskChannels[m].empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += kMaskNames[m];
    }
    return out;
}

// null keeps an unknown time apart from a real one, just as bytesValue keeps an unknown size apart
// from a file of 0 bytes.
json timeValue(const std::optional<int64_t>& t) {
    return t ? json(isoTimeText(*t)) : json(nullptr);
}
json bytesValue(const std::optional<uint64_t>& n) {
    return n ? json(*n) : json(nullptr);
}

// Columns are only ever added at the end: readers by place keep theirs.
constexpr const char* kColumns[] = {"type",       "number",     "file_name", "path",
                                    "start",      "end",        "event",     "index_bytes",
                                    "data_bytes", "kinds",      "channels",  "a_channels",
                                    "m_channels", "v_channels", "reason",    "reason_text"};
// Sizes the cell array of a row. After a name is added to kColumns, a row list in listCsv that is
// left as it was still compiles and simply ends in an empty cell, so all three lists need the new
// value.
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

void csvLine(std::string& out, const std::array<std::string, kColumnCount>& cells) {
    for (size_t i = 0; i < kColumnCount; ++i) {
        if (i)
            out += ',';
        out += csvField(cells[i]);
    }
    out += "\r\n";
}

}  // namespace

// Takes the recorded fields apart for output. The number is used as given, so the caller counts
// from 1.
EventListRow eventListRowOf(const EventRow& row, size_t number) {
    EventListRow out;
    out.number = number;
    out.fileName = row.fileName;
    out.path = row.path;
    // startTime is 0 both for a recorded zero and for a field that is not all digits; only the
    // digits themselves tell the two apart, and the optional stays empty in the second case.
    if (allDigits(row.startDigits))
        out.start = row.startTime;
    if (allDigits(row.eventDigits))
        out.event = row.eventTime;
    for (size_t m = 0; m < 3; ++m) {
        // eventChannels joins all three masks, so each is copied alone into a zeroed set to get
        // its own channels. For m = 2 only bytes 4 and 5 are filled, and the result is V's
        // channels.
        std::array<uint8_t, 6> one{};
        one[2 * m] = row.masks[2 * m];
        one[2 * m + 1] = row.masks[2 * m + 1];
        const ChannelSet set = eventChannels(one);
        for (int c = 0; c < 16; ++c)
            if (set.hasIndex(static_cast<size_t>(c)))
                out.maskChannels[m].push_back(c + 1);
    }
    const ChannelSet all = eventChannels(row.masks);
    for (int c = 0; c < 16; ++c)
        if (all.hasIndex(static_cast<size_t>(c)))
            out.channels.push_back(c + 1);
    return out;
}

// Asks for the span and two file sizes of each recording, so the time it takes grows with the
// list. A figure that cannot be had leaves its field empty and the row is still added, which keeps
// row numbers in step with the session's list.
ListTable buildListTable(const SelectionSession& session) {
    ListTable table;
    table.mode = session.mode();
    table.root = session.root();
    const auto& list = session.recordings();
    table.recordings.reserve(list.size());
    RecordingReader reader;
    for (size_t i = 0; i < list.size(); ++i) {
        RecordingListRow row;
        row.number = i + 1;
        row.fileName = baseOf(list[i]);
        row.path = list[i];
        const FrameSpan span = reader.spanOf(list[i]);
        // The two ends are tested separately, so a recording can show a start without an end.
        if (span.firstFrameTime)
            row.start = *span.firstFrameTime;
        if (span.lastFrameTime)
            row.end = *span.lastFrameTime;
        row.indexBytes = reader.fileBytes(list[i]);
        row.dataBytes = reader.fileBytes(iPathOf(list[i]));
        table.recordings.push_back(std::move(row));
    }
    const auto& rows = session.rows();
    table.events.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        table.events.push_back(eventListRowOf(rows[r], r + 1));
    const auto& leftOut = session.leftOut();
    table.leftOut.reserve(leftOut.size());
    for (size_t k = 0; k < leftOut.size(); ++k) {
        const LeftOutRecording& r = leftOut[k];
        LeftOutListRow row;
        row.number = k + 1;
        row.path = r.path;
        // Such an entry stands for a folder, not a recording: it has no file name, start or sizes,
        // only its path and the reason.
        if (r.reason != LeftOutReason::FolderUnlistable) {
            row.fileName = baseOf(r.path);
            // The start comes from the path here, not from the frames as it does for the listed
            // recordings, and no end is given.
            if (const auto start = startTimeOf(r.path))
                row.start = *start;
            row.indexBytes = reader.fileBytes(r.path);
            row.dataBytes = reader.fileBytes(iPathOf(r.path));
        }
        row.reason = leftOutCode(r.reason);
        row.reasonText = leftOutReasonText(r);
        table.leftOut.push_back(std::move(row));
    }
    return table;
}

// Returns the text as it is unless a bare cell could be misread; the empty text stays empty and
// gets no quotes.
std::string csvField(std::string_view text) {
    // Commas, quotes and line ends would break the row apart, and blanks at either end could be
    // lost to a reader that trims cells. The test for an empty text comes first because front()
    // and back() need at least one character.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                                          text.front() == '\t' || text.back() == '\t'));
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // A quote inside the cell is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// One table holds all three kinds of rows below a single header. The first cell names the kind,
// and the numbers start again at 1 for each, so a row is identified only by both together.
std::string listCsv(const ListTable& table) {
    std::string out;
    std::array<std::string, kColumnCount> cells;
    for (size_t i = 0; i < kColumnCount; ++i)
        cells[i] = kColumns[i];
    csvLine(out, cells);
    for (const RecordingListRow& r : table.recordings) {
        // The values go by position and have to follow the order of kColumns; each {} holds the
        // place of a column that recordings do not have.
        cells = {"recording",
                 std::to_string(r.number),
                 r.fileName,
                 r.path,
                 timeCell(r.start),
                 timeCell(r.end),
                 {},
                 bytesCell(r.indexBytes),
                 bytesCell(r.dataBytes),
                 {},
                 {},
                 {},
                 {},
                 {},
                 {},
                 {}};
        csvLine(out, cells);
    }
    for (const EventListRow& e : table.events) {
        cells = {"event",
                 std::to_string(e.number),
                 e.fileName,
                 e.path,
                 timeCell(e.start),
                 {},
                 timeCell(e.event),
                 {},
                 {},
                 kindsCell(e),
                 channelsCell(e.channels),
                 channelsCell(e.maskChannels[0]),
                 channelsCell(e.maskChannels[1]),
                 channelsCell(e.maskChannels[2]),
                 {},
                 {}};
        csvLine(out, cells);
    }
    for (const LeftOutListRow& r : table.leftOut) {
        cells = {"left_out",
                 std::to_string(r.number),
                 r.fileName,
                 r.path,
                 timeCell(r.start),
                 {},
                 {},
                 bytesCell(r.indexBytes),
                 bytesCell(r.dataBytes),
                 {},
                 {},
                 {},
                 {},
                 {},
                 r.reason,
                 r.reasonText};
        csvLine(out, cells);
    }
    return out;
}

std::string listJson(const ListTable& table) {
    // An ordered object keeps its keys as they are added, so the order of these assignments is the
    // order in the output.
    json j;
    j["format"] = kListFormat;
    j["version"] = kListVersion;
    j["mode"] = modeName(table.mode);
    j["root"] = recordText(table.root);
    json recordings = json::array();
    for (const RecordingListRow& r : table.recordings)
        recordings.push_back({{"number", r.number},
                              {"file_name", recordText(r.fileName)},
                              {"path", recordText(r.path)},
                              {"start", timeValue(r.start)},
                              {"end", timeValue(r.end)},
                              {"index_bytes", bytesValue(r.indexBytes)},
                              {"data_bytes", bytesValue(r.dataBytes)}});
    j["recordings"] = std::move(recordings);
    json events = json::array();
    for (const EventListRow& e : table.events) {
        // Starts as an array, so an event whose masks name no channel gets [] and not null.
        json kinds = json::array();
        for (size_t m = 0; m < 3; ++m)
            if (!e.maskChannels[m].empty())
                kinds.push_back(kMaskNames[m]);
        events.push_back({{"number", e.number},
                          {"file_name", recordText(e.fileName)},
                          {"path", recordText(e.path)},
                          {"start", timeValue(e.start)},
                          {"event", timeValue(e.event)},
                          {"kinds", kinds},
                          {"channels", e.channels},
                          {"a_channels", e.maskChannels[0]},
                          {"m_channels", e.maskChannels[1]},
                          {"v_channels", e.maskChannels[2]}});
    }
    j["events"] = std::move(events);
    json leftOut = json::array();
    for (const LeftOutListRow& r : table.leftOut)
        leftOut.push_back({{"number", r.number},
                           {"file_name", recordText(r.fileName)},
                           {"path", recordText(r.path)},
                           {"start", timeValue(r.start)},
                           {"index_bytes", bytesValue(r.indexBytes)},
                           {"data_bytes", bytesValue(r.dataBytes)},
                           {"reason", r.reason},
                           {"reason_text", recordText(r.reasonText)}});
    j["left_out"] = std::move(leftOut);
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw and lose the whole list over one odd name.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string listText(const ListTable& table, ListFormat format) {
    return format == ListFormat::Csv ? listCsv(table) : listJson(table);
}

// Returns false with error set when a step fails. The target is touched only by the final rename,
// so until then an older list at path stays as it was, and a temporary file that was created is
// removed on failure.
bool saveList(const ListTable& table, ListFormat format, const std::string& path,
              std::string& error) {
    const std::string text = listText(table, format);
    // A new file beside the target, so the rename replaces it in one step;
    // made as any saved file is (0666 less the umask), never through a link.
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string temp;
    int fd = -1;
    // Only a name that is already taken is worth another try, up to 16 in all; any other error,
    // such as a missing folder, would come back for every name and ends the loop.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = path + kTemporaryMark;
        // sizeof counts the closing zero byte of the string, so 1 is taken off: 63 - 1 = 62
        // letters, and the zero can never get into the name.
        for (int k = 0; k < 6; ++k)
            temp += kLetters[random() % (sizeof kLetters - 1)];
        // O_EXCL makes the call fail if the name exists, even as a link, so no other file is
        // opened or overwritten.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    OutputFile out(1 << 16);
    out.adopt(fd, temp);
    out.write(text.data(), text.size());
    // The write above is not checked, so this is where a failure is noticed. It has to come before
    // the rename, or a list cut short could replace a whole one.
    if (!out.close()) {
        error = out.error() ? out.error()->message() : "cannot write " + temp;
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace tarvel
