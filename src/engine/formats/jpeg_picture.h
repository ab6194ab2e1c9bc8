// Complete JPEG pictures from stored payloads.
//
// A stored payload with the prefix of its quality level is a JPEG stream
// without Huffman tables: the recorder's players fall back to the standard
// tables such a stream implies, but a general picture reader need not. The
// complete header spells them out in one DHT segment between the quantisation
// tables and the frame header, so header + payload (as stored, bit for bit) is
// a picture any JPEG decoder reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/formats/jpeg_prefix.h"

namespace tarvel {

// FF C4, its length, and the four standard tables (DC and AC, luminance and
// chrominance).
inline constexpr size_t kStdHuffmanSegmentBytes = 420;
// SOI, APP0, COM, DQT (159) + DHT (420) + SOF0 and the scan header up to the
// payload (31).
inline constexpr size_t kJpegCompleteHeaderBytes = 610;

const std::array<uint8_t, kStdHuffmanSegmentBytes>& standardHuffmanSegment();

// The APP0 segment of a complete picture: the recorder's own (it marks the
// picture as one field, which readers of a container that states the picture
// size ignore), or a plain JFIF 1.01 segment of the same length for a picture
// that stands alone as a file.
enum class JpegApp0 { AsRecorded, Jfif };

// The complete headers of all quality levels, built once.
class JpegHeaderSet {
  public:
    explicit JpegHeaderSet(JpegApp0 app0 = JpegApp0::AsRecorded);
    std::span<const uint8_t> header(int level) const {
        return {images_.data() + kJpegCompleteHeaderBytes * static_cast<size_t>(level),
                kJpegCompleteHeaderBytes};
    }

  private:
    std::array<uint8_t, kJpegCompleteHeaderBytes * kJpegLevels> images_{};
};

// header(level) followed by the payload, unchanged.
std::vector<uint8_t> completeJpeg(int level, std::span<const uint8_t> payload,
                                  JpegApp0 app0 = JpegApp0::AsRecorded);

}  // namespace tarvel
