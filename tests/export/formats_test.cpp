// Byte layouts of the export's formats: JPEG prefixes, the AVI header and
// chunks, the .drv header, and the output names.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/export/avi_writer.h"
#include "engine/formats/drv_format.h"
#include "engine/formats/jpeg_prefix.h"
#include "support/export_test_util.h"

namespace tarvel {
namespace {

using test::fileBytes;
using test::TempDir;
using test::u32At;

// Pins the export formats to literal offsets and values, so a change in a builder or writer shows
// up as the field that moved. The builders for tables, prefixes and headers are checked in memory
// first. The AVI writer tests then put those headers and prefixes through open, chunk calls and
// close, and read the finished file back, since sizes and index are complete only after closing.
// The remaining tests cover time text, part names and the choice of the first recording.
std::vector<int> first8(const QuantTable& t) {
    return {t.begin(), t.begin() + 8};
}

// Compares the first eight entries of the luma (0) and chroma (1) tables at three levels. Level 8
// leaves the base table as it is, level 0 multiplies it by 3 (16 becomes 48), and level 10 halves
// it with halves rounded up: 11 / 2 = 5.5 becomes 6, and 21 / 2 = 10.5 becomes 11.
TEST(JpegPrefix, QuantisationTablesFollowTheLevelScale) {
    EXPECT_EQ(first8(quantTable(8, 0)), (std::vector<int>{16, 11, 12, 14, 12, 10, 16, 14}));
    EXPECT_EQ(first8(quantTable(8, 1)), (std::vector<int>{17, 18, 18, 24, 21, 24, 47, 26}));
    EXPECT_EQ(first8(quantTable(0, 0)), (std::vector<int>{48, 33, 36, 42, 36, 30, 48, 42}));
    EXPECT_EQ(first8(quantTable(10, 0)), (std::vector<int>{8, 6, 6, 7, 6, 5, 8, 7}));
    EXPECT_EQ(first8(quantTable(10, 1)), (std::vector<int>{9, 9, 9, 12, 11, 12, 24, 13}));
    // Level 0 triples the table; its largest entries clamp to 255.
    auto t0 = quantTable(0, 0);
    // Baseline JPEG tables hold 8-bit entries, so a scaled value must stop at 255 and not wrap:
    // 297 cut to a byte would be 41.
    EXPECT_EQ(*std::max_element(t0.begin(), t0.end()), 255);
    EXPECT_EQ(t0[63], 255);  // 99 * 3 = 297
    // Level 8 is the standard table: last zigzag entry is 99.
    EXPECT_EQ(quantTable(8, 0)[63], 99);
    EXPECT_EQ(quantTable(8, 1)[63], 99);
}

// The prefix is an AVI chunk header followed by the start of a JPEG, with every segment at the
// same offset for each level. Only the two quantisation tables are compared with values that
// depend on the level.
TEST(JpegPrefix, EveryLevelHasTheSameFrameOfMarkers) {
    JpegPrefixSet set;
    for (int q = 0; q < kJpegLevels; ++q) {
        const uint8_t* p = set.prefix(q);
        SCOPED_TRACE(q);
        EXPECT_EQ(std::memcmp(p, "00dc", 4), 0);
        // The chunk size is still zero here because it depends on the payload; the chunk layout
        // test below finds it filled in.
        EXPECT_EQ(getU32le(p + 4), 0u);
        const uint8_t soiApp0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 1, 0};
        EXPECT_EQ(std::memcmp(p + 8, soiApp0, sizeof soiApp0), 0);
        // APP0 starts at byte 10 and takes 2 + 16 bytes, so these zeros complete it and the
        // comment segment follows at 28.
        for (int k = 20; k < 28; ++k)
            EXPECT_EQ(p[k], 0);
        // An empty-looking comment segment of one zero byte, then the header of a single DQT
        // segment holding both tables: 0x84 = 132 = 2 + 2 * (1 + 64). The last zero is the id of
        // the luma table.
        const uint8_t com[] = {0xFF, 0xFE, 0x00, 0x03, 0x00, 0xFF, 0xDB, 0x00, 0x84, 0x00};
        EXPECT_EQ(std::memcmp(p + 28, com, sizeof com), 0);
        auto lum = quantTable(q, 0), chr = quantTable(q, 1);
        EXPECT_EQ(std::memcmp(p + 38, lum.data(), 64), 0);
        EXPECT_EQ(p[102], 0x01);
        EXPECT_EQ(std::memcmp(p + 103, chr.data(), 64), 0);
        // The frame header gives height 0x00E0 = 224 and width 0x02D0 = 720, the size of one
        // field.
        const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xE0, 0x02, 0xD0, 0x03,
                               0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
        EXPECT_EQ(std::memcmp(p + 167, sof, sizeof sof), 0);
        // These 14 bytes reach offset 199, two past the written prefix. The payload brings its own
        // 0x3F and 0x00, so writing them from here as well would double them.
        const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                               0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
        EXPECT_EQ(std::memcmp(p + 186, sos, sizeof sos), 0);
        EXPECT_EQ(p[kJpegPrefixBytes - 1], 0x00);  // spectral start ends what is written
    }
}

// Checks the fixed header before any closing patch. List sizes count from just after the size
// field, so each must lead to the next list: 20 + 384 = 404 is where the movi list begins, and 96
// + 116 = 212 is where the audio stream's list begins. Adding or resizing a field means changing
// every enclosing size and all later offsets.
TEST(AviHeader, FieldsAndListSizes) {
    AviHeader h = buildAviHeader();
    auto u32 = [&](size_t at) { return getU32le(h.data() + at); };
    auto id = [&](size_t at) {
        return std::string(reinterpret_cast<const char*>(h.data() + at), 4);
    };
    EXPECT_EQ(id(0), "RIFF");
    // The RIFF size leaves out its own 8 bytes: 416 - 8 = 408.
    EXPECT_EQ(u32(4), 408u);
    EXPECT_EQ(id(8), "AVI ");
    EXPECT_EQ(u32(16), 384u);
    EXPECT_EQ(id(24), "avih");
    EXPECT_EQ(u32(32), 33000u);
    EXPECT_EQ(u32(36), 2000000u);
    EXPECT_EQ(u32(44), 0x10u);
    EXPECT_EQ(u32(56), 3u);
    EXPECT_EQ(u32(64), 720u);
    // The AVI declares 448 lines, twice the 224 in the JPEG frame header.
    EXPECT_EQ(u32(68), 448u);
    EXPECT_EQ(u32(92), 116u);
    EXPECT_EQ(id(108), "vids");
    EXPECT_EQ(id(112), "MJPG");
    EXPECT_EQ(u32(128), 33000u);
    EXPECT_EQ(u32(132), 1000000u);
    EXPECT_EQ(u32(148), 0xFFFFFFFFu);
    EXPECT_EQ(u32(168), 40u);
    EXPECT_EQ(getU16le(h.data() + 186), 24);
    // Image size of a 24-bit picture: 720 * 448 * 3 = 967680.
    EXPECT_EQ(u32(192), 967680u);
    EXPECT_EQ(u32(216), 96u);
    EXPECT_EQ(id(232), "auds");
    EXPECT_EQ(id(236), "    ");
    EXPECT_EQ(u32(252), 1u);
    EXPECT_EQ(u32(256), 8000u);
    EXPECT_EQ(u32(276), 1u);
    EXPECT_EQ(u32(292), 20u);
    EXPECT_EQ(getU16le(h.data() + 296), 1);
    // Bytes per second of 16-bit mono sound: 8000 * 2 = 16000.
    EXPECT_EQ(u32(304), 16000u);
    EXPECT_EQ(getU16le(h.data() + 310), 16);
    EXPECT_EQ(u32(320), 80u);
    EXPECT_EQ(id(336), "txts");
    EXPECT_EQ(id(340), "draw");
    EXPECT_EQ(getU16le(h.data() + 386), 224);
    EXPECT_EQ(getU16le(h.data() + 388), 720);
    EXPECT_EQ(getU16le(h.data() + 390), 244);
    EXPECT_EQ(u32(396), 4u);
    EXPECT_EQ(id(404), "LIST");
    EXPECT_EQ(u32(408), 4u);
    EXPECT_EQ(id(412), "movi");
    // Every byte not named is zero: count the nonzero bytes of a few gaps.
    for (size_t at : {40u, 52u, 60u, 72u, 80u, 84u, 116u, 124u, 136u, 156u, 196u, 208u})
        EXPECT_EQ(u32(at), 0u) << at;
}

// A part closed without chunks still gets an index header: 416 header bytes + 8 = 424, and the
// RIFF size is 424 - 8 = 416. The index already counts as 8 bytes before the first entry.
TEST(AviWriter, EmptyPartIs424Bytes) {
    TempDir dir;
    AviWriter w;
    ASSERT_TRUE(w.open(dir / "e.avi", buildAviHeader()));
    EXPECT_EQ(w.indexBytes(), 8u);
    ASSERT_TRUE(w.close(std::nullopt));
    auto b = fileBytes(dir / "e.avi");
    ASSERT_EQ(b.size(), 424u);
    EXPECT_EQ(u32At(b, 4), 416u);
    EXPECT_EQ(u32At(b, 408), 4u);
    EXPECT_EQ(std::string(b.begin() + 416, b.begin() + 420), "idx1");
    EXPECT_EQ(u32At(b, 420), 0u);
}

// Writes one chunk of each kind plus an empty one, then checks position, index entry and closing
// patches against the bytes on disk.
TEST(AviWriter, ChunkLayoutIndexAndClosingPatches) {
    TempDir dir;
    // A 1,000-byte payload (a counting pattern) in a source file.
    std::vector<uint8_t> payload(1000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    {
        // Four filler bytes put the payload at offset 4, so a writer that ignored the source
        // offset would copy them and fail the comparison.
        std::ofstream s(dir / "src", std::ios::binary);
        s.write("xxxx", 4);
        s.write(reinterpret_cast<const char*>(payload.data()), payload.size());
    }
    InputFile src;
    ASSERT_TRUE(src.open(dir / "src"));
    JpegPrefixSet prefixes;
    AviWriter w;
    ASSERT_TRUE(w.open(dir / "a.avi", buildAviHeader()));
    ASSERT_TRUE(w.videoChunk(prefixes.prefix(8), src, 4, 1000));
    // The 198-byte prefix and 998 of the 1,000 payload bytes make 1196; the last two payload bytes
    // are not written.
    EXPECT_EQ(w.dataEnd(), 416u + 1196);
    const uint8_t audio[6] = {0, 1, 0, 2, 0, 3};
    w.audioChunk(audio, 6);
    w.audioChunk(audio, 0);  // an empty audio chunk is 8 bytes and still indexed
    w.timeChunk(1111715707);
    ASSERT_TRUE(w.close(AviTiming{33333, 300}));
    auto b = fileBytes(dir / "a.avi");

    // Video chunk: prefix with size 1188, then 998 payload bytes.
    EXPECT_EQ(std::string(b.begin() + 416, b.begin() + 420), "00dc");
    // The size leaves out the chunk's 8-byte header: 190 + 998 = 1188.
    EXPECT_EQ(u32At(b, 420), 1188u);
    EXPECT_EQ(std::memcmp(b.data() + 424, prefixes.prefix(8) + 8, 190), 0);
    EXPECT_EQ(std::memcmp(b.data() + 416 + 198, payload.data(), 998), 0);
    // Next chunk right after 1,196 bytes.
    const size_t audioAt = 416 + 1196;
    EXPECT_EQ(std::string(b.begin() + audioAt, b.begin() + audioAt + 4), "01wb");
    EXPECT_EQ(u32At(b, audioAt + 4), 6u);
    const size_t emptyAt = audioAt + 14;
    EXPECT_EQ(u32At(b, emptyAt + 4), 0u);
    const size_t timeAt = emptyAt + 8;
    EXPECT_EQ(std::string(b.begin() + timeAt, b.begin() + timeAt + 4), "02dc");
    EXPECT_EQ(u32At(b, timeAt + 4), 32u);
    const size_t dataEnd = timeAt + 40;
    // idx1: four entries, flags 0x10, offsets from 412.
    EXPECT_EQ(std::string(b.begin() + dataEnd, b.begin() + dataEnd + 4), "idx1");
    EXPECT_EQ(u32At(b, dataEnd + 4), 64u);
    const size_t e = dataEnd + 8;
    // Columns are unused id, offset and size. Offsets count from the "movi" id at 412, so the
    // first chunk, at 416, has offset 4 and the audio chunk, at 1612, has 1200.
    const uint32_t want[4][3] = {{0, 4, 1188},
                                 {0, static_cast<uint32_t>(audioAt - 412), 6},
                                 {0, static_cast<uint32_t>(emptyAt - 412), 0},
                                 {0, static_cast<uint32_t>(timeAt - 412), 32}};
    const char* ids[4] = {"00dc", "01wb", "01wb", "02dc"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(std::string(b.begin() + e + 16 * k, b.begin() + e + 16 * k + 4), ids[k]);
        EXPECT_EQ(u32At(b, e + 16 * k + 4), 0x10u);
        EXPECT_EQ(u32At(b, e + 16 * k + 8), want[k][1]);
        EXPECT_EQ(u32At(b, e + 16 * k + 12), want[k][2]);
    }
    ASSERT_EQ(b.size(), e + 64);
    // Closing patches and timing.
    EXPECT_EQ(u32At(b, 4), b.size() - 8);
    // The movi size covers its 4-byte id and all chunks, but not the index: 1674 - 416 + 4 = 1262.
    EXPECT_EQ(u32At(b, 408), dataEnd - 416 + 4);
    // The two frame counts come from different sources: the stream length counts chunks really
    // written, the main header takes the count passed to close.
    EXPECT_EQ(u32At(b, 140), 1u);   // video frames written
    EXPECT_EQ(u32At(b, 48), 300u);  // frames the timing counted
    // The measured frame time replaces the default 33000 in the main header and in both the video
    // and text streams, which must keep the same pace.
    for (size_t at : {32u, 72u, 128u, 356u})
        EXPECT_EQ(u32At(b, at), 33333u) << at;
    for (size_t at : {76u, 132u, 360u})
        EXPECT_EQ(u32At(b, at), 1000000u) << at;
    // Timing leaves the audio stream alone, as its rate is set by the samples.
    EXPECT_EQ(u32At(b, 256), 8000u);
    EXPECT_EQ(u32At(b, 300), 8000u);
    EXPECT_EQ(u32At(b, 304), 16000u);
}

TEST(AviWriter, TimeTextUsesLocalTime) {
    // The C library rereads TZ on tzset, so each change needs both calls.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2005-03-25 01:55:07 UTC
    auto text = aviTimeText(1111715707);
    // The month is padded with a space, the time fields with zeros; the rest of the text is zero
    // bytes.
    std::string want = "2005/ 3/25 01:55:07";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), want.size()), want);
    for (size_t k = want.size(); k < text.size(); ++k)
        EXPECT_EQ(text[k], 0) << k;
    setenv("TZ", "Asia/Taipei", 1);
    tzset();
    // Taipei is eight hours ahead of UTC, so an instant eight hours earlier shows the same clock
    // time.
    text = aviTimeText(1111715707 - 8 * 3600);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), want.size()), want);
    // The zone belongs to the whole process, so the test ends in UTC to keep Taipei time out of
    // later tests.
    setenv("TZ", "UTC", 1);
    tzset();
}

