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
        EXPECT_EQ(OutputKindOf(c.name), c.kind);
        // A chosen kind wins over the name.
        EXPECT_EQ(OutputKindOf(c.name, OutputKind::Still), OutputKind::Still);
    }
}

TEST(OutputKind, NamesOfTheFiles) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {drv_part_name("NAME", 0), "NAME.drv"},
        {drv_part_name("x.drv", 0), "x.drv"},
        {drv_part_name("x.drv", 2), "x(2).drv"},
        {drv_part_name(".drv", 1), "(1).drv"},
        {drv_part_name("x.DRV", 1), "x.DRV(1).drv"},
        {drv_part_name("dir.drv/name", 1), "dir.drv/name(1).drv"},
        {avi_channel_name(".avi", 1, 0), "_01.avi"},
        {avi_channel_name("x.avi", 16, 3), "x_16(3).avi"},
        {avi_channel_name("x.AVI", 1, 0), "x.AVI_01.avi"},
        {avi_channel_name("NAME.mkv", 2, 0), "NAME.mkv_02.avi"},
        {avi_channel_name("dir.avi/name", 1, 0), "dir.avi/name_01.avi"},
        {mkv_channel_name("NAME.mkv", 12), "NAME_12.mkv"},
        {mkv_channel_name(".mkv", 1), "_01.mkv"},
        {mkv_channel_name("a.b/c", 9), "a.b/c_09.mkv"},
        {mp4_channel_name("x.mp4", 16), "x_16.mp4"},
        {mp4_channel_name("x.mp4/", 1), "x.mp4/_01.mp4"},
        {still_channel_name("a.b/c", 3), "a.b/c_03.jpg"},
        {still_channel_name("x.jpg", 3), "x_03.jpg"},
        {still_view_name("x.jpg", 3), "x_03.png"},
        {std::string(output_extension(OutputKind::Drv)), ".drv"},
        {std::string(output_extension(OutputKind::Avi)), ".avi"},
        {std::string(output_extension(OutputKind::Mkv)), ".mkv"},
        {std::string(output_extension(OutputKind::Still)), ".jpg"},
        {std::string(output_extension(OutputKind::Mp4)), ".mp4"},
        {manifest_path_of("x.avi", OutputKind::Avi), "x.avi.manifest.json"},
        {manifest_path_of("x", OutputKind::Avi), "x.avi.manifest.json"},
        {manifest_path_of(".avi", OutputKind::Avi), ".avi.manifest.json"},
        {manifest_path_of("x.AVI", OutputKind::Avi), "x.AVI.avi.manifest.json"},
        {manifest_path_of("x.avi", OutputKind::Drv), "x.avi.drv.manifest.json"},
        {manifest_path_of("dir.drv/name", OutputKind::Drv), "dir.drv/name.drv.manifest.json"},
        {sums_path_of("x.mkv", OutputKind::Mkv), "x.mkv.sha256"},
        {report_path_of("x.jpg", OutputKind::Still), "x.jpg.report.html"},
        {save_stem("x.mp4", OutputKind::Mp4), "x"},
        {save_stem(".mp4", OutputKind::Mp4), ""},
        {save_stem("x.mp4", OutputKind::Avi), "x.mp4"},
        {save_stem("dir.mp4/x", OutputKind::Mp4), "dir.mp4/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tarvel
