// Exports to an output that fails: a disk that fills up at any point, a folder
// the job may not write to, an output folder removed during the job. Each is
// reported, never ends as a success, and what stays on the disk is whole: no
// half block in a .drv part, every .avi part closed with its index.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <map>
#include <set>

#include "engine/export/manifest.h"
#include "engine/export/output_plan.h"
#include "engine/export/recorded_export.h"
#include "engine/export/space_check.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "promise.h"
#include "reliability_util.h"

namespace tarvel {
namespace {

using rel::SmallDisk;
using rel::TempDir;

std::string kindName(OutputKind k) {
    return rel::kindName(k);
}

// Every kind the program offers.
const std::vector<OutputKind> kKinds = rel::everyOutputKind();

// Every file the job names that still exists: a .drv part reads back to a clean
// end (or is empty: the disk could not take even its header); an .avi part is
// whole (or empty, or shorter than its header: nothing of it could be kept).
void expectWholeFiles(const ExportResult& r, OutputKind kind) {
    for (const auto& f : r.files) {
        SCOPED_TRACE(f);
        if (!std::filesystem::exists(f))
            continue;
        const uint64_t size = rel::fileSize(f);
        const auto header = outputKindFacts(kind).headerBytes;
        if (size == 0 || (header && kind != OutputKind::Drv && size <= *header))
            continue;
        EXPECT_EQ(test_support::outputFileProblem(kind, f), "") << size << " bytes";
    }
}

void expectReportedFailure(const ExportResult& r) {
    EXPECT_EQ(r.outcome, ExportOutcome::Failed) << rel::outcomeName(r.outcome);
    EXPECT_TRUE(r.statuses & (kWriteError | kOutputOpenError));
    EXPECT_FALSE(r.errorMessage.empty());
}

class OutputFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { disk_ = &SmallDisk::shared(); }

    // Runs over what an earlier run of the same name left.
    ExportResult run(OutputKind k, const std::string& name, const ExportLimits& limits = {}) {
        JobControl control;
        ExportRequest req = disk_->request(k, out_ / name);
        req.overwrite = true;
        return runExport(req, control, nullptr, nullptr, limits);
    }
    // Bytes a clean export of this kind writes in all.
    uint64_t cleanBytes(OutputKind k, const ExportLimits& limits = {}) {
        fault::clear();
        TempDir dir;
        JobControl control;
        ExportResult r =
            runExport(disk_->request(k, dir / "clean"), control, nullptr, nullptr, limits);
        EXPECT_EQ(r.outcome, ExportOutcome::Done);
        uint64_t total = 0;
        for (const auto& f : r.files)
            total += rel::fileSize(f);
        return total;
    }
    // Fill points: the first bytes, both sides of the header, and points
    // spread over the whole output.
    // A kind whose files begin with no fixed header (.mkv, .mp4, stills) has
    // no header edges to try: its points are spread over the output alone,
    // fewer of them, as each of its jobs costs more.
    static std::vector<uint64_t> fillPoints(uint64_t total, int spread, OutputKind kind) {
        if (!outputKindFacts(kind).headerBytes) {
            std::vector<uint64_t> v{0, 1};
            for (int k = 1; k < 5; ++k)
                v.push_back(total * k / 5 + (k * 37) % 61);
            v.push_back(total - 1);
            return v;
        }
        std::vector<uint64_t> v{0, 1, 415, 416, 417, 874, 875, 876, 877, 944, 945, 946};
        for (int k = 1; k < spread; ++k)
            v.push_back(total * k / spread + (k * 37) % 61);
        v.push_back(total - 1);
        return v;
    }

