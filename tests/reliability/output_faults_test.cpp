// Exports to an output that fails: a disk that fills up at any point, a folder
// the job may not write to, an output folder removed during the job. Each is
// reported, never ends as a success, and what stays on the disk is whole: no
// half block in a .drv part, every .avi part closed with its index.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>

#include "engine/common/file_io.h"
#include "reliability_util.h"

namespace tarvel {
namespace {

using rel::SmallDisk;
using rel::TempDir;

const char* kind_name(OutputKind k) {
    return k == OutputKind::Drv ? "drv" : "avi";
}

// Every file the job names that still exists: a .drv part reads back to a clean
// end (or is empty: the disk could not take even its header); an .avi part is
// whole (or empty, or shorter than its header: nothing of it could be kept).
void expect_whole_files(const ExportResult& r, OutputKind kind) {
    for (const auto& f : r.files) {
        SCOPED_TRACE(f);
        if (!std::filesystem::exists(f))
            continue;
        const uint64_t size = rel::file_size(f);
        if (kind == OutputKind::Drv) {
            if (size != 0) {
                EXPECT_EQ(rel::drv_problem(f), "") << size << " bytes";
            }
        } else if (size > 416) {
            EXPECT_EQ(rel::avi_problem(f), "") << size << " bytes";
            if (rel::have_ffmpeg()) {
                EXPECT_EQ(rel::ffmpeg_problem(f), "");
            }
        }
    }
}

void expect_reported_failure(const ExportResult& r) {
    EXPECT_EQ(r.outcome, ExportOutcome::Failed) << rel::outcome_name(r.outcome);
    EXPECT_TRUE(r.statuses & (kWriteError | kOutputOpenError));
    EXPECT_FALSE(r.errorMessage.empty());
}

class OutputFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { disk_ = new SmallDisk(); }
    static void TearDownTestSuite() { delete disk_; }

    ExportResult run(OutputKind k, const std::string& name, const ExportLimits& limits = {}) {
        JobControl control;
        return run_export(disk_->request(k, out_ / name), control, nullptr, nullptr, limits);
    }
    // Bytes a clean export of this kind writes in all.
    uint64_t clean_bytes(OutputKind k, const ExportLimits& limits = {}) {
        fault::clear();
        TempDir dir;
        JobControl control;
        ExportResult r =
            run_export(disk_->request(k, dir / "clean"), control, nullptr, nullptr, limits);
        EXPECT_EQ(r.outcome, ExportOutcome::Done);
        uint64_t total = 0;
        for (const auto& f : r.files)
            total += rel::file_size(f);
        return total;
    }
    // Fill points: the first bytes, both sides of the header, and points
    // spread over the whole output.
    static std::vector<uint64_t> fill_points(uint64_t total, int spread) {
        std::vector<uint64_t> v{0, 1, 415, 416, 417, 874, 875, 876, 877, 944, 945, 946};
        for (int k = 1; k < spread; ++k)
            v.push_back(total * k / spread + (k * 37) % 61);
        v.push_back(total - 1);
        return v;
    }

