// tarvel-tool's command line as the window reads it.
#include <gtest/gtest.h>

#include "gui/app/command_line.h"

namespace tarvel {
namespace {

using Answer = ToolCommandLine::Answer;

TEST(ToolCommandLine, FolderTourAndAnswers) {
    struct Case {
        QStringList args;  // after the program's name
        Answer answer;
        QString folder, tourFolder, tourDisk;
    };
    for (const Case& c : std::vector<Case>{
             {{}, Answer::None, "", "", ""},
             {{"/media/disk"}, Answer::None, "/media/disk", "", ""},
             {{"/media/disk", "other"}, Answer::None, "/media/disk", "", ""},
             {{"--bogus", "/media/disk"}, Answer::None, "/media/disk", "", ""},
             // Before Qt has taken them: its own options are passed over.
             {{"-platform", "offscreen", "-h"}, Answer::Help, "offscreen", "", ""},
             {{"-hx"}, Answer::None, "", "", ""},
             {{"--version", "--help"}, Answer::Version, "", "", ""},
             {{"x", "--help", "--version"}, Answer::Help, "x", "", ""},
             {{"--screenshots", "shots", "/media/disk"}, Answer::None, "", "shots", "/media/disk"},
             {{"--screenshots=shots", "/media/disk"}, Answer::None, "", "shots", "/media/disk"},
             {{"/media/disk", "--screenshots", "shots"}, Answer::None, "", "shots", "/media/disk"},
             // The tour needs its disk; without it the window opens as usual.
             {{"--screenshots", "shots"}, Answer::None, "", "", ""},
             {{"--", "--help"}, Answer::None, "--help", "", ""},
         }) {
        const ToolCommandLine line = parseToolCommandLine(QStringList{"tarvel-tool"} + c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(line.answer, c.answer) << what;
        EXPECT_EQ(line.folder, c.folder) << what;
        EXPECT_EQ(line.tour, !c.tourDisk.isEmpty()) << what;
        EXPECT_EQ(line.tourFolder, c.tourFolder) << what;
        EXPECT_EQ(line.tourDisk, c.tourDisk) << what;
    }
}

}  // namespace
}  // namespace tarvel
