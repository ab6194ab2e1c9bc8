// Exports from a damaged or vanishing source: unreadable regions of l and i
// files, files that shrink or vanish during the job, a disk that is unplugged.
// The job goes on where it can, never hangs, counts what it could not read, and
// what it writes stays whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "promise.h"
#include "reliability_util.h"
#include "support/build_paths.h"

namespace tarvel {
namespace {

using rel::SmallDisk;
using rel::TempDir;

// Judges every output file of a job by its own kind's reader.
void expectWholeOutputs(const ExportResult& r, OutputKind kind) {
    rel::expectWholeOutputsOf(r, kind);
    rel::expectOutcomeMatchesCounts(r);
}

int64_t items(const ExportResult& r) {
    return r.videoFramesWritten + r.audioBlocksWritten;
}

// Every kind the program offers that reads the whole range (the faults below
// lie in later recordings, which a still never reads: its own source faults
// are EverySource's), and a clean export of each from the folder.
const std::vector<OutputKind> kKinds = rel::everyRangeKind();

class SourceFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        disk_ = &SmallDisk::shared();
        clean_ = new std::map<OutputKind, ExportResult>;
        TempDir out;
        for (OutputKind k : kKinds) {
            JobControl c;
            (*clean_)[k] = runExport(disk_->request(k, out / "clean"), c);
        }
    }
    static void TearDownTestSuite() { delete clean_; }
    const ExportResult& clean(OutputKind k) const { return clean_->at(k); }
    static std::string iOf(const std::string& l) { return withKind(l, 'i'); }

    static const SmallDisk* disk_;
    static std::map<OutputKind, ExportResult>* clean_;
    fault::Scope scope_;
    TempDir out_;
};
const SmallDisk* SourceFaults::disk_ = nullptr;
std::map<OutputKind, ExportResult>* SourceFaults::clean_ = nullptr;

TEST_F(SourceFaults, CleanBaseline) {
    for (OutputKind k : kKinds) {
        EXPECT_EQ(clean(k).outcome, ExportOutcome::Done);
        EXPECT_GT(clean(k).videoFramesWritten, 100);
        EXPECT_EQ(clean(k).framesSkipped, 0);
    }
}

// A bad region in an i file costs exactly the payloads that touch it.
TEST_F(SourceFaults, UnreadablePayloadRegion) {
    const std::string iPath = iOf(disk_->recordings[1]);
    const uint64_t size = rel::fileSize(iPath);
    for (bool partial : {true, false})
        for (OutputKind k : kKinds) {
            SCOPED_TRACE(rel::kindName(k) + (partial ? ", partial reads" : ", whole reads fail"));
            fault::clear();
            fault::addReadFault({iPath, size / 3, size / 3 + 3000, EIO, partial});
            JobControl control;
            ExportResult r = runExport(disk_->request(k, out_ / "bad_i"), control);
            EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
            EXPECT_GE(r.framesSkipped, 1);
            EXPECT_LE(r.framesSkipped, 12);  // small pictures: a few payloads share 3000 bytes
            EXPECT_EQ(items(r) + r.framesSkipped, items(clean(k)));
            EXPECT_EQ(r.recordsProcessed, clean(k).recordsProcessed);
            expectWholeOutputs(r, k);
        }
}

// A bad region in an l file: the job goes on with the next recording and says so.
TEST_F(SourceFaults, UnreadableRecordRegionReported) {
    const std::string lPath = disk_->recordings[1];
    fault::addReadFault({lPath, 64 * 40 + 10, 64 * 42});
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(rel::kindName(k));
        JobControl control;
        ExportResult r = runExport(disk_->request(k, out_ / "bad_l"), control);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
        EXPECT_TRUE(r.statuses & kIndexOpenError);
        // The recordings after the damaged one are still exported.
        EXPECT_GT(items(r), items(clean(k)) / 2);
        expectWholeOutputs(r, k);
    }
}

