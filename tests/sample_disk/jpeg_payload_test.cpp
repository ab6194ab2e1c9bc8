// The payloads must be real pictures: the fixed 190-byte header of a level
// followed by the stored payload decodes, with libjpeg and with ffmpeg, to
// exactly the picture libjpeg encoded (so the tables match and no Huffman table
// beyond the standard ones is needed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sample_disk/internal.h"
#include "sample_disk/sample_disk.h"
#include "support/jpeg_decode.h"

namespace tarvel::sample {
namespace {

using test::decode;
using test::Decoded;
using test::run;

TEST(QuantTables, LevelsScaleTheStandardTables) {
    using A8 = std::array<int, 8>;
    auto head = [](const std::array<uint8_t, 64>& t) {
        A8 a{};
        for (int k = 0; k < 8; ++k)
            a[k] = t[k];
        return a;
    };
    EXPECT_EQ(head(quantTableZigzag(8, false)), (A8{16, 11, 12, 14, 12, 10, 16, 14}));
    EXPECT_EQ(head(quantTableZigzag(8, true)), (A8{17, 18, 18, 24, 21, 24, 47, 26}));
    EXPECT_EQ(head(quantTableZigzag(0, false)), (A8{48, 33, 36, 42, 36, 30, 48, 42}));
    EXPECT_EQ(head(quantTableZigzag(10, false)), (A8{8, 6, 6, 7, 6, 5, 8, 7}));
    EXPECT_EQ(head(quantTableZigzag(10, true)), (A8{9, 9, 9, 12, 11, 12, 24, 13}));
    // Zigzag position 63 is natural (7,7): 99 in K.1; level 0 clamps 121 (natural (6,5),
    // zigzag 56) to 255.
    EXPECT_EQ(quantTableZigzag(8, false)[63], 99);
    EXPECT_EQ(quantTableZigzag(0, false)[56], 255);
    EXPECT_EQ(quantTableZigzag(0, true)[63], 255);
}

TEST(JpegHeader, FixedLayout) {
    for (int q : {0, 8, 10}) {
        const auto h = jpegHeader(q);
        ASSERT_EQ(h.size(), 190u);
        EXPECT_EQ(h[0], 0xFF);
        EXPECT_EQ(h[1], 0xD8);
        EXPECT_EQ(std::string(h.begin() + 6, h.begin() + 10), "AVI1");
        EXPECT_EQ(h[25], 0xFF);  // DQT at prefix offset 33 = header offset 25
        EXPECT_EQ(h[26], 0xDB);
        const auto luma = quantTableZigzag(q, false);
        EXPECT_TRUE(std::equal(luma.begin(), luma.end(), h.begin() + 30));
        EXPECT_EQ(h[159], 0xFF);  // SOF0 at prefix offset 167
        EXPECT_EQ(h[160], 0xC0);
        EXPECT_EQ(h[178], 0xFF);  // SOS at prefix offset 186
        EXPECT_EQ(h[179], 0xDA);
        EXPECT_EQ(h[189], 0x00);  // spectral start
    }
}

// Each level: header + payload decodes without error or warning and equals the
// decode of libjpeg's own complete file; ffmpeg decodes it without complaint.
TEST(JpegPayload, HeaderPlusPayloadDecodesLikeTheEncodedPicture) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvel_jpeg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int q : {0, 8, 10}) {
        SCOPED_TRACE("level " + std::to_string(q));
        const auto payload = jpegPayload(q, 720, 224, 7, 12, 3);
        ASSERT_GE(payload.size(), 4u);
        EXPECT_EQ(payload[0], 0x3F);
        EXPECT_EQ(payload[1], 0x00);
        EXPECT_EQ(payload[payload.size() - 2], 0xFF);
        EXPECT_EQ(payload.back(), 0xD9);

        std::vector<uint8_t> stitched = jpegHeader(q);
        stitched.insert(stitched.end(), payload.begin(), payload.end());
        const Decoded got = decode(stitched);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.warnings, 0);
        EXPECT_EQ(got.width, 720);
        EXPECT_EQ(got.height, 224);
        const Decoded want = decode(encodeJpegFile(q, 720, 224, 7, 12, 3));
        ASSERT_TRUE(want.ok) << want.error;
        EXPECT_TRUE(got.pixels == want.pixels);

        const auto file = dir / ("q" + std::to_string(q) + ".jpg");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(stitched.data()),
                   static_cast<std::streamsize>(stitched.size()));
        EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null -"), "");
    }
    std::filesystem::remove_all(dir);
}

TEST(JpegPayload, PicturesDifferByChannelFrameAndSeedButNotByRun) {
    const auto a = jpegPayload(8, 720, 224, 1, 1, 0);
    EXPECT_EQ(a, jpegPayload(8, 720, 224, 1, 1, 0));
    EXPECT_NE(a, jpegPayload(8, 720, 224, 1, 2, 0));
    EXPECT_NE(a, jpegPayload(8, 720, 224, 1, 1, 1));
    EXPECT_NE(a, jpegPayload(8, 720, 224, 2, 1, 0));
    // Coarser tables give smaller pictures.
    EXPECT_LT(jpegPayload(0, 720, 224, 1, 1, 0).size(), jpegPayload(10, 720, 224, 1, 1, 0).size());
}

}  // namespace
}  // namespace tarvel::sample
