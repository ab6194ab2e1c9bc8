// The recorder's x-file record (XRecord), the work folder's index line
// (IndexLine) and the catalogue that turns the one into the other.
//
// XRecord, 22 bytes: 0-1 A mask, 2-3 M mask, 4-5 V mask (second byte channels
// 1-8, first byte channels 9-16), 6 ",", 7-16 event time digits, 17 ",",
// 18 entry flag ('0' the recording itself, '1' an event), 19 ",", 20 record
// kind ('2' the recording, '0' an event, '1' left out), 21 newline.
//
// IndexLine, R + 48 bytes for a source root of length R (51 for R = 3):
//   [0, R+16)      l-file path
//   R+16           ","
//   [R+17, R+27)   start-time digits of the file name
//   R+27           ","
//   [R+28, R+35)   XRecord bytes 0-6 as they are (masks may hold any byte,
//                  the comma and the newline included: lines are fixed-size
//                  records, never split at separators)
//   [R+35, R+45)   event time digits; "0000000000" for the recording's record
//   R+45           ","
//   R+46           entry flag
//   R+47           newline
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/left_out.h"
#include "engine/common/file_io.h"

namespace tarvel {

inline constexpr size_t kXRecordSize = 22;

struct XRecord {
    std::array<uint8_t, kXRecordSize> raw{};

    uint8_t entry_flag() const { return raw[18]; }
    uint8_t kind() const { return raw[20]; }
    // A (0-1), M (2-3), V (4-5), in file byte order.
    std::array<uint8_t, 6> masks() const {
        return {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]};
    }
    bool is_trailer() const { return raw[6] == '0' && raw[17] == '0'; }
};

// The most records read from one x file. The trailer counts a recording's
// events in two digits, so a recorder notes at most 99 of them; a hundred times
// that leaves room for a recorder whose count wraps, while a damaged or planted
// x file can add no more than 10,000 lines (some 500 KB) per index file.
inline constexpr size_t kMaxXRecords = 10000;

// Reads an x file record by record. Reading ends at the first short read, at
// the trailer (the first record whose bytes 6 and 17 are both '0'), at the
// file's size when it was opened, or after kMaxXRecords records; records after
// the trailer are never read. Only regular files open (see InputFile).
class XFileReader {
  public:
    explicit XFileReader(size_t buffer_bytes = 16 * 1024) : file_(buffer_bytes) {}
    bool open(const std::string& path);
    void close() { file_.close(); }
    // The next record before the trailer; false at the end.
    bool next(XRecord& out);
    // Reading stopped at a read error, not at the trailer or the end of the file.
    bool failed() const { return file_.error().has_value(); }
    // Why the last open or read failed; empty when it did not.
    std::string error_text() const {
        return file_.error() ? file_.error()->code.message() : std::string();
    }
    // The last open failed because the path is not a regular file.
    bool not_regular() const;
    // Reading stopped at kMaxXRecords with records left before the trailer.
    bool capped() const { return capped_; }

  private:
    InputFile file_;
    uint64_t records_left_ = 0;    // whole records in the file when it was opened, capped
    bool capped_pending_ = false;  // the file holds more than kMaxXRecords records
    bool capped_ = false;
    bool ended_ = false;
};

inline constexpr size_t index_line_size(size_t root_length) {
    return root_length + 48;
}

// The IndexLine of one x record of the recording whose l-file path is `l_path`
// (R + 16 characters). Empty when the path is shorter than a recording path
// can be (fewer than 17 characters).
std::vector<uint8_t> encode_index_line(std::string_view l_path, const XRecord& record);
// The same into `out` (resized; no allocation once it has the capacity).
void encode_index_line(std::string_view l_path, const XRecord& record, std::vector<uint8_t>& out);

struct IndexLine {
    std::string path;                // l-file path, R + 16 characters
    std::string file_name;           // its 14-character name
    std::string start_digits;        // 10 characters
    std::array<uint8_t, 6> masks{};  // A, M, V in file byte order
    std::string event_digits;        // 10 characters
    char entry_flag = 0;             // '0' the recording itself, else an event

    bool is_recording() const { return entry_flag == '0'; }
};

// Decodes one fixed-size line. nullopt when `size` is not index_line_size(R).
std::optional<IndexLine> decode_index_line(const uint8_t* bytes, size_t size, size_t root_length);

// Catalogue messages, exactly as shown.
inline constexpr const char* kOpenIdxSchError = "open idx_sch error";
inline constexpr const char* kOpenIdxEventError = "open idx_event error";
inline constexpr const char* kOpenIdxDupError = "open idx_dup error";
inline constexpr const char* kSourceXOpenError = "src_x open file error";
// A write, flush or close of an index file failed (the catalogue is then
// removed rather than left short).
inline constexpr const char* kWriteIdxSchError = "write idx_sch error";
inline constexpr const char* kWriteIdxEventError = "write idx_event error";
inline constexpr const char* kWriteIdxDupError = "write idx_dup error";

// Shown when an x file holds more than kMaxXRecords records.
std::string TooManyXRecordsMessage(const std::string& x_path);

struct CatalogueResult {
    // The three index files were created and every line reached the disk.
    bool complete = false;
    // Texts for the window to show, one box each, in order: create failures
    // (sch, event, dup), then one "src_x open file error" per x file that
    // could not be opened or read to its end, then a write failure.
    std::vector<std::string> messages;
    // The x paths behind "src_x open file error": not opened, or not readable
    // to their end (their records before the error are catalogued).
    std::vector<std::string> unreadable_x_files;
    std::string write_error;   // details of a lost write, in words
    size_t lines_written = 0;  // per index file, counted once per line
    // Recordings that reach no index file, with the reason (a recording routed
    // nowhere by its folder letter is not counted).
    std::vector<LeftOutRecording> left_out;
    // x files cut at kMaxXRecords (their recording is listed; events beyond the
    // cut are not).
    std::vector<std::string> capped_x_files;
};

// Writes "idx_sch", "idx_event" and "idx_dup" in `work_folder` from the x files
// of `recordings` (l-file paths in start-time order, all under one root of
// length `root_length`). Lines follow the list order and, within a recording,
// its x records; kind-'1' records are left out. A recording's own record (entry
// flag '0') is written once: later ones, and later kind-'2' records, would list
// the recording again and export its pictures twice. A recording whose l, i or
// x file is not a regular file writes nothing and is left out. Routing by the folder letter
// (path position R): s -> idx_sch; d -> idx_dup; e -> idx_event, then idx_sch;
// any other letter -> nowhere.
//
// If any of the three cannot be created, the others are closed empty and no
// line is written. If a write, flush or close fails, the three files are
// deleted (a short catalogue is never left behind) and the write message of the
// failing file is added.
//
// `first_x_override`: when non-empty, the x file read for recordings[0]
// instead of the recorder's own (the index repair file, see index_repair.h).
CatalogueResult BuildCatalogue(const std::vector<std::string>& recordings, size_t root_length,
                               const std::string& work_folder,
                               const std::string& first_x_override = {});

}  // namespace tarvel