// Every readable record around a bad l-file region gets out, and the records
// that could not be read are counted: with a disk that returns the sectors
// before a bad one, and with one that fails every read touching it.
TEST_F(SourceFaults, ReadableRecordsAroundABadRegionGetOut) {
    SmallDisk disk(12);  // 156 records per recording
    TempDir out;
    const std::string lPath = disk.recordings[1];
    for (bool partial : {true, false}) {
        for (OutputKind k : kKinds) {
            SCOPED_TRACE(rel::kindName(k) + (partial ? ", partial reads" : ", whole reads fail"));
            fault::clear();
            JobControl c0;
            ExportResult clean = runExport(disk.request(k, out / "clean"), c0);
            // Records 40 and 41 touch the bad region.
            fault::addReadFault({lPath, 64 * 40 + 10, 64 * 42, EIO, partial});
            JobControl control;
            ExportResult r = runExport(disk.request(k, out / "bad_l"), control);
            EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
            EXPECT_TRUE(r.statuses & kIndexOpenError);
            EXPECT_EQ(r.framesSkipped, 2);
            EXPECT_GE(items(r), items(clean) - 2);
            EXPECT_LT(items(r), items(clean));
            EXPECT_EQ(r.recordsProcessed, clean.recordsProcessed);
            expectWholeOutputs(r, k);
        }
    }
}

// An l file cut short between the passes.
TEST_F(SourceFaults, RecordFileShrinksDuringTheJob) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(rel::kindName(k));
        TempDir copy;
        std::filesystem::copy(disk_->root, copy / "disk", std::filesystem::copy_options::recursive);
        ExportRequest req = disk_->request(k, out_ / "shrink_l");
        for (auto& l : req.recordings)
            l = copy / "disk" + l.substr(disk_->root.size());
        const std::string victim = req.recordings[2];
        const std::string trigger = iOf(req.recordings[1]);
        std::atomic<bool> done{false};
        fault::setObserver([&](const fault::Event& e) {
            if (e.kind == fault::Event::OpenRead && e.path == trigger && !done.exchange(true))
                std::filesystem::resize_file(victim, 64 * 5 + 17);
        });
        JobControl control;
        ExportResult r = runExport(req, control);
        fault::setObserver(nullptr);
        EXPECT_TRUE(done.load());
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
        EXPECT_TRUE(r.statuses & kIndexOpenError);
        EXPECT_LT(items(r), items(clean(k)));
        EXPECT_GT(items(r), 0);
        expectWholeOutputs(r, k);
    }
}

// An i file cut short while the job reads it: the payloads past the new end are
// skipped and counted, everything else is written.
TEST_F(SourceFaults, PayloadFileShrinksDuringTheJob) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(rel::kindName(k));
        TempDir copy;
        std::filesystem::copy(disk_->root, copy / "disk", std::filesystem::copy_options::recursive);
        ExportRequest req = disk_->request(k, out_ / "shrink_i");
        for (auto& l : req.recordings)
            l = copy / "disk" + l.substr(disk_->root.size());
        const std::string victim = iOf(req.recordings[1]);
        const uint64_t size = rel::fileSize(victim);
        std::atomic<bool> done{false};
        fault::setObserver([&](const fault::Event& e) {
            if (e.kind == fault::Event::Read && e.path == victim && !done.exchange(true))
                std::filesystem::resize_file(victim, size / 2);
        });
        JobControl control;
        ExportResult r = runExport(req, control);
        fault::setObserver(nullptr);
        EXPECT_TRUE(done.load());
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
        EXPECT_GE(r.framesSkipped, 10);
        EXPECT_EQ(items(r) + r.framesSkipped, items(clean(k)));
        expectWholeOutputs(r, k);
    }
}

