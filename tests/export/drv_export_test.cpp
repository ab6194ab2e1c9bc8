// The .drv writer over hand-made recordings: which records become blocks, the
// check byte, payloads, parts and failures.
#include <gtest/gtest.h>

#include "engine/formats/drv_format.h"
#include "engine/formats/drv_reader.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "fixture.h"

namespace tarvel {
namespace {

using namespace test;

// Collects blocks up to the first read failure and returns what it has, so the result alone can't
// tell a short file from a whole one. Callers that care pass error, which is left empty only when
// the reader stopped at the end of the file.
std::vector<DrvBlock> readAll(const std::string& path, std::string* error = nullptr) {
    std::vector<DrvBlock> out;
    DrvReader r;
    if (!r.open(path)) {
        if (error)
            *error = r.error();
        return out;
    }
    DrvBlock b;
    while (r.next(b))
        out.push_back(b);
    if (error)
        *error = r.atEnd() ? "" : r.error();
    return out;
}

struct Progress : ExportObserver {
    std::vector<int> percents;
    void onProgress(int percent, int64_t, int64_t) override { percents.push_back(percent); }
};

// The repeat guard works per channel on time and sequence. Channel 3 starts at (kT0, 1), drops the
// same pair and then kT0 - 1 although its sequence 9 is higher, and takes (kT0, 2) and (kT0 + 1,
// 0): a later second may start the sequence again.
TEST(DrvExport, ChoosesVideoFramesOfCheckedChannelsThatMoveForward) {
    Fixture f;
    auto& w = *f.rec;
    w.addRecord(videoRecord(3, kT0, 1), pattern(40, 1));      // 0 written
    w.addRecord(videoRecord(3, kT0, 1), pattern(40, 2));      //   repeat: dropped
    w.addRecord(videoRecord(5, kT0, 0), pattern(41, 3));      // 1 written
    w.addRecord(videoRecord(3, kT0 - 1, 9), pattern(42, 4));  // older than ch 3's last: dropped
    w.addRecord(videoRecord(4, kT0, 1), pattern(43, 5));      //   channel not checked
    w.addRecord(audioRecord(7, kT0), pattern(160, 6));        //   audio never reaches .drv
    FrameRecord tag0 = videoRecord(3, kT0, 5);
    tag0.channelTag = 0;
    w.addRecord(tag0, pattern(10, 7));  // tag 0: no channel
    FrameRecord tag241 = videoRecord(3, kT0, 6);
    tag241.channelTag = 241;
    w.addRecord(tag241, pattern(10, 8));                       // 241: no channel
    w.addRecord(videoRecord(3, kT0, 2), pattern(44, 9));       // 2 written
    w.addRecord(videoRecord(3, kT0 + 1, 0), pattern(45, 10));  // 3 written
    ExportRequest req = f.request(OutputKind::Drv, "out.drv", channelsOf({3, 5}));
    JobControl control;
    Progress progress;
    ChannelCounters counters;
    ExportResult r = runExport(req, control, &progress, &counters);
    ASSERT_EQ(r.outcome, ExportOutcome::Done);
    // The run is counted before any choice by channel or kind, so the six dropped records are part
    // of the ten.
    EXPECT_EQ(r.recordsInRun, 10);
    EXPECT_EQ(r.videoFramesWritten, 4);
    std::string error;
    auto blocks = readAll(f.dir / "out.drv", &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 4u);
    const std::pair<int, uint16_t> want[] = {{3, 1}, {5, 0}, {3, 2}, {3, 0}};
    const uint8_t seeds[] = {1, 3, 9, 10};
    // A block takes its payload plus 70 bytes, 64 of them the record. Here that is 40 + 41 + 44 +
    // 45 = 170 payload bytes and 4 * 70 = 280 more after the header.
    uint64_t total = kDrvHeaderBytes;
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(blocks[k].fields.channelTag, channelTag(want[k].first)) << k;
        EXPECT_EQ(blocks[k].fields.frameSeq, want[k].second) << k;
        EXPECT_EQ(blocks[k].payload, pattern(blocks[k].payload.size(), seeds[k])) << k;
        EXPECT_EQ(blocks[k].record[20],
                  static_cast<uint8_t>(60 + want[k].second));  // raw bytes kept
        total += blocks[k].payload.size() + 70;
    }
    // A .drv holds its channels in one file, so its bytes are counted in slot 0 although channels
    // 3 and 5 were exported.
    EXPECT_EQ(counters.bytes[0].load(), total);
    // Progress moves with records read, not with records written: ten records give ten steps of 10
    // percent, dropped ones included.
    EXPECT_EQ(progress.percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

// The writer xors the whole stored record, old check byte included, and puts the result in byte 7.
// A record stored with 0 there gets the xor of its other bytes; one whose check byte already
// matched comes out as 0.
TEST(DrvExport, CheckByteIsTheXorOfTheStoredRecord) {
    Fixture f(0);
    auto& w = *f.rec;
    // Stored check byte 0: the result is the xor of the other 63 bytes.
    FrameRecord a = videoRecord(1, 10, 1);
    a.checkByte = 0;
    // Stored bytes already xor to zero: written with check byte 0.
    FrameRecord b = videoRecord(1, 10, 2);
    b.checkByte = 0;
    // Length and offset are part of the xor, so they must hold their final values before the check
    // byte is computed. Offset 40 follows from the two 20-byte payloads added ahead of this one.
    b.dataLength = 33;  // as the writer will set it
    b.dataOffset = 40;
    auto bytes = encodeFrameRecord(b);
    b.checkByte = recordXor(bytes.data());
    // frameTime 0 and frameSeq 0 is the repeat guard's starting point: dropped.
    FrameRecord zero = videoRecord(2, 0, 0);
    w.addRecord(zero, pattern(20, 1));
    w.addRecord(a, pattern(20, 2));
    w.addRecord(b, pattern(33, 3), true);
    auto storedA = encodeFrameRecord(a);
    storedA[56] = 20;  // dataOffset 20, dataLength 20 as written
    storedA[60] = 20;
    ExportRequest req = f.request(OutputKind::Drv, "cb", allChannels(), 0, 100);
    JobControl control;
    ExportResult r = runExport(req, control);
    ASSERT_EQ(r.outcome, ExportOutcome::Done);
    auto blocks = readAll(f.dir / "cb.drv");
    ASSERT_EQ(blocks.size(), 2u);
    storedA[7] = 0;
    EXPECT_EQ(blocks[0].record[7], recordXor(storedA.data()));
    // A non-zero value shows that the byte was computed and not copied from the stored 0.
    EXPECT_NE(blocks[0].record[7], 0);
    EXPECT_EQ(blocks[1].record[7], 0);
    EXPECT_EQ(blocks[1].fields.dataLength, 33);
}

// A payload that can't be read does not cost the record: its block is written without payload, the
// frame counts as skipped and the export ends with warnings. So four records give four blocks but
// only two written frames.
TEST(DrvExport, PayloadsPastTheFileEndOrBeyondTheOldBufferSize) {
    Fixture f;
    auto& w = *f.rec;
    const auto big = pattern(400000, 5);  // larger than the 393,216-byte buffer
    w.addRecord(videoRecord(1, kT0, 1), big);
    FrameRecord past = videoRecord(1, kT0, 2);
    // The last record below appends 50 bytes to the i file, so at export time this range still
    // ends 40 bytes past the end.
    past.dataOffset = static_cast<int32_t>(w.iSize()) - 10;
    past.dataLength = 100;  // runs 90 bytes past the end of the i file
    w.addRecord(past, {}, true);
    FrameRecord negative = videoRecord(1, kT0, 3);
    negative.dataOffset = 0;
    negative.dataLength = -5;
    w.addRecord(negative, {}, true);
    w.addRecord(videoRecord(1, kT0, 4), pattern(50, 6));
    ExportRequest req = f.request(OutputKind::Drv, "p.drv", channelsOf({1}));
    JobControl control;
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
    EXPECT_EQ(r.framesSkipped, 2);
    EXPECT_EQ(r.videoFramesWritten, 2);
    std::string error;
    auto blocks = readAll(f.dir / "p.drv", &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_TRUE(blocks[0].hasPayload);
    EXPECT_EQ(blocks[0].payload, big);
    EXPECT_FALSE(blocks[1].hasPayload);
    // The length field keeps the record's own length even where no payload follows, so a reader
    // must not skip that many bytes. The -5 further down reads as 2^32 - 5 = 0xFFFFFFFB when taken
    // as unsigned.
    EXPECT_EQ(blocks[1].lengthField, 100u);
    EXPECT_FALSE(blocks[2].hasPayload);
    EXPECT_EQ(blocks[2].lengthField, 0xFFFFFFFBu);
    EXPECT_EQ(blocks[3].payload, pattern(50, 6));
}

TEST(DrvExport, SplitsWhenThePartPassesItsLimit) {
    Fixture f;
    for (uint16_t s = 1; s <= 7; ++s)
        f.rec->addRecord(videoRecord(2, kT0, s), pattern(30, s));
    ExportRequest req = f.request(OutputKind::Drv, "sp.drv", channelsOf({2}));
    ExportLimits limits;
    // Each block is 30 + 70 = 100 bytes. A part may reach the limit but not pass it, so seven
    // blocks split 3, 3 and 1.
    limits.drvPartBytes = 300;  // three 100-byte blocks fill a part exactly
    JobControl control;
    ChannelCounters counters;
    ExportResult r = runExport(req, control, nullptr, &counters, limits);
    ASSERT_EQ(r.outcome, ExportOutcome::Done);
    ASSERT_EQ(r.files, (std::vector<std::string>{f.dir / "sp.drv", f.dir / "sp(1).drv",
                                                 f.dir / "sp(2).drv"}));
    // The limit covers the blocks alone; the header of each part comes on top of it.
    EXPECT_EQ(std::filesystem::file_size(r.files[0]), kDrvHeaderBytes + 300);
    EXPECT_EQ(std::filesystem::file_size(r.files[1]), kDrvHeaderBytes + 300);
    EXPECT_EQ(std::filesystem::file_size(r.files[2]), kDrvHeaderBytes + 100);
    EXPECT_EQ(readAll(r.files[1])[0].fields.frameSeq, 4);
    EXPECT_EQ(readAll(r.files[2])[0].fields.frameSeq, 7);
    // Only the first header is counted.
    EXPECT_EQ(counters.bytes[0].load(), kDrvHeaderBytes + 700);
}

TEST(DrvExport, TenthPartIsNumberedTen) {
    Fixture f;
    for (uint16_t s = 1; s <= 12; ++s)
        f.rec->addRecord(videoRecord(2, kT0, s), pattern(30, s));
    ExportRequest req = f.request(OutputKind::Drv, "many", channelsOf({2}));
    ExportLimits limits;
    // One 100-byte block fills a part, so twelve records make twelve files. The first carries no
    // number, which makes the number in a later name equal to its index in files.
    limits.drvPartBytes = 100;
    JobControl control;
    ExportResult r = runExport(req, control, nullptr, nullptr, limits);
    ASSERT_EQ(r.files.size(), 12u);
    EXPECT_EQ(r.files[9], f.dir / "many(9).drv");
    EXPECT_EQ(r.files[10], f.dir / "many(10).drv");
    EXPECT_EQ(r.files[11], f.dir / "many(11).drv");
}

TEST(DrvExport, FailuresAreReportedAndNeverDone) {
    {  // output folder missing: nothing written
        Fixture f;
        f.rec->addRecord(videoRecord(1, kT0, 1), pattern(30, 1));
        ExportRequest req = f.request(OutputKind::Drv, "no/such/dir/x.drv", allChannels());
        JobControl control;
        ExportResult r = runExport(req, control);
        EXPECT_EQ(r.outcome, ExportOutcome::Failed);
        EXPECT_TRUE(r.statuses & kOutputOpenError);
        EXPECT_TRUE(r.files.empty());
    }
    {  // disk full: every write is checked
        Fixture f;
        f.rec->addRecord(videoRecord(1, kT0, 1), pattern(30, 1));
        ExportRequest req = f.request(OutputKind::Drv, "full.drv", allChannels());
        fault::Scope scope;
        fault::setDiskBudget(0);
        JobControl control;
        ExportResult r = runExport(req, control);
        EXPECT_EQ(r.outcome, ExportOutcome::Failed);
        EXPECT_TRUE(r.statuses & kWriteError);
        EXPECT_NE(r.errorMessage.find("No space"), std::string::npos) << r.errorMessage;
    }
    {  // i file missing: recording skipped, nothing to write
        Fixture f;
        f.rec->addRecord(videoRecord(1, kT0, 1), pattern(30, 1));
        f.finish();
        // The l file stays, so the records can still be read while their payloads are gone.
        std::filesystem::remove(withKind(f.list[0], 'i'));
        ExportRequest req = f.request(OutputKind::Drv, "m.drv", allChannels());
        JobControl control;
        ExportResult r = runExport(req, control);
        EXPECT_TRUE(r.statuses & kDataOpenError);
        EXPECT_EQ(r.recordingsSkipped, 1);
        EXPECT_EQ(r.outcome, ExportOutcome::NothingToWrite);
    }
    {  // no name, no channel: nothing happens
        Fixture f;
        ExportRequest req = f.request(OutputKind::Drv, "n.drv", {});
        JobControl control;
        // Equality and not a bit test: no other status may be set beside this one.
        EXPECT_EQ(runExport(req, control).statuses, unsigned{kNoChannel});
        // The channels are put right before the name is cleared, so each run lacks a single thing.
        req.channels = allChannels();
        req.outputName.clear();
        EXPECT_EQ(runExport(req, control).statuses, unsigned{kNoOutputName});
        EXPECT_FALSE(std::filesystem::exists(f.dir / "n.drv"));
    }
}

// Records at kT0 to kT0 + 5 make the run, both ends included. The one at kT0 + 6 ends it, so the
// late record at kT0 + 3 stays out although its time is inside the window.
TEST(DrvExport, RunIsTheFirstUnbrokenStretchInsideTheWindow) {
    Fixture f;
    auto& w = *f.rec;
    // Records 09:59:58 .. 10:00:07 style: window [kT0, kT0 + 5].
    for (int s = -2; s <= 7; ++s)
        w.addRecord(videoRecord(1, kT0 + s, 1), pattern(20, 1));
    w.addRecord(videoRecord(1, kT0 + 3, 2), pattern(20, 2));  // after leaving the window
    ExportRequest req = f.request(OutputKind::Drv, "run.drv", channelsOf({1}), kT0, kT0 + 5);
    JobControl control;
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.recordsInRun, 6);
    auto blocks = readAll(f.dir / "run.drv");
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks.front().fields.frameTime, kT0);
    EXPECT_EQ(blocks.back().fields.frameTime, kT0 + 5);
}

TEST(DrvExport, CancelBeforeTheFirstRecordWritesNothing) {
    Fixture f;
    f.rec->addRecord(videoRecord(1, kT0, 1), pattern(20, 1));
    ExportRequest req = f.request(OutputKind::Drv, "c.drv", allChannels());
    JobControl control;
    control.requestCancel();
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.outcome, ExportOutcome::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "c.drv"));
}

}  // namespace
}  // namespace tarvel
