// The byte image written before every stored picture in an .avi video chunk:
// the chunk header and a JPEG header up to the start of the scan data. Eleven
// images exist, one per quality level; they differ only in their quantisation
// tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvel {

inline constexpr int kJpegLevels = 11;                // quality levels 0..10
inline constexpr size_t kJpegPrefixImageBytes = 200;  // built image per level
inline constexpr size_t kJpegPrefixBytes = 198;       // bytes written before a payload

using QuantTable = std::array<uint8_t, 64>;  // zigzag order

// Luminance (which = 0) or chrominance (which = 1) table of a quality level.
QuantTable quantTable(int level, int which);

// All eleven prefix images, prefix q at byte 200 * q; only the chunk size field
// (bytes 4..7) changes after they are built.
class JpegPrefixSet {
  public:
    JpegPrefixSet();
    uint8_t* prefix(int level) { return images_.data() + kJpegPrefixImageBytes * level; }
    const uint8_t* prefix(int level) const {
        return images_.data() + kJpegPrefixImageBytes * level;
    }

  private:
    std::array<uint8_t, kJpegPrefixImageBytes * kJpegLevels> images_{};
};

}  // namespace tarvel
