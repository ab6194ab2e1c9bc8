// Select on a damaged disk and with an unsafe work folder: what was left out is
// shown, an unsafe folder is refused with its reason.
#include <sys/stat.h>

#include <algorithm>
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

}  // namespace
}  // namespace tarvel::testing
