#include "engine/selection/event_list.h"

#include <dirent.h>

#include <algorithm>

#include "engine/catalogue/index_files.h"
#include "engine/catalogue/volume_scan.h"
#include "engine/catalogue/work_folder.h"
#include "engine/io/file_io.h"
#include "engine/selection/time_text.h"

namespace tarvel {

namespace {

bool mask_empty(const std::array<uint8_t, 6>& m, int which) {
    return m[2 * which] == 0 && m[2 * which + 1] == 0;
}

bool all_digits(const std::string& s) {
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Seconds from ten digit characters; 0 for anything else.
int64_t field_time(const std::string& digits) {
    int64_t value = 0;
    if (!all_digits(digits))
        return 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

std::string time_cell(const std::string& digits, int64_t value) {
    return all_digits(digits) ? DateTimeText(value) : digits;
}

}  // namespace

ChannelSet EventChannels(const std::array<uint8_t, 6>& m) {
    ChannelSet channels;
    for (int i = 0; i < 3; ++i) {
        const uint8_t low = m[2 * i + 1];  // channels 1-8
        const uint8_t high = m[2 * i];     // channels 9-16
        for (int ch = 1; ch <= 16; ++ch) {
            const uint8_t byte = ch <= 8 ? low : high;
            if (byte & (1u << ((ch - 1) % 8)))
                channels.set_channel(ch);
        }
    }
    return channels;
}

std::array<std::string, 5> EventRowCells(const EventRow& row) {
    return {row.file_name, time_cell(row.start_digits, row.start_time), MaskPresenceText(row.masks),
            time_cell(row.event_digits, row.event_time), MaskChannelsText(row.masks)};
}

std::string MaskPresenceText(const std::array<uint8_t, 6>& m) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i)
            out += " / ";
        out += mask_empty(m, i) ? "N" : "Y";
    }
    return out;
}

std::string MaskChannelsText(const std::array<uint8_t, 6>& m) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i)
            out += " / ";
        if (mask_empty(m, i)) {
            out += "N";
            continue;
        }
        const uint8_t low = m[2 * i + 1];  // channels 1-8
        const uint8_t high = m[2 * i];     // channels 9-16
        for (int ch = 1; ch <= 16; ++ch) {
            uint8_t byte = ch <= 8 ? low : high;
            if (byte & (1u << ((ch - 1) % 8))) {
                out += static_cast<char>('0' + ch / 10);
                out += static_cast<char>('0' + ch % 10);
            }
        }
    }
    return out;
}

LoadResult LoadIndexFiles(const std::string& work_folder, RecordingMode mode, size_t root_length,
                          const std::string& root) {
    LoadResult result;
    DIR* d = ::opendir(work_folder.c_str());
    if (!d) {
        result.work_folder_list_error = true;
        return result;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        bool wanted = mode == RecordingMode::Normal ? name == kIdxSch
                                                    : (name == kIdxDup || name == kIdxEvent);
        if (wanted)
            names.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());

    const size_t line_size = index_line_size(root_length);
    std::vector<uint8_t> line(line_size);
    InputFile file(256 * 1024);
    // Counted first, so both lists are made at their size: a million paths
    // grown by doubling would hold half as much again while they move.
    size_t recording_lines = 0, event_lines = 0;
    for (const std::string& name : names) {
        if (!file.open(work_folder + "/" + name))
            continue;
        for (uint64_t left = file.opened_size() / line_size;
             left > 0 && file.read_exact(line.data(), line_size); --left)
            ++(line[root_length + 46] == '0' ? recording_lines : event_lines);
        file.close();
    }
    result.recordings.reserve(std::min(recording_lines, kMaxRecordings));
    result.rows.reserve(std::min(event_lines, kMaxEventRows));
    for (const std::string& name : names) {
        if (!file.open(work_folder + "/" + name))
            continue;
        // The size when opened bounds the loop, whatever is appended meanwhile.
        uint64_t lines_left = file.size().value_or(0) / line_size;
        for (; lines_left > 0 && file.read_exact(line.data(), line_size); --lines_left) {
            ++result.lines_read;
            auto decoded = decode_index_line(line.data(), line_size, root_length);
            if (!decoded)
                break;
            if (!root.empty() && decoded->path.compare(0, root.size(), root) != 0) {
                ++result.foreign_lines;
                continue;
            }
            if (decoded->is_recording()) {
                if (result.recordings.size() >= kMaxRecordings) {
                    result.truncated = true;
                    continue;
                }
                result.recordings.push_back(std::move(decoded->path));
                continue;
            }
            if (result.rows.size() >= kMaxEventRows) {
                result.rows_truncated = true;
                continue;
            }
            EventRow row;
            row.file_name = std::move(decoded->file_name);
            row.start_time = field_time(decoded->start_digits);
            row.event_time = field_time(decoded->event_digits);
            row.start_digits = std::move(decoded->start_digits);
            row.event_digits = std::move(decoded->event_digits);
            row.path = std::move(decoded->path);
            row.masks = decoded->masks;
            result.rows.push_back(std::move(row));
        }
        file.close();
    }
    return result;
}

}  // namespace tarvel
