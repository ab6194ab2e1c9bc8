// tarvel-export over a damaged source and onto a full disk: it reports what
// it could not read and its exit status tells a script that data was lost.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/export/manifest.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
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

nlohmann::json manifestOf(const std::string& saveName, OutputKind kind) {
    try {
        std::ifstream in(manifestPathOf(saveName, kind));
        return nlohmann::json::parse(in);
    } catch (const std::exception&) {
        return nlohmann::json::object();
    }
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
    for (OutputKind k : rel::everyRangeKind()) {
        const std::string format = rel::kindName(k);
        SCOPED_TRACE(format);
        const std::string name = out_ / ("lost_" + format);
        CliRun r = runCli(out_, "'" + disk_.root + "' '" + name + "' --format " + format);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("frame(s) could not be read"), std::string::npos) << r.out;
        // The record says what the exit status says.
        const nlohmann::json m = manifestOf(name, k);
        EXPECT_EQ(m.value("outcome", ""), "done-with-warnings");
        EXPECT_FALSE(m.value("complete", true));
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
    const std::string problem = size > 0 ? rel::drvFileProblem(drv) : "missing";
    const bool manifest = std::filesystem::exists(drv + ".manifest.json");
    ::umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("The manifest could not be written: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(drv + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(manifest);
}

// SIGTERM and SIGINT while tarvel-export writes, in every kind it writes over
// a range: the exit status is what the record says (0 only for a record that
// says done and complete; 1 for one that says cancelled, or none when no file
// was complete), and every file under a final name is whole.
TEST_F(CliFaults, ASignalMidJobEndsWithARecordThatMatchesTheExitStatus) {
    for (OutputKind k : rel::everyRangeKind())
        for (int sig : {SIGTERM, SIGINT}) {
            const std::string format = rel::kindName(k);
            SCOPED_TRACE(format + (sig == SIGTERM ? " SIGTERM" : " SIGINT"));
            TempDir dir;
            const std::string name = dir / "sig";
            test_support::ProcessOptions options;
            options.environment = {{"XDG_CACHE_HOME", dir / "cache"}};
            const pid_t pid = test_support::startProgram(
                kCli, {disk_.root, name, "--format", format}, dir / "out", dir / "err", options);
            ASSERT_GT(pid, 0);
            // Once the job writes (a file under a temporary name), the signal.
            for (int wait = 0; wait < 3000; ++wait) {
                bool writing = false;
                for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                    writing |=
                        e.path().filename().string().find(kTemporaryMark) != std::string::npos;
                if (writing || ::kill(pid, 0) != 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::kill(pid, sig);
            const int status = test_support::waitProgram(pid);
            const std::vector<uint8_t> errBytes = test_support::fileBytes(dir / "err");
            const std::string err(errBytes.begin(), errBytes.end());
            const test_support::RecordOnDisk on = test_support::recordOf(name, k);
            EXPECT_TRUE(on.all() || !on.any()) << "half a record\n" << err;
            const nlohmann::json m = manifestOf(name, k);
            if (status == 0) {
                EXPECT_TRUE(on.all()) << err;
                EXPECT_EQ(m.value("outcome", ""), "done") << err;
                EXPECT_TRUE(m.value("complete", false)) << err;
            } else {
                EXPECT_EQ(status, 1) << err;
                EXPECT_NE(err.find("Cancelled"), std::string::npos) << err;
                if (on.all()) {
                    EXPECT_EQ(m.value("outcome", ""), "cancelled") << err;
                    EXPECT_FALSE(m.value("complete", true)) << err;
                }
            }
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                const std::string path = e.path().string();
                const std::string file = e.path().filename().string();
                EXPECT_EQ(file.find(kTemporaryMark), std::string::npos) << "left: " << file;
                if (file.rfind("sig", 0) == 0 &&
                    e.path().extension() == outputKindFacts(k).extension) {
                    EXPECT_EQ(test_support::outputFileProblem(k, path), "") << file;
                }
            }
        }
}

}  // namespace
}  // namespace tarvel