// A recording's files removed after the first pass found them.
TEST_F(SourceFaults, FilesVanishDuringTheJob) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(rel::kindName(k));
        TempDir copy;
        std::filesystem::copy(disk_->root, copy / "disk", std::filesystem::copy_options::recursive);
        ExportRequest req = disk_->request(k, out_ / "vanish");
        for (auto& l : req.recordings)
            l = copy / "disk" + l.substr(disk_->root.size());
        const std::string trigger = iOf(req.recordings[0]);
        const std::string victim = req.recordings[2];
        std::atomic<bool> done{false};
        fault::setObserver([&](const fault::Event& e) {
            if (e.kind == fault::Event::OpenRead && e.path == trigger && !done.exchange(true)) {
                std::filesystem::remove(victim);
                std::filesystem::remove(iOf(victim));
            }
        });
        JobControl control;
        ExportResult r = runExport(req, control);
        fault::setObserver(nullptr);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
        EXPECT_EQ(r.recordingsSkipped, 1);
        EXPECT_TRUE(r.statuses & kIndexOpenError);
        EXPECT_GT(items(r), 0);
        EXPECT_LT(items(r), items(clean(k)));
        expectWholeOutputs(r, k);
    }
}

// The disk is unplugged mid-job: its folder disappears, reads of files still
// open fail with EIO. The job ends by itself, reports, and keeps what it wrote.
TEST_F(SourceFaults, SourceDiskUnplugged) {
    const size_t fds = rel::openFds();
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(rel::kindName(k));
        fault::clear();
        TempDir copy;
        std::filesystem::copy(disk_->root, copy / "disk", std::filesystem::copy_options::recursive);
        const std::string root = copy / "disk";
        ExportRequest req = disk_->request(k, out_ / "unplug");
        for (auto& l : req.recordings)
            l = root + l.substr(disk_->root.size());
        const std::string trigger = iOf(req.recordings[1]);
        std::atomic<int> reads{0};
        fault::setObserver([&](const fault::Event& e) {
            if (e.kind == fault::Event::Read && e.path == trigger && ++reads == 20) {
                std::error_code ec;
                std::filesystem::remove_all(root, ec);
                fault::addReadFault({root + "/", 0, fault::kToEnd, EIO});
            }
        });
        JobControl control;
        ExportResult r = runExport(req, control);
        fault::setObserver(nullptr);
        EXPECT_GE(reads.load(), 20);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
        EXPECT_GE(r.recordingsSkipped, 1);
        EXPECT_GE(r.framesSkipped + r.recordingsSkipped, 2);
        EXPECT_GT(items(r), 0);
        expectWholeOutputs(r, k);
    }
    EXPECT_EQ(rel::openFds(), fds) << "a job left files open";
}

// Runs the job on a thread; a job still running after `seconds` hangs, and a
// hanging job cannot be stopped from outside: the test program ends.
ExportResult runOrEndProgram(const ExportRequest& req, int seconds) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    ExportResult result;
    JobControl control;
    std::thread worker([&] {
        ExportResult r = runExport(req, control);
        std::lock_guard<std::mutex> lock(m);
        result = std::move(r);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
        std::fprintf(stderr, "the export still runs after %d s: it hangs\n", seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    worker.join();
    return result;
}

// An l file that is a link to /dev/zero (endless records of time 0) and an i
// file that is a FIFO (a read that never returns): both recordings are skipped
// and counted on the source side, the others are exported.
TEST_F(SourceFaults, SpecialFilesAsSourcesAreSkippedAndCounted) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(rel::kindName(k));
        TempDir copy;
        std::filesystem::copy(disk_->root, copy / "disk", std::filesystem::copy_options::recursive);
        ExportRequest req = disk_->request(k, out_ / "special");
        for (auto& l : req.recordings)
            l = copy / "disk" + l.substr(disk_->root.size());
        std::filesystem::remove(req.recordings[0]);
        std::filesystem::create_symlink("/dev/zero", req.recordings[0]);
        const std::string fifo = iOf(req.recordings[2]);
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ExportResult r = runOrEndProgram(req, 60);
        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << rel::outcomeName(r.outcome);
        EXPECT_EQ(r.recordingsSkipped, 2);
        EXPECT_EQ(r.statuses, unsigned{kIndexOpenError | kDataOpenError});
        EXPECT_EQ(r.errorMessage, "");
        EXPECT_NE(r.sourceErrorMessage, "");
        EXPECT_GT(items(r), 0);
        EXPECT_LT(items(r), items(clean(k)));
        expectWholeOutputs(r, k);
    }
}

