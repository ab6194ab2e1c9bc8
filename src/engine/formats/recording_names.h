// Recording file names and paths.
//
// A recording is a triple of files "TTTTTTTTTT.Knn" (ten start-time digits, a
// full stop, the kind letter l/i/x, two digits) in the folder s, d or e of a
// source root. Paths are root + letter + "/" + name; the root ends with "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

inline constexpr size_t kRecordingNameLength = 14;

// The same path with the kind letter (third character from the end) replaced.
std::string withKind(std::string_view path, char kind);

// The file name part of a path (after the last "/").
std::string_view fileNameOf(std::string_view path);

// Start time of a recording from its l-file path: the ten characters right before
// the first ".l" of the file name, read as a decimal number. nullopt when they
// are not ten digits or the value does not fit a signed 32-bit time.
std::optional<int32_t> startTimeOf(std::string_view lPath);

// True for a well-formed 14-character recording file name of the given kind.
bool isRecordingName(std::string_view name, char kind = 'l');

}  // namespace tarvel
