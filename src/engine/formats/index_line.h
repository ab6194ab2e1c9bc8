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

}  // namespace tarvel