    static const SmallDisk* disk_;
    fault::Scope scope_;
    TempDir out_;
};
const SmallDisk* OutputFaults::disk_ = nullptr;

// One output file that cannot grow past a point: reported, never Done.
TEST_F(OutputFaults, DiskFullAtAnyPointIsReported) {
    const size_t fds = rel::openFds();
    for (OutputKind k : kKinds) {
        const uint64_t total = cleanBytes(k);
        for (uint64_t at : fillPoints(total, 12, k)) {
            SCOPED_TRACE(kindName(k) + " full at " + std::to_string(at));
            fault::clear();
            fault::setDiskBudget(at);
            ExportResult r = run(k, "full");
            expectReportedFailure(r);
            EXPECT_NE(r.errorMessage.find("No space"), std::string::npos) << r.errorMessage;
        }
    }
    EXPECT_EQ(rel::openFds(), fds) << "a failed job left files open";
}

// What the full disk kept is whole.
TEST_F(OutputFaults, DiskFullLeavesWholeFiles) {
    ExportLimits smallParts;
    smallParts.drvPartBytes = 20000;
    smallParts.aviPartBytes = 300000;
    for (OutputKind k : kKinds) {
        for (const ExportLimits& limits : {ExportLimits{}, smallParts}) {
            const uint64_t total = cleanBytes(k, limits);
            const bool parts = limits.drvPartBytes == smallParts.drvPartBytes;
            for (uint64_t at : parts ? std::vector<uint64_t>{total / 5, total / 2, total - 100}
                                     : fillPoints(total, 8, k)) {
                SCOPED_TRACE(kindName(k) + " full at " + std::to_string(at) +
                             (parts ? " (parts)" : ""));
                fault::clear();
                fault::setDiskBudget(at);
                ExportResult r = run(k, "full", limits);
                expectReportedFailure(r);
                fault::clear();
                expectWholeFiles(r, k);
            }
        }
    }
}

// The output disk dies (EIO) or refuses (EFBIG) at a point in one file: the
// same promise as for a full disk, also when the index or the header patch
// cannot be written.
TEST_F(OutputFaults, WriteErrorsLeaveWholeFiles) {
    for (OutputKind k : kKinds) {
        const uint64_t total = cleanBytes(k);
        // One stream, or channel 3's file of four.
        const OutputKindFacts& facts = outputKindFacts(k);
        const std::string victim =
            out_ / ((facts.perChannel ? "dies_03" : "dies") + std::string(facts.extension));
        uint64_t size = facts.perChannel ? total / 4 : total;
        {  // the victim's own size in a clean export
            TempDir dir;
            JobControl control;
            runExport(disk_->request(k, dir / "dies"), control);
            const std::string clean = dir / std::filesystem::path(victim).filename().string();
            if (std::filesystem::exists(clean))
                size = rel::fileSize(clean);
        }
        // The header edges only where a kind has a fixed header; each job of
        // the others costs more.
        const std::vector<uint64_t> points =
            facts.headerBytes && k != OutputKind::Still
                ? std::vector<uint64_t>{0,        300,         416,       875,
                                        size / 3, size - 2000, size - 20, size - 1}
                : std::vector<uint64_t>{0, size / 3, size - 20};
        for (uint64_t at : points) {
            if (at >= size)
                continue;
            for (int error : {EIO, EFBIG}) {
                SCOPED_TRACE(kindName(k) + " error " + std::to_string(error) + " at " +
                             std::to_string(at));
                fault::clear();
                fault::addWriteFault({victim, at, error});
                ExportResult r = run(k, "dies");
                fault::clear();
                expectReportedFailure(r);
                expectWholeFiles(r, k);
            }
        }
    }
}

// One channel's file fails; the other channels' parts are closed whole.
TEST_F(OutputFaults, OneAviFileFailsTheOthersCloseWhole) {
    const std::string victim = out_ / "one_02.avi";
    fault::addWriteFault({victim, 5000});
    ExportResult r = run(OutputKind::Avi, "one");
    expectReportedFailure(r);
    fault::clear();
    // The failed file kept nothing (its first 5000 bytes held no whole
    // chunk), so it is gone; the others are listed.
    EXPECT_FALSE(std::filesystem::exists(victim));
    ASSERT_EQ(r.files, (std::vector<std::string>{out_ / "one_01.avi", out_ / "one_03.avi",
                                                 out_ / "one_04.avi"}));
    for (const auto& f : r.files) {
        if (f == victim)
            continue;
        SCOPED_TRACE(f);
        EXPECT_EQ(rel::aviFileProblem(f), "");
    }
}

TEST_F(OutputFaults, PermissionDenied) {
    fault::addOpenFault({out_.path() + "/", EACCES, false, true});
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        ExportResult r = run(k, "denied");
        expectReportedFailure(r);
        EXPECT_TRUE(r.statuses & kOutputOpenError);
        EXPECT_NE(r.errorMessage.find("Permission denied"), std::string::npos) << r.errorMessage;
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.videoFramesWritten, 0);
    }
}

