// The per-channel .avi export over hand-made recordings: audio collection,
// splits, timing patches and the records that are left out.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/export/avi_writer.h"
#include "engine/formats/jpeg_prefix.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "fixture.h"

namespace tarvel {
namespace {

using namespace test;

struct Chunk {
    std::string id;
    uint32_t size;
    size_t at;
};

std::vector<Chunk> chunksOf(const std::vector<uint8_t>& b) {
    std::vector<Chunk> out;
    if (b.size() < 424)
        return out;
    size_t end = 412 + u32At(b, 408);
    for (size_t at = 416; at + 8 <= end;) {
        Chunk c{std::string(b.begin() + at, b.begin() + at + 4), u32At(b, at + 4), at};
        out.push_back(c);
        at += 8 + c.size;
    }
    return out;
}

std::string ids(const std::vector<Chunk>& cs) {
    std::string s;
    for (const auto& c : cs)
        s += c.id == "00dc" ? 'V' : c.id == "01wb" ? 'A' : c.id == "02dc" ? 'T' : '?';
    return s;
}

TEST(AviExport, FiveAudioBlocksGoToEveryCheckedChannel) {
    Fixture f;
    auto& w = *f.rec;
    w.addRecord(videoRecord(1, kT0, 1), pattern(100, 1));
    for (uint8_t tag = 1; tag <= 5; ++tag) {
        w.addRecord(audioRecord(tag, kT0), pattern(1600, tag));
        if (tag == 2)
            w.addRecord(audioRecord(2, kT0), pattern(1600, 99));  // repeat: ignored
    }
    w.addRecord(videoRecord(2, kT0, 1), pattern(100, 2));
    w.addRecord(audioRecord(6, kT0 + 1), pattern(1600, 6));  // a sixth block starts anew
    FrameRecord empty = audioRecord(0, kT0 + 1);
    empty.dataLength = -1;
    w.addRecord(empty, {}, true);  // tag 0 and -1: adds nothing, but becomes the last tag
    w.addRecord(audioRecord(0, kT0 + 1), pattern(1600, 7));  // so this one is a repeat
    ExportRequest req = f.request(OutputKind::Avi, "a.avi", channelsOf({1, 2, 9}));
    JobControl control;
    ChannelCounters counters;
    ExportResult r = runExport(req, control, nullptr, &counters);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    auto b1 = fileBytes(f.dir / "a_01.avi");
    auto b2 = fileBytes(f.dir / "a_02.avi");
    auto b9 = fileBytes(f.dir / "a_09.avi");
    EXPECT_EQ(ids(chunksOf(b1)), "VTAA");
    EXPECT_EQ(ids(chunksOf(b2)), "AVTA");
    EXPECT_EQ(ids(chunksOf(b9)), "AA");
    auto c9 = chunksOf(b9);
    ASSERT_EQ(c9.size(), 2u);
    EXPECT_EQ(c9[0].size, 16000u);
    EXPECT_EQ(c9[1].size, 3200u + 0);  // job end: the sixth block alone
    // Samples widened: byte b becomes 0, b.
    auto p1 = pattern(1600, 1);
    EXPECT_EQ(b9[c9[0].at + 8], 0);
    EXPECT_EQ(b9[c9[0].at + 9], p1[0]);
    EXPECT_EQ(b9[c9[0].at + 8 + 3199], p1[1599]);
    EXPECT_EQ(b9[c9[0].at + 8 + 3200 + 1], pattern(1600, 2)[0]);  // not the repeat's bytes
    // Counters: header, 16,000 + 8 for the fifth-block write, the fill alone at job end, index.
    EXPECT_EQ(counters.bytes[8].load(), 416u + 16008 + 3200 + 8 + 16 * 2);
    EXPECT_EQ(counters.bytes[2].load(), 0u);
}

TEST(AviExport, TimingPatchFromCountedAudio) {
    Fixture f;
    auto& w = *f.rec;
    // 300 frames and 50 audio blocks (10 counted seconds).
    int block = 0;
    for (int k = 0; k < 300; ++k) {
        w.addRecord(videoRecord(4, kT0 + k / 30, static_cast<uint16_t>(k)), pattern(60, 1));
        if (k % 6 == 0) {
            w.addRecord(audioRecord(static_cast<uint8_t>(1 + block % 200), kT0 + k / 30),
                        pattern(100, 2));
            ++block;
        }
    }
    ASSERT_EQ(block, 50);
    ExportRequest req = f.request(OutputKind::Avi, "t", channelsOf({4}));
    JobControl control;
    ExportResult r = runExport(req, control);
    ASSERT_EQ(r.outcome, ExportOutcome::Done);
    auto b = fileBytes(f.dir / "t_04.avi");
    EXPECT_EQ(u32At(b, 32), 33333u);
    EXPECT_EQ(u32At(b, 48), 300u);
    EXPECT_EQ(u32At(b, 140), 300u);
    EXPECT_EQ(u32At(b, 72), 33333u);
    EXPECT_EQ(u32At(b, 128), 33333u);
    EXPECT_EQ(u32At(b, 356), 33333u);
    EXPECT_EQ(u32At(b, 76), 1000000u);
}

TEST(AviExport, PartWithoutAudioKeepsItsHeaderTiming) {
    Fixture f;
    for (int k = 0; k < 40; ++k)
        f.rec->addRecord(videoRecord(1, kT0, static_cast<uint16_t>(k)), pattern(200, 1));
    ExportRequest req = f.request(OutputKind::Avi, "na.avi", channelsOf({1}));
    JobControl control;
    ExportResult r = runExport(req, control);
    ASSERT_EQ(r.outcome, ExportOutcome::Done);
    auto b = fileBytes(f.dir / "na_01.avi");
    EXPECT_EQ(u32At(b, 32), 33000u);
    EXPECT_EQ(u32At(b, 72), 0u);
    EXPECT_EQ(u32At(b, 48), 40u);
}

// A video frame that takes the part past its limit ends the part; the next
// part begins with that frame's time chunk. Audio collected so far goes to
// every channel's file, not only the splitting one.
TEST(AviExport, SplitKeepsPendingAudioForEveryChannel) {
    Fixture f;
    auto& w = *f.rec;
    w.addRecord(videoRecord(1, kT0, 1), pattern(300, 1));  // 498 counted
    w.addRecord(videoRecord(2, kT0, 1), pattern(300, 2));
    w.addRecord(audioRecord(1, kT0), pattern(800, 3));
    w.addRecord(audioRecord(2, kT0), pattern(800, 4));     // two blocks pending: 3,200 bytes
    w.addRecord(videoRecord(1, kT0, 2), pattern(300, 5));  // 498+40+498 -> passes 1,000
    w.addRecord(videoRecord(1, kT0, 3), pattern(300, 6));
    ExportRequest req = f.request(OutputKind::Avi, "s.avi", channelsOf({1, 2}));
    ExportLimits limits;
    limits.aviPartBytes = 1000;
    JobControl control;
    ExportResult r = runExport(req, control, nullptr, nullptr, limits);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    ASSERT_EQ(r.files, (std::vector<std::string>{f.dir / "s_01.avi", f.dir / "s_02.avi",
                                                 f.dir / "s_01(1).avi"}));
    auto p0 = fileBytes(f.dir / "s_01.avi");
    auto p1 = fileBytes(f.dir / "s_01(1).avi");
    auto c2 = fileBytes(f.dir / "s_02.avi");
    EXPECT_EQ(ids(chunksOf(p0)), "VTVA");
    EXPECT_EQ(ids(chunksOf(p1)), "TVT");
    EXPECT_EQ(ids(chunksOf(c2)), "VTA");
    EXPECT_EQ(chunksOf(c2)[2].size, 3200u);
    // The old part's writer saw two pictures; its timing counts the one whose
    // time chunk it holds. No audio second was counted, so no timing patch.
    EXPECT_EQ(u32At(p0, 140), 2u);
    EXPECT_EQ(u32At(p0, 48), 2u);
    EXPECT_EQ(u32At(p1, 140), 1u);
    EXPECT_EQ(u32At(p0, 4), p0.size() - 8);
    EXPECT_EQ(u32At(p1, 4), p1.size() - 8);
}

TEST(AviExport, IndexFullStartsANewPart) {
    Fixture f;
    for (int k = 0; k < 7; ++k)
        f.rec->addRecord(videoRecord(1, kT0, static_cast<uint16_t>(k + 1)), pattern(100, 1));
    ExportRequest req = f.request(OutputKind::Avi, "ix.avi", channelsOf({1}));
    ExportLimits limits;
    limits.aviIndexEntries = 7;  // room for three pictures with their time chunks
    JobControl control;
    ExportResult r = runExport(req, control, nullptr, nullptr, limits);
    ASSERT_EQ(r.outcome, ExportOutcome::Done);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(ids(chunksOf(fileBytes(r.files[0]))), "VTVTVT");
    EXPECT_EQ(ids(chunksOf(fileBytes(r.files[1]))), "VTVTVT");
    EXPECT_EQ(ids(chunksOf(fileBytes(r.files[2]))), "VT");
}

TEST(AviExport, RecordsLeftOut) {
    Fixture f;
    auto& w = *f.rec;
    w.addRecord(videoRecord(5, kT0, 1), pattern(100, 1));  // written
    w.addRecord(videoRecord(5, kT0, 2), {});               // length 0: not written
    FrameRecord huge = videoRecord(5, kT0, 3);
    huge.dataOffset = 0;
    huge.dataLength = 2097153;
    w.addRecord(huge, {}, true);                               // too long: skipped, counted
    w.addRecord(videoRecord(5, kT0, 4, 11), pattern(100, 2));  // level 11: skipped, counted
    w.addRecord(videoRecord(5, kT0, 5), pattern(1, 3));        // 1 byte: skipped, counted
    FrameRecord badTag = videoRecord(5, kT0, 7);
    badTag.channelTag = 0xF4;  // low nibble names channel 5, high nibble wrong
    w.addRecord(badTag, pattern(100, 5));
    w.addRecord(videoRecord(5, kT0, 8), pattern(1000, 6));  // written, 1,196-byte chunk
    ExportRequest req = f.request(OutputKind::Avi, "lo.avi", channelsOf({5}), kT0 - 50, kT0 + 50);
    JobControl control;
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
    EXPECT_EQ(r.framesSkipped, 3);
    EXPECT_EQ(r.videoFramesWritten, 2);
    auto b = fileBytes(f.dir / "lo_05.avi");
    auto cs = chunksOf(b);
    ASSERT_EQ(ids(cs), "VTVT");
    EXPECT_EQ(cs[2].size, 1188u);
    EXPECT_EQ(cs[3].at, cs[2].at + 1196);
    JpegPrefixSet prefixes;
    EXPECT_EQ(std::memcmp(b.data() + cs[2].at + 8, prefixes.prefix(8) + 8, 190), 0);
    auto p = pattern(1000, 6);
    EXPECT_EQ(std::memcmp(b.data() + cs[2].at + 198, p.data(), 998), 0);
}

TEST(AviExport, ChannelThatCannotBeCreatedDoesNotStopTheOthers) {
    Fixture f;
    f.rec->addRecord(videoRecord(1, kT0, 1), pattern(100, 1));
    f.rec->addRecord(videoRecord(2, kT0, 1), pattern(100, 2));
    fault::Scope scope;
    fault::addOpenFault({f.dir / "o_01.avi", EACCES, false, true});  // blocks channel 1's file
    ExportRequest req = f.request(OutputKind::Avi, "o", channelsOf({1, 2}));
    JobControl control;
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.outcome, ExportOutcome::Failed);
    EXPECT_TRUE(r.statuses & kOutputOpenError);
    EXPECT_EQ(r.files, std::vector<std::string>{f.dir / "o_02.avi"});
    EXPECT_EQ(ids(chunksOf(fileBytes(f.dir / "o_02.avi"))), "VT");
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

using namespace test;

// A part ends once its count reaches the limit (not only when it passes it).
TEST(AviExport, SplitBoundaryIsReachingTheLimit) {
    struct Case {
        uint32_t limit;
        size_t files;
    };
    // Two 300-byte pictures: 498 + 40, then 498 -> 1,036 counted.
    for (Case c : {Case{1036, 2}, Case{1037, 1}}) {
        Fixture f;
        f.rec->addRecord(videoRecord(1, kT0, 1), pattern(300, 1));
        f.rec->addRecord(videoRecord(1, kT0, 2), pattern(300, 2));
        ExportRequest req = f.request(OutputKind::Avi, "b.avi", channelsOf({1}));
        ExportLimits limits;
        limits.aviPartBytes = c.limit;
        JobControl control;
        ExportResult r = runExport(req, control, nullptr, nullptr, limits);
        EXPECT_EQ(r.files.size(), c.files) << c.limit;
    }
}

}  // namespace
}  // namespace tarvel
