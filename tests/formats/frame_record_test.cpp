/*
 * Checks the 64-byte frame record from its bytes up to its file: the tag that stands for a
 * channel, encoding and decoding, and reading records in sequence or by number. The file tests
 * write small files into a temporary folder and read them back. The last test covers an output
 * file that cannot be created.
 */
#include "engine/formats/frame_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/io/file_io.h"

namespace tarvel {
namespace {

// Each expected tag is 15 * (16 - channel), so its two nibbles add up to 15: channel 2 is 225,
// 0xE1. The values 0, 241 (0xF1) and 255 (0xFF) break that and name no channel.
TEST(ChannelTag, SixteenTagsAndStrangers) {
    const int expected[16] = {240, 225, 210, 195, 180, 165, 150, 135,
                              120, 105, 90,  75,  60,  45,  30,  15};
    for (int ch = 1; ch <= 16; ++ch) {
        EXPECT_EQ(channelTag(ch), expected[ch - 1]);
        EXPECT_EQ(channelOfTag(channelTag(ch)), ch);
    }
    EXPECT_FALSE(channelOfTag(0).has_value());
    EXPECT_FALSE(
        channelOfTag(241).has_value());  // low nibble names channel 2, high nibble does not
    EXPECT_FALSE(channelOfTag(255).has_value());
}

TEST(FrameRecord, RoundTripKeepsUninterpretedBytes) {
    FrameRecord r;
    // The 64 filler bytes all differ, so a byte copied from the wrong place would show. The fields
    // set next must win over them: raw[0] is 1, yet bytes[0] comes out as 0xFB.
    for (size_t i = 0; i < 64; ++i)
        r.raw[i] = static_cast<uint8_t>(i * 7 + 1);
    r.frameTime = -5;
    r.frameSeq = 0xBEEF;
    r.channelTag = 165;
    r.qualityLevel = 10;
    r.frameKind = 1;
    r.dataOffset = 0x01020304;
    r.dataLength = -1;
    auto bytes = encodeFrameRecord(r);
    FrameRecord back = decodeFrameRecord(bytes.data());
    EXPECT_EQ(back.frameTime, -5);
    EXPECT_EQ(back.frameSeq, 0xBEEF);
    EXPECT_EQ(back.channelTag, 165);
    EXPECT_EQ(back.qualityLevel, 10);
    EXPECT_EQ(back.frameKind, 1);
    EXPECT_EQ(back.dataOffset, 0x01020304);
    EXPECT_EQ(back.dataLength, -1);
    EXPECT_EQ(bytes[12], r.raw[12]);  // not interpreted, copied
    EXPECT_EQ(bytes[0], 0xFB);        // little-endian -5
    EXPECT_EQ(bytes[3], 0xFF);
}

class LFileTest : public ::testing::Test {
  protected:
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("tarvel_lfile_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, size_t bytes) {
        auto p = (dir_ / name).string();
        std::ofstream f(p, std::ios::binary);
        // Every byte holds the 1-based number of its record, so a reader can tell which one it
        // got; the 30 bytes left over after three records hold 4 and must not be returned.
        for (size_t i = 0; i < bytes; ++i)
            f.put(static_cast<char>(i / 64 + 1));
        return p;
    }
};

TEST_F(LFileTest, WholeRecordsOnlyAndPositions) {
    struct Case {
        size_t bytes;
        int records;
    } cases[] = {{0, 0}, {63, 0}, {64, 1}, {100, 1}, {64 * 3 + 30, 3}};
    for (auto c : cases) {
        auto p = write("f" + std::to_string(c.bytes), c.bytes);
        LFileReader r(128);  // small buffer: records straddle refills
        ASSERT_TRUE(r.open(p));
        int n = 0;
        FrameRecord rec;
        while (r.next(rec)) {
            ++n;
            EXPECT_EQ(rec.raw[0], n);
        }
        EXPECT_EQ(n, c.records) << c.bytes;
        if (c.records >= 3) {
            // Record numbers start at 1, so record 3 begins at byte 2 * 64 = 128. The seek follows
            // a next() that hit the end, so it must also make the reader usable again.
            ASSERT_TRUE(r.seekRecord(3));
            EXPECT_EQ(r.position(), 128u);
            ASSERT_TRUE(r.next(rec));
            EXPECT_EQ(rec.raw[0], 3);
        }
    }
    EXPECT_FALSE(firstFrameTime(write("empty", 0)).has_value());
}

TEST(OutputFile, ReportsFailureToCreate) {
    OutputFile out;
    EXPECT_FALSE(out.create("/nonexistent-dir/x.drv"));
    ASSERT_TRUE(out.error().has_value());
    EXPECT_NE(out.error()->message().find("/nonexistent-dir/x.drv"), std::string::npos);
}

}  // namespace
}  // namespace tarvel
