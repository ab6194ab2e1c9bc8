// The same promise from every source backend, for every output kind: a
// folder, a raw image, an E01 and a block device (a read-only loop device over
// the raw image) give the same export when nothing fails, and when reads fail
// (inside a recording's files, or bad sectors of the image itself), when the
// source goes away mid-job or the job is cancelled, every file under its
// final name is whole and plays, the record is all or nothing and names what
// was lost, and the outcome is what was counted.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "engine/catalogue/volume_scan.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "promise.h"
#include "reliability_util.h"

namespace tarvel {
namespace {

using rel::SmallDisk;
using rel::TempDir;
using test_support::SourceBackend;
using test_support::sourceName;
using test_support::TestSource;
using test_support::writesTheRange;

int64_t items(const ExportResult& r) {
    return r.videoFramesWritten + r.audioBlocksWritten;
}

// Each backend made once for the program from the shared small disk.
const TestSource& source(SourceBackend b) {
    static std::map<SourceBackend, std::unique_ptr<TestSource>> made;
    auto& s = made[b];
    if (!s) {
        const SmallDisk& disk = SmallDisk::shared();
        s = test_support::makeTestSource(b, disk.root, disk.recordings);
    }
    return *s;
}

// Where in the raw disk (and so in its E01 and its loop device) a file's
// first 4 KiB lie; nullopt when they are not found whole.
std::optional<uint64_t> mediaOffsetOf(const std::string& rawImage, const std::string& file) {
    const std::vector<uint8_t> image = rel::fileBytes(rawImage);
    std::vector<uint8_t> head = rel::fileBytes(file);
    if (head.size() < 4096)
        return std::nullopt;
    head.resize(4096);
    for (size_t at = 0; at + head.size() <= image.size(); at += 512)
        if (std::equal(head.begin(), head.end(), image.begin() + static_cast<ptrdiff_t>(at)))
            return at;
    return std::nullopt;
}

class EverySource : public ::testing::TestWithParam<SourceBackend> {
  protected:
    void SetUp() override {
        src_ = &source(GetParam());
        if (!src_->skipReason.empty())
            GTEST_SKIP() << sourceName(GetParam()) << ": " << src_->skipReason;
        disk_ = &SmallDisk::shared();
    }
    // The whole small disk from this source.
    ExportRequest request(OutputKind k, const std::string& name) const {
        ExportRequest req = disk_->request(k, out_ / name);
        req.recordings = src_->recordings;
        return req;
    }
    // The same image opened afresh (nothing of it in the library's cache), so
    // a fault armed now meets every read of the job.
    void reopen() const {
        if (src_->media.empty())
            return;
        const SourceChoice again = resolveSource(src_->media);
        ASSERT_EQ(again.status, SourceStatus::Ok) << again.message;
        ASSERT_EQ(again.root, src_->root);
    }
    // A clean export of the folder in this kind (the yardstick).
    static const ExportResult& folderClean(OutputKind k) {
        static std::map<OutputKind, ExportResult> clean;
        if (!clean.count(k)) {
            TempDir out;
            JobControl c;
            clean[k] = runExport(SmallDisk::shared().request(k, out / "clean"), c);
        }
        return clean[k];
    }
    std::string iOnSource(size_t recording) const {
        return withKind(src_->recordings[recording], 'i');
    }