// The same with a real read-only folder (only meaningful when not root).
TEST_F(OutputFaults, ReadOnlyFolder) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string ro = out_ / "ro";
    std::filesystem::create_directory(ro);
    ::chmod(ro.c_str(), 0555);
    JobControl control;
    ExportResult r = runExport(disk_->request(OutputKind::Drv, ro + "/x"), control);
    expectReportedFailure(r);
    EXPECT_TRUE(r.statuses & kOutputOpenError);
    ::chmod(ro.c_str(), 0755);
}

// The output folder removed while the job writes into it: what was written is
// gone, so the job must not end as a success; later parts cannot be created.
TEST_F(OutputFaults, OutputFolderRemovedDuringTheJob) {
    ExportLimits smallParts;
    smallParts.drvPartBytes = 20000;
    smallParts.aviPartBytes = 20000;
    for (OutputKind k : kKinds) {
        for (const ExportLimits& limits : {ExportLimits{}, smallParts}) {
            SCOPED_TRACE(kindName(k) +
                         (limits.drvPartBytes == smallParts.drvPartBytes ? " (parts)" : ""));
            const std::string folder = out_ / "gone";
            std::filesystem::create_directory(folder);
            std::atomic<int> writes{0};
            fault::setObserver([&](const fault::Event& e) {
                if (e.kind == fault::Event::Write && e.path.rfind(folder, 0) == 0 &&
                    ++writes == 1) {
                    std::error_code ec;
                    std::filesystem::remove_all(folder, ec);
                }
            });
            JobControl control;
            ExportResult r =
                runExport(disk_->request(k, folder + "/x"), control, nullptr, nullptr, limits);
            fault::setObserver(nullptr);
            EXPECT_GE(writes.load(), 1);
            expectReportedFailure(r);
        }
    }
}

// A real small file system that fills up (root only: mounts a tmpfs).
class SmallFileSystem : public OutputFaults {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a file system needs root";
        mount_ = out_ / "mnt";
        std::filesystem::create_directory(mount_);
        mount("size=32k");
    }
    void TearDown() override { unmount(); }
    void mount(const std::string& options) {
        unmount();
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void unmount() {
        if (mounted_)
            ::umount2(mount_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    // A request that skips the free-space check, so the disk fills up while
    // the job writes.
    ExportRequest unchecked(OutputKind k, const std::string& name) const {
        ExportRequest req = disk_->request(k, name);
        req.checkSpace = false;
        return req;
    }
    std::string mount_;
    bool mounted_ = false;
};

TEST_F(SmallFileSystem, FullDiskIsReported) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(mount_))
            std::filesystem::remove_all(e.path(), ec);
        JobControl control;
        ExportResult r = runExport(unchecked(k, mount_ + "/full"), control);
        expectReportedFailure(r);
        EXPECT_NE(r.errorMessage.find("No space"), std::string::npos) << r.errorMessage;
    }
}

TEST_F(SmallFileSystem, FullDiskLeavesWholeFiles) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(mount_))
            std::filesystem::remove_all(e.path(), ec);
        JobControl control;
        const ExportRequest req = unchecked(k, mount_ + "/full");
        const RecordedExport job = rel::runRecorded(req, control);
        expectReportedFailure(job.result);
        expectWholeFiles(job.result, k);
        // The record, where there was room for it, is whole and names the loss.
        rel::expectPromiseKept(req, job, std::nullopt);
    }
}

