/*
 * Reads the index files of a work folder into recording paths and event rows, and turns a row's
 * raw fields into table text. loadIndexFiles picks the files for the mode, goes through them once
 * to size the lists and again to decode each line, then sorts each decoded line into recordings or
 * rows. The row keeps its digits beside the parsed times, so the cells can show the raw text where
 * it is no number. The mask functions share one layout: three pairs of bytes, the high channels
 * first in each.
 */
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

// `which` is 0 to 2 and selects one pair of bytes.
bool maskEmpty(const std::array<uint8_t, 6>& m, int which) {
    return m[2 * which] == 0 && m[2 * which + 1] == 0;
}

bool allDigits(const std::string& s) {
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Seconds from ten digit characters; 0 for anything else.
int64_t fieldTime(const std::string& digits) {
    int64_t value = 0;
    if (!allDigits(digits))
        return 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// Text that is not all digits is shown as it stands, so a damaged field stays visible instead of
// appearing as time 0.
std::string timeCell(const std::string& digits, int64_t value) {
    return allDigits(digits) ? dateTimeText(value) : digits;
}

}  // namespace

// Joins the three masks into one set, so a channel counts if any of them has it. Channel 10 is bit
// (10 - 1) % 8 = 1 of the pair's first byte.
ChannelSet eventChannels(const std::array<uint8_t, 6>& m) {
    ChannelSet channels;
    for (int i = 0; i < 3; ++i) {
        const uint8_t low = m[2 * i + 1];  // channels 1-8
        const uint8_t high = m[2 * i];     // channels 9-16
        for (int ch = 1; ch <= 16; ++ch) {
            const uint8_t byte = ch <= 8 ? low : high;
            if (byte & (1u << ((ch - 1) % 8)))
                channels.setChannel(ch);
        }
    }
    return channels;
}

std::array<std::string, 5> eventRowCells(const EventRow& row) {
    return {row.fileName, timeCell(row.startDigits, row.startTime), maskPresenceText(row.masks),
            timeCell(row.eventDigits, row.eventTime), maskChannelsText(row.masks)};
}

std::string maskPresenceText(const std::array<uint8_t, 6>& m) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i)
            out += " / ";
        out += maskEmpty(m, i) ? "N" : "Y";
    }
    return out;
}

// Each channel is written as two digits with no separator: the bytes 02 01 00 00 00 00 hold
// channels 1 and 10 in the first mask and give "0110 / N / N".
std::string maskChannelsText(const std::array<uint8_t, 6>& m) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i)
            out += " / ";
        if (maskEmpty(m, i)) {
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

// A folder that cannot be opened returns at once with workFolderListError set; a single file that
// cannot be opened is skipped, and the others still load.
LoadResult loadIndexFiles(const std::string& workFolder, RecordingMode mode, size_t rootLength,
                          const std::string& root) {
    LoadResult result;
    DIR* d = ::opendir(workFolder.c_str());
    if (!d) {
        result.workFolderListError = true;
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
    // readdir promises no order; sorting makes the order of the loaded rows repeatable.
    std::sort(names.begin(), names.end());

    const size_t lineSize = indexLineSize(rootLength);
    std::vector<uint8_t> line(lineSize);
    InputFile file(256 * 1024);
    // Counted first, so both lists are made at their size: a million paths
    // grown by doubling would hold half as much again while they move.
    size_t recordingLines = 0, eventLines = 0;
    for (const std::string& name : names) {
        if (!file.open(workFolder + "/" + name))
            continue;
        // Lines are counted without being decoded, so foreign lines count too. The totals only
        // size the reserve, and the limits cap them.
        for (uint64_t left = file.openedSize() / lineSize;
             left > 0 && file.readExact(line.data(), lineSize); --left)
            ++(line[rootLength + 46] == '0' ? recordingLines : eventLines);
        file.close();
    }
    result.recordings.reserve(std::min(recordingLines, kMaxRecordings));
    result.rows.reserve(std::min(eventLines, kMaxEventRows));
    for (const std::string& name : names) {
        if (!file.open(workFolder + "/" + name))
            continue;
        // The size when opened bounds the loop, whatever is appended meanwhile.
        uint64_t linesLeft = file.size().value_or(0) / lineSize;
        for (; linesLeft > 0 && file.readExact(line.data(), lineSize); --linesLeft) {
            ++result.linesRead;
            auto decoded = decodeIndexLine(line.data(), lineSize, rootLength);
            // A line that does not decode ends this file only, after being counted in linesRead;
            // the next file is still read.
            if (!decoded)
                break;
            // An empty root accepts every path; otherwise the path must begin with it.
            if (!root.empty() && decoded->path.compare(0, root.size(), root) != 0) {
                ++result.foreignLines;
                continue;
            }
            if (decoded->isRecording()) {
                // Past the limit the loop goes on without storing, so linesRead and foreignLines
                // still cover the later lines, and rows can still be added.
                if (result.recordings.size() >= kMaxRecordings) {
                    result.truncated = true;
                    continue;
                }
                result.recordings.push_back(std::move(decoded->path));
                continue;
            }
            if (result.rows.size() >= kMaxEventRows) {
                result.rowsTruncated = true;
                continue;
            }
            EventRow row;
            row.fileName = std::move(decoded->fileName);
            // Both times are parsed before the digit strings are moved into the row, since a
            // moved-from string no longer holds dependable text.
            row.startTime = fieldTime(decoded->startDigits);
            row.eventTime = fieldTime(decoded->eventDigits);
            row.startDigits = std::move(decoded->startDigits);
            row.eventDigits = std::move(decoded->eventDigits);
            row.path = std::move(decoded->path);
            row.masks = decoded->masks;
            result.rows.push_back(std::move(row));
        }
        file.close();
    }
    return result;
}

}  // namespace tarvel
