// The recorder's 64-byte frame record (l files) and the reader of l files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/io/file_io.h"

namespace tarvel {

inline constexpr size_t kFrameRecordSize = 64;

inline constexpr uint8_t kFrameKindVideo = 0;
inline constexpr uint8_t kFrameKindAudio = 1;

struct FrameRecord {
    int32_t frameTime = 0;
    uint16_t frameSeq = 0;
    uint8_t channelTag = 0;
    uint8_t checkByte = 0;
    std::array<uint8_t, 2> eventMaskA{};
    std::array<uint8_t, 2> eventMaskV{};
    uint8_t qualityLevel = 0;
    std::array<uint8_t, 2> eventMaskM{};
    uint8_t frameKind = 0;
    int32_t dataOffset = 0;
    int32_t dataLength = 0;
    // The record as stored; fields above are decoded from it, and the bytes that
    // are not interpreted travel unchanged through a .drv export.
    std::array<uint8_t, kFrameRecordSize> raw{};
};

// Field offsets inside the stored record.
namespace frame_field {
inline constexpr size_t kFrameTime = 0;
inline constexpr size_t kFrameSeq = 4;
inline constexpr size_t kChannelTag = 6;
inline constexpr size_t kCheckByte = 7;
inline constexpr size_t kEventMaskA = 8;
inline constexpr size_t kEventMaskV = 10;
inline constexpr size_t kQualityLevel = 44;
inline constexpr size_t kEventMaskM = 48;
inline constexpr size_t kFrameKind = 51;
inline constexpr size_t kDataOffset = 56;
inline constexpr size_t kDataLength = 60;
}  // namespace frame_field

FrameRecord decodeFrameRecord(const uint8_t* bytes);
// Writes the decoded fields into `raw` (the other bytes of raw stay) and returns it.
std::array<uint8_t, kFrameRecordSize> encodeFrameRecord(const FrameRecord& r);

// Tag of channel 1..16 in video records: high nibble is the complement of the
// low nibble, which is the channel index.
constexpr uint8_t channelTag(int channel) {
    return static_cast<uint8_t>((16 - channel) * 16 + (channel - 1));
}
// Channel 1..16 a tag names, or nullopt for a tag that names no channel (0, 241, ...).
constexpr std::optional<int> channelOfTag(uint8_t tag) {
    int low = tag & 0x0F;
    int high = tag >> 4;
    if (high != 15 - low)
        return std::nullopt;
    return low + 1;
}

// How far a record's time may lie from the start its recording is named by
// and still be a time the recorder wrote there. Generous both ways, so a clock
// set back or a recording that runs for weeks stays what it is; a flipped high
// bit (decades away), a picture stamped a year ahead or payload bytes read as a
// record do not.
inline constexpr int64_t kRecordSecondsBeforeStart = 86400;      // one day
inline constexpr int64_t kRecordSecondsAfterStart = 31 * 86400;  // 31 days
// Whether `t` can be the time of a record of the recording named to start at
// `recordingStart`.
constexpr bool plausibleRecordTime(int32_t t, int32_t recordingStart) {
    const int64_t fromStart = int64_t{t} - recordingStart;
    return fromStart >= -kRecordSecondsBeforeStart && fromStart <= kRecordSecondsAfterStart;
}

// Exclusive-or of all 64 stored bytes (the stored check byte included).
uint8_t recordXor(const uint8_t* bytes);

// Sequential and positioned reading of an l file, 64 bytes at a time through
// InputFile's buffer. A trailing partial record ends the file.
class LFileReader {
  public:
    explicit LFileReader(size_t bufferBytes = 256 << 10) : file_(bufferBytes) {}

    bool open(const std::string& path) { return file_.open(path); }
    void close() { file_.close(); }
    bool isOpen() const { return file_.isOpen(); }

    // Positions at record n (1-based).
    bool seekRecord(int64_t n) { return n >= 1 && file_.seek((n - 1) * int64_t{64}); }
    bool seekByte(int64_t pos) { return file_.seek(pos); }
    uint64_t position() const { return file_.position(); }

    bool next(FrameRecord& out);
    // Reads the raw 64 bytes at the current position.
    bool nextRaw(uint8_t* bytes64) { return file_.readExact(bytes64, kFrameRecordSize); }
    // Number of whole records, from the file size.
    std::optional<uint64_t> recordCount() const;

    InputFile& file() { return file_; }

  private:
    InputFile file_;
};

// First and last whole record's frameTime of an l file (what the span and the
// event pick read). nullopt when the file cannot be opened or holds no whole record.
std::optional<int32_t> firstFrameTime(const std::string& lPath);
std::optional<int32_t> lastFrameTime(const std::string& lPath);

}  // namespace tarvel
