// The work folder's index line (IndexLine): one per x record, fixed size.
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

#include "engine/formats/x_record.h"

namespace tarvel {

inline constexpr size_t indexLineSize(size_t rootLength) {
    return rootLength + 48;
}

// The IndexLine of one x record of the recording whose l-file path is `lPath`
// (R + 16 characters). Empty when the path is shorter than a recording path
// can be (fewer than 17 characters).
std::vector<uint8_t> encodeIndexLine(std::string_view lPath, const XRecord& record);
// The same into `out` (resized; no allocation once it has the capacity).
void encodeIndexLine(std::string_view lPath, const XRecord& record, std::vector<uint8_t>& out);

struct IndexLine {
    std::string path;                // l-file path, R + 16 characters
    std::string fileName;            // its 14-character name
    std::string startDigits;         // 10 characters
    std::array<uint8_t, 6> masks{};  // A, M, V in file byte order
    std::string eventDigits;         // 10 characters
    char entryFlag = 0;              // '0' the recording itself, else an event

    bool isRecording() const { return entryFlag == '0'; }
};

// Decodes one fixed-size line. nullopt when `size` is not indexLineSize(R).
std::optional<IndexLine> decodeIndexLine(const uint8_t* bytes, size_t size, size_t rootLength);

}  // namespace tarvel
