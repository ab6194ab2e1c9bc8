// What a window export leaves beside its outputs (the manifest and sums file,
// as tarvel-export leaves them), the free-space refusal, the Matroska kind
// and the event list saved as CSV, each checked by a reader of its own.
#include <sys/mount.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/export/manifest.h"
#include "engine/export/manifest_verify.h"
#include "engine/export/output_plan.h"
#include "gui/main_window/output_name.h"
#include "gui_fixture.h"
#include "support/build_paths.h"
#include "support/subprocess.h"

namespace tarvel::testing {
namespace {

using test_support::ProcessResult;
using test_support::runProgram;

class RecordsTest : public GuiTest {
  protected:
    // Exports the whole disk through the windows; the activity line it ended with.
    QString exportWhole(const std::string& name, OutputKind kind) {
        select(disk());
        saveAs(name, kind);
        const int ended = jobsEnded_;
        window_->okPauseOrResume();
        EXPECT_TRUE(waitUntil([&] { return jobsEnded_ > ended; }));
        const QString line = activityLine();
        progressButton("closeButton")->click();
        return line;
    }
    static nlohmann::json readJson(const std::string& path) {
        std::ifstream in(path);
        return nlohmann::json::parse(in, nullptr, false);
    }
};

// Every window job leaves NAME.manifest.json and NAME.sha256; the sums pass
// sha256sum -c from their folder, and the source files are hashed only when
// the setting asks for it.
TEST_F(RecordsTest, WindowExportLeavesManifestThatSha256sumAccepts) {
    struct Case {
        const char* what;
        OutputKind kind;
        bool hashSources;
    };
    for (const Case c : {Case{"drv", OutputKind::Drv, false}, Case{"avi", OutputKind::Avi, true}}) {
        SCOPED_TRACE(c.what);
        const std::string folder = outPath(c.what);
        fs::create_directories(folder);
        find<QAction>("hashSourcesAction")->setChecked(c.hashSources);
        EXPECT_EQ(exportWhole(folder + "/cam", c.kind), "Finish!!");
        const std::string stem = folder + "/cam." + c.what;
        ASSERT_TRUE(fs::exists(stem + ".manifest.json"));
        const ProcessResult sums =
            runProgram("/usr/bin/sha256sum",
                       {"-c", "--strict", "cam." + std::string(c.what) + ".sha256"}, {{}, folder});
        EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
        EXPECT_NE(sums.out.find(": OK"), std::string::npos) << sums.out;

        const nlohmann::json m = readJson(stem + ".manifest.json");
        ASSERT_FALSE(m.is_discarded());
        EXPECT_EQ(m["program"]["name"], "tarvel-tool");
        EXPECT_EQ(m["outcome"], "done");
        EXPECT_EQ(m["source"]["hashed"], c.hashSources);
        ASSERT_FALSE(m["source"]["files"].empty());
        for (const auto& f : m["source"]["files"])
            EXPECT_EQ(f.contains("sha256"), c.hashSources) << f.dump();
        EXPECT_TRUE(verifyManifest(stem + ".manifest.json").allMatch());
    }
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

// Counts the times a widget is shown.
struct ShowCounter : QObject {
    int shown = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        shown += e->type() == QEvent::Show;
        return false;
    }
};

// A small tmpfs at Out(name) (root only); unmounted on destruction.
struct SmallMount {
    std::string path;
    bool mounted = false;
    SmallMount(const std::string& at, const char* options) : path(at) {
        fs::create_directories(path);
        mounted = ::geteuid() == 0 &&
                  ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    }
    ~SmallMount() {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
};

// A job that cannot fit the output's file system is refused before it writes
// anything, with the figures, not as a write error: the progress window never
// comes up, the main window is as Ok found it, and the earlier export the
// user agreed to replace is still there, byte for byte.
TEST_F(RecordsTest, TooLittleSpaceIsToldAndNothingWritten) {
    const SmallMount mnt(outPath("mnt"), "size=8k");
    if (!mnt.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string earlier = mnt.path + "/full_01.avi";
    std::ofstream(earlier) << "an earlier export";
    int questions = 0;
    const QuestionHandler previous = setQuestionHandler([&](const QString&) {
        ++questions;
        return true;
    });
    ShowCounter progressShown;
    progress().installEventFilter(&progressShown);
    select(disk());
    saveAs(mnt.path + "/full", OutputKind::Avi);
    const std::string prompt[2] = {text("promptLine"), text("promptContinued")};
    const int ended = jobsEnded_;
    window_->okPauseOrResume();
    EXPECT_TRUE(waitUntil([&] { return jobsEnded_ > ended; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(progressShown.shown, 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(
        messages_[0].rfind("Not enough free space in " + mnt.path + ": the export needs up to ", 0),
        0u)
        << messages_[0];
    EXPECT_NE(messages_[0].find("Nothing was written."), std::string::npos) << messages_[0];
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(mnt.path))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"full_01.avi"});
    const std::vector<uint8_t> kept = test_support::fileBytes(earlier);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier export");
    // As before Ok: the same prompt, and Ok starts the job again.
    EXPECT_EQ(button("okButton")->text(), "Ok");
    EXPECT_TRUE(button("okButton")->isEnabled());
    EXPECT_EQ(text("promptLine"), prompt[0]);
    EXPECT_EQ(text("promptContinued"), prompt[1]);
    window_->okPauseOrResume();
    EXPECT_TRUE(waitUntil([&] { return jobsEnded_ > ended + 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(progressShown.shown, 0);
    progress().removeEventFilter(&progressShown);
    setQuestionHandler(previous);
}

// A manifest that cannot be written (a file system with no inode left for it)
// fails the job: "Failed!!" and the reason, the outputs left as written.
TEST_F(RecordsTest, ManifestThatCannotBeWrittenFailsTheJob) {
    // Two inodes: the folder and the one .drv.
    const SmallMount mnt(outPath("mnt"), "nr_inodes=2");
    if (!mnt.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    EXPECT_EQ(exportWhole(mnt.path + "/cam", OutputKind::Drv), "Failed!!");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("The manifest could not be written: ", 0), 0u) << messages_[0];
    EXPECT_TRUE(job().lastRecord().manifestLost());
    EXPECT_EQ(job().lastResult().outcome, ExportOutcome::Done);
    EXPECT_TRUE(outputHoldsData(mnt.path + "/cam.drv", OutputKind::Drv));
    EXPECT_FALSE(fs::exists(mnt.path + "/cam.drv.manifest.json"));
}

// The real save dialog offers one filter per kind, and the one chosen is the
// kind of the job.
TEST_F(RecordsTest, SaveDialogOffersMkv) {
    select(disk());
    setSaveDialogHandler({});
    const std::string name = outPath("cam");
    for (const char* filter : {"*.mkv", "*.mp4"}) {
        SCOPED_TRACE(filter);
        QStringList offered;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            offered = dialog->nameFilters();
            dialog->selectNameFilter(filter);
            dialog->selectFile(QString::fromStdString(name));
            static_cast<QDialog*>(dialog)->accept();
        });
        window_->saveAs();
        EXPECT_EQ(offered, (QStringList{"*.drv", "*.avi", "*.mkv", "*.mp4"}));
        EXPECT_EQ(text("outputLine"), shortenPath(name) + "_xx" + std::string(filter + 1));
        EXPECT_TRUE(messages_.empty()) << messages_.front();
    }
}

// A window export of one channel to .mkv: one file, which ffprobe reads as
// video with every picture, and its manifest passes sha256sum -c.
TEST_F(RecordsTest, OneChannelToMkv) {
    const std::string folder = outPath("mkv");
    fs::create_directories(folder);
    select(disk());
    saveAs(folder + "/cam", OutputKind::Mkv);
    window_->clearChannels();
    channelBox(3)->setChecked(true);
    const int ended = jobsEnded_;
    window_->okPauseOrResume();
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ > ended; }));
    EXPECT_EQ(activityLine(), "Finish!!");
    progressButton("closeButton")->click();
    EXPECT_EQ(job().lastResult().files, std::vector<std::string>{folder + "/cam_03.mkv"});
    const ProcessResult probe =
        runProgram("/usr/bin/ffprobe",
                   {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                    "stream=codec_name,nb_read_packets", "-of", "csv=p=0", folder + "/cam_03.mkv"});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_TRUE(probe.err.empty()) << probe.err;
    EXPECT_EQ(probe.out, "mjpeg," + std::to_string(job().lastResult().videoFramesWritten) + "\n");
    EXPECT_GT(job().lastResult().videoFramesWritten, 0);
    const ProcessResult sums =
        runProgram("/usr/bin/sha256sum", {"-c", "--strict", "cam.mkv.sha256"}, {{}, folder});
    EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

// "Save list as..." on the event list writes the CSV tarvel-export --list
// prints for the same disk and mode; a list that cannot be written is told.
TEST_F(RecordsTest, SaveListWritesTheCliCsv) {
    select(disk());
    eventPanelClicked();
    ASSERT_GT(eventTable()->rowCount(), 0);
    QAction* save = find<QAction>("saveListAction");
    ASSERT_TRUE(eventTable()->actions().contains(save));
    setSaveDialogHandler({});
    // Answers the list's file dialog with `path`.
    auto saveAs = [&](const std::string& path) {
        QTimer::singleShot(0, [path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
            // A name the dialog itself turns down must not leave it waiting.
            if (dialog->isVisible())
                dialog->reject();
        });
        save->trigger();
    };
    const std::string csv = outPath("events.csv");
    saveAs(csv);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    const ProcessResult cli =
        runProgram(std::string(TARVEL_BINARY_DIR) + "/tarvel-export",
                   {disk(), "--list", "--mode", "event", "--as", "csv"},
                   {{{"XDG_CACHE_HOME", outPath("cli-cache")}, {"TZ", "UTC"}}, {}});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const std::vector<uint8_t> written = test_support::fileBytes(csv);
    EXPECT_EQ(std::string(written.begin(), written.end()), cli.out);

    // A folder that is not there.
    saveAs(outPath("missing/events.csv"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("The list could not be saved: ", 0), 0u) << messages_[0];
}

}  // namespace
}  // namespace tarvel::testing
