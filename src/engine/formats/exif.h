// The EXIF block a still picture carries its recorded time and channel in,
// so any photo viewer, and tools such as exiftool, show when and where it was
// taken: DateTimeOriginal and OffsetTimeOriginal (its zone), and an
// ImageDescription. Written field by field, little-endian ("II").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvel {

struct ExifTimes {
    std::string dateTimeOriginal;    // "2005:03:07 11:05:20", the local time
    std::string offsetTimeOriginal;  // "+08:00"
    std::string imageDescription;    // ASCII
};

// The APP1 segment (marker, length, "Exif\0\0", TIFF header and two IFDs).
std::vector<uint8_t> exifSegment(const ExifTimes& t);

// The JPEG with the segment inserted after its SOI and, when there is one,
// its JFIF APP0 segment; every other byte as it was. Empty when `jpeg` does
// not begin with SOI.
std::vector<uint8_t> jpegWithExif(std::span<const uint8_t> jpeg, const ExifTimes& t);

}  // namespace tarvel
