// Exports from damaged or hostile recordings: zeroed sectors, times their
// recording cannot hold, runs that end while chosen records still follow,
// lengths that cannot be true, recordings that cannot be opened, runs with
// nothing of the checked channels.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/export/output_kind_table.h"
#include "engine/formats/drv_reader.h"
#include "engine/formats/recording_names.h"
#include "engine/selection/update.h"
#include "fixture.h"

namespace tarvel {
namespace {

using namespace test;

constexpr OutputKind kKinds[] = {OutputKind::Drv, OutputKind::Avi};

const char* kindName(OutputKind k) {
    return k == OutputKind::Drv ? "drv" : "avi";
}

int64_t drvBlocks(const std::string& path) {
    DrvReader r;
    if (!r.open(path))
        return -1;
    DrvBlock b;
    int64_t n = 0;
    while (r.next(b))
        ++n;
    return r.atEnd() ? n : -1;
}

// Overwrites `bytes.size()` bytes of a file at `at`.
void overwrite(const std::string& path, uint64_t at, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// 300 records, all inside the window: per step, video of channels 1, 2 and 3
// and an audio block. Channels 1 and 2 are exported.
constexpr int kRecords = 300;
void writeMixed(sample::RecordingWriter& w) {
    for (int k = 0; k < kRecords; ++k) {
        const int32_t t = kT0 - 40 + k / 4;
        const uint16_t seq = static_cast<uint16_t>(k);
        if (k % 4 == 3)
            w.addRecord(audioRecord(static_cast<uint8_t>(1 + (k / 4) % 2), t),
                        pattern(160, static_cast<uint8_t>(k)));
        else
            w.addRecord(videoRecord(k % 4 + 1, t, seq), pattern(60, static_cast<uint8_t>(k)));
    }
}

// A zeroed sector (eight records) or a record whose time reads 0 in the middle
// of the run: skipped and counted, the run goes on to its real end.
TEST(DamagedRecords, ZeroedRecordsAreSkippedAndCountedWithoutEndingTheRun) {
    struct Case {
        const char* name;
        uint64_t at;                // byte offset of the damage in the l file
        std::vector<uint8_t> with;  // bytes written there
        int64_t damaged;
        int64_t videoLost;  // channel 1 and 2 frames among the damaged records
        int64_t audioLost;
    };
    const Case cases[] = {
        {"zeroed sector", 512 * 5, std::vector<uint8_t>(512, 0), 8, 4, 2},  // records 40..47
        {"frame time 0", 64 * 100, std::vector<uint8_t>(4, 0), 1, 1, 0},    // record 100, ch 1
    };
    for (const Case& c : cases)
        for (OutputKind k : kKinds) {
            SCOPED_TRACE(std::string(c.name) + ", " + kindName(k));
            Fixture f;
            writeMixed(*f.rec);
            f.finish();
            overwrite(f.list[0], c.at, c.with);
            ExportRequest req = f.request(k, "z", channelsOf({1, 2}));
            JobControl control;
            ExportResult r = runExport(req, control);
            EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
            EXPECT_EQ(r.recordsInRun, kRecords);
            EXPECT_EQ(r.recordsDamaged, c.damaged);
            EXPECT_EQ(r.recordsAfterRun, 0);
            EXPECT_EQ(r.videoFramesWritten, kRecords / 2 - c.videoLost);
            if (k == OutputKind::Drv) {
                EXPECT_EQ(r.framesSkipped, 0);
                EXPECT_EQ(drvBlocks(f.dir / "z.drv"), kRecords / 2 - c.videoLost);
            } else {
                EXPECT_EQ(r.audioBlocksWritten, kRecords / 4 - c.audioLost);
            }
        }
}

// Three recordings of channels 1 and 2 with real pictures and audio, 20
// pictures each, one after another with gaps.
struct ThreeRecordings {
    TempDir dir;
    std::vector<std::string> list;
    static constexpr int kPictures = 60;
    ThreeRecordings() {
        sample::DiskOptions o;
        o.recordings = {3, 0, 0};
        o.seconds = 5;
        o.channels = diskChannelsOf({1, 2});
        o.eventsPerRecording = 0;
        list = sample::makeDisk(dir / "disk", o);
    }
    ExportRequest request(OutputKind kind, int32_t from, int32_t to) const {
        ExportRequest r;
        r.recordings = list;
        r.windowStart = from;
        r.windowEnd = to;
        r.channels = channelsOf({1, 2});
        r.outputName = dir / "out";
        r.kind = kind;
        return r;
    }
};

// The record number (0-based) of the `nth` picture of an l file, counted from
// its end when `nth` is negative (-1: the last).
int64_t pictureRecord(const std::string& lPath, int nth) {
    const std::vector<uint8_t> l = fileBytes(lPath);
    std::vector<int64_t> pictures;
    for (size_t at = 0; at + kFrameRecordSize <= l.size(); at += kFrameRecordSize)
        if (l[at + frame_field::kFrameKind] == kFrameKindVideo)
            pictures.push_back(static_cast<int64_t>(at / kFrameRecordSize));
    const auto n = static_cast<int64_t>(pictures.size());
    const int64_t k = nth < 0 ? n + nth : nth;
    return k >= 0 && k < n ? pictures[static_cast<size_t>(k)] : -1;
}

// Changes the time of record `index` of an l file.
void changeTime(const std::string& lPath, int64_t index, int32_t (*change)(int32_t)) {
    const std::vector<uint8_t> l = fileBytes(lPath);
    const auto at = static_cast<size_t>(index) * kFrameRecordSize;
    std::vector<uint8_t> time(4);
    putI32le(time.data(), change(getI32le(l.data() + at)));
    overwrite(lPath, at, time);
}

int32_t flipBit30(int32_t t) {
    return static_cast<int32_t>(static_cast<uint32_t>(t) ^ (1u << 30));  // decades back
}
int32_t flipBit29(int32_t t) {
    return static_cast<int32_t>(static_cast<uint32_t>(t) ^ (1u << 29));  // 17 years ahead
}
int32_t yearAhead(int32_t t) {
    return t + 365 * 86400;
}

// One record whose time its recording cannot hold, anywhere in a recording of
// the range (the last record of the last one too, which sets the default
// range's end): counted as damaged, and every recording after it is read.
// Every kind that exports the range, its pictures all but that one.
TEST(DamagedRecords, ATimeItsRecordingCannotHoldCostsOnlyThatRecord) {
    struct Case {
        const char* name;
        size_t recording;
        int nth;  // picture of that recording whose time is changed
        int32_t (*change)(int32_t);
    };
    const Case cases[] = {
        {"bit 30 flipped mid first recording", 0, 10, flipBit30},
        {"bit 29 flipped mid second recording", 1, 7, flipBit29},
        {"a year ahead mid second recording", 1, 12, yearAhead},
        {"bit 30 flipped in the last picture", 2, -1, flipBit30},
    };
    for (const Case& c : cases)
        for (const OutputKindFacts& facts : outputKinds()) {
            if (facts.kind == OutputKind::Still)
                continue;  // takes the first pictures only: see below
            SCOPED_TRACE(std::string(c.name) + ", " + facts.extension);
            ThreeRecordings disk;
            const std::string& l = disk.list[c.recording];
            const int64_t index = pictureRecord(l, c.nth);
            ASSERT_GE(index, 0);
            changeTime(l, index, c.change);
            // The default range, as the list gives it.
            const FrameSpan span = readFrameSpan(disk.list, 0, disk.list.size());
            ASSERT_TRUE(span.firstFrameTime && span.lastFrameTime);
            EXPECT_EQ(*span.firstFrameTime, *startTimeOf(disk.list.front()));
            EXPECT_EQ(*span.lastFrameTime, *startTimeOf(disk.list.back()) + 4);
            JobControl control;
            const ExportResult r = runExport(
                disk.request(facts.kind, *span.firstFrameTime, *span.lastFrameTime), control);
            EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
            EXPECT_EQ(r.videoFramesWritten, ThreeRecordings::kPictures - 1);
            EXPECT_EQ(r.recordsDamaged, 1);
            EXPECT_EQ(r.recordsAfterRun, 0);
            EXPECT_EQ(r.recordsProcessed, r.recordsInRun);
            if (facts.kind == OutputKind::Drv) {
                EXPECT_EQ(drvBlocks(disk.dir / "out.drv"), ThreeRecordings::kPictures - 1);
            }
        }
}

// What cannot be a record at the start of the range: the first l file
// overwritten with payload bytes, or its first picture stamped a year ahead.
// It sets no default range and ends no first pass: the healthy recordings are
// exported, by every kind (a still: each channel's first healthy picture), with
// the default range and with explicitly wide ones, and the damage is counted.
TEST(DamagedRecords, AGarbageFirstRecordHidesNoHealthyRecording) {
    enum class Damage { PayloadBytes, FirstRecordAYearAhead, FirstPictureAYearAhead };
    enum class Range { Default, WideFrom, Wide };
    struct Case {
        const char* name;
        Damage damage;
        Range range;
    };
    const Case cases[] = {
        {"payload bytes, default range", Damage::PayloadBytes, Range::Default},
        {"payload bytes, wide from", Damage::PayloadBytes, Range::WideFrom},
        {"payload bytes, wide range", Damage::PayloadBytes, Range::Wide},
        {"first record a year ahead, default range", Damage::FirstRecordAYearAhead, Range::Default},
        {"first record a year ahead, wide from", Damage::FirstRecordAYearAhead, Range::WideFrom},
        {"first picture a year ahead, default range", Damage::FirstPictureAYearAhead,
         Range::Default},
        {"first picture a year ahead, wide from", Damage::FirstPictureAYearAhead, Range::WideFrom},
        {"first picture a year ahead, wide range", Damage::FirstPictureAYearAhead, Range::Wide},
    };
    constexpr int32_t k2000 = 946684800, k2030 = 1893456000;
    for (const Case& c : cases)
        for (const OutputKindFacts& facts : outputKinds()) {
            SCOPED_TRACE(std::string(c.name) + ", " + facts.extension);
            ThreeRecordings disk;
            const std::string& l = disk.list.front();
            const int64_t firstRecords = static_cast<int64_t>(fileBytes(l).size() / 64);
            bool lostPicture = false;
            if (c.damage == Damage::PayloadBytes) {
                std::vector<uint8_t> payload = fileBytes(withKind(l, 'i'));
                ASSERT_GE(payload.size(), 1000 + firstRecords * 64);
                payload.erase(payload.begin(), payload.begin() + 1000);
                payload.resize(static_cast<size_t>(firstRecords * 64));
                overwrite(l, 0, payload);
            } else {
                const int64_t index =
                    c.damage == Damage::FirstRecordAYearAhead ? 0 : pictureRecord(l, 0);
                lostPicture = index == pictureRecord(l, 0);
                changeTime(l, index, yearAhead);
            }
            const FrameSpan span = readFrameSpan(disk.list, 0, disk.list.size());
            ASSERT_TRUE(span.firstFrameTime && span.lastFrameTime);
            EXPECT_EQ(*span.firstFrameTime, *startTimeOf(l));
            const int32_t from = c.range == Range::Default ? *span.firstFrameTime : k2000;
            const int32_t to = c.range == Range::Wide ? k2030 : *span.lastFrameTime;
            ExportRequest req = disk.request(facts.kind, from, to);
            // An .mp4's space bound grows with the range's seconds, which decades
            // take past any disk; what is judged here is the records.
            req.checkSpace = c.range == Range::Default;
            JobControl control;
            const ExportResult r = runExport(req, control);
            const int64_t damaged = c.damage == Damage::PayloadBytes ? firstRecords : 1;
            const int64_t pictures = c.damage == Damage::PayloadBytes
                                         ? ThreeRecordings::kPictures * 2 / 3
                                         : ThreeRecordings::kPictures - (lostPicture ? 1 : 0);
            EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
            EXPECT_EQ(r.recordsDamaged, damaged);
            EXPECT_EQ(r.recordsAfterRun, 0);
            EXPECT_EQ(r.videoFramesWritten, facts.kind == OutputKind::Still ? 2 : pictures);
            EXPECT_LE(r.recordsProcessed, r.recordsInRun);
        }
}

// A zeroed sector at the end of one recording, with the run going on in the
// next: the zeroed records belong to the run, are counted, and the progress
// still reaches 100 on the run's last record.
TEST(DamagedRecords, ZeroedTailOfARecordingInsideTheRun) {
    struct Progress : ExportObserver {
        int last = -1;
        int64_t processed = 0, total = 0;
        void onProgress(int percent, int64_t p, int64_t t) override {
            last = percent;
            processed = p;
            total = t;
        }
    };
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Fixture f;
        for (uint16_t s = 0; s < 40; ++s)
            f.rec->addRecord(videoRecord(1, kT0 - 40 + s / 4, s), pattern(30, 1));
        f.finish();
        overwrite(f.list[0], 64 * 32, std::vector<uint8_t>(512, 0));  // records 33 to 40
        sample::RecordingWriter next(f.dir / "disk/s", kT0 - 20, 0);
        for (uint16_t s = 0; s < 20; ++s)
            next.addRecord(videoRecord(1, kT0 - 20 + s, s), pattern(30, 2));
        next.finish();
        f.list.push_back(next.lPath());
        ExportRequest req = f.request(k, "tail", channelsOf({1}));
        JobControl control;
        Progress progress;
        ExportResult r = runExport(req, control, &progress);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
        EXPECT_EQ(r.recordsInRun, 60);
        EXPECT_EQ(r.recordsDamaged, 8);
        EXPECT_EQ(r.videoFramesWritten, 52);
        EXPECT_EQ(progress.last, 100);
        EXPECT_EQ(progress.processed, 60);
        EXPECT_EQ(progress.total, 60);
    }
}

// A valid record outside the window ends the run; the chosen records inside
// the window after it are not exported, but the job says how many there are.
TEST(DamagedRecords, RecordsInsideTheWindowAfterTheRunAreReported) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Fixture f;
        auto& w = *f.rec;
        for (uint16_t s = 0; s < 10; ++s)
            w.addRecord(videoRecord(1, kT0 + s, s), pattern(40, 1));
        w.addRecord(videoRecord(1, kT0 + 1000, 10), pattern(40, 2));  // ends the run
        for (uint16_t s = 11; s < 31; ++s)
            w.addRecord(videoRecord(1, kT0 + s, s), pattern(40, 3));  // left out, counted
        for (uint16_t s = 0; s < 5; ++s)
            w.addRecord(videoRecord(3, kT0 + 40, s), pattern(40, 4));  // not checked
        ExportRequest req = f.request(k, "after", channelsOf({1}));
        JobControl control;
        ExportResult r = runExport(req, control);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
        EXPECT_EQ(r.recordsInRun, 10);
        EXPECT_EQ(r.videoFramesWritten, 10);
        EXPECT_EQ(r.recordsAfterRun, 20);
    }
}

