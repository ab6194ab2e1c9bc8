// Output choice, the export job and its progress window: pause, resume, cancel, the end.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <fstream>
#include <iterator>

#include "engine/export/export_job.h"
#include "engine/export/manifest.h"
#include "engine/export/output_kind_table.h"
#include "engine/export/output_plan.h"
#include "engine/formats/drv_reader.h"
#include "gui/main_window/output_name.h"
#include "gui_fixture.h"
#include "support/avi_walker.h"
#include "support/kinds_and_sources.h"

namespace tarvel::testing {
namespace {

// A .drv file is complete when every block reads back up to a clean end.
::testing::AssertionResult drvComplete(const std::string& path) {
    DrvReader reader(false);
    if (!reader.open(path))
        return ::testing::AssertionFailure() << path << ": " << reader.error();
    DrvBlock block;
    size_t blocks = 0;
    while (reader.next(block))
        ++blocks;
    if (!reader.error().empty() || !reader.atEnd())
        return ::testing::AssertionFailure() << path << ": " << reader.error();
    return ::testing::AssertionSuccess() << blocks;
}

// ThreadSanitizer cannot follow a process that forks while it runs threads.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCanRunPrograms = false;
#else
constexpr bool kCanRunPrograms = true;
#endif

// An .avi file is complete when its chunks nest whole up to the index and,
// where a program may run, ffprobe reads it without complaint and finds the
// streams.
::testing::AssertionResult aviComplete(const std::string& path, const QString& wantStreams) {
    const test_support::AviWalk walk = test_support::walkAvi(test_support::fileBytes(path));
    if (!walk.error.empty() || walk.count("idx1") != 1)
        return ::testing::AssertionFailure() << path << ": " << walk.error << " (no whole index)";
    if (!kCanRunPrograms)
        return ::testing::AssertionSuccess();
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                        QString::fromStdString(path)});
    if (!p.waitForFinished(30000))
        return ::testing::AssertionFailure() << "ffprobe hangs";
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    // Container damage makes ffprobe fail or lose the streams; what it says
    // about single pictures is the picture writer's business.
    if (p.exitCode() != 0 || !out.startsWith(wantStreams) || err.contains("Invalid data"))
        return ::testing::AssertionFailure()
               << path << ": [" << out.toStdString() << "] " << err.toStdString();
    return ::testing::AssertionSuccess();
}

class JobTest : public GuiTest {
  protected:
    // A disk whose .drv export takes long enough to be cancelled while it runs:
    // one recording of 128 channel-1 frames of 512 KiB each.
    static const std::string& bigDisk() {
        return test_support::sharedDisk(test_support::SharedDisk::WindowBig).root;
    }

    // Select the disk, name the output, press Ok: the progress window shows
    // and the job runs.
    void startJob(const std::string& out, OutputKind kind, const std::string& source = disk()) {
        select(source);
        ASSERT_TRUE(messages_.empty());
        saveAs(out, kind);
        window_->okPauseOrResume();
    }
    // Waits for the end of the job started last (running or just cancelled).
    bool waitJobEnd() {
        if (!waitUntil([&] { return jobsEnded_ > endedBefore_; }))
            return false;
        endedBefore_ = jobsEnded_;
        return true;
    }
    // Starts a job, pauses it at once and waits until it rests.
    void startPaused(const std::string& out, OutputKind kind, const std::string& source = disk()) {
        startJob(out, kind, source);
        window_->okPauseOrResume();
        EXPECT_EQ(button("okButton")->text(), "Resume");
        EXPECT_TRUE(waitUntil([&] { return job().resting(); }));
    }
    int endedBefore_ = 0;
};

