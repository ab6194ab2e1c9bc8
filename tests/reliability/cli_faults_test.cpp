// tarvel-export over a damaged source and onto a full disk: it reports what
// it could not read and its exit status tells a script that data was lost.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "engine/formats/recording_names.h"
#include "reliability_util.h"
#include "support/build_paths.h"

namespace tarvel {
namespace {

using rel::TempDir;

const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";

struct CliRun {
    int status = -1;
    std::string out;  // stdout and stderr
};

CliRun runCli(const TempDir& dir, const std::string& args) {
    CliRun r;
    r.out = rel::runCommand(
        "XDG_CACHE_HOME='" + dir.path() + "/cache' '" + kCli + "' " + args + " 2>&1", &r.status);
    return r;
}

class CliFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(kCli))
            GTEST_SKIP() << "tarvel-export is not built";
    }
    rel::SmallDisk disk_;
    TempDir out_;
};

// A recording whose payload file lost its second half: the export finishes
// with what it could read, says how much it could not, and exits with 3 (not
// 0, done, nor 1, failed).
TEST_F(CliFaults, LostFramesAreCountedAndExitNonZero) {
    const std::string iPath = withKind(disk_.recordings[0], 'i');  // in s: normal mode
    std::filesystem::resize_file(iPath, rel::fileSize(iPath) / 2);
    for (const char* format : {"drv", "avi"}) {
        SCOPED_TRACE(format);
        CliRun r = runCli(out_, "'" + disk_.root + "' '" + out_ / "lost" + "' --format " + format);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("frame(s) could not be read"), std::string::npos) << r.out;
    }
}

TEST_F(CliFaults, FullDiskFailsWithTheMessage) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    const std::string mnt = out_ / "mnt";
    std::filesystem::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Past the free-space check, the disk fills up while the job writes.
    CliRun r = runCli(out_, "'" + disk_.root + "' '" + mnt + "/full.drv' --no-space-check");
    // Checked, the export does not start and says why, with the figures.
    CliRun checked = runCli(out_, "'" + disk_.root + "' '" + mnt + "/checked.avi'");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(mnt))
        left.push_back(e.path().filename().string());
    ::umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Write file error!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Finish!!"), std::string::npos) << r.out;

    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(checked.out.find("Not enough free space in " + mnt + ": the export needs up to "),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find(" bytes) are free."), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("--no-space-check"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find("Write file error!"), std::string::npos) << checked.out;
    for (const auto& name : left)
        EXPECT_EQ(name.rfind("checked", 0), std::string::npos) << name;
}

// A manifest that cannot be written (the output's file system has no inode
// left for it) fails the run with the reason; the export stays as written.
TEST_F(CliFaults, ManifestThatCannotBeWrittenFails) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    const std::string mnt = out_ / "inodes";
    std::filesystem::create_directory(mnt);
    // Two inodes: the folder and the one .drv.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "nr_inodes=2") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string drv = mnt + "/cam.drv";
    CliRun r = runCli(out_, "'" + disk_.root + "' '" + drv + "'");
    const uint64_t size = std::filesystem::exists(drv) ? rel::fileSize(drv) : 0;
    const std::string problem = size > 0 ? rel::drvProblem(drv) : "missing";
    const bool manifest = std::filesystem::exists(drv + ".manifest.json");
    ::umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("The manifest could not be written: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(drv + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(manifest);
}

}  // namespace
}  // namespace tarvel
