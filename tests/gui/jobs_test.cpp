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
#include "engine/export/output_plan.h"
#include "engine/formats/drv_reader.h"
#include "gui/main_window/output_name.h"
#include "gui_fixture.h"
#include "support/avi_walker.h"

namespace tarvel::testing {
namespace {

// A .drv file is complete when every block reads back up to a clean end.
::testing::AssertionResult DrvComplete(const std::string& path) {
    DrvReader reader(false);
    if (!reader.open(path))
        return ::testing::AssertionFailure() << path << ": " << reader.error();
    DrvBlock block;
    size_t blocks = 0;
    while (reader.next(block))
        ++blocks;
    if (!reader.error().empty() || !reader.at_end())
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
::testing::AssertionResult AviComplete(const std::string& path, const QString& want_streams) {
    const test_support::AviWalk walk = test_support::WalkAvi(test_support::FileBytes(path));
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
    if (p.exitCode() != 0 || !out.startsWith(want_streams) || err.contains("Invalid data"))
        return ::testing::AssertionFailure()
               << path << ": [" << out.toStdString() << "] " << err.toStdString();
    return ::testing::AssertionSuccess();
}

class JobTest : public GuiTest {
  protected:
    // A disk whose .drv export takes long enough to be cancelled while it runs:
    // one recording of 128 channel-1 frames of 512 KiB each.
    static const std::string& BigDisk() {
        static test_support::TempFolder dir;
        static const std::string root = [] {
            const std::string r = dir.path() + "/big";
            for (const char* f : {"/s", "/d", "/e"})
                fs::create_directories(r + f);
            const int32_t start = 1110164700;
            sample::RecordingWriter w(r + "/s", start, 0);
            const std::vector<uint8_t> payload(512 * 1024, 0x5a);
            for (int i = 0; i < 128; ++i) {
                FrameRecord rec;
                rec.frameTime = start + i / 2;
                rec.frameSeq = static_cast<uint16_t>(i);
                rec.channelTag = channel_tag(1);
                rec.frameKind = kFrameKindVideo;
                w.add_record(rec, payload);
            }
            w.finish();
            return r;
        }();
        return root;
    }

    // Select the disk, name the output, press Ok: the progress window shows
    // and the job runs.
    void StartJob(const std::string& out, OutputKind kind, const std::string& disk = Disk()) {
        Select(disk);
        ASSERT_TRUE(messages.empty());
        SaveAs(out, kind);
        window->okPauseOrResume();
    }
    // Waits for the end of the job started last (running or just cancelled).
    bool WaitJobEnd() {
        if (!WaitUntil([&] { return jobs_ended > ended_before_; }))
            return false;
        ended_before_ = jobs_ended;
        return true;
    }
    // Starts a job, pauses it at once and waits until it rests.
    void StartPaused(const std::string& out, OutputKind kind, const std::string& disk = Disk()) {
        StartJob(out, kind, disk);
        window->okPauseOrResume();
        EXPECT_EQ(Button("okButton")->text(), "Resume");
        EXPECT_TRUE(WaitUntil([&] { return Job().resting(); }));
    }
    int ended_before_ = 0;
};

TEST_F(JobTest, SaveAsShowsTheNameAndUnlocksTheChoice) {
    Select(Disk());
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
        SaveAs(c.name, c.kind);
        EXPECT_EQ(Text("outputLine"), c.shown);
        EXPECT_TRUE(Button("okButton")->isEnabled());
        EXPECT_TRUE(Find("startDatePicker")->isEnabled());
        EXPECT_TRUE(ChannelBox(1)->isEnabled());
        EXPECT_EQ(Text("promptLine"), "Correct 'Time' box and ");
        EXPECT_EQ(Text("promptContinued"), "'Channels' box ");
    }
    EXPECT_TRUE(messages.empty());
    // Cancelling the dialog after a name was chosen drops it.
    SaveAs("", OutputKind::Drv);
    EXPECT_EQ(messages, std::vector<std::string>{"Please specify file name!!"});
    EXPECT_TRUE(Text("outputLine").empty());
    EXPECT_FALSE(Button("okButton")->isEnabled());
    EXPECT_FALSE(Find("startDatePicker")->isEnabled());
    EXPECT_TRUE(Text("freeSpaceFigure").ends_with(" MB "));  // never in KB
    EXPECT_EQ(Text("promptLine"), "Please click 'Save as...' ");
}

TEST(ShortenPathTest, KeepsTheRootAndTheFileName) {
    const std::string p50 = "/" + std::string(43, 'a') + "/b.drv";
    ASSERT_EQ(p50.size(), 50u);
    EXPECT_EQ(ShortenPath(p50), p50);
    const std::string p51 = "/" + std::string(44, 'a') + "/b.drv";
    EXPECT_EQ(ShortenPath(p51), "/.../b.drv");
    EXPECT_EQ(ShortenPath("/home/operator/My Documents/exports/2005 March/recording.drv"),
              "/.../My Documents/exports/2005 March/recording.drv");  // two passes
    // Short folders: later passes cut more than one level.
    const std::string shallow = "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/name.drv";
    const std::string s = ShortenPath(shallow);
    EXPECT_LE(s.size(), 50u);
    EXPECT_TRUE(s.starts_with("/.../"));
    EXPECT_TRUE(s.ends_with("/name.drv"));
    EXPECT_EQ(ShortenPath(std::string(60, 'z')).size(), 5u);  // no "/" to cut at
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
        const OutputKind kind = KindOfTypedName(c.name, c.filter);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(OutputDisplayName(c.name, kind), c.line);
    }
    EXPECT_EQ(OutputDisplayName("", OutputKind::Avi), "");
}

TEST_F(JobTest, WholeDrvExportFromSelectToFinish) {
    const std::string out = Out("out");
    StartJob(out, OutputKind::Drv);
    EXPECT_EQ(Button("okButton")->text(), "Pause");
    EXPECT_EQ(ProgressButton("pauseButton")->text(), "Pause");
    EXPECT_EQ(ProgressButton("closeButton")->text(), "Cancel");
    // Up once the job has passed its checks and writes.
    EXPECT_TRUE(WaitUntil([&] { return Progress().isVisible(); }));
    EXPECT_EQ(Text("promptLine"), "Generating!!");
    EXPECT_EQ(Progress().y() + Progress().height(), window->y() + window->height());
    EXPECT_EQ(Progress().x(), window->x() + 100);
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(ActivityLine(), "Finish!!");
    EXPECT_EQ(ProgressPercent(), 100);
    EXPECT_EQ(InProgress<QLabel>("percentFigure")->text(), "100");
    EXPECT_TRUE(ProgressButton("pauseButton")->isHidden());
    EXPECT_EQ(ProgressButton("closeButton")->text(), "Ok");
    EXPECT_FALSE(Find<QTimer>("figureTimer")->isActive());
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(DrvComplete(drv_first_name(out)));
    EXPECT_GT(FileSize(drv_first_name(out)), 875u);
    // Below the sizes, what the job left: the same words tarvel-export prints.
    auto* summary = InProgress<QPlainTextEdit>("summaryText");
    EXPECT_TRUE(summary->isVisible());
    const std::string said = summary->toPlainText().toStdString();
    EXPECT_EQ(said.rfind("Finish!!\n1 file(s) in " + fs::path(out).parent_path().string() +
                             ":\n  " + fs::path(drv_first_name(out)).filename().string() + "\n",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find("Manifest: "), std::string::npos) << said;

    // Ok on the main window after the end only empties the size labels.
    SizeLabel(1)->setText("Total : 3 MB");
    window->okPauseOrResume();
    EXPECT_TRUE(SizeLabel(1)->text().isEmpty());
    EXPECT_EQ(Button("okButton")->text(), "Ok");

    // The progress window's Ok closes it and returns to the output choice.
    ProgressButton("closeButton")->click();
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_EQ(Text("promptLine"), "Please click 'Save as...' ");
    EXPECT_EQ(Text("promptContinued"), "button. ");
    EXPECT_FALSE(Button("okButton")->isEnabled());
    EXPECT_TRUE(Text("outputLine").empty());
    EXPECT_TRUE(ActivityLine().isEmpty());
    EXPECT_FALSE(Job().active());
    EXPECT_EQ(jobs_ended, 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(JobTest, WholeAviExportFromSelectToFinish) {
    const std::string out = Out("cam");
    StartJob(out, OutputKind::Avi);
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(ActivityLine(), "Finish!!");
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (int c = 1; c <= 16; ++c) {
        const std::string file = avi_channel_name(out, c, 0);
        ASSERT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(AviComplete(avi_channel_name(out, 1, 0), "mjpeg"));
    EXPECT_TRUE(AviComplete(avi_channel_name(out, 16, 0), "mjpeg"));
}

TEST_F(JobTest, PauseAndResumeFromEitherWindow) {
    struct Case {
        bool pause_on_progress_window;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.pause_on_progress_window);
        Select(Disk());
        SaveAs(Out(c.pause_on_progress_window ? "b" : "a"), OutputKind::Drv);
        window->okPauseOrResume();
        ASSERT_TRUE(Job().active());
        if (c.pause_on_progress_window)
            ProgressButton("pauseButton")->click();
        else
            window->okPauseOrResume();
        EXPECT_EQ(Button("okButton")->text(), "Resume");
        EXPECT_EQ(ProgressButton("pauseButton")->text(), "Resume");
        EXPECT_TRUE(Job().paused());
        ASSERT_TRUE(WaitUntil([&] { return Job().resting(); }));
        // A held job makes no progress, and its sizes stay as they are.
        const int percent = ProgressPercent();
        Job().sampleFigures();
        EXPECT_TRUE(SizeLabel(1)->text().startsWith("Total : "));
        EXPECT_TRUE(SizeLabel(1)->text().endsWith(" MB"));
        EXPECT_TRUE(SizeLabel(2)->text().isEmpty());
        EXPECT_TRUE(ActivityLine().startsWith("Generating drv"));
        QThread::msleep(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(ProgressPercent(), percent);
        EXPECT_TRUE(Job().resting());
        // Resume from the other window.
        if (c.pause_on_progress_window)
            window->okPauseOrResume();
        else
            ProgressButton("pauseButton")->click();
        EXPECT_EQ(Button("okButton")->text(), "Pause");
        EXPECT_EQ(ProgressButton("pauseButton")->text(), "Pause");
        // Shown with its window, which comes up once the job writes.
        EXPECT_TRUE(ProgressButton("pauseButton")->isVisibleTo(&Progress()));
        ASSERT_TRUE(WaitJobEnd());
        EXPECT_EQ(ActivityLine(), "Finish!!");
        ProgressButton("closeButton")->click();
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(JobTest, CancelLeavesCompleteFilesAndTheWindowAtSelect) {
    struct Case {
        const char* what;
        OutputKind kind;
        bool running;  // cancel right after resuming, while the job runs
    };
    constexpr OutputKind kDrv = OutputKind::Drv, kAvi = OutputKind::Avi;
    for (const Case c : {Case{"drv paused", kDrv, false}, Case{"drv running", kDrv, true},
                         Case{"avi paused", kAvi, false}, Case{"avi running", kAvi, true}}) {
        SCOPED_TRACE(c.what);
        messages.clear();
        const std::string out = Out(std::string("cancel") + (c.running ? "r" : "p"));
        StartPaused(out, c.kind, c.running && c.kind == kDrv ? BigDisk() : Disk());
        if (c.running) {
            window->okPauseOrResume();
            EXPECT_FALSE(Job().paused());
        }
        ProgressButton("closeButton")->click();  // "Cancel"
        // At once: the main window is back at Select.
        EXPECT_EQ(Button("selectButton")->text(), "Select");
        EXPECT_EQ(State(), WindowState::WaitingForSelect);
        EXPECT_FALSE(Job().active());
        EXPECT_EQ(StartTime(), 0);
        EXPECT_EQ(EndTime(), 0);
        for (int n = 1; n <= 16; ++n) {
            EXPECT_TRUE(ChannelBox(n)->isChecked());
            EXPECT_FALSE(ChannelBox(n)->isEnabled());
        }
        EXPECT_FALSE(Button("saveAsButton")->isEnabled());
        EXPECT_FALSE(Panel("normalPanel")->isEnabled());
        EXPECT_TRUE(Text("promptLine").empty());
        EXPECT_FALSE(Progress().isVisible());
        // The job's end brings the prompt back.
        ASSERT_TRUE(WaitJobEnd());
        EXPECT_EQ(Text("messageCaption"), "Message : ");
        EXPECT_EQ(Text("promptLine"), "Please click 'Select' ");
        EXPECT_EQ(Text("promptContinued"), "button. ");
        EXPECT_EQ(ProgressButton("closeButton")->text(), "Ok");
        EXPECT_NE(ActivityLine(), "Finish!!");
        // The job object is gone by now: look at the files under their names.
        if (c.kind == kDrv && fs::exists(drv_first_name(out))) {
            EXPECT_TRUE(DrvComplete(drv_first_name(out)));
        }
        for (int ch : {1, 16}) {
            if (c.kind != kAvi)
                break;
            const std::string f = avi_channel_name(out, ch, 0);
            if (FileSize(f) > 0) {
                EXPECT_TRUE(AviComplete(f, ""));
            }
        }
        // Fault: nothing said what a cancelled job kept. One notice names
        // every output file it left with pictures in it, and its manifest.
        ASSERT_EQ(messages.size(), 1u);
        const std::string& kept = messages[0];
        EXPECT_EQ(kept.rfind("Cancelled; the files written so far are complete.\n", 0), 0u) << kept;
        const std::string stem = fs::path(out).filename().string();
        size_t outputs = 0;
        for (const auto& e : fs::directory_iterator(fs::path(out).parent_path())) {
            const std::string name = e.path().filename().string();
            const std::string ext = e.path().extension().string();
            // The other kind's files of the same name are an earlier case's.
            if (name.rfind(stem, 0) != 0 || ext != output_extension(c.kind) ||
                !output_holds_data(e.path().string(), c.kind))
                continue;
            ++outputs;
            EXPECT_NE(kept.find("\n  " + name + "\n"), std::string::npos) << name << "\n" << kept;
        }
        if (outputs > 0) {
            EXPECT_NE(kept.find(std::to_string(outputs) + " file(s) in " +
                                fs::path(out).parent_path().string() + ":"),
                      std::string::npos)
                << kept;
            EXPECT_NE(kept.find("Manifest: "), std::string::npos) << kept;
        }
        EXPECT_FALSE(Find<QTimer>("figureTimer")->isActive());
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
        messages.clear();
        Select(Disk());
        const std::string out = Out("refused");
        if (c.name)
            SaveAs(out, OutputKind::Drv);
        if (!c.channel)
            window->clearChannels();
        window->okPauseOrResume();  // Ok
        QCoreApplication::processEvents();
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_EQ(Button("okButton")->text(), "Ok");
        EXPECT_FALSE(Job().active());
        EXPECT_FALSE(Progress().isVisible());
        EXPECT_FALSE(fs::exists(drv_first_name(out)));
        EXPECT_NE(Text("promptLine"), "Generating!!");
    }
}

// Files of the save name that exist are listed once, in a question: No
// starts nothing and leaves them, Yes replaces them (a stale part goes too).
// An output on the source disk is refused with the reason.
TEST_F(JobTest, ExistingOutputsAreReplacedOnlyWhenTheUserSays) {
    std::vector<std::string> questions;
    bool answer = false;
    const QuestionHandler previous = SetQuestionHandler([&](const QString& q) {
        questions.push_back(q.toStdString());
        return answer;
    });
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string out = Out("again");
    StartJob(out, OutputKind::Drv);
    ASSERT_TRUE(WaitJobEnd());
    ProgressButton("closeButton")->click();
    EXPECT_TRUE(questions.empty());
    const std::string stale = Out("again(1).drv");
    std::ofstream(stale) << "stale";
    const std::string before = bytes(drv_first_name(out));

    SaveAs(out, OutputKind::Drv);
    window->clearChannels();  // Clear: this time channel 1 only
    ChannelBox(1)->setChecked(true);
    window->okPauseOrResume();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(drv_first_name(out) + "\n" + stale), std::string::npos)
        << questions[0];
    EXPECT_FALSE(Job().active());
    EXPECT_EQ(Button("okButton")->text(), "Ok");
    EXPECT_EQ(bytes(drv_first_name(out)), before);
    EXPECT_TRUE(fs::exists(stale));

    answer = true;
    window->okPauseOrResume();
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(ActivityLine(), "Finish!!");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(DrvComplete(drv_first_name(out)));
    EXPECT_NE(bytes(drv_first_name(out)), before);
    ProgressButton("closeButton")->click();
    EXPECT_TRUE(messages.empty()) << messages.front();

    SaveAs(Disk() + "/s/x", OutputKind::Drv);
    window->okPauseOrResume();
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("is on the source disk"), std::string::npos) << messages[0];
    EXPECT_FALSE(Job().active());
    EXPECT_FALSE(fs::exists(Disk() + "/s/x.drv"));
    SetQuestionHandler(previous);
}

TEST_F(JobTest, OutputThatCannotBeCreatedIsReported) {
    StartJob("/nonexistent-folder/sub/out", OutputKind::Drv);
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(messages, std::vector<std::string>{"Open drv file error!"});
    EXPECT_NE(ActivityLine(), "Finish!!");
    EXPECT_EQ(ProgressPercent(), 0);
}

// Recordings that vanish after Select: the job tells it once, goes on with
// the others and finishes; the next job tells it once again.
TEST_F(JobTest, AProblemIsToldOnceAJobAndTheJobGoesOn) {
    const std::string disk = Out("vanishing");
    sample::DiskOptions options;
    options.recordings = {3, 0, 0};
    const std::vector<std::string> recordings = sample::make_disk(disk, options);
    Select(disk);
    for (size_t k : {size_t{0}, size_t{2}}) {
        std::string i_file = recordings[k];
        i_file[i_file.size() - 3] = 'i';
        ASSERT_TRUE(fs::remove(i_file));
    }
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        messages.clear();
        SaveAs(Out(name), OutputKind::Drv);
        window->okPauseOrResume();
        ASSERT_TRUE(WaitJobEnd());
        EXPECT_EQ(messages, std::vector<std::string>{"Open drv file error!"});
        EXPECT_EQ(ActivityLine(), "Finish!!");
        EXPECT_TRUE(DrvComplete(drv_first_name(Out(name))));
        ProgressButton("closeButton")->click();
    }
}

TEST_F(JobTest, ClosingTheWindowStopsTheJobAndKeepsFilesComplete) {
    const std::string out = Out("closed");
    StartPaused(out, OutputKind::Avi);
    window->okPauseOrResume();  // running again
    window->close();            // Cancel: the program ends
    EXPECT_FALSE(Job().active());
    EXPECT_FALSE(Progress().isVisible());
    for (int ch = 1; ch <= 16; ++ch) {
        const std::string f = avi_channel_name(out, ch, 0);
        if (FileSize(f) > 0) {
            EXPECT_TRUE(AviComplete(f, ""));
        }
    }
}

TEST_F(JobTest, ClosingWhileTheJobIsPausedEndsIt) {
    const std::string out = Out("held");
    StartPaused(out, OutputKind::Drv);
    window->close();  // must not wait for ever on the held job
    EXPECT_FALSE(Job().active());
    if (fs::exists(drv_first_name(out))) {
        EXPECT_TRUE(DrvComplete(drv_first_name(out)));
    }
}

TEST_F(JobTest, AviSizesPerChannelEveryTick) {
    StartPaused(Out("sizes"), OutputKind::Avi);
    Job().sampleFigures();
    EXPECT_TRUE(SizeLabel(1)->text().startsWith("Channel1 : "));
    EXPECT_TRUE(SizeLabel(9)->text().startsWith("Channel 9  : "));
    EXPECT_TRUE(SizeLabel(16)->text().startsWith("Channel16 : "));
    EXPECT_TRUE(SizeLabel(16)->text().endsWith(" MB"));
    EXPECT_TRUE(ActivityLine().startsWith("Generating avi"));
    // The activity line keeps moving while the job is held: a dot a tick, back
    // to none on every fifth second.
    const QRegularExpression line("^Generating avi\\.{0,10}$");
    for (int tick = 0; tick < 4; ++tick) {
        Job().sampleFigures();
        EXPECT_TRUE(line.match(ActivityLine()).hasMatch()) << ActivityLine().toStdString();
    }
    ProgressButton("pauseButton")->click();  // resume
    ASSERT_TRUE(WaitJobEnd());
}

TEST_F(JobTest, AJobThatWritesNothingSaysSo) {
    // The big disk records channel 1 only; channel 2 has nothing to write.
    Select(BigDisk());
    SaveAs(Out("empty"), OutputKind::Drv);
    window->clearChannels();
    ChannelBox(2)->setChecked(true);
    window->okPauseOrResume();
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(messages, std::vector<std::string>{"Get nothing from your selection!!"});
    // No progress window reading "Finish!!" at 0 %: the window is as Ok found it.
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_NE(ActivityLine(), "Finish!!");
    EXPECT_EQ(State(), WindowState::OutputChosen);
    EXPECT_EQ(Button("okButton")->text(), "Ok");
    ChannelBox(1)->setChecked(true);
    window->okPauseOrResume();  // Ok again starts a job at once
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(ActivityLine(), "Finish!!");
}

// Rows ticked in the event list (Space on the chosen row) are exported in
// one job when Ok is pressed, each under NAME_evR, with one manifest and one
// report naming the case given in the Case details dialog. A plain click
// still chooses one row and ticks nothing.
TEST_F(JobTest, TickedEventRowsAreOneJobWithTheCaseDetails) {
    Select(Disk());
    EventPanelClicked();
    EventTable* table = Table();
    ASSERT_GE(table->rowCount(), 2);
    QWidget* cells = table->viewport();
    const auto centre = [&](int row) {
        return table->visualRect(table->model()->index(row, 2)).center();
    };
    QTest::mouseClick(cells, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(window->pickedRow(), 2);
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
    Find<QAction>("caseDetailsAction")->trigger();

    const std::string out = Out("inc.mkv");
    SaveAs(out, OutputKind::Mkv);
    QTest::mouseClick(Button("okButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(ActivityLine(), "Finish!!");
    EXPECT_TRUE(messages.empty()) << messages.front();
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
