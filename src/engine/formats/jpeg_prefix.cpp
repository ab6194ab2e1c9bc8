/*
 * Fills one fixed-size header image per quality level in the constructor. Each image is appended
 * piece by piece from the constant segments, and quantTable supplies the two scaled tables that
 * make the levels differ. The chunk size is left zero here, to be set for each picture. The pieces
 * must add up to exactly kJpegPrefixImageBytes, so a segment that changes length needs that
 * constant changed with it.
 */
#include "engine/formats/jpeg_prefix.h"

#include <algorithm>
#include <cstring>

#include "engine/formats/endian.h"
#include "engine/formats/recorder_signal.h"

namespace tarvel {

namespace {

// ITU-T T.81 Table K.1 and K.2, natural (row-major) order.
constexpr uint8_t kStdLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kStdChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural position of the k-th coefficient in zigzag order.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr uint8_t kApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'A',  'V',  'I',  '1',  0x01,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kComment[5] = {0xFF, 0xFE, 0x00, 0x03, 0x00};
// Baseline frame header: 3 components, Y 2x2 with table 0, Cb/Cr 1x1 with table 1.
constexpr uint8_t kFrameHeader[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x00, 0x02, 0xD0, 0x03,
                                      0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
constexpr uint8_t kScanHeader[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                     0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
constexpr uint16_t kFrameHeight = kFieldHeight;

}  // namespace

QuantTable quantTable(int level, int which) {
    const uint8_t* stdTable = which == 0 ? kStdLuminance : kStdChrominance;
    // Level 0 gives 300 percent, level 8 the standard table itself and level 10 gives 50 percent,
    // so a higher level means finer steps.
    const int scale = 300 - 25 * level;  // percent
    QuantTable t{};
    for (int k = 0; k < 64; ++k) {
        // Adding 50 rounds to the nearest step: at level 10 an entry of 11 becomes (550 + 50) /
        // 100 = 6. At level 0 an entry of 121 becomes 363 and is cut to 255, the most an 8-bit
        // table holds.
        int v = (stdTable[kZigzag[k]] * scale + 50) / 100;
        t[k] = static_cast<uint8_t>(std::clamp(v, 1, 255));
    }
    return t;
}

JpegPrefixSet::JpegPrefixSet() {
    for (int q = 0; q < kJpegLevels; ++q) {
        uint8_t* p = prefix(q);
        size_t at = 0;
        // Appends and moves the write position on; the total is 8 + 2 + 18 + 5 + 4 + 130 + 19 + 14
        // = 200 bytes.
        auto put = [&](const uint8_t* bytes, size_t n) {
            std::memcpy(p + at, bytes, n);
            at += n;
        };
        put(reinterpret_cast<const uint8_t*>("00dc"), 4);  // chunk identifier
        putU32le(p + at, 0);                               // chunk size, set per frame
        at += 4;
        const uint8_t soi[2] = {0xFF, 0xD8};  // start of image
        put(soi, 2);
        put(kApp0, sizeof kApp0);
        put(kComment, sizeof kComment);
        const uint8_t dqt[4] = {0xFF, 0xDB, 0x00, 0x84};  // DQT, length 132
        put(dqt, 4);
        for (int which = 0; which < 2; ++which) {
            p[at++] = static_cast<uint8_t>(which);  // Pq = 0 (8-bit), Tq = table id
            QuantTable t = quantTable(q, which);
            put(t.data(), t.size());
        }
        // Taken before put moves on: the height lies 5 bytes into the segment, after marker (2),
        // length (2) and precision (1).
        const size_t frameAt = at;
        put(kFrameHeader, sizeof kFrameHeader);
        putU16be(p + frameAt + 5, kFrameHeight);  // number of lines
        put(kScanHeader, sizeof kScanHeader);
    }
}

}  // namespace tarvel
