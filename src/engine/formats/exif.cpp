/*
 * Builds an EXIF segment in memory and splices it into a JPEG. exifSegment computes all offsets
 * first, because IFD0 has to hold the position of the second IFD, then has writeIfd fill both and
 * wraps the result in an APP1 header. jpegWithExif picks the insertion point and copies the
 * picture around the segment.
 */
#include "engine/formats/exif.h"

#include <algorithm>

#include "engine/formats/endian.h"

namespace tarvel {

namespace {

constexpr uint16_t kAscii = 2;
constexpr uint16_t kLong = 4;
constexpr uint16_t kUndefined = 7;
constexpr uint16_t kTagImageDescription = 0x010E;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagExifVersion = 0x9000;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagOffsetTimeOriginal = 0x9011;
constexpr size_t kEntryBytes = 12;
constexpr size_t kTiffHeaderBytes = 8;

size_t ifdBytes(size_t entries) {
    // Entry count (2), the entries, then the offset of the next IFD (4): 2 entries take 30 bytes,
    // 3 take 42.
    return 2 + entries * kEntryBytes + 4;
}

// An entry whose value lives in the data area (or inline when 4 bytes or less).
struct Entry {
    uint16_t tag, type;
    std::vector<uint8_t> value;  // ASCII with its NUL, or the raw bytes
    // Counts values of the type, not bytes: a single kLong has count 1 and 4 bytes.
    uint32_t count;
};

Entry ascii(uint16_t tag, const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return {tag, kAscii, v, static_cast<uint32_t>(v.size())};
}

// Writes one IFD at `at` (offsets from the TIFF header) with its values from
// `dataAt` on; returns where its data ends.
size_t writeIfd(std::vector<uint8_t>& tiff, size_t at, size_t dataAt,
                const std::vector<Entry>& entries) {
    putU16le(tiff.data() + at, static_cast<uint16_t>(entries.size()));
    size_t e = at + 2;
    for (const Entry& x : entries) {
        putU16le(tiff.data() + e, x.tag);
        putU16le(tiff.data() + e + 2, x.type);
        putU32le(tiff.data() + e + 4, x.count);
        if (x.value.size() <= 4) {
            std::copy(x.value.begin(), x.value.end(), tiff.begin() + static_cast<ptrdiff_t>(e + 8));
        } else {
            putU32le(tiff.data() + e + 8, static_cast<uint32_t>(dataAt));
            // The extra byte leaves room for the padding of an odd-sized value. After an
            // even-sized last value it is surplus, and exifSegment cuts it off.
            if (tiff.size() < dataAt + x.value.size() + 1)
                tiff.resize(dataAt + x.value.size() + 1);
            std::copy(x.value.begin(), x.value.end(),
                      tiff.begin() + static_cast<ptrdiff_t>(dataAt));
            dataAt += x.value.size() + (x.value.size() & 1);  // values start on even offsets
        }
        e += kEntryBytes;
    }
    putU32le(tiff.data() + e, 0);  // no next IFD
    return dataAt;
}

// Must leave out inline values and round up exactly as writeIfd does, since the offsets in
// exifSegment are built on this sum.
size_t dataBytes(const std::vector<Entry>& entries) {
    size_t n = 0;
    for (const Entry& x : entries)
        if (x.value.size() > 4)
            n += x.value.size() + (x.value.size() & 1);
    return n;
}

}  // namespace

std::vector<uint8_t> exifSegment(const ExifTimes& t) {
    // Tags ascend within each IFD, as TIFF requires; writeIfd keeps the order given here.
    std::vector<Entry> exif = {{kTagExifVersion, kUndefined, {'0', '2', '3', '2'}, 4},
                               ascii(kTagDateTimeOriginal, t.dateTimeOriginal),
                               ascii(kTagOffsetTimeOriginal, t.offsetTimeOriginal)};
    std::vector<Entry> ifd0 = {ascii(kTagImageDescription, t.imageDescription),
                               {kTagExifIfd, kLong, {0, 0, 0, 0}, 1}};
    // With a 10-character description (11 bytes with its NUL, padded to 12), IFD0 is at 8, its
    // data at 38, the second IFD at 50 and its data at 92.
    const size_t ifd0At = kTiffHeaderBytes;
    const size_t ifd0Data = ifd0At + ifdBytes(ifd0.size());
    const size_t exifAt = ifd0Data + dataBytes(ifd0);
    const size_t exifData = exifAt + ifdBytes(exif.size());
    // Replaces the zero placeholder, so it has to come before ifd0 is written. The value stays 4
    // bytes and inline, which leaves the offsets above valid.
    putU32le(ifd0[1].value.data(), static_cast<uint32_t>(exifAt));

    std::vector<uint8_t> tiff(exifData + dataBytes(exif), 0);
    tiff[0] = 'I';
    tiff[1] = 'I';
    putU16le(tiff.data() + 2, 42);
    putU32le(tiff.data() + 4, static_cast<uint32_t>(ifd0At));
    writeIfd(tiff, ifd0At, ifd0Data, ifd0);
    writeIfd(tiff, exifAt, exifData, exif);
    tiff.resize(exifData + dataBytes(exif));

    static constexpr uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0};
    seg.insert(seg.end(), std::begin(kExifId), std::end(kExifId));
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // The length counts its own two bytes but not the marker: a 130-byte segment stores 128.
    putU16be(seg.data() + 2, static_cast<uint16_t>(seg.size() - 2));
    return seg;
}

std::vector<uint8_t> jpegWithExif(std::span<const uint8_t> jpeg, const ExifTimes& t) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {};
    size_t at = 2;
    // After a JFIF APP0, which must come first.
    if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
        const size_t len = getU16be(jpeg.data() + 4);
        // len includes its own two bytes, so an APP0 of length 16 ends at 20. A length below 2 or
        // past the data leaves the insertion point right after SOI.
        if (len >= 2 && 4 + len <= jpeg.size())
            at = 4 + len;
    }
    const auto seg = exifSegment(t);
    std::vector<uint8_t> out;
    out.reserve(jpeg.size() + seg.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
    return out;
}

}  // namespace tarvel
