// The recorder's x-file record (XRecord) and its reader.
//
// XRecord, 22 bytes: 0-1 A mask, 2-3 M mask, 4-5 V mask (second byte channels
// 1-8, first byte channels 9-16), 6 ",", 7-16 event time digits, 17 ",",
// 18 entry flag ('0' the recording itself, '1' an event), 19 ",", 20 record
// kind ('2' the recording, '0' an event, '1' left out), 21 newline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/io/file_io.h"

namespace tarvel {

inline constexpr size_t kXRecordSize = 22;

struct XRecord {
    std::array<uint8_t, kXRecordSize> raw{};

    uint8_t entryFlag() const { return raw[18]; }
    uint8_t kind() const { return raw[20]; }
    // A (0-1), M (2-3), V (4-5), in file byte order.
    std::array<uint8_t, 6> masks() const {
        return {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]};
    }
    bool isTrailer() const { return raw[6] == '0' && raw[17] == '0'; }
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
    explicit XFileReader(size_t bufferBytes = 16 * 1024) : file_(bufferBytes) {}
    bool open(const std::string& path);
    // The same, looking the name up in the folder `folders` holds for it.
    bool open(const std::string& path, FolderHandles& folders);
    void close() { file_.close(); }
    // The next record before the trailer; false at the end.
    bool next(XRecord& out);
    // Reading stopped at a read error, not at the trailer or the end of the file.
    bool failed() const { return file_.error().has_value(); }
    // Why the last open or read failed; empty when it did not.
    std::string errorText() const {
        return file_.error() ? file_.error()->code.message() : std::string();
    }
    // The last open failed because the path is not a regular file.
    bool notRegular() const;
    // Reading stopped at kMaxXRecords with records left before the trailer.
    bool capped() const { return capped_; }

  private:
    bool opened(bool ok);

    InputFile file_;
    uint64_t recordsLeft_ = 0;    // whole records in the file when it was opened, capped
    bool cappedPending_ = false;  // the file holds more than kMaxXRecords records
    bool capped_ = false;
    bool ended_ = false;
};

}  // namespace tarvel