TEST_F(JobTest, SaveAsShowsTheNameAndUnlocksTheChoice) {
    select(disk());
    struct Case {
        std::string name;
        OutputKind kind;
        std::string shown;
    };
    constexpr OutputKind kDrv = OutputKind::Drv, kAvi = OutputKind::Avi, kMkv = OutputKind::Mkv,
                         kMp4 = OutputKind::Mp4;
    for (const Case& c :
         {Case{"/tmp/out", kDrv, "/tmp/out.drv"}, Case{"/tmp/out.drv", kDrv, "/tmp/out.drv"},
          Case{"/tmp/out.DRV", kDrv, "/tmp/out.DRV.drv"}, Case{"/tmp/cam", kAvi, "/tmp/cam_xx.avi"},
          Case{"/tmp/cam.avi", kAvi, "/tmp/cam.avi"}, Case{"/tmp/cam", kMkv, "/tmp/cam_xx.mkv"},
          Case{"/tmp/cam.mkv", kMkv, "/tmp/cam.mkv"}, Case{"/tmp/cam", kMp4, "/tmp/cam_xx.mp4"},
          Case{"/tmp/cam.mp4", kAvi, "/tmp/cam.mp4"},
          Case{"/tmp/cam.avi", kMkv, "/tmp/cam.avi"}}) {  // the typed extension decides
        SCOPED_TRACE(c.name);
        saveAs(c.name, c.kind);
        EXPECT_EQ(text("outputLine"), c.shown);
        EXPECT_TRUE(button("okButton")->isEnabled());
        EXPECT_TRUE(find("startDatePicker")->isEnabled());
        EXPECT_TRUE(channelBox(1)->isEnabled());
        EXPECT_EQ(text("promptLine"), "Correct 'Time' box and ");
        EXPECT_EQ(text("promptContinued"), "'Channels' box ");
    }
    EXPECT_TRUE(messages_.empty());
    // Cancelling the dialog after a name was chosen drops it.
    saveAs("", OutputKind::Drv);
    EXPECT_EQ(messages_, std::vector<std::string>{"Please specify file name!!"});
    EXPECT_TRUE(text("outputLine").empty());
    EXPECT_FALSE(button("okButton")->isEnabled());
    EXPECT_FALSE(find("startDatePicker")->isEnabled());
    EXPECT_TRUE(text("freeSpaceFigure").ends_with(" MB "));  // never in KB
    EXPECT_EQ(text("promptLine"), "Please click 'Save as...' ");
}

TEST(ShortenPathTest, KeepsTheRootAndTheFileName) {
    const std::string p50 = "/" + std::string(43, 'a') + "/b.drv";
    ASSERT_EQ(p50.size(), 50u);
    EXPECT_EQ(shortenPath(p50), p50);
    const std::string p51 = "/" + std::string(44, 'a') + "/b.drv";
    EXPECT_EQ(shortenPath(p51), "/.../b.drv");
    EXPECT_EQ(shortenPath("/home/operator/My Documents/exports/2005 March/recording.drv"),
              "/.../My Documents/exports/2005 March/recording.drv");  // two passes
    // Short folders: later passes cut more than one level.
    const std::string shallow = "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/name.drv";
    const std::string s = shortenPath(shallow);
    EXPECT_LE(s.size(), 50u);
    EXPECT_TRUE(s.starts_with("/.../"));
    EXPECT_TRUE(s.ends_with("/name.drv"));
    EXPECT_EQ(shortenPath(std::string(60, 'z')).size(), 5u);  // no "/" to cut at
}

