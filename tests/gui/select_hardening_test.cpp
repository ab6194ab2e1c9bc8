// Select on a damaged disk and with an unsafe work folder: what was left out is
// shown, an unsafe folder is refused with its reason.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/catalogue/work_folder.h"
#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

using SelectHardeningTest = GuiTest;

TEST_F(SelectHardeningTest, RecordingsLeftOutAreShownAfterSelect) {
    const std::string disk = outPath("bad");
    auto list = sample::makeDisk(disk);
    std::string l;
    for (const auto& p : list)
        if (p.find("/bad/s/") != std::string::npos)
            l = p;
    std::string x = l;
    x[x.size() - 3] = 'x';
    std::ofstream(x, std::ios::trunc).close();
    select(disk);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "1 recording(s) were left out of the list!\n" + l +
                                ": the x file holds no record of the recording (empty or damaged)");
    EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), 2);
    EXPECT_EQ(std::count(window_->selection().recordings().begin(),
                         window_->selection().recordings().end(), l),
              0);
}

TEST_F(SelectHardeningTest, UnsafeWorkFolderIsRefused) {
    const std::string tool = toolCacheFolder();
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    select(disk());
    QCoreApplication::processEvents();  // the dialog's answer, queued for a dialog never shown
    ::chmod(tool.c_str(), 0700);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "The work folder " + tool +
                                " has mode 0755; it must be 0700 (private to you); refused.");
    EXPECT_EQ(button("selectButton")->text(), "Select");
    EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), 0);
}

// A work folder whose lock cannot be taken (a planted link as its lock file)
// stops Select with the reason, as it stops tarvel-export: nothing is
// catalogued into a folder the run does not hold.
TEST_F(SelectHardeningTest, AWorkFolderThatCannotBeHeldIsRefused) {
    const std::string lock = workFolderPath() + "/" + kLockFile;
    std::filesystem::create_directories(workFolderPath());
    std::filesystem::remove(lock);
    ASSERT_EQ(::symlink(outPath("planted").c_str(), lock.c_str()), 0);
    select(disk());
    std::filesystem::remove(lock);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find(lock + " is a symbolic link"), std::string::npos) << messages_[0];
    EXPECT_EQ(button("selectButton")->text(), "Select");
    EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), 0);
    EXPECT_FALSE(std::filesystem::exists(workFolderPath() + "/" + kIdxSch));
    EXPECT_FALSE(std::filesystem::exists(outPath("planted")));
}

}  // namespace
}  // namespace tarvel::testing