// Checked (the default), a job that may not fit writes nothing and says what
// it needs and what is free; on a file system with room for its bound it runs
// to the end, manifest and all.
TEST_F(SmallFileSystem, AJobThatMayNotFitNeverStarts) {
    for (OutputKind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        mount("size=32k");
        JobControl control;
        const ExportResult r = runExport(disk_->request(k, mount_ + "/full"), control);
        EXPECT_EQ(r.outcome, ExportOutcome::Failed);
        EXPECT_EQ(r.statuses, unsigned{kNoSpace});
        EXPECT_TRUE(r.files.empty());
        EXPECT_TRUE(std::filesystem::is_empty(mount_));
        ASSERT_TRUE(r.space.checked && r.space.availableBytes);
        EXPECT_GT(r.space.neededBytes, *r.space.availableBytes);
        EXPECT_EQ(r.space.folder, mount_);
        EXPECT_EQ(r.errorMessage, describe(r.space));
        EXPECT_NE(r.errorMessage.find(std::to_string(r.space.neededBytes) + " bytes"),
                  std::string::npos)
            << r.errorMessage;
        EXPECT_NE(r.errorMessage.find(std::to_string(*r.space.availableBytes) + " bytes"),
                  std::string::npos)
            << r.errorMessage;
        EXPECT_FALSE(jobGetsManifest(r));

        // Room for the bound: the job and its manifest fit.
        mount("size=" + std::to_string(r.space.neededBytes + (64 << 10)));
        ManifestWatcher manifest;
        TimingWatcher timing;
        ExportWatcher* const watchers[] = {&manifest, &timing};
        const ExportRequest req = disk_->request(k, mount_ + "/fits");
        const ExportResult done =
            runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
        EXPECT_EQ(done.outcome, ExportOutcome::Done) << done.errorMessage;
        EXPECT_TRUE(done.space.fits());
        const ManifestContext ctx{"test",       "1",   disk_->root, "normal",
                                  std::nullopt, false, false,       {}};
        const ManifestWritten w = writeManifest(req, done, ctx, manifest, timing);
        EXPECT_TRUE(w.ok) << w.error;
    }
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> folderBytes(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files[e.path().filename().string()] = rel::fileBytes(e.path());
    return files;
}

// An earlier export of the name, replaced (overwrite): the free-space check
// comes first, so a refused job leaves every earlier file as it was. The
// earlier files count as free space only where removing them frees it: a
// file with a second name keeps its blocks.
TEST_F(SmallFileSystem, ARefusedJobLeavesTheEarlierExportAsItWas) {
    struct Case {
        const char* what;
        bool earlierIsChannelOne;  // else the earlier export is this very job
        bool linkFirstFile;        // the earlier first file has a second name
        bool fits;
    };
    const ManifestContext ctx{"test", "1", disk_->root, "normal", std::nullopt, false, false, {}};
    auto exportTo = [&](const ExportRequest& req) {
        JobControl control;
        return runRecordedExport(req, ctx, control);
    };
    // The cases need an export larger than a block or two: not a still.
    for (OutputKind k : rel::everyRangeKind()) {
        const ExportRequest whole = disk_->request(k, mount_ + "/cam");
        for (const Case c : {Case{"a smaller earlier export", true, false, false},
                             Case{"the same job again", false, false, true},
                             Case{"its first file linked", false, true, false}}) {
            SCOPED_TRACE(kindName(k) + ": " + c.what);
            ExportRequest earlier = whole;
            if (c.earlierIsChannelOne) {
                earlier.channels = ChannelSet{};
                earlier.channels.setChannel(1);
            }
            // Room for the earlier export's bound and a block, no more.
            mount("size=16m");
            const uint64_t needed = exportTo(earlier).result.space.neededBytes;
            ASSERT_GT(needed, 0u);
            mount("size=" + std::to_string((needed / 4096 + 2) * 4096));
            const RecordedExport first = exportTo(earlier);
            ASSERT_EQ(first.result.outcome, ExportOutcome::Done) << first.result.errorMessage;
            ASSERT_TRUE(first.manifest && first.manifest->ok);
            if (c.linkFirstFile)
                std::filesystem::create_hard_link(first.result.files[0], mount_ + "/kept");
            const auto before = folderBytes(mount_);

            const RecordedExport again = exportTo(whole);
            if (c.fits) {
                EXPECT_EQ(again.result.outcome, ExportOutcome::Done) << again.result.errorMessage;
                EXPECT_GT(again.result.space.replacedBytes, 0u);
                continue;
            }
            EXPECT_EQ(again.result.outcome, ExportOutcome::Failed);
            EXPECT_EQ(again.result.statuses, unsigned{kNoSpace}) << again.result.errorMessage;
            EXPECT_FALSE(again.manifest);
            EXPECT_NE(again.result.errorMessage.find(" and the files it replaces hold "),
                      std::string::npos)
                << again.result.errorMessage;
            EXPECT_TRUE(folderBytes(mount_) == before);
        }
    }
}

// ---------------------------------------------------------------- names

std::set<std::string> folderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool isTemporary(const std::string& name) {
    return name.find(kTemporaryMark) != std::string::npos;
}

// The recorder disk is only read: an output name that is a source file under
// another name (a symbolic or a hard link to it) is refused, also when the
// user allows overwriting, and the source file keeps every byte.
TEST_F(OutputFaults, AnOutputThatIsASourceFileIsRefused) {
    const std::string iPath = withKind(disk_->recordings[0], 'i');
    const std::string lPath = disk_->recordings[1];
    const auto iBefore = rel::fileBytes(iPath);
    const auto lBefore = rel::fileBytes(lPath);
    struct Case {
        const char* what;
        OutputKind kind;
        const std::string* target;
        bool symbolic;
        bool overwrite;
    };
    std::vector<Case> cases{
        Case{"symlink to i", OutputKind::Drv, &iPath, true, false},
        Case{"symlink to i, overwrite", OutputKind::Drv, &iPath, true, true},
        Case{"hard link to i, overwrite", OutputKind::Drv, &iPath, false, true},
        Case{"symlink to l", OutputKind::Avi, &lPath, true, false},
        Case{"hard link to l, overwrite", OutputKind::Avi, &lPath, false, true}};
    // The other kinds, each with a link of both sorts.
    for (OutputKind k : kKinds)
        if (k != OutputKind::Drv && k != OutputKind::Avi) {
            cases.push_back(Case{"symlink to i, overwrite", k, &iPath, true, true});
            cases.push_back(Case{"hard link to l", k, &lPath, false, false});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind) + " " + c.what);
        const std::string name = out_ / "evil";
        // The first file of the kind that the job would write (channel 2's
        // where there is one per channel).
        const OutputKindFacts& facts = outputKindFacts(c.kind);
        const std::string at = name + (facts.perChannel ? "_02" : "") + facts.extension;
        ASSERT_EQ(c.symbolic ? ::symlink(c.target->c_str(), at.c_str())
                             : ::link(c.target->c_str(), at.c_str()),
                  0);
        ExportRequest req = disk_->request(c.kind, name);
        req.overwrite = c.overwrite;
        EXPECT_EQ(planOutputs(req).verdict, OutputVerdict::IsInput);
        JobControl control;
        ExportResult r = runExport(req, control);
        expectReportedFailure(r);
        EXPECT_NE(r.errorMessage.find("is the source file " + *c.target), std::string::npos)
            << r.errorMessage;
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(folderNames(out_.path()), std::set<std::string>{baseName(at)});
        ::unlink(at.c_str());
    }
    EXPECT_EQ(rel::fileBytes(iPath), iBefore);
    EXPECT_EQ(rel::fileBytes(lPath), lBefore);
}