// The kind a typed name chooses and the "Save" line it shows, for the names
// whose extension is odd: a bare one, a dot in a folder, capitals.
TEST(OutputChoiceTest, TypedNamesKeepTheirKindAndLine) {
    struct Case {
        const char* name;
        OutputKind filter, kind;
        const char* line;
    };
    const Case cases[] = {
        {".avi", OutputKind::Drv, OutputKind::Avi, ".avi"},
        {"x.AVI", OutputKind::Avi, OutputKind::Avi, "x.AVI_xx.avi"},
        {"x.AVI", OutputKind::Mkv, OutputKind::Mkv, "x.AVI_xx.mkv"},
        {"x.jpg", OutputKind::Mkv, OutputKind::Mkv, "x.jpg_xx.mkv"},
        {"x.jpg", OutputKind::Still, OutputKind::Still, "x.jpg"},
        {"dir.avi/name", OutputKind::Mkv, OutputKind::Mkv, "dir.avi/name_xx.mkv"},
        {"a.b/c", OutputKind::Drv, OutputKind::Drv, "a.b/c.drv"},
        {"NAME", OutputKind::Avi, OutputKind::Avi, "NAME_xx.avi"},
        {"NAME.mp4", OutputKind::Drv, OutputKind::Mp4, "NAME.mp4"},
        {"NAME.drv", OutputKind::Avi, OutputKind::Drv, "NAME.drv"},
        {"x.avi", OutputKind::Drv, OutputKind::Avi, "x.avi"},
        {"x.drv.avi", OutputKind::Drv, OutputKind::Avi, "x.drv.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputKind kind = kindOfTypedName(c.name, c.filter);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(outputDisplayName(c.name, kind), c.line);
    }
    EXPECT_EQ(outputDisplayName("", OutputKind::Avi), "");
}

TEST_F(JobTest, WholeDrvExportFromSelectToFinish) {
    const std::string out = outPath("out");
    startJob(out, OutputKind::Drv);
    EXPECT_EQ(button("okButton")->text(), "Pause");
    EXPECT_EQ(progressButton("pauseButton")->text(), "Pause");
    EXPECT_EQ(progressButton("closeButton")->text(), "Cancel");
    // Up once the job has passed its checks and writes.
    EXPECT_TRUE(waitUntil([&] { return progress().isVisible(); }));
    EXPECT_EQ(text("promptLine"), "Generating!!");
    EXPECT_EQ(progress().y() + progress().height(), window_->y() + window_->height());
    EXPECT_EQ(progress().x(), window_->x() + 100);
    ASSERT_TRUE(waitJobEnd());
    EXPECT_EQ(activityLine(), "Finish!!");
    EXPECT_EQ(progressPercent(), 100);
    EXPECT_EQ(inProgress<QLabel>("percentFigure")->text(), "100");
    EXPECT_TRUE(progressButton("pauseButton")->isHidden());
    EXPECT_EQ(progressButton("closeButton")->text(), "Ok");
    EXPECT_FALSE(find<QTimer>("figureTimer")->isActive());
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_TRUE(drvComplete(drvFirstName(out)));
    EXPECT_GT(fileSize(drvFirstName(out)), 875u);
    // Below the sizes, what the job left: the same words tarvel-export prints.
    auto* summary = inProgress<QPlainTextEdit>("summaryText");
    EXPECT_TRUE(summary->isVisible());
    const std::string said = summary->toPlainText().toStdString();
    EXPECT_EQ(said.rfind("Finish!!\n1 file(s) in " + fs::path(out).parent_path().string() +
                             ":\n  " + fs::path(drvFirstName(out)).filename().string() + "\n",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find("Manifest: "), std::string::npos) << said;

    // Ok on the main window after the end only empties the size labels.
    sizeLabel(1)->setText("Total : 3 MB");
    window_->okPauseOrResume();
    EXPECT_TRUE(sizeLabel(1)->text().isEmpty());
    EXPECT_EQ(button("okButton")->text(), "Ok");

    // The progress window's Ok closes it and returns to the output choice.
    progressButton("closeButton")->click();
    EXPECT_FALSE(progress().isVisible());
    EXPECT_EQ(text("promptLine"), "Please click 'Save as...' ");
    EXPECT_EQ(text("promptContinued"), "button. ");
    EXPECT_FALSE(button("okButton")->isEnabled());
    EXPECT_TRUE(text("outputLine").empty());
    EXPECT_TRUE(activityLine().isEmpty());
    EXPECT_FALSE(job().active());
    EXPECT_EQ(jobsEnded_, 1);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(JobTest, WholeAviExportFromSelectToFinish) {
    const std::string out = outPath("cam");
    startJob(out, OutputKind::Avi);
    ASSERT_TRUE(waitJobEnd());
    EXPECT_EQ(activityLine(), "Finish!!");
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    for (int c = 1; c <= 16; ++c) {
        const std::string file = aviChannelName(out, c, 0);
        ASSERT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(aviComplete(aviChannelName(out, 1, 0), "mjpeg"));
    EXPECT_TRUE(aviComplete(aviChannelName(out, 16, 0), "mjpeg"));
}

TEST_F(JobTest, PauseAndResumeFromEitherWindow) {
    struct Case {
        bool pauseOnProgressWindow;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.pauseOnProgressWindow);
        select(disk());
        saveAs(outPath(c.pauseOnProgressWindow ? "b" : "a"), OutputKind::Drv);
        window_->okPauseOrResume();
        ASSERT_TRUE(job().active());
        if (c.pauseOnProgressWindow)
            progressButton("pauseButton")->click();
        else
            window_->okPauseOrResume();
        EXPECT_EQ(button("okButton")->text(), "Resume");
        EXPECT_EQ(progressButton("pauseButton")->text(), "Resume");
        EXPECT_TRUE(job().paused());
        ASSERT_TRUE(waitUntil([&] { return job().resting(); }));
        // A held job makes no progress, and its sizes stay as they are.
        const int percent = progressPercent();
        job().sampleFigures();
        EXPECT_TRUE(sizeLabel(1)->text().startsWith("Total : "));
        EXPECT_TRUE(sizeLabel(1)->text().endsWith(" MB"));
        EXPECT_TRUE(sizeLabel(2)->text().isEmpty());
        EXPECT_TRUE(activityLine().startsWith("Generating drv"));
        QThread::msleep(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(progressPercent(), percent);
        EXPECT_TRUE(job().resting());
        // Resume from the other window.
        if (c.pauseOnProgressWindow)
            window_->okPauseOrResume();
        else
            progressButton("pauseButton")->click();
        EXPECT_EQ(button("okButton")->text(), "Pause");
        EXPECT_EQ(progressButton("pauseButton")->text(), "Pause");
        // Shown with its window, which comes up once the job writes.
        EXPECT_TRUE(progressButton("pauseButton")->isVisibleTo(&progress()));
        ASSERT_TRUE(waitJobEnd());
        EXPECT_EQ(activityLine(), "Finish!!");
        progressButton("closeButton")->click();
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(JobTest, CancelLeavesCompleteFilesAndTheWindowAtSelect) {
    struct Case {
        const char* what;
        OutputKind kind;
        bool running;  // cancel right after resuming, while the job runs
    };
    constexpr OutputKind kDrv = OutputKind::Drv, kAvi = OutputKind::Avi;
    // Every kind a save name can choose (the window's output choice), paused
    // and running.
    std::vector<Case> cases;
    for (const OutputKindFacts& f : outputKinds())
        if (f.typed)
            for (bool running : {false, true})
                cases.push_back(Case{f.extension + 1, f.kind, running});
    for (const Case c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.running ? " running" : " paused"));
        messages_.clear();
        const std::string out = outPath(std::string("cancel") + (c.what) + (c.running ? "r" : "p"));
        startPaused(out, c.kind, c.running && c.kind == kDrv ? bigDisk() : disk());
        if (c.running) {
            window_->okPauseOrResume();
            EXPECT_FALSE(job().paused());
        }
        progressButton("closeButton")->click();  // "Cancel"
        // At once: the main window is back at Select.
        EXPECT_EQ(button("selectButton")->text(), "Select");
        EXPECT_EQ(state(), WindowState::WaitingForSelect);
        EXPECT_FALSE(job().active());
        EXPECT_EQ(startTime(), 0);
        EXPECT_EQ(endTime(), 0);
        for (int n = 1; n <= 16; ++n) {
            EXPECT_TRUE(channelBox(n)->isChecked());
            EXPECT_FALSE(channelBox(n)->isEnabled());
        }
        EXPECT_FALSE(button("saveAsButton")->isEnabled());
        EXPECT_FALSE(panel("normalPanel")->isEnabled());
        EXPECT_TRUE(text("promptLine").empty());
        EXPECT_FALSE(progress().isVisible());
        // The job's end brings the prompt back.
        ASSERT_TRUE(waitJobEnd());
        EXPECT_EQ(text("messageCaption"), "Message : ");
        EXPECT_EQ(text("promptLine"), "Please click 'Select' ");
        EXPECT_EQ(text("promptContinued"), "button. ");
        EXPECT_EQ(progressButton("closeButton")->text(), "Ok");
        EXPECT_NE(activityLine(), "Finish!!");
        // The job object is gone by now: look at the files under their names.
        if (c.kind == kDrv && fs::exists(drvFirstName(out))) {
            EXPECT_TRUE(drvComplete(drvFirstName(out)));
        }
        for (int ch : {1, 16}) {
            if (c.kind != kAvi)
                break;
            const std::string f = aviChannelName(out, ch, 0);
            if (fileSize(f) > 0) {
                EXPECT_TRUE(aviComplete(f, ""));
            }
        }
        if (c.kind != kDrv && c.kind != kAvi) {
            for (const auto& e : fs::directory_iterator(fs::path(out).parent_path()))
                if (e.path().filename().string().rfind(fs::path(out).filename().string(), 0) == 0 &&
                    e.path().extension().string() == outputExtension(c.kind) &&
                    outputHoldsData(e.path().string(), c.kind)) {
                    EXPECT_EQ(test_support::outputFileProblem(c.kind, e.path().string()), "");
                }
        }
        // Fault: nothing said what a cancelled job kept. One notice names
        // every output file it left with pictures in it, and its manifest.
        ASSERT_EQ(messages_.size(), 1u);
        const std::string& kept = messages_[0];
        EXPECT_EQ(kept.rfind("Cancelled; the files written so far are complete.\n", 0), 0u) << kept;
        const std::string stem = fs::path(out).filename().string();
        size_t outputs = 0;
        for (const auto& e : fs::directory_iterator(fs::path(out).parent_path())) {
            const std::string name = e.path().filename().string();
            const std::string ext = e.path().extension().string();
            // The other kind's files of the same name are an earlier case's.
            if (name.rfind(stem, 0) != 0 || ext != outputExtension(c.kind) ||
                !outputHoldsData(e.path().string(), c.kind))
                continue;
            ++outputs;
            EXPECT_NE(kept.find("\n  " + name + "\n"), std::string::npos) << name << "\n" << kept;
        }
        // What else is there under the name: the record only when a file
        // holds pictures, never a temporary, an empty or header-only file.
        const std::string ext = outputExtension(c.kind);
        const std::string record[] = {manifestPathOf(out, c.kind), sumsPathOf(out, c.kind),
                                      reportPathOf(out, c.kind)};
        for (const auto& e : fs::directory_iterator(fs::path(out).parent_path())) {
            const std::string path = e.path().string();
            const std::string name = e.path().filename().string();
            if (name.rfind(stem, 0) != 0)
                continue;
            const bool isRecord =
                std::find(std::begin(record), std::end(record), path) != std::end(record);
            const bool isOutput =
                e.path().extension().string() == ext && outputHoldsData(path, c.kind);
            EXPECT_TRUE(isOutput || (isRecord && outputs > 0)) << "stray: " << name;
        }
        if (outputs > 0) {
            EXPECT_NE(kept.find(std::to_string(outputs) + " file(s) in " +
                                fs::path(out).parent_path().string() + ":"),
                      std::string::npos)
                << kept;
            EXPECT_NE(kept.find("Manifest: "), std::string::npos) << kept;
            for (const std::string& f : record)
                EXPECT_TRUE(fs::exists(f)) << f;
        } else {
            // Nothing was written: no record of the job, and nothing to list.
            for (const std::string& f : record)
                EXPECT_FALSE(fs::exists(f)) << f;
            EXPECT_EQ(kept.find("file(s) in "), std::string::npos) << kept;
            EXPECT_EQ(kept.find("Manifest: "), std::string::npos) << kept;
        }
        EXPECT_FALSE(find<QTimer>("figureTimer")->isActive());
    }
}

TEST_F(JobTest, RefusedStarts) {
    struct Case {
        const char* what;
        bool name;
        bool channel;
        const char* message;
    };
    for (const Case c : {Case{"no name", false, true, "Please specify file name!!"},
                         Case{"no channel", true, false, "No camera selected!!"},
                         Case{"neither", false, false, "Please specify file name!!"}}) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        select(disk());
        const std::string out = outPath("refused");
        if (c.name)
            saveAs(out, OutputKind::Drv);
        if (!c.channel)
            window_->clearChannels();
        window_->okPauseOrResume();  // Ok
        QCoreApplication::processEvents();
        EXPECT_EQ(messages_, std::vector<std::string>{c.message});
        EXPECT_EQ(button("okButton")->text(), "Ok");
        EXPECT_FALSE(job().active());
        EXPECT_FALSE(progress().isVisible());
        EXPECT_FALSE(fs::exists(drvFirstName(out)));
        EXPECT_NE(text("promptLine"), "Generating!!");
    }
}

// Files of the save name that exist are listed once, in a question: No
// starts nothing and leaves them, Yes replaces them (a stale part goes too).
// An output on the source disk is refused with the reason.
TEST_F(JobTest, ExistingOutputsAreReplacedOnlyWhenTheUserSays) {
    std::vector<std::string> questions;
    bool answer = false;
    const QuestionHandler previous = setQuestionHandler([&](const QString& q) {
        questions.push_back(q.toStdString());
        return answer;
    });
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string out = outPath("again");
    startJob(out, OutputKind::Drv);
    ASSERT_TRUE(waitJobEnd());
    progressButton("closeButton")->click();
    EXPECT_TRUE(questions.empty());
    const std::string stale = outPath("again(1).drv");
    std::ofstream(stale) << "stale";
    const std::string before = bytes(drvFirstName(out));

    saveAs(out, OutputKind::Drv);
    window_->clearChannels();  // Clear: this time channel 1 only
    channelBox(1)->setChecked(true);
    window_->okPauseOrResume();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(drvFirstName(out) + "\n" + stale), std::string::npos)
        << questions[0];
    EXPECT_FALSE(job().active());
    EXPECT_EQ(button("okButton")->text(), "Ok");
    EXPECT_EQ(bytes(drvFirstName(out)), before);
    EXPECT_TRUE(fs::exists(stale));

    answer = true;
    window_->okPauseOrResume();
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_TRUE(waitJobEnd());
    EXPECT_EQ(activityLine(), "Finish!!");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(drvComplete(drvFirstName(out)));
    EXPECT_NE(bytes(drvFirstName(out)), before);
    progressButton("closeButton")->click();
    EXPECT_TRUE(messages_.empty()) << messages_.front();

    saveAs(disk() + "/s/x", OutputKind::Drv);
    window_->okPauseOrResume();
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("is on the source disk"), std::string::npos) << messages_[0];
    EXPECT_FALSE(job().active());
    EXPECT_FALSE(fs::exists(disk() + "/s/x.drv"));
    setQuestionHandler(previous);
}

TEST_F(JobTest, OutputThatCannotBeCreatedIsReported) {
    startJob("/nonexistent-folder/sub/out", OutputKind::Drv);
    ASSERT_TRUE(waitJobEnd());
    EXPECT_EQ(messages_, std::vector<std::string>{"Open drv file error!"});
    EXPECT_NE(activityLine(), "Finish!!");
    EXPECT_EQ(progressPercent(), 0);
}

// Recordings that vanish after Select: the job tells it once, goes on with
// the others and finishes; the next job tells it once again.
TEST_F(JobTest, AProblemIsToldOnceAJobAndTheJobGoesOn) {
    const std::string disk = outPath("vanishing");
    sample::DiskOptions options;
    options.recordings = {3, 0, 0};
    const std::vector<std::string> recordings = sample::makeDisk(disk, options);
    select(disk);
    for (size_t k : {size_t{0}, size_t{2}}) {
        std::string iFile = recordings[k];
        iFile[iFile.size() - 3] = 'i';
        ASSERT_TRUE(fs::remove(iFile));
    }
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        messages_.clear();
        saveAs(outPath(name), OutputKind::Drv);
        window_->okPauseOrResume();
        ASSERT_TRUE(waitJobEnd());
        EXPECT_EQ(messages_, std::vector<std::string>{"Open drv file error!"});
        EXPECT_EQ(activityLine(), "Finish!!");
        EXPECT_TRUE(drvComplete(drvFirstName(outPath(name))));
        progressButton("closeButton")->click();
    }
}

