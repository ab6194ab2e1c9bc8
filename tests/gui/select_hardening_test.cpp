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
    const std::string disk = Out("bad");
    auto list = sample::make_disk(disk);
    std::string l;
    for (const auto& p : list)
        if (p.find("/bad/s/") != std::string::npos)
            l = p;
    std::string x = l;
    x[x.size() - 3] = 'x';
    std::ofstream(x, std::ios::trunc).close();
    Select(disk);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "1 recording(s) were left out of the list!\n" + l +
                               ": the x file holds no record of the recording (empty or damaged)");
    EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), 2);
    EXPECT_EQ(std::count(window->selection().recordings().begin(),
                         window->selection().recordings().end(), l),
              0);
}

TEST_F(SelectHardeningTest, UnsafeWorkFolderIsRefused) {
    const std::string tool = tool_cache_folder();
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    Select(Disk());
    QCoreApplication::processEvents();  // the dialog's answer, queued for a dialog never shown
    ::chmod(tool.c_str(), 0700);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The work folder " + tool +
                               " has mode 0755; it must be 0700 (private to you); refused.");
    EXPECT_EQ(Button("selectButton")->text(), "Select");
    EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), 0);
}

// A work folder whose lock cannot be taken (a planted link as its lock file)
// stops Select with the reason, as it stops tarvel-export: nothing is
// catalogued into a folder the run does not hold.
TEST_F(SelectHardeningTest, AWorkFolderThatCannotBeHeldIsRefused) {
    const std::string lock = work_folder_path() + "/" + kLockFile;
    std::filesystem::create_directories(work_folder_path());
    std::filesystem::remove(lock);
    ASSERT_EQ(::symlink(Out("planted").c_str(), lock.c_str()), 0);
    Select(Disk());
    std::filesystem::remove(lock);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(lock + " is a symbolic link"), std::string::npos) << messages[0];
    EXPECT_EQ(Button("selectButton")->text(), "Select");
    EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), 0);
    EXPECT_FALSE(std::filesystem::exists(work_folder_path() + "/" + kIdxSch));
    EXPECT_FALSE(std::filesystem::exists(Out("planted")));
}

}  // namespace
}  // namespace tarvel::testing