// Pictures whose length cannot be true (negative, above the picture limit) and
// audio blocks of such lengths are left out of an .avi and counted.
TEST(DamagedRecords, AviCountsRecordsWithImpossibleLengths) {
    Fixture f;
    auto& w = *f.rec;
    w.addRecord(videoRecord(5, kT0, 1), pattern(100, 1));
    for (int32_t length : {-5, INT32_MIN, 2097153, INT32_MAX}) {
        FrameRecord bad = videoRecord(5, kT0, 2);
        bad.dataOffset = 0;
        bad.dataLength = length;
        w.addRecord(bad, {}, true);
    }
    uint8_t tag = 1;
    for (int32_t length : {-2, 1641, INT32_MIN}) {
        FrameRecord bad = audioRecord(tag++, kT0);
        bad.dataOffset = 0;
        bad.dataLength = length;
        w.addRecord(bad, {}, true);
    }
    w.addRecord(videoRecord(5, kT0, 3), pattern(100, 2));
    ExportRequest req = f.request(OutputKind::Avi, "len", channelsOf({5}));
    JobControl control;
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
    EXPECT_EQ(r.videoFramesWritten, 2);
    EXPECT_EQ(r.framesSkipped, 7);
}

// Lengths that cannot be true never count toward a part's size: twenty such
// records do not open twenty parts.
TEST(DamagedRecords, ImpossibleLengthsDoNotSplitParts) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Fixture f;
        auto& w = *f.rec;
        w.addRecord(videoRecord(1, kT0, 0), pattern(100, 1));
        for (uint16_t s = 1; s <= 20; ++s) {
            FrameRecord bad = videoRecord(1, kT0, s);
            bad.dataOffset = 0;
            bad.dataLength = s % 2 ? -1000 * s : INT32_MAX - s;
            w.addRecord(bad, {}, true);
        }
        w.addRecord(videoRecord(1, kT0, 21), pattern(100, 2));
        ExportRequest req = f.request(k, "parts", channelsOf({1}));
        JobControl control;
        ExportResult r = runExport(req, control);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
        EXPECT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.videoFramesWritten, 2);
        EXPECT_EQ(r.framesSkipped, 20);
        if (k == OutputKind::Drv) {
            EXPECT_EQ(drvBlocks(f.dir / "parts.drv"), 22);
        }
    }
}