TEST_F(JobTest, ClosingTheWindowStopsTheJobAndKeepsFilesComplete) {
    const std::string out = outPath("closed");
    startPaused(out, OutputKind::Avi);
    window_->okPauseOrResume();  // running again
    window_->close();            // Cancel: the program ends
    EXPECT_FALSE(job().active());
    EXPECT_FALSE(progress().isVisible());
    for (int ch = 1; ch <= 16; ++ch) {
        const std::string f = aviChannelName(out, ch, 0);
        if (fileSize(f) > 0) {
            EXPECT_TRUE(aviComplete(f, ""));
        }
    }
}

TEST_F(JobTest, ClosingWhileTheJobIsPausedEndsIt) {
    const std::string out = outPath("held");
    startPaused(out, OutputKind::Drv);
    window_->close();  // must not wait for ever on the held job
    EXPECT_FALSE(job().active());
    if (fs::exists(drvFirstName(out))) {
        EXPECT_TRUE(drvComplete(drvFirstName(out)));
    }
}

TEST_F(JobTest, AviSizesPerChannelEveryTick) {
    startPaused(outPath("sizes"), OutputKind::Avi);
    job().sampleFigures();
    EXPECT_TRUE(sizeLabel(1)->text().startsWith("Channel1 : "));
    EXPECT_TRUE(sizeLabel(9)->text().startsWith("Channel 9  : "));
    EXPECT_TRUE(sizeLabel(16)->text().startsWith("Channel16 : "));
    EXPECT_TRUE(sizeLabel(16)->text().endsWith(" MB"));
    EXPECT_TRUE(activityLine().startsWith("Generating avi"));
    // The activity line keeps moving while the job is held: a dot a tick, back
    // to none on every fifth second.
    const QRegularExpression line("^Generating avi\\.{0,10}$");
    for (int tick = 0; tick < 4; ++tick) {
        job().sampleFigures();
        EXPECT_TRUE(line.match(activityLine()).hasMatch()) << activityLine().toStdString();
    }
    progressButton("pauseButton")->click();  // resume
    ASSERT_TRUE(waitJobEnd());
}

