// Exports from damaged or hostile recordings: zeroed sectors, runs that end
// while chosen records still follow, lengths that cannot be true, recordings
// that cannot be opened, runs with nothing of the checked channels.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/formats/drv_reader.h"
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