// No output is written on the source disk: not in its root, not in its
// recording folders, not in a folder of its own there, not through a link
// to one of those.
TEST_F(OutputFaults, OutputsOnTheSourceDiskAreRefused) {
    const SmallDisk disk;  // its own: a folder is added to it
    const std::string root = disk.root;
    std::filesystem::create_directory(root + "/mine");
    ASSERT_EQ(::symlink((root + "/s").c_str(), (out_ / "to-s").c_str()), 0);
    for (const std::string& folder :
         {root, root + "/s", root + "/e", root + "/mine", out_ / "to-s", root + "/s/../d"}) {
        for (OutputKind k : kKinds) {
            SCOPED_TRACE(folder + " " + kindName(k));
            const auto before = folderNames(folder);
            ExportRequest req = disk.request(k, folder + "/x");
            req.overwrite = true;
            const OutputPlan plan = planOutputs(req);
            EXPECT_EQ(plan.verdict, OutputVerdict::InsideSource);
            EXPECT_EQ(plan.source, root);
            JobControl control;
            ExportResult r = runExport(req, control);
            expectReportedFailure(r);
            EXPECT_NE(r.errorMessage.find("is on the source disk " + root), std::string::npos)
                << r.errorMessage;
            EXPECT_EQ(folderNames(folder), before);
        }
    }
}