TEST_F(JobTest, AJobThatWritesNothingSaysSo) {
    // The big disk records channel 1 only; channel 2 has nothing to write.
    select(bigDisk());
    saveAs(outPath("empty"), OutputKind::Drv);
    window_->clearChannels();
    channelBox(2)->setChecked(true);
    window_->okPauseOrResume();
    ASSERT_TRUE(waitJobEnd());
    // The notice, and why, in the words tarvel-export prints.
    EXPECT_EQ(messages_, std::vector<std::string>{
                             "Get nothing from your selection!!\nNo picture of the chosen channels "
                             "lies in the time range; nothing was written."});
    // No progress window reading "Finish!!" at 0 %: the window is as Ok found it.
    EXPECT_FALSE(progress().isVisible());
    EXPECT_NE(activityLine(), "Finish!!");
    EXPECT_EQ(state(), WindowState::OutputChosen);
    EXPECT_EQ(button("okButton")->text(), "Ok");
    channelBox(1)->setChecked(true);
    window_->okPauseOrResume();  // Ok again starts a job at once
    ASSERT_TRUE(waitJobEnd());
    EXPECT_EQ(activityLine(), "Finish!!");
}

// Rows ticked in the event list (Space on the chosen row) are exported in
// one job when Ok is pressed, each under NAME_evR, with one manifest and one
// report naming the case given in the Case details dialog. A plain click
// still chooses one row and ticks nothing.
TEST_F(JobTest, TickedEventRowsAreOneJobWithTheCaseDetails) {
    select(disk());
    eventPanelClicked();
    EventTable* table = eventTable();
    ASSERT_GE(table->rowCount(), 2);
    QWidget* cells = table->viewport();
    const auto centre = [&](int row) {
        return table->visualRect(table->model()->index(row, 2)).center();
    };
    QTest::mouseClick(cells, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(window_->pickedRow(), 2);
    EXPECT_TRUE(table->tickedRows().empty());
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Space);  // row 2
    QTest::keyClick(table, Qt::Key_Up);
    QTest::keyClick(table, Qt::Key_Space);  // row 1
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Space);  // row 2 again: off
    QTest::keyClick(table, Qt::Key_Space);  // and on
    EXPECT_EQ(table->tickedRows(), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(table->model()->data(table->model()->index(0, 0), Qt::CheckStateRole).toInt(),
              Qt::Checked);

    // The case, typed into its dialog from the Save line's context menu.
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit*>("caseEdit"), "K-<9>");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("examinerEdit"), "Lee");
        QTest::keyClick(dialog->findChild<QLineEdit*>("examinerEdit"), Qt::Key_Return);
    });
    find<QAction>("caseDetailsAction")->trigger();

    const std::string out = outPath("inc.mkv");
    saveAs(out, OutputKind::Mkv);
    QTest::mouseClick(button("okButton"), Qt::LeftButton);
    ASSERT_TRUE(waitJobEnd());
    EXPECT_EQ(activityLine(), "Finish!!");
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    size_t ev1 = 0, ev2 = 0;
    for (const auto& e : fs::directory_iterator(fs::path(out).parent_path())) {
        const std::string n = e.path().filename().string();
        ev1 += n.starts_with("inc_ev1_") && n.ends_with(".mkv");
        ev2 += n.starts_with("inc_ev2_") && n.ends_with(".mkv");
    }
    EXPECT_GT(ev1, 0u);
    EXPECT_GT(ev2, 0u);
    std::ifstream in(out + ".manifest.json");
    const std::string manifest{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(manifest.find("\"eventRows\": [\n      1,\n      2\n    ]"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("\"case\": \"K-<9>\""), std::string::npos);
    std::ifstream rin(out + ".report.html");
    const std::string report{std::istreambuf_iterator<char>(rin), {}};
    EXPECT_NE(report.find("K-&lt;9&gt;"), std::string::npos);
    EXPECT_NE(report.find("Lee"), std::string::npos);
}

}  // namespace
}  // namespace tarvel::testing
