// What each output kind makes of a save name: the kind a typed name chooses,
// the files it names, and the manifest beside them. The odd names (a bare
// ".avi", a dot in a folder, a capital extension) keep the results users have.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/manifest.h"
#include "engine/export/output_kind_table.h"
#include "engine/export/output_names.h"
#include "engine/export/output_plan.h"
#include "engine/selection/session.h"
#include "fixture.h"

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

// What a file under an output name is to a failed job: one that holds a
// picture stays, one of ours that holds nothing goes, and a file someone else
// put there stays whatever it holds. Per kind: a real export file, the same
// cut short (inside its signature and past it), and a stranger's file with
// the kind's extension, short and long. The .mkv and .mp4 are judged by what
// they hold, the others by their size.
TEST(OutputKind, WhatAFileUnderAnOutputNameIs) {
    test::Fixture f;
    for (uint16_t k = 0; k < 6; ++k) {
        f.rec->addVideo(1, test::kT0 + k / 3, static_cast<uint16_t>(k + 1));
        if (k % 3 == 0)
            f.rec->addAudio(1, test::kT0 + k / 3);
    }
    struct Case {
        std::string name;
        bool holds;  // holds a picture or sound
        bool ours;   // starts as the kind's writer starts it
    };
    for (const OutputKindFacts& kind : outputKinds()) {
        SCOPED_TRACE(kind.extension);
        const ExportRequest req =
            f.request(kind.kind, std::string("real") + kind.extension, test::channelsOf({1}));
        JobControl control;
        const ExportResult r = runExport(req, control);
        ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
        const std::vector<uint8_t> real = test::fileBytes(r.files.front());
        const bool bySize = kind.kind != OutputKind::Mkv && kind.kind != OutputKind::Mp4;
        const std::vector<Case> cases = {
            {"real", true, true},
            {"cut3", false, true},
            {"cut100", false, true},
            {"strangerShort", false, false},
            {"strangerLong", bySize, false},
        };
        for (const bool all : {false, true}) {
            SCOPED_TRACE(all ? "after a job that wrote no picture" : "after a failed job");
            test::TempDir dir;
            ExportResult result;
            std::vector<std::string> kept;
            for (const Case& c : cases) {
                const std::string path = dir / (c.name + kind.extension);
                std::ofstream out(path, std::ios::binary);
                if (c.name == "strangerShort" || c.name == "strangerLong") {
                    out << std::string(c.name == "strangerShort" ? 5 : 20000, 'x');
                } else {
                    const size_t n = c.name == "cut3" ? 3 : c.name == "cut100" ? 100 : real.size();
                    out.write(reinterpret_cast<const char*>(real.data()),
                              static_cast<std::streamsize>(n));
                }
                out.close();
                EXPECT_EQ(outputHoldsData(path, kind.kind), c.holds) << c.name;
                result.files.push_back(path);
                if (!all && c.holds)
                    kept.push_back(path);
            }
            removeEmptyOutputs(result, kind.kind, all);
            EXPECT_EQ(result.files, kept);
            for (const Case& c : cases)
                EXPECT_EQ(std::filesystem::exists(dir / (c.name + kind.extension)),
                          (!all && c.holds) || !c.ours)
                    << c.name;
        }
    }
}

}  // namespace
}  // namespace tarvel
