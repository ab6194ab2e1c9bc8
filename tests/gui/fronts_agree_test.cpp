// A whole export driven through the windows writes the same bytes as
// tarvel-export with the same choices: both fronts run one engine flow.
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/selection/time_text.h"
#include "gui_fixture.h"
#include "support/avi_walker.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace tarvel::testing {
namespace {

using test_support::FileBytes;
using test_support::ProcessResult;
using test_support::RunProgram;
using test_support::WalkAvi;

const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";

// The exported files of a folder: what is not the manifest or its sums.
std::set<std::string> ExportedFiles(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".manifest.json") && !name.ends_with(".sha256") &&
            !name.ends_with(".report.html"))
            names.insert(name);
    }
    return names;
}

nlohmann::json ReadJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

class FrontsAgreeTest : public GuiTest {
  protected:
    // Runs the same export through tarvel-export into its own folder.
    ProcessResult RunCli(const std::vector<std::string>& args) {
        return RunProgram(kCli, args, {{{"XDG_CACHE_HOME", Out("cli-cache")}, {"TZ", "UTC"}}, {}});
    }
    void ExportThroughTheWindows(const std::string& name, OutputKind kind) {
        SaveAs(name, kind);
        const int ended = jobs_ended;
        window->okPauseOrResume();
        ASSERT_TRUE(WaitUntil([&] { return jobs_ended > ended; }));
        ASSERT_EQ(ActivityLine(), "Finish!!");
        ProgressButton("closeButton")->click();
    }
    // Every file of both exports, byte for byte.
    void ExpectSameFiles(const std::string& gui_folder, const std::string& cli_folder) {
        const std::set<std::string> files = ExportedFiles(gui_folder);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(ExportedFiles(cli_folder), files);
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            const std::vector<uint8_t> gui = FileBytes(gui_folder + "/" + f);
            EXPECT_GT(gui.size(), 0u);
            EXPECT_TRUE(gui == FileBytes(cli_folder + "/" + f));
        }
    }
};

TEST_F(FrontsAgreeTest, WholeDiskToDrvAndAvi) {
    struct Case {
        const char* what;
        OutputKind kind;
        const char* format;
    };
    for (const Case c :
         {Case{"drv", OutputKind::Drv, "drv"}, Case{"avi", OutputKind::Avi, "avi"}}) {
        SCOPED_TRACE(c.what);
        const std::string gui = Out(std::string("gui-") + c.what);
        const std::string cli = Out(std::string("cli-") + c.what);
        fs::create_directories(gui);
        fs::create_directories(cli);
        Select(Disk());
        ASSERT_TRUE(messages.empty()) << messages.front();
        ExportThroughTheWindows(gui + "/cam", c.kind);
        // The disk's root named with a trailing "/", then without.
        const std::string source = c.kind == OutputKind::Drv ? Disk() + "/" : Disk();
        const ProcessResult r = RunCli({source, cli + "/cam", "--format", c.format});
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectSameFiles(gui, cli);
        // Both manifests name the same source: its root and every file read.
        const std::string manifest = std::string("/cam.") + c.format + ".manifest.json";
        const nlohmann::json from_gui = ReadJson(gui + manifest);
        EXPECT_EQ(from_gui["source"]["root"], Disk());
        EXPECT_FALSE(from_gui["source"]["files"].empty());
        EXPECT_EQ(from_gui["source"], ReadJson(cli + manifest)["source"]);
        if (c.kind == OutputKind::Drv) {
            // A letter folder names the disk it is on.
            const std::string letter = Out("cli-letter");
            fs::create_directories(letter);
            ASSERT_EQ(RunCli({Disk() + "/s", letter + "/cam", "--format", "drv"}).status, 0);
            EXPECT_EQ(ReadJson(letter + "/cam.drv.manifest.json")["source"]["root"], Disk());
        }
        if (c.kind == OutputKind::Avi) {
            // Read back without the writer: whole chunks, pictures in every file.
            for (int channel : {1, 16}) {
                const auto walk = WalkAvi(FileBytes(avi_channel_name(gui + "/cam", channel, 0)));
                EXPECT_TRUE(walk.error.empty()) << walk.error;
                EXPECT_GT(walk.count("00dc"), 0u);
            }
        }
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// A narrowed range on some channels, and one event of the event list.
TEST_F(FrontsAgreeTest, ChosenRangeChannelsAndEvent) {
    const std::string gui = Out("gui-range"), cli = Out("cli-range");
    fs::create_directories(gui);
    fs::create_directories(cli);
    Select(Disk());
    SaveAs(gui + "/part", OutputKind::Avi);
    const int64_t start = StartTime() + 3, end = EndTime() - 4;
    SetRange(start, end);
    window->clearChannels();
    for (int c : {2, 5, 16})
        ChannelBox(c)->setChecked(true);
    const int ended = jobs_ended;
    window->okPauseOrResume();
    ASSERT_TRUE(WaitUntil([&] { return jobs_ended > ended; }));
    ProgressButton("closeButton")->click();
    ProcessResult r = RunCli({Disk(), cli + "/part", "--format", "avi", "--from",
                              DateText(start) + " " + TimeText(start), "--to",
                              DateText(end) + " " + TimeText(end), "--channels", "2,5,16"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSameFiles(gui, cli);

    const std::string gui_event = Out("gui-event"), cli_event = Out("cli-event");
    fs::create_directories(gui_event);
    fs::create_directories(cli_event);
    EventPanelClicked();
    ChooseRow(2);
    window->pickEvent();
    ExportThroughTheWindows(gui_event + "/ev", OutputKind::Drv);
    r = RunCli({Disk(), cli_event + "/ev", "--format", "drv", "--mode", "event", "--event", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSameFiles(gui_event, cli_event);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

}  // namespace
}  // namespace tarvel::testing