// A run without a frame of the checked channels leaves no .drv behind.
TEST(DamagedRecords, NothingToWriteLeavesNoDrv) {
    Fixture f;
    for (uint16_t s = 0; s < 5; ++s)
        f.rec->addRecord(videoRecord(2, kT0, s), pattern(30, 1));
    ExportRequest req = f.request(OutputKind::Drv, "none.drv", channelsOf({1}));
    JobControl control;
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.outcome, ExportOutcome::NothingToWrite);
    EXPECT_EQ(r.recordsInRun, 5);
    EXPECT_TRUE(r.files.empty());
    EXPECT_FALSE(std::filesystem::exists(f.dir / "none.drv"));
}

// Pictures whose lengths are all impossible: no kind leaves a file (no .drv of
// blocks without their pictures, no header-only .avi), and every kind counts
// them as invalid.
TEST(DamagedRecords, OnlyImpossibleLengthsLeaveNoFile) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Fixture f;
        for (uint16_t s = 1; s <= 20; ++s) {
            FrameRecord bad = videoRecord(1, kT0, s);
            bad.dataOffset = 0;
            bad.dataLength = s % 2 ? -1000 * s : INT32_MAX - s;
            f.rec->addRecord(bad, {}, true);
        }
        ExportRequest req = f.request(k, "none", channelsOf({1}));
        JobControl control;
        ExportResult r = runExport(req, control);
        EXPECT_EQ(r.outcome, ExportOutcome::NothingToWrite);
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.framesSkipped, 20);
        EXPECT_EQ(r.framesUnusable, 20);
        for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
            EXPECT_EQ(e.path().filename(), "disk");
    }
}

// A recording whose l file cannot be opened in the first pass is counted as
// skipped on the source side, with the reason in words; no output error.
TEST(DamagedRecords, UnopenableRecordingIsCountedAsASourceFailure) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Fixture f;
        for (uint16_t s = 0; s < 5; ++s)
            f.rec->addRecord(videoRecord(1, kT0, s), pattern(30, 1));
        const std::string missing = f.dir / ("disk/s/" + std::to_string(kT0 + 10) + ".l00");
        f.list.push_back(missing);
        ExportRequest req = f.request(k, "src", channelsOf({1}));
        JobControl control;
        ExportResult r = runExport(req, control);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
        EXPECT_EQ(r.videoFramesWritten, 5);
        EXPECT_EQ(r.recordingsSkipped, 1);
        EXPECT_EQ(r.statuses, unsigned{kIndexOpenError});
        EXPECT_NE(r.sourceErrorMessage.find(missing), std::string::npos) << r.sourceErrorMessage;
        EXPECT_EQ(r.errorMessage, "");
    }
}

}  // namespace
}  // namespace tarvel