    static SmallDisk* disk_;
    fault::Scope scope_;
    TempDir out_;
};
SmallDisk* OutputFaults::disk_ = nullptr;

// One output file that cannot grow past a point: reported, never Done.
TEST_F(OutputFaults, DiskFullAtAnyPointIsReported) {
    const size_t fds = rel::open_fds();
    for (OutputKind k : {OutputKind::Drv, OutputKind::Avi}) {
        const uint64_t total = clean_bytes(k);
        for (uint64_t at : fill_points(total, 12)) {
            SCOPED_TRACE(std::string(kind_name(k)) + " full at " + std::to_string(at));
            fault::clear();
            fault::set_disk_budget(at);
            ExportResult r = run(k, "full");
            expect_reported_failure(r);
            EXPECT_NE(r.errorMessage.find("No space"), std::string::npos) << r.errorMessage;
        }
    }
    EXPECT_EQ(rel::open_fds(), fds) << "a failed job left files open";
}

// What the full disk kept is whole.
TEST_F(OutputFaults, DiskFullLeavesWholeFiles) {
    ExportLimits small_parts;
    small_parts.drvPartBytes = 20000;
    small_parts.aviPartBytes = 300000;
    for (OutputKind k : {OutputKind::Drv, OutputKind::Avi}) {
        for (const ExportLimits& limits : {ExportLimits{}, small_parts}) {
            const uint64_t total = clean_bytes(k, limits);
            const bool parts = limits.drvPartBytes == small_parts.drvPartBytes;
            for (uint64_t at : parts ? std::vector<uint64_t>{total / 5, total / 2, total - 100}
                                     : fill_points(total, 8)) {
                SCOPED_TRACE(std::string(kind_name(k)) + " full at " + std::to_string(at) +
                             (parts ? " (parts)" : ""));
                fault::clear();
                fault::set_disk_budget(at);
                ExportResult r = run(k, "full", limits);
                expect_reported_failure(r);
                fault::clear();
                expect_whole_files(r, k);
            }
        }
    }
}

// The output disk dies (EIO) or refuses (EFBIG) at a point in one file: the
// same promise as for a full disk, also when the index or the header patch
// cannot be written.
TEST_F(OutputFaults, WriteErrorsLeaveWholeFiles) {
    for (OutputKind k : {OutputKind::Drv, OutputKind::Avi}) {
        const uint64_t total = clean_bytes(k);
        const std::string victim = k == OutputKind::Drv ? out_ / "dies.drv" : out_ / "dies_03.avi";
        const uint64_t size = k == OutputKind::Drv ? total : total / 4;
        for (uint64_t at : {uint64_t{0}, uint64_t{300}, uint64_t{416}, uint64_t{875}, size / 3,
                            size - 2000, size - 20, size - 1}) {
            for (int error : {EIO, EFBIG}) {
                SCOPED_TRACE(std::string(kind_name(k)) + " error " + std::to_string(error) +
                             " at " + std::to_string(at));
                fault::clear();
                fault::add_write_fault({victim, at, error});
                ExportResult r = run(k, "dies");
                fault::clear();
                expect_reported_failure(r);
                expect_whole_files(r, k);
            }
        }
    }
}

// One channel's file fails; the other channels' parts are closed whole.
TEST_F(OutputFaults, OneAviFileFailsTheOthersCloseWhole) {
    const std::string victim = out_ / "one_02.avi";
    fault::add_write_fault({victim, 5000});
    ExportResult r = run(OutputKind::Avi, "one");
    expect_reported_failure(r);
    fault::clear();
    ASSERT_EQ(r.files.size(), 4u);
    for (const auto& f : r.files) {
        if (f == victim)
            continue;
        SCOPED_TRACE(f);
        EXPECT_EQ(rel::avi_problem(f), "");
    }
}

TEST_F(OutputFaults, PermissionDenied) {
    fault::add_open_fault({out_.path() + "/", EACCES, false, true});
    for (OutputKind k : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind_name(k));
        ExportResult r = run(k, "denied");
        expect_reported_failure(r);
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
    ExportResult r = run_export(disk_->request(OutputKind::Drv, ro + "/x"), control);
    expect_reported_failure(r);
    EXPECT_TRUE(r.statuses & kOutputOpenError);
    ::chmod(ro.c_str(), 0755);
}

// The output folder removed while the job writes into it: what was written is
// gone, so the job must not end as a success; later parts cannot be created.
TEST_F(OutputFaults, OutputFolderRemovedDuringTheJob) {
    ExportLimits small_parts;
    small_parts.drvPartBytes = 20000;
    small_parts.aviPartBytes = 20000;
    for (OutputKind k : {OutputKind::Drv, OutputKind::Avi}) {
        for (const ExportLimits& limits : {ExportLimits{}, small_parts}) {
            SCOPED_TRACE(std::string(kind_name(k)) +
                         (limits.drvPartBytes == small_parts.drvPartBytes ? " (parts)" : ""));
            const std::string folder = out_ / "gone";
            std::filesystem::create_directory(folder);
            std::atomic<int> writes{0};
            fault::set_observer([&](const fault::Event& e) {
                if (e.kind == fault::Event::Write && e.path.rfind(folder, 0) == 0 &&
                    ++writes == 1) {
                    std::error_code ec;
                    std::filesystem::remove_all(folder, ec);
                }
            });
            JobControl control;
            ExportResult r =
                run_export(disk_->request(k, folder + "/x"), control, nullptr, nullptr, limits);
            fault::set_observer(nullptr);
            EXPECT_GE(writes.load(), 1);
            expect_reported_failure(r);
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
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(mount_.c_str(), MNT_DETACH);
    }
    std::string mount_;
    bool mounted_ = false;
};

TEST_F(SmallFileSystem, FullDiskIsReported) {
    for (OutputKind k : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind_name(k));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(mount_))
            std::filesystem::remove_all(e.path(), ec);
        JobControl control;
        ExportResult r = run_export(disk_->request(k, mount_ + "/full"), control);
        expect_reported_failure(r);
        EXPECT_NE(r.errorMessage.find("No space"), std::string::npos) << r.errorMessage;
    }
}

TEST_F(SmallFileSystem, FullDiskLeavesWholeFiles) {
    for (OutputKind k : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind_name(k));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(mount_))
            std::filesystem::remove_all(e.path(), ec);
        JobControl control;
        ExportResult r = run_export(disk_->request(k, mount_ + "/full"), control);
        expect_reported_failure(r);
        expect_whole_files(r, k);
    }
}

}  // namespace
}  // namespace tarvel
