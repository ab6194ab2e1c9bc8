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

using test_support::fileBytes;
using test_support::ProcessResult;
using test_support::runProgram;
using test_support::walkAvi;

const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";

// The exported files of a folder: what is not the manifest or its sums.
std::set<std::string> exportedFiles(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".manifest.json") && !name.ends_with(".sha256") &&
            !name.ends_with(".report.html"))
            names.insert(name);
    }
    return names;
}

nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

class FrontsAgreeTest : public GuiTest {
  protected:
    // Runs the same export through tarvel-export into its own folder.
    ProcessResult runCli(const std::vector<std::string>& args) {
        return runProgram(kCli, args,
                          {{{"XDG_CACHE_HOME", outPath("cli-cache")}, {"TZ", "UTC"}}, {}});
    }
    void exportThroughTheWindows(const std::string& name, OutputKind kind) {
        saveAs(name, kind);
        const int ended = jobsEnded_;
        window_->okPauseOrResume();
        ASSERT_TRUE(waitUntil([&] { return jobsEnded_ > ended; }));
        ASSERT_EQ(activityLine(), "Finish!!");
        progressButton("closeButton")->click();
    }
    // Every file of both exports, byte for byte.
    void expectSameFiles(const std::string& guiFolder, const std::string& cliFolder) {
        const std::set<std::string> files = exportedFiles(guiFolder);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(exportedFiles(cliFolder), files);
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            const std::vector<uint8_t> gui = fileBytes(guiFolder + "/" + f);
            EXPECT_GT(gui.size(), 0u);
            EXPECT_TRUE(gui == fileBytes(cliFolder + "/" + f));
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
        const std::string gui = outPath(std::string("gui-") + c.what);
        const std::string cli = outPath(std::string("cli-") + c.what);
        fs::create_directories(gui);
        fs::create_directories(cli);
        select(disk());
        ASSERT_TRUE(messages_.empty()) << messages_.front();
        exportThroughTheWindows(gui + "/cam", c.kind);
        // The disk's root named with a trailing "/", then without.
        const std::string source = c.kind == OutputKind::Drv ? disk() + "/" : disk();
        const ProcessResult r = runCli({source, cli + "/cam", "--format", c.format});
        ASSERT_EQ(r.status, 0) << r.err;
        expectSameFiles(gui, cli);
        // Both manifests name the same source: its root and every file read.
        const std::string manifest = std::string("/cam.") + c.format + ".manifest.json";
        const nlohmann::json fromGui = readJson(gui + manifest);
        EXPECT_EQ(fromGui["source"]["root"], disk());
        EXPECT_FALSE(fromGui["source"]["files"].empty());
        EXPECT_EQ(fromGui["source"], readJson(cli + manifest)["source"]);
        if (c.kind == OutputKind::Drv) {
            // A letter folder names the disk it is on.
            const std::string letter = outPath("cli-letter");
            fs::create_directories(letter);
            ASSERT_EQ(runCli({disk() + "/s", letter + "/cam", "--format", "drv"}).status, 0);
            EXPECT_EQ(readJson(letter + "/cam.drv.manifest.json")["source"]["root"], disk());
        }
        if (c.kind == OutputKind::Avi) {
            // Read back without the writer: whole chunks, pictures in every file.
            for (int channel : {1, 16}) {
                const auto walk = walkAvi(fileBytes(aviChannelName(gui + "/cam", channel, 0)));
                EXPECT_TRUE(walk.error.empty()) << walk.error;
                EXPECT_GT(walk.count("00dc"), 0u);
            }
        }
    }
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

// A narrowed range on some channels, and one event of the event list.
TEST_F(FrontsAgreeTest, ChosenRangeChannelsAndEvent) {
    const std::string gui = outPath("gui-range"), cli = outPath("cli-range");
    fs::create_directories(gui);
    fs::create_directories(cli);
    select(disk());
    saveAs(gui + "/part", OutputKind::Avi);
    const int64_t start = startTime() + 3, end = endTime() - 4;
    setRange(start, end);
    window_->clearChannels();
    for (int c : {2, 5, 16})
        channelBox(c)->setChecked(true);
    const int ended = jobsEnded_;
    window_->okPauseOrResume();
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ > ended; }));
    progressButton("closeButton")->click();
    ProcessResult r = runCli({disk(), cli + "/part", "--format", "avi", "--from",
                              dateText(start) + " " + timeText(start), "--to",
                              dateText(end) + " " + timeText(end), "--channels", "2,5,16"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameFiles(gui, cli);

    const std::string guiEvent = outPath("gui-event"), cliEvent = outPath("cli-event");
    fs::create_directories(guiEvent);
    fs::create_directories(cliEvent);
    eventPanelClicked();
    chooseRow(2);
    window_->pickEvent();
    exportThroughTheWindows(guiEvent + "/ev", OutputKind::Drv);
    r = runCli({disk(), cliEvent + "/ev", "--format", "drv", "--mode", "event", "--event", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameFiles(guiEvent, cliEvent);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

}  // namespace
}  // namespace tarvel::testing
