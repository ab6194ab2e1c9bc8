// Complete pictures: the header's segments, the standard tables, and that
// header + stored payload is a picture readers decode to the same pixels as
// the recorder's own stream.
#include "engine/formats/jpeg_picture.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sample_disk/sample_disk.h"
#include "support/jpeg_decode.h"

namespace tarvel {
namespace {

std::string hexSha256(const uint8_t* p, size_t n) {
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(p, n, d);
    std::string s;
    char b[3];
    for (uint8_t x : d) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

struct Segment {
    uint8_t marker;
    size_t at;
    size_t length;  // the length field (0 for SOI)
};

// Walks the marker segments from SOI up to and including SOS.
std::vector<Segment> segments(std::span<const uint8_t> h) {
    std::vector<Segment> out;
    size_t at = 0;
    while (at + 2 <= h.size() && h[at] == 0xFF) {
        const uint8_t m = h[at + 1];
        if (m == 0xD8) {
            out.push_back({m, at, 0});
            at += 2;
            continue;
        }
        if (at + 4 > h.size())
            break;
        const size_t len = static_cast<size_t>(h[at + 2]) << 8 | h[at + 3];
        out.push_back({m, at, len});
        if (m == 0xDA)
            break;
        at += 2 + len;
    }
    return out;
}

TEST(JpegPicture, StandardTablesAreTheTypicalOnes) {
    const auto& dht = standardHuffmanSegment();
    // The same bytes a common encoder writes for its default tables.
    EXPECT_EQ(hexSha256(dht.data(), dht.size()),
              "61c9136fec639109467111f35241456fa84980e115cecae6273ae323b0d320bc");
    // Four tables: class/id, sixteen counts, as many values as the counts say.
    const size_t expectedValues[4] = {12, 12, 162, 162};
    const uint8_t expectedIds[4] = {0x00, 0x01, 0x10, 0x11};
    size_t at = 4;
    for (int t = 0; t < 4; ++t) {
        ASSERT_LT(at + 17, dht.size());
        EXPECT_EQ(dht[at], expectedIds[t]);
        size_t n = 0;
        for (int k = 1; k <= 16; ++k)
            n += dht[at + k];
        EXPECT_EQ(n, expectedValues[t]);
        at += 17 + n;
    }
    EXPECT_EQ(at, dht.size());
}

TEST(JpegPicture, HeaderHasEverySegmentAPictureNeeds) {
    for (JpegApp0 app0 : {JpegApp0::AsRecorded, JpegApp0::Jfif}) {
        const JpegHeaderSet headers(app0);
        for (int q = 0; q < kJpegLevels; ++q) {
            SCOPED_TRACE("level " + std::to_string(q));
            const auto h = headers.header(q);
            const auto segs = segments(h);
            std::vector<uint8_t> markers;
            for (const auto& s : segs)
                markers.push_back(s.marker);
            EXPECT_EQ(markers, (std::vector<uint8_t>{0xD8, 0xE0, 0xFE, 0xDB, 0xC4, 0xC0, 0xDA}));
            ASSERT_EQ(segs.size(), 7u);
            EXPECT_EQ(segs[4].length + 2, kStdHuffmanSegmentBytes);
            const char* id = app0 == JpegApp0::Jfif ? "JFIF" : "AVI1";
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data() + 6), 4), id);
            // Ends two bytes into the scan header's last three: the payload
            // brings the spectral end and the approximation byte.
            EXPECT_EQ(segs[6].at + 2 + segs[6].length, h.size() + 2);
            // Apart from the tables, the recorder's header of the level.
            std::vector<uint8_t> want = sample::jpegHeader(q);
            want.insert(want.begin() + 159, standardHuffmanSegment().begin(),
                        standardHuffmanSegment().end());
            if (app0 == JpegApp0::AsRecorded) {
                EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), want);
            }
        }
    }
}

TEST(JpegPicture, DecodesToTheRecordersPixels) {
    for (int q : {0, 5, 10}) {
        SCOPED_TRACE("level " + std::to_string(q));
        const std::vector<uint8_t> payload = sample::jpegPayload(q, 720, 224, 1, 3, 2);
        std::vector<uint8_t> recorded = sample::jpegHeader(q);
        recorded.insert(recorded.end(), payload.begin(), payload.end());
        const auto want = sample::test::decode(recorded);
        ASSERT_TRUE(want.ok) << want.error;
        for (JpegApp0 app0 : {JpegApp0::AsRecorded, JpegApp0::Jfif}) {
            const std::vector<uint8_t> full = completeJpeg(q, payload, app0);
            ASSERT_EQ(full.size(), kJpegCompleteHeaderBytes + payload.size());
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
                                   full.begin() + kJpegCompleteHeaderBytes));
            const auto got = sample::test::decode(full);
            ASSERT_TRUE(got.ok) << got.error;
            EXPECT_EQ(got.warnings, 0);
            EXPECT_EQ(got.width, 720);
            EXPECT_EQ(got.height, 224);
            EXPECT_EQ(got.pixels, want.pixels);
        }
    }
}

}  // namespace
}  // namespace tarvel