// A symbolic link at an output's name is never followed: without overwrite
// it is an existing name (refused), with it the link goes and the export
// takes its place; what the link pointed at keeps its bytes.
TEST_F(OutputFaults, ALinkAtAnOutputNameIsReplacedNotFollowed) {
    const std::string victim = out_ / "victim.txt";
    { std::ofstream(victim) << "keep me"; }
    const std::string at = out_ / "lnk.drv";
    ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
    ExportRequest req = disk_->request(OutputKind::Drv, at);
    req.overwrite = false;
    JobControl control;
    ExportResult r = runExport(req, control);
    expectReportedFailure(r);
    EXPECT_NE(r.errorMessage.find("already exist"), std::string::npos) << r.errorMessage;
    EXPECT_TRUE(std::filesystem::is_symlink(at));
    req.overwrite = true;
    JobControl again;
    r = runExport(req, again);
    EXPECT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    EXPECT_FALSE(std::filesystem::is_symlink(at));
    EXPECT_EQ(rel::drvFileProblem(at), "");
    const auto kept = rel::fileBytes(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

// An earlier export of the same save name is never overwritten in silence,
// and with overwrite it goes as a whole, every channel's files with it: no
// stale part or leftover temporary file of it stays beside the new files.
// Files of other names stay.
TEST_F(OutputFaults, EarlierExportsAreNeverMixedWithNewOnes) {
    ExportLimits smallParts;
    smallParts.drvPartBytes = 20000;
    smallParts.aviPartBytes = 20000;
    struct Case {
        OutputKind kind;
        std::vector<std::string> stale;   // of the save name, besides its first names
        std::vector<std::string> others;  // not of the save name
    };
    for (const Case& c :
         {Case{OutputKind::Drv,
               {"again(1).drv", "again(12).drv", "again.drv.tarvel-tmp-a8Zq3k",
                "again(2).drv.tarvel-tmp-000000"},
               {"again(01).drv", "again(x).drv", "againx.drv", "again(1).avi", "again.drv.bak",
                "again.drv.tarvel-tmp-abc"}},
          Case{OutputKind::Avi,
               {"again_02(1).avi", "again_04(30).avi", "again_01.avi.tarvel-tmp-Q7fk2p",
                "again_05.avi", "again_05(1).avi"},
               {"again_02(0).avi", "again(1).drv"}}}) {
        SCOPED_TRACE(kindName(c.kind));
        TempDir dir;
        const std::string name = dir / "again";
        ExportRequest req = disk_->request(c.kind, name);
        req.overwrite = false;
        JobControl control;
        ExportResult first = runExport(req, control, nullptr, nullptr, smallParts);
        ASSERT_EQ(first.outcome, ExportOutcome::Done);
        // The next export writes fewer parts than this one left.
        for (const auto& n : c.stale)
            std::ofstream(dir / n) << "stale";
        for (const auto& n : c.others)
            std::ofstream(dir / n) << "other";
        std::map<std::string, std::vector<uint8_t>> before;
        for (const auto& n : folderNames(dir.path()))
            before[n] = rel::fileBytes(dir / n);

        OutputPlan plan = planOutputs(req);
        EXPECT_EQ(plan.verdict, OutputVerdict::Exists);
        std::set<std::string> want;
        for (const auto& n : first.files)
            want.insert(n);
        for (const auto& n : c.stale)
            want.insert(dir / n);
        EXPECT_EQ(std::set<std::string>(plan.existing.begin(), plan.existing.end()), want);
        EXPECT_EQ(plan.existing.front(), first.files.front());  // first names lead

        JobControl refused;
        ExportResult r = runExport(req, refused);
        expectReportedFailure(r);
        EXPECT_NE(r.errorMessage.find(dir / c.stale.front()), std::string::npos);
        for (const auto& [n, bytes] : before)
            EXPECT_EQ(rel::fileBytes(dir / n), bytes) << n;

        req.overwrite = true;
        JobControl replaced;
        r = runExport(req, replaced);
        ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
        std::set<std::string> left(c.others.begin(), c.others.end());
        for (const auto& f : r.files)
            left.insert(baseName(f));
        EXPECT_EQ(folderNames(dir.path()), left);
        TempDir cleanDir;
        JobControl clean;
        ExportResult fresh = runExport(disk_->request(c.kind, cleanDir / "again"), clean);
        ASSERT_EQ(fresh.files.size(), r.files.size());
        for (size_t k = 0; k < r.files.size(); ++k)
            EXPECT_EQ(rel::fileBytes(r.files[k]), rel::fileBytes(fresh.files[k])) << r.files[k];
    }
}

// A failed job takes away the files it left with nothing in them (a part
// with only its header, a header cut short), so what stays holds data.
TEST_F(OutputFaults, AFailedJobRemovesTheOutputsItLeftEmpty) {
    ExportLimits smallParts;
    smallParts.drvPartBytes = 20000;
    struct Case {
        const char* what;
        OutputKind kind;
        std::string victim;
        uint64_t limit;
        std::vector<std::string> kept;
    };
    for (const Case& c :
         {Case{"drv part with its header only", OutputKind::Drv, "e(1).drv", 875, {"e.drv"}},
          Case{"drv without its header", OutputKind::Drv, "e.drv", 100, {}},
          Case{"avi header cut short",
               OutputKind::Avi,
               "e_02.avi",
               200,
               {"e_01.avi", "e_03.avi", "e_04.avi"}}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fault::clear();
        fault::addWriteFault({dir / c.victim, c.limit});
        JobControl control;
        ExportResult r =
            runExport(disk_->request(c.kind, dir / "e"), control, nullptr, nullptr, smallParts);
        fault::clear();
        expectReportedFailure(r);
        std::vector<std::string> want;
        for (const auto& n : c.kept)
            want.push_back(dir / n);
        EXPECT_EQ(r.files, want);
        for (const auto& f : r.files)
            EXPECT_TRUE(outputHoldsData(f, c.kind)) << f;
        EXPECT_FALSE(std::filesystem::exists(dir / c.victim));
        for (const auto& n : folderNames(dir.path()))
            EXPECT_FALSE(isTemporary(n)) << n;
    }
}

// A cancelled job closes its files whole and gives them their names.
TEST_F(OutputFaults, ACancelledJobsFilesAreCompleteAndNamed) {
    struct Cancel : ExportObserver {
        JobControl* control;
        void onProgress(int, int64_t processed, int64_t) override {
            if (processed == 20)
                control->requestCancel();
        }
    };
    // A still's job ends within its first records, before the cancel.
    for (OutputKind k : rel::everyRangeKind()) {
        SCOPED_TRACE(kindName(k));
        TempDir dir;
        JobControl control;
        Cancel cancel;
        cancel.control = &control;
        ExportResult r = runExport(disk_->request(k, dir / "c"), control, &cancel);
        EXPECT_EQ(r.outcome, ExportOutcome::Cancelled);
        ASSERT_FALSE(r.files.empty());
        for (const auto& f : r.files)
            EXPECT_EQ(test_support::outputFileProblem(k, f), "") << f;
        for (const auto& n : folderNames(dir.path()))
            EXPECT_FALSE(isTemporary(n)) << n;
    }
}

// Names that no part could be written under are refused before anything is:
// the file system's limit per name (a far part under its temporary name) and
// the system's limit per path.
TEST_F(OutputFaults, NamesTooLongForAPartAreRefusedAtOnce) {
    std::string deep = out_.path();
    while (deep.size() < 4100)
        deep += "/" + std::string(99, 'd');
    struct Case {
        std::string name;
        OutputKind kind;
        OutputVerdict verdict;
    };
    for (const Case& c : {
             Case{out_ / std::string(200, 'n'), OutputKind::Avi, OutputVerdict::Ready},
             Case{out_ / std::string(210, 'n'), OutputKind::Drv, OutputVerdict::Ready},
             // NAME.drv would fit; its manifest's temporary name would not.
             Case{out_ / std::string(224, 'n'), OutputKind::Drv, OutputVerdict::NameTooLong},
             // The first file, NAME_01.avi, would fit; NAME_16(9999).avi under
             // its temporary name would not.
             Case{out_ / std::string(240, 'n'), OutputKind::Avi, OutputVerdict::NameTooLong},
             Case{out_ / (std::string(250, 'n') + ".drv"), OutputKind::Drv,
                  OutputVerdict::NameTooLong},
             Case{deep, OutputKind::Drv, OutputVerdict::NameTooLong},
         }) {
        SCOPED_TRACE(c.name.size());
        const OutputPlan plan = checkOutputNames(c.name, c.kind);
        EXPECT_EQ(plan.verdict, c.verdict) << describe(plan);
        if (c.verdict != OutputVerdict::NameTooLong)
            continue;
        EXPECT_GT(plan.neededChars, plan.limitChars);
        JobControl control;
        ExportResult r = runExport(disk_->request(c.kind, c.name), control);
        expectReportedFailure(r);
        EXPECT_NE(r.errorMessage.find("too long"), std::string::npos) << r.errorMessage;
        EXPECT_TRUE(r.files.empty());
        EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
    }
}

}  // namespace
}  // namespace tarvel
