// What each output kind makes of a save name: the kind a typed name chooses,
// the files it names, and the manifest beside them. The odd names (a bare
// ".avi", a dot in a folder, a capital extension) keep the results users have.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/export/manifest.h"
#include "engine/export/output_names.h"
#include "engine/selection/session.h"

namespace tarvel {
namespace {

TEST(OutputKind, KindOfASaveName) {
    struct Case {
        const char* name;
        OutputKind kind;
    };
    const Case cases[] = {
        {".avi", OutputKind::Avi},         {"a/.avi", OutputKind::Avi},
        {"x.avi", OutputKind::Avi},        {"x.AVI", OutputKind::Drv},
        {"NAME", OutputKind::Drv},         {"NAME.mkv", OutputKind::Mkv},
        {"/out/x.mp4", OutputKind::Mp4},   {"a.b/c", OutputKind::Drv},
        {"dir.avi/name", OutputKind::Drv}, {"dir.mkv/", OutputKind::Drv},
        {"x.jpg", OutputKind::Drv},        {"avi", OutputKind::Drv},
        {"xavi", OutputKind::Drv},         {"x.drv", OutputKind::Drv},
        {"x.avi.drv", OutputKind::Drv},    {"x.drv.avi", OutputKind::Avi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outputKindOf(c.name), c.kind);
        // A chosen kind wins over the name.
        EXPECT_EQ(outputKindOf(c.name, OutputKind::Still), OutputKind::Still);
    }
}

TEST(OutputKind, NamesOfTheFiles) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {drvPartName("NAME", 0), "NAME.drv"},
        {drvPartName("x.drv", 0), "x.drv"},
        {drvPartName("x.drv", 2), "x(2).drv"},
        {drvPartName(".drv", 1), "(1).drv"},
        {drvPartName("x.DRV", 1), "x.DRV(1).drv"},
        {drvPartName("dir.drv/name", 1), "dir.drv/name(1).drv"},
        {aviChannelName(".avi", 1, 0), "_01.avi"},
        {aviChannelName("x.avi", 16, 3), "x_16(3).avi"},
        {aviChannelName("x.AVI", 1, 0), "x.AVI_01.avi"},
        {aviChannelName("NAME.mkv", 2, 0), "NAME.mkv_02.avi"},
        {aviChannelName("dir.avi/name", 1, 0), "dir.avi/name_01.avi"},
        {mkvChannelName("NAME.mkv", 12), "NAME_12.mkv"},
        {mkvChannelName(".mkv", 1), "_01.mkv"},
        {mkvChannelName("a.b/c", 9), "a.b/c_09.mkv"},
        {mp4ChannelName("x.mp4", 16), "x_16.mp4"},
        {mp4ChannelName("x.mp4/", 1), "x.mp4/_01.mp4"},
        {stillChannelName("a.b/c", 3), "a.b/c_03.jpg"},
        {stillChannelName("x.jpg", 3), "x_03.jpg"},
        {stillViewName("x.jpg", 3), "x_03.png"},
        {std::string(outputExtension(OutputKind::Drv)), ".drv"},
        {std::string(outputExtension(OutputKind::Avi)), ".avi"},
        {std::string(outputExtension(OutputKind::Mkv)), ".mkv"},
        {std::string(outputExtension(OutputKind::Still)), ".jpg"},
        {std::string(outputExtension(OutputKind::Mp4)), ".mp4"},
        {manifestPathOf("x.avi", OutputKind::Avi), "x.avi.manifest.json"},
        {manifestPathOf("x", OutputKind::Avi), "x.avi.manifest.json"},
        {manifestPathOf(".avi", OutputKind::Avi), ".avi.manifest.json"},
        {manifestPathOf("x.AVI", OutputKind::Avi), "x.AVI.avi.manifest.json"},
        {manifestPathOf("x.avi", OutputKind::Drv), "x.avi.drv.manifest.json"},
        {manifestPathOf("dir.drv/name", OutputKind::Drv), "dir.drv/name.drv.manifest.json"},
        {sumsPathOf("x.mkv", OutputKind::Mkv), "x.mkv.sha256"},
        {reportPathOf("x.jpg", OutputKind::Still), "x.jpg.report.html"},
        {saveStem("x.mp4", OutputKind::Mp4), "x"},
        {saveStem(".mp4", OutputKind::Mp4), ""},
        {saveStem("x.mp4", OutputKind::Avi), "x.mp4"},
        {saveStem("dir.mp4/x", OutputKind::Mp4), "dir.mp4/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tarvel