// An l file that keeps growing while it is scanned (a recorder still writing
// to it, or a planted file that never ends): each pass reads it only up to the
// size it had when opened.
TEST_F(SourceFaults, GrowingRecordFileIsReadUpToItsSizeAtOpen) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(rel::kindName(k));
        TempDir copy;
        std::filesystem::copy(disk_->root, copy / "disk", std::filesystem::copy_options::recursive);
        ExportRequest req = disk_->request(k, out_ / "grow");
        for (auto& l : req.recordings)
            l = copy / "disk" + l.substr(disk_->root.size());
        const std::string victim = req.recordings[1];
        const std::vector<uint8_t> bytes = rel::fileBytes(victim);
        ASSERT_GE(bytes.size(), 64u);
        const std::vector<uint8_t> last(bytes.end() - 64, bytes.end());  // inside the window
        int appended = 0;
        fault::setObserver([&](const fault::Event& e) {
            if (e.kind == fault::Event::Read && e.path == victim && appended < 1000) {
                ++appended;
                std::ofstream(victim, std::ios::binary | std::ios::app)
                    .write(reinterpret_cast<const char*>(last.data()), 64);
            }
        });
        ExportResult r = runOrEndProgram(req, 60);
        fault::setObserver(nullptr);
        EXPECT_GT(appended, 0);
        EXPECT_EQ(r.recordsInRun, clean(k).recordsInRun);
        EXPECT_EQ(r.outcome, ExportOutcome::Done) << rel::outcomeName(r.outcome);
        EXPECT_EQ(items(r), items(clean(k)));
        expectWholeOutputs(r, k);
    }
}

// tarvel-export tells on stderr what the source disk cost (damaged records, a
// recording it could not take, and why) and exits with 3.
TEST_F(SourceFaults, CommandLineTellsWhatTheSourceCost) {
    const std::string cli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";
    if (!std::filesystem::exists(cli))
        GTEST_SKIP() << "tarvel-export is not built";
    TempDir copy;
    const std::string root = copy / "disk";
    std::filesystem::copy(disk_->root, root, std::filesystem::copy_options::recursive);
    auto onCopy = [&](const std::string& l) { return root + l.substr(disk_->root.size()); };
    {  // one zeroed sector: records 16 to 23 of the first recording (s)
        std::fstream l(onCopy(disk_->recordings[0]),
                       std::ios::in | std::ios::out | std::ios::binary);
        l.seekp(512 * 2);
        const std::vector<char> zeros(512, 0);
        l.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // An i file that is no regular file: the catalogue leaves its recording out
    // and names the file.
    const std::string gone = iOf(onCopy(disk_->recordings[3]));  // also in s
    std::filesystem::remove(gone);
    ASSERT_EQ(::mkfifo(gone.c_str(), 0600), 0);
    int status = -1;
    const std::string err =
        rel::runCommand("XDG_CACHE_HOME='" + copy.path() + "/cache' '" + cli + "' '" + root +
                            "' '" + out_ / "cli" + "' 2>&1 >/dev/null",
                        &status);
    EXPECT_EQ(status, 3) << err;
    EXPECT_NE(err.find("8 damaged record(s) skipped"), std::string::npos) << err;
    EXPECT_NE(err.find("1 recording(s) were left out of the list!"), std::string::npos) << err;
    EXPECT_NE(err.find(gone + " is not a regular file"), std::string::npos) << err;
}

}  // namespace
}  // namespace tarvel
