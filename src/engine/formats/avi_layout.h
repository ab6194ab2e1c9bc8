// The layout of the Motion-JPEG .avi files the export writes: the fixed header
// every part starts with, the chunks of its movi list and its idx1 index, and
// the header fields patched when a part closes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvel {

inline constexpr size_t kAviHeaderBytes = 416;
inline constexpr uint32_t kAviIndexBase = 412;       // position of the "movi" identifier
inline constexpr uint32_t kAviChunkHeaderBytes = 8;  // identifier and size before each chunk
inline constexpr size_t kAviIndexEntryBytes = 16;    // one idx1 entry
inline constexpr size_t kAviTimeTextBytes = 32;      // a time chunk's text

// Header fields written when a part closes (byte offsets in the header).
namespace avi_field {
inline constexpr size_t kRiffSize = 4;
inline constexpr size_t kMicroSecPerFrame = 32;  // avih
inline constexpr size_t kTotalFrames = 48;       // avih
inline constexpr size_t kReservedScale = 72;     // avih, reserved: the scale
inline constexpr size_t kReservedRate = 76;      // avih, reserved: the rate
inline constexpr size_t kVideoScale = 128;       // video strh
inline constexpr size_t kVideoRate = 132;        // video strh
inline constexpr size_t kVideoLength = 140;      // video strh
inline constexpr size_t kAudioRate = 256;        // audio strh
inline constexpr size_t kSamplesPerSec = 300;    // audio strf
inline constexpr size_t kAvgBytesPerSec = 304;   // audio strf
inline constexpr size_t kTextScale = 356;        // text strh
inline constexpr size_t kTextRate = 360;         // text strh
inline constexpr size_t kMoviSize = 408;         // size of the movi list
}  // namespace avi_field

// Fields of an idx1 entry.
namespace avi_index_field {
inline constexpr size_t kId = 0;
inline constexpr size_t kFlags = 4;
inline constexpr size_t kChunkOffset = 8;  // from the "movi" identifier
inline constexpr size_t kChunkLength = 12;
}  // namespace avi_index_field

}  // namespace tarvel
