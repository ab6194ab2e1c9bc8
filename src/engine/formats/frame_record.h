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

enum : uint8_t { kFrameKindVideo = 0, kFrameKindAudio = 1 };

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
inline constexpr size_t frameTime = 0;
inline constexpr size_t frameSeq = 4;
inline constexpr size_t channelTag = 6;
inline constexpr size_t checkByte = 7;
inline constexpr size_t eventMaskA = 8;
inline constexpr size_t eventMaskV = 10;
inline constexpr size_t qualityLevel = 44;
inline constexpr size_t eventMaskM = 48;
inline constexpr size_t frameKind = 51;
inline constexpr size_t dataOffset = 56;
inline constexpr size_t dataLength = 60;
}  // namespace frame_field

FrameRecord decode_frame_record(const uint8_t* bytes);
// Writes the decoded fields into `raw` (the other bytes of raw stay) and returns it.
std::array<uint8_t, kFrameRecordSize> encode_frame_record(const FrameRecord& r);

// Tag of channel 1..16 in video records: high nibble is the complement of the
// low nibble, which is the channel index.
constexpr uint8_t channel_tag(int channel) {
    return static_cast<uint8_t>((16 - channel) * 16 + (channel - 1));
}
// Channel 1..16 a tag names, or nullopt for a tag that names no channel (0, 241, ...).
constexpr std::optional<int> channel_of_tag(uint8_t tag) {
    int low = tag & 0x0F;
    int high = tag >> 4;
    if (high != 15 - low)
        return std::nullopt;
    return low + 1;
}

// Exclusive-or of all 64 stored bytes (the stored check byte included).
uint8_t record_xor(const uint8_t* bytes);

// Sequential and positioned reading of an l file, 64 bytes at a time through
// InputFile's buffer. A trailing partial record ends the file.
class LFileReader {
  public:
    explicit LFileReader(size_t buffer_bytes = 256 << 10) : file_(buffer_bytes) {}

    bool open(const std::string& path) { return file_.open(path); }
    void close() { file_.close(); }
    bool is_open() const { return file_.is_open(); }

    // Positions at record n (1-based).
    bool seek_record(int64_t n) { return n >= 1 && file_.seek((n - 1) * int64_t{64}); }
    bool seek_byte(int64_t pos) { return file_.seek(pos); }
    uint64_t position() const { return file_.position(); }

    bool next(FrameRecord& out);
    // Reads the raw 64 bytes at the current position.
    bool next_raw(uint8_t* bytes64) { return file_.read_exact(bytes64, kFrameRecordSize); }
    // Number of whole records, from the file size.
    std::optional<uint64_t> record_count() const;

    InputFile& file() { return file_; }

  private:
    InputFile file_;
};

// First and last whole record's frameTime of an l file (what the span and the
// event pick read). nullopt when the file cannot be opened or holds no whole record.
std::optional<int32_t> first_frame_time(const std::string& l_path);
std::optional<int32_t> last_frame_time(const std::string& l_path);

}  // namespace tarvel