    const TestSource* src_ = nullptr;
    const SmallDisk* disk_ = nullptr;
    fault::Scope scope_;
    TempDir out_;
};

std::string backendName(const ::testing::TestParamInfo<SourceBackend>& info) {
    std::string n = sourceName(info.param);
    std::erase(n, ' ');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Backends, EverySource, ::testing::ValuesIn(rel::kEverySourceBackend),
                         backendName);

// Nothing fails: every backend gives the folder's export, record and all.
TEST_P(EverySource, CleanExportMatchesTheFolder) {
    for (OutputKind k : rel::everyOutputKind()) {
        SCOPED_TRACE(rel::kindName(k));
        const ExportRequest req = request(k, "clean_" + rel::kindName(k));
        JobControl control;
        const RecordedExport job = rel::runRecorded(req, control);
        EXPECT_EQ(job.result.outcome, ExportOutcome::Done) << job.result.errorMessage;
        EXPECT_EQ(items(job.result), items(folderClean(k)));
        EXPECT_EQ(job.result.files.size(), folderClean(k).files.size());
        rel::expectPromiseKept(req, job);
    }
}

// A bad region inside a recording's i file, read through the backend: the
// payloads it touches are skipped and counted, everything else is written.
TEST_P(EverySource, UnreadablePayloadRegionIsCounted) {
    const std::string iPath = iOnSource(0);
    const uint64_t size = rel::fileSize(withKind(disk_->recordings[0], 'i'));
    for (OutputKind k : rel::everyOutputKind()) {
        SCOPED_TRACE(rel::kindName(k));
        fault::clear();
        // A still takes the first pictures: the region starts at them.
        const uint64_t begin = writesTheRange(k) ? size / 3 : 0;
        fault::addReadFault({iPath, begin, begin + 3000, EIO, false});
        const ExportRequest req = request(k, "bad_i_" + rel::kindName(k));
        JobControl control;
        const RecordedExport job = rel::runRecorded(req, control);
        EXPECT_GE(fault::fired(), 1u);
        EXPECT_GE(job.result.framesSkipped, 1);
        if (writesTheRange(k)) {
            EXPECT_EQ(job.result.outcome, ExportOutcome::DoneWithWarnings)
                << rel::outcomeName(job.result.outcome);
            EXPECT_EQ(items(job.result) + job.result.framesSkipped, items(folderClean(k)));
        } else {
            // The first pictures are lost: never "done" over them.
            EXPECT_NE(job.result.outcome, ExportOutcome::Done);
        }
        rel::expectPromiseKept(req, job);
    }
}

// A bad region in an l file: the recordings after it are still exported.
TEST_P(EverySource, UnreadableRecordRegionIsCounted) {
    const std::string lPath = src_->recordings[1];
    for (OutputKind k : rel::everyOutputKind()) {
        if (!writesTheRange(k))
            continue;  // a still is taken from the first recording
        SCOPED_TRACE(rel::kindName(k));
        fault::clear();
        fault::addReadFault({lPath, 64 * 40 + 10, 64 * 42});
        const ExportRequest req = request(k, "bad_l_" + rel::kindName(k));
        JobControl control;
        const RecordedExport job = rel::runRecorded(req, control);
        EXPECT_EQ(job.result.outcome, ExportOutcome::DoneWithWarnings)
            << rel::outcomeName(job.result.outcome);
        EXPECT_TRUE(job.result.statuses & kIndexOpenError);
        EXPECT_GT(items(job.result), items(folderClean(k)) / 2);
        rel::expectPromiseKept(req, job);
    }
}

// Bad sectors of the image itself (the file or device the backend reads),
// under the second recording's payloads: what they hold is skipped and
// counted, never taken for recorded bytes.
TEST_P(EverySource, BadSectorsOfTheImageAreCounted) {
    if (src_->media.empty())
        GTEST_SKIP() << "a folder has no image";
    const std::string raw = source(SourceBackend::RawImage).media;
    ASSERT_FALSE(raw.empty());
    const std::optional<uint64_t> at = mediaOffsetOf(raw, withKind(disk_->recordings[1], 'i'));
    ASSERT_TRUE(at) << "the payload file is not found in the raw disk";
    for (OutputKind k : rel::everyOutputKind()) {
        if (!writesTheRange(k))
            continue;  // a still is taken from the first recording
        SCOPED_TRACE(rel::kindName(k));
        fault::clear();
        fault::addReadFault({src_->media, *at + 8192, *at + 8192 + 4096, EIO, false});
        reopen();
        const ExportRequest req = request(k, "bad_media_" + rel::kindName(k));
        JobControl control;
        const RecordedExport job = rel::runRecorded(req, control);
        EXPECT_GE(fault::fired(), 1u) << "the image's reads do not meet the fault";
        EXPECT_GE(job.result.framesSkipped, 1);
        EXPECT_EQ(job.result.outcome, ExportOutcome::DoneWithWarnings)
            << rel::outcomeName(job.result.outcome);
        // Every picture lost is counted. A failed read of the image loses
        // the library's whole cached block, and a payload of it may be
        // counted by each pass that met it: the count may exceed the loss.
        EXPECT_LT(items(job.result), items(folderClean(k)));
        EXPECT_GE(items(job.result) + job.result.framesSkipped, items(folderClean(k)))
            << "video " << job.result.videoFramesWritten << " of "
            << folderClean(k).videoFramesWritten << ", audio " << job.result.audioBlocksWritten
            << " of " << folderClean(k).audioBlocksWritten << ", skipped "
            << job.result.framesSkipped << ", records " << job.result.recordsProcessed << " of "
            << folderClean(k).recordsProcessed << ", damaged " << job.result.recordsDamaged;
        rel::expectPromiseKept(req, job);
    }
    fault::clear();
    reopen();
}

// The source goes away mid-job (a disk unplugged: every later read fails).
// The job ends by itself, says what it lost, and keeps what it wrote whole.
TEST_P(EverySource, SourceGoneMidJob) {
    const std::string trigger = iOnSource(1);
    for (OutputKind k : rel::everyOutputKind()) {
        if (!writesTheRange(k))
            continue;  // a still is taken from the first recording
        SCOPED_TRACE(rel::kindName(k));
        fault::clear();
        reopen();
        std::atomic<int> reads{0};
        fault::setObserver([&](const fault::Event& e) {
            if (e.kind == fault::Event::Read && e.path == trigger && ++reads == 5) {
                fault::addReadFault({src_->root, 0, fault::kToEnd, EIO});
                if (!src_->media.empty())
                    fault::addReadFault({src_->media, 0, fault::kToEnd, EIO});
            }
        });
        const ExportRequest req = request(k, "gone_" + rel::kindName(k));
        JobControl control;
        const RecordedExport job = rel::runRecorded(req, control);
        fault::setObserver(nullptr);
        EXPECT_GE(reads.load(), 5);
        EXPECT_EQ(job.result.outcome, ExportOutcome::DoneWithWarnings)
            << rel::outcomeName(job.result.outcome);
        EXPECT_GE(job.result.framesSkipped + job.result.recordingsSkipped, 1);
        EXPECT_GT(items(job.result), 0);
        EXPECT_LT(items(job.result), items(folderClean(k)));
        rel::expectPromiseKept(req, job);
    }
    fault::clear();
    reopen();
}

// A cancel in the middle of the job, from every backend: the job stops, its
// files are whole under their final names, and its record says cancelled.
TEST_P(EverySource, CancelMidJob) {
    const std::string trigger = iOnSource(1);
    for (OutputKind k : rel::everyOutputKind()) {
        if (!writesTheRange(k))
            continue;  // a still is taken from the first recording
        SCOPED_TRACE(rel::kindName(k));
        fault::clear();
        JobControl control;
        fault::setObserver([&](const fault::Event& e) {
            if (e.kind == fault::Event::Read && e.path == trigger)
                control.requestCancel();
        });
        const ExportRequest req = request(k, "cancel_" + rel::kindName(k));
        const RecordedExport job = rel::runRecorded(req, control);
        fault::setObserver(nullptr);
        EXPECT_EQ(job.result.outcome, ExportOutcome::Cancelled)
            << rel::outcomeName(job.result.outcome);
        EXPECT_LT(items(job.result), items(folderClean(k)));
        rel::expectPromiseKept(req, job);
        for (const std::string& f :
             test_support::strayFiles(out_.path(), req.outputName, k, job.result.files))
            EXPECT_EQ(f.find(req.outputName), std::string::npos) << "stray: " << f;
    }
}

}  // namespace
}  // namespace tarvel