// After the 4-byte mark come sixteen 16-byte slots, each a two-digit channel number and 14 zeros.
// They end at 4 + 16 * 16 = 260, where the closing mark starts.
TEST(DrvHeader, Layout) {
    DrvHeader h = buildDrvHeader();
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "@D@D");
    for (int k = 0; k < 16; ++k) {
        char want[3];
        std::snprintf(want, sizeof want, "%02d", k + 1);
        EXPECT_EQ(std::string(h.begin() + 4 + 16 * k, h.begin() + 6 + 16 * k), want);
        for (int j = 6; j < 20; ++j)
            EXPECT_EQ(h[16 * k + j], 0);
    }
    EXPECT_EQ(std::string(h.begin() + 260, h.begin() + 263), "~A~");
    for (size_t k = 263; k < h.size(); ++k)
        EXPECT_EQ(h[k], 0);
}

// Part 0 has no number; later parts get it in brackets before the extension. Only a lower-case
// extension is replaced, so "out.DRV" keeps its ending and gains another, and a dot in a folder
// name is not taken for an extension.
TEST(OutputNames, DrvAndAviParts) {
    struct Case {
        std::string save;
        int part;
        std::string want;
    };
    const Case drv[] = {
        {"/x/out.drv", 0, "/x/out.drv"},        {"/x/out.drv", 1, "/x/out(1).drv"},
        {"/x/out.drv", 2, "/x/out(2).drv"},     {"/x/out", 0, "/x/out.drv"},
        {"/x/out", 1, "/x/out(1).drv"},         {"/x/out.DRV", 0, "/x/out.DRV.drv"},
        {"/x/out.DRV", 1, "/x/out.DRV(1).drv"}, {"/x/out.drv", 9, "/x/out(9).drv"},
        {"/x/out.drv", 10, "/x/out(10).drv"},   {"/x.d/out", 0, "/x.d/out.drv"},
    };
    for (const auto& c : drv)
        EXPECT_EQ(drvPartName(c.save, c.part), c.want) << c.save;
    EXPECT_EQ(drvFirstName("/x/out"), "/x/out.drv");
    // AVI names carry the channel as two digits ahead of any part number, so the channels of one
    // export get separate files.
    EXPECT_EQ(aviChannelName("/rec/out.avi", 3, 0), "/rec/out_03.avi");
    EXPECT_EQ(aviChannelName("/rec/out.avi", 11, 0), "/rec/out_11.avi");
    EXPECT_EQ(aviChannelName("/rec/out.avi", 3, 1), "/rec/out_03(1).avi");
    EXPECT_EQ(aviChannelName("/rec/out.avi", 3, 2), "/rec/out_03(2).avi");
    EXPECT_EQ(aviChannelName("/rec/out", 3, 0), "/rec/out_03.avi");
    EXPECT_EQ(aviChannelName("/rec/out.AVI", 16, 12), "/rec/out.AVI_16(12).avi");
    // No fixed-size name field: a long path stays whole.
    std::string longName(300, 'a');
    EXPECT_EQ(aviChannelName("/" + longName, 1, 0), "/" + longName + "_01.avi");
}

// The start time is the number in the file name. For 1000000150 the latest start not after it is
// 1000000100, shared by entries 1 to 3, and the first of them is returned so no sibling is missed.
TEST(StartFileSearch, LatestStartNotAfterWindowAndItsFirstSibling) {
    std::vector<std::string> list = {"/r/s/1000000000.l00", "/r/s/1000000100.l00",
                                     "/r/s/1000000100.l01", "/r/s/1000000100.l02",
                                     "/r/s/1000000200.l00"};
    EXPECT_EQ(findStartRecording(list, 999999999), 0u);  // all start later
    EXPECT_EQ(findStartRecording(list, 1000000050), 0u);
    EXPECT_EQ(findStartRecording(list, 1000000100), 1u);  // first of the shared start
    EXPECT_EQ(findStartRecording(list, 1000000150), 1u);
    EXPECT_EQ(findStartRecording(list, 1000000200), 4u);
    // An empty list also gives 0, so the result alone does not prove that an entry exists.
    EXPECT_EQ(findStartRecording({}, 5), 0u);
}

}  // namespace
}  // namespace tarvel
