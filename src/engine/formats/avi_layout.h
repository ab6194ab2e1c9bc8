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
inline constexpr size_t riffSize = 4;
inline constexpr size_t microSecPerFrame = 32;  // avih
inline constexpr size_t totalFrames = 48;       // avih
inline constexpr size_t reservedScale = 72;     // avih, reserved: the scale
inline constexpr size_t reservedRate = 76;      // avih, reserved: the rate
inline constexpr size_t videoScale = 128;       // video strh
inline constexpr size_t videoRate = 132;        // video strh
inline constexpr size_t videoLength = 140;      // video strh
inline constexpr size_t audioRate = 256;        // audio strh
inline constexpr size_t samplesPerSec = 300;    // audio strf
inline constexpr size_t avgBytesPerSec = 304;   // audio strf
inline constexpr size_t textScale = 356;        // text strh
inline constexpr size_t textRate = 360;         // text strh
inline constexpr size_t moviSize = 408;         // size of the movi list
}  // namespace avi_field

// Fields of an idx1 entry.
namespace avi_index_field {
inline constexpr size_t id = 0;
inline constexpr size_t flags = 4;
inline constexpr size_t chunkOffset = 8;  // from the "movi" identifier
inline constexpr size_t chunkLength = 12;
}  // namespace avi_index_field

}  // namespace tarvel
