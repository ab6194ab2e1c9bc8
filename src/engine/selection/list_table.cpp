#include "engine/selection/list_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/formats/iso_time.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"
#include "engine/selection/session.h"
#include "engine/selection/time_text.h"
#include "engine/selection/update.h"

namespace tarvel {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kMaskNames[3] = {"A", "M", "V"};

std::optional<uint64_t> file_bytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::string i_path_of(std::string l_path) {
    if (l_path.size() >= 3)
        l_path[l_path.size() - 3] = 'i';
    return l_path;
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

const char* mode_name(RecordingMode mode) {
    return mode == RecordingMode::Event ? "event" : "normal";
}

// CSV cells of optional values: empty when there is none.
std::string time_cell(const std::optional<int64_t>& t) {
    return t ? iso_time_text(*t) : std::string();
}
std::string bytes_cell(const std::optional<uint64_t>& n) {
    return n ? std::to_string(*n) : std::string();
}
std::string channels_cell(const std::vector<int>& channels) {
    std::string out;
    for (int c : channels) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(c);
    }
    return out;
}
std::string kinds_cell(const EventListRow& row) {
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

json time_value(const std::optional<int64_t>& t) {
    return t ? json(iso_time_text(*t)) : json(nullptr);
}
json bytes_value(const std::optional<uint64_t>& n) {
    return n ? json(*n) : json(nullptr);
}

constexpr const char* kColumns[] = {"type",     "number",     "file_name",   "path",       "start",
                                    "end",      "event",      "index_bytes", "data_bytes", "kinds",
                                    "channels", "a_channels", "m_channels",  "v_channels"};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

void csv_line(std::string& out, const std::array<std::string, kColumnCount>& cells) {
    for (size_t i = 0; i < kColumnCount; ++i) {
        if (i)
            out += ',';
        out += CsvField(cells[i]);
    }
    out += "\r\n";
}

}  // namespace

EventListRow EventListRowOf(const EventRow& row, size_t number) {
    EventListRow out;
    out.number = number;
    out.fileName = row.file_name;
    out.path = row.path;
    if (all_digits(row.start_digits))
        out.start = row.start_time;
    if (all_digits(row.event_digits))
        out.event = row.event_time;
    for (size_t m = 0; m < 3; ++m) {
        std::array<uint8_t, 6> one{};
        one[2 * m] = row.masks[2 * m];
        one[2 * m + 1] = row.masks[2 * m + 1];
        const ChannelSet set = EventChannels(one);
        for (int c = 0; c < 16; ++c)
            if (set.has_index(static_cast<size_t>(c)))
                out.maskChannels[m].push_back(c + 1);
    }
    const ChannelSet all = EventChannels(row.masks);
    for (int c = 0; c < 16; ++c)
        if (all.has_index(static_cast<size_t>(c)))
            out.channels.push_back(c + 1);
    return out;
}

ListTable BuildListTable(const SelectionSession& session) {
    ListTable table;
    table.mode = session.mode();
    table.root = session.root();
    const auto& list = session.recordings();
    table.recordings.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        RecordingListRow row;
        row.number = i + 1;
        row.fileName = base_of(list[i]);
        row.path = list[i];
        const FrameSpan span = ReadFrameSpan(list, i, 1);
        if (span.first_frame_time)
            row.start = *span.first_frame_time;
        if (span.last_frame_time)
            row.end = *span.last_frame_time;
        row.indexBytes = file_bytes(list[i]);
        row.dataBytes = file_bytes(i_path_of(list[i]));
        table.recordings.push_back(std::move(row));
    }
    const auto& rows = session.rows();
    table.events.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        table.events.push_back(EventListRowOf(rows[r], r + 1));
    return table;
}

std::string CsvField(std::string_view text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                                          text.front() == '\t' || text.back() == '\t'));
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string ListCsv(const ListTable& table) {
    std::string out;
    std::array<std::string, kColumnCount> cells;
    for (size_t i = 0; i < kColumnCount; ++i)
        cells[i] = kColumns[i];
    csv_line(out, cells);
    for (const RecordingListRow& r : table.recordings) {
        cells = {"recording",
                 std::to_string(r.number),
                 r.fileName,
                 r.path,
                 time_cell(r.start),
                 time_cell(r.end),
                 {},
                 bytes_cell(r.indexBytes),
                 bytes_cell(r.dataBytes),
                 {},
                 {},
                 {},
                 {},
                 {}};
        csv_line(out, cells);
    }
    for (const EventListRow& e : table.events) {
        cells = {"event",
                 std::to_string(e.number),
                 e.fileName,
                 e.path,
                 time_cell(e.start),
                 {},
                 time_cell(e.event),
                 {},
                 {},
                 kinds_cell(e),
                 channels_cell(e.channels),
                 channels_cell(e.maskChannels[0]),
                 channels_cell(e.maskChannels[1]),
                 channels_cell(e.maskChannels[2])};
        csv_line(out, cells);
    }
    return out;
}

std::string ListJson(const ListTable& table) {
    json j;
    j["format"] = kListFormat;
    j["version"] = kListVersion;
    j["mode"] = mode_name(table.mode);
    j["root"] = table.root;
    json recordings = json::array();
    for (const RecordingListRow& r : table.recordings)
        recordings.push_back({{"number", r.number},
                              {"file_name", r.fileName},
                              {"path", r.path},
                              {"start", time_value(r.start)},
                              {"end", time_value(r.end)},
                              {"index_bytes", bytes_value(r.indexBytes)},
                              {"data_bytes", bytes_value(r.dataBytes)}});
    j["recordings"] = std::move(recordings);
    json events = json::array();
    for (const EventListRow& e : table.events) {
        json kinds = json::array();
        for (size_t m = 0; m < 3; ++m)
            if (!e.maskChannels[m].empty())
                kinds.push_back(kMaskNames[m]);
        events.push_back({{"number", e.number},
                          {"file_name", e.fileName},
                          {"path", e.path},
                          {"start", time_value(e.start)},
                          {"event", time_value(e.event)},
                          {"kinds", kinds},
                          {"channels", e.channels},
                          {"a_channels", e.maskChannels[0]},
                          {"m_channels", e.maskChannels[1]},
                          {"v_channels", e.maskChannels[2]}});
    }
    j["events"] = std::move(events);
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ListText(const ListTable& table, ListFormat format) {
    return format == ListFormat::Csv ? ListCsv(table) : ListJson(table);
}

bool SaveList(const ListTable& table, ListFormat format, const std::string& path,
              std::string& error) {
    const std::string text = ListText(table, format);
    // A new file beside the target, so the rename replaces it in one step;
    // made as any saved file is (0666 less the umask), never through a link.
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = path + kTemporaryMark;
        for (int k = 0; k < 6; ++k)
            temp += kLetters[random() % (sizeof kLetters - 1)];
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
