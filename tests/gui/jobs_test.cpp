// Output choice, the job protocol, the progress window, pause, resume, cancel.
#include <QProcess>
#include <QRegularExpression>
#include <fstream>
#include <iterator>

#include "engine/export/export_job.h"
#include "engine/formats/drv_reader.h"
#include "gui/jobs/output_choice.h"
#include "gui_fixture.h"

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

// ffprobe reads the whole file without complaint and finds the streams.
::testing::AssertionResult AviComplete(const std::string& path, const QString& want_streams) {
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
        static QTemporaryDir dir;
        static const std::string root = [] {
            const std::string r = dir.path().toStdString() + "/big";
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

    // Select the disk, name the output, press Ok: the worker checks and announces.
    void StartJob(const std::string& out, int filter_index, const std::string& disk = Disk()) {
        Select(disk);
        ASSERT_TRUE(messages.empty());
        SaveAs(out, filter_index);
        form1->Button3Click();
    }
    // Timer1's tick that sees "go": shows the progress window and answers.
    void AnswerGo() {
        ASSERT_TRUE(WaitUntil([&] { return form1->JobStartStatus == "go"; }));
        form1->Timer1Timer();
        EXPECT_TRUE(form4->isVisible());
    }
    bool WaitJobEnd() {
        return WaitUntil([&] { return form1->RunningWorker() == nullptr; }) &&
               WaitUntil([&] { return form1->Button3->text() == "Ok"; });
    }
    // Pauses a freshly started job, answers it and waits until it rests.
    Thread* StartPaused(const std::string& out, int filter_index,
                        const std::string& disk = Disk()) {
        StartJob(out, filter_index, disk);
        Thread* job = form1->RunningWorker();
        form1->Button3Click();
        EXPECT_EQ(form1->Button3->text(), "Resume");
        AnswerGo();
        EXPECT_TRUE(WaitUntil([&] { return job->Control().resting(); }));
        return job;
    }
};

TEST_F(JobTest, SaveAsShowsTheNameAndUnlocksTheChoice) {
    Select(Disk());
    struct Case {
        std::string name;
        int filter;
        std::string shown;
    };
    for (const Case& c :
         {Case{"/tmp/out", 1, "/tmp/out.drv"}, Case{"/tmp/out.drv", 1, "/tmp/out.drv"},
          Case{"/tmp/out.DRV", 1, "/tmp/out.DRV.drv"}, Case{"/tmp/cam", 2, "/tmp/cam_xx.avi"},
          Case{"/tmp/cam.avi", 2, "/tmp/cam.avi"}}) {
        SCOPED_TRACE(c.name);
        SaveAs(c.name, c.filter);
        EXPECT_EQ(Text(form1->Label4), c.shown);
        EXPECT_EQ(form1->SaveDialog1.FileName.get(), c.name);
        EXPECT_TRUE(form1->Button3->isEnabled());
        EXPECT_TRUE(form1->DateTimePicker1->isEnabled());
        EXPECT_TRUE(form1->CheckBox(1)->isEnabled());
        EXPECT_EQ(Text(form1->Label16), "Correct 'Time' box and ");
        EXPECT_EQ(Text(form1->Label17), "'Channels' box ");
    }
    EXPECT_TRUE(messages.empty());
    // Cancelling the dialog after a name was chosen drops it.
    SaveAs("", 1);
    EXPECT_EQ(messages, std::vector<std::string>{"Please specify file name!!"});
    EXPECT_TRUE(Text(form1->Label4).empty());
    EXPECT_FALSE(form1->Button3->isEnabled());
    EXPECT_FALSE(form1->DateTimePicker1->isEnabled());
    EXPECT_TRUE(Text(form1->Label8).ends_with(" KB "));
    EXPECT_EQ(Text(form1->Label16), "Please click 'Save as...' ");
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
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ExtractFileExt("/a/c.avi"), ".avi");
}

TEST_F(JobTest, WholeDrvExportFromSelectToFinish) {
    const std::string out = Out("out");
    StartJob(out, 1);
    EXPECT_EQ(form1->Button3->text(), "Pause");
    EXPECT_EQ(form4->Button1->text(), "Pause");
    EXPECT_EQ(form4->Button2->text(), "Cancel");
    EXPECT_FALSE(fs::exists(drv_first_name(out)));  // nothing before the window shows
    AnswerGo();
    EXPECT_EQ(form4->y() + form4->height(), form1->y() + form1->height());
    EXPECT_EQ(form4->x(), form1->x() + 100);
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(form4->GroupBox1->title(), "Finish!!");
    EXPECT_EQ(form4->ProgressBar1->value(), 100);
    EXPECT_EQ(form4->Label2->text(), "100");
    EXPECT_TRUE(form4->Button1->isHidden());
    EXPECT_EQ(form4->Button2->text(), "Ok");
    EXPECT_FALSE(form1->Timer3->isActive());
    form1->Timer1Timer();
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(DrvComplete(drv_first_name(out)));
    EXPECT_GT(FileSize(drv_first_name(out)), 875u);

    // Ok on the main window after the end only empties the size labels.
    form4->Label1->setText("Total : 3 MB");
    form1->Button3Click();
    EXPECT_TRUE(form4->Label1->text().isEmpty());
    EXPECT_EQ(form1->Button3->text(), "Ok");

    // The progress window's Ok closes it; the next tick returns to the output choice.
    form4->Button2Click();
    EXPECT_FALSE(form4->isVisible());
    EXPECT_EQ(form4->CloseStatus, "ok");
    form1->Timer1Timer();
    EXPECT_EQ(form4->CloseStatus, "nook");
    EXPECT_EQ(Text(form1->Label16), "Please click 'Save as...' ");
    EXPECT_EQ(Text(form1->Label17), "button. ");
    EXPECT_FALSE(form1->Button3->isEnabled());
    EXPECT_TRUE(Text(form1->Label4).empty());
    EXPECT_TRUE(form4->GroupBox1->title().isEmpty());
    ASSERT_NE(form1->WorkerThread, nullptr);
    EXPECT_FALSE(form1->WorkerThread->Started());
    EXPECT_EQ(form1->JobStartStatus.get(), "nogo");
    EXPECT_TRUE(messages.empty());
}

TEST_F(JobTest, WholeAviExportFromSelectToFinish) {
    const std::string out = Out("cam");
    StartJob(out, 2);
    AnswerGo();
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(form4->GroupBox1->title(), "Finish!!");
    form1->Timer1Timer();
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
        SaveAs(Out(c.pause_on_progress_window ? "b" : "a"), 1);
        form1->Button3Click();
        Thread* job = form1->RunningWorker();
        ASSERT_NE(job, nullptr);
        if (c.pause_on_progress_window)
            form4->Button1Click();
        else
            form1->Button3Click();
        EXPECT_EQ(form1->Button3->text(), "Resume");
        EXPECT_EQ(form4->Button1->text(), "Resume");
        EXPECT_TRUE(job->Suspended());
        AnswerGo();
        ASSERT_TRUE(WaitUntil([&] { return job->Control().resting(); }));
        // A held job makes no progress, and its sizes stay as they are.
        const int percent = form4->ProgressBar1->value();
        form1->Timer3Timer();
        EXPECT_TRUE(form4->Label1->text().startsWith("Total : "));
        EXPECT_TRUE(form4->Label1->text().endsWith(" MB"));
        EXPECT_TRUE(form4->Label4->text().isEmpty());
        EXPECT_TRUE(form4->GroupBox1->title().startsWith("Generating drv"));
        QThread::msleep(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(form4->ProgressBar1->value(), percent);
        EXPECT_TRUE(job->Control().resting());
        // Resume from the other window.
        if (c.pause_on_progress_window)
            form1->Button3Click();
        else
            form4->Button1Click();
        EXPECT_EQ(form1->Button3->text(), "Pause");
        EXPECT_EQ(form4->Button1->text(), "Pause");
        EXPECT_TRUE(form4->Button1->isVisible());
        ASSERT_TRUE(WaitJobEnd());
        EXPECT_EQ(form4->GroupBox1->title(), "Finish!!");
        form4->Button2Click();
        form1->Timer1Timer();
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(JobTest, CancelLeavesCompleteFilesAndTheWindowAtSelect) {
    struct Case {
        const char* what;
        int filter;
        bool running;  // cancel right after resuming, while the job runs
    };
    for (const Case c : {Case{"drv paused", 1, false}, Case{"drv running", 1, true},
                         Case{"avi paused", 2, false}, Case{"avi running", 2, true}}) {
        SCOPED_TRACE(c.what);
        messages.clear();
        const std::string out = Out(std::string("cancel") + (c.running ? "r" : "p"));
        Thread* job = StartPaused(out, c.filter, c.running && c.filter == 1 ? BigDisk() : Disk());
        if (c.running) {
            form1->Button3Click();
            EXPECT_FALSE(job->Suspended());
        }
        form4->Button2Click();  // "Cancel"
        // At once: the main window is back at Select.
        EXPECT_EQ(form1->Button1->text(), "Select");
        EXPECT_FALSE(form1->Timer1->isActive());
        EXPECT_FALSE(form1->Timer2->isActive());
        EXPECT_FALSE(form1->Timer3->isActive());
        EXPECT_EQ(PickerTime(form1->DateTimePicker1, form1->DateTimePicker2), 0);
        EXPECT_EQ(PickerTime(form1->DateTimePicker3, form1->DateTimePicker4), 0);
        for (int n = 1; n <= 16; ++n) {
            EXPECT_TRUE(form1->CheckBox(n)->isChecked());
            EXPECT_FALSE(form1->CheckBox(n)->isEnabled());
        }
        EXPECT_FALSE(form1->Button2->isEnabled());
        EXPECT_FALSE(form1->Panel2->isEnabled());
        EXPECT_TRUE(Text(form1->Label16).empty());
        EXPECT_FALSE(form4->isVisible());
        EXPECT_EQ(form1->WorkerThread, nullptr);
        // The worker's end sequence brings the prompt back.
        ASSERT_TRUE(WaitJobEnd());
        EXPECT_EQ(Text(form1->Label15), "Message : ");
        EXPECT_EQ(Text(form1->Label16), "Please click 'Select' ");
        EXPECT_EQ(Text(form1->Label17), "button. ");
        EXPECT_EQ(form4->Button2->text(), "Ok");
        EXPECT_NE(form4->GroupBox1->title(), "Finish!!");
        // The job object is gone by now: look at the files under their names.
        if (c.filter == 1 && fs::exists(drv_first_name(out))) {
            EXPECT_TRUE(DrvComplete(drv_first_name(out)));
        }
        for (int ch : {1, 16}) {
            if (c.filter != 2)
                break;
            const std::string f = avi_channel_name(out, ch, 0);
            if (FileSize(f) > 0) {
                EXPECT_TRUE(AviComplete(f, ""));
            }
        }
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(form1->WorkerObjects(), 0u);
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
        form1->SaveDialog1.FileName = "";
        const std::string out = Out("refused");
        if (c.name)
            SaveAs(out, 1);
        if (!c.channel)
            form1->Button4Click();
        const uint64_t first = form1->WorkerThread->Id();
        form1->Button3Click();  // Ok
        ASSERT_TRUE(WaitUntil([&] { return form1->RunningWorker() == nullptr; }));
        form1->Timer1Timer();
        form1->Timer1Timer();
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_EQ(form1->Button3->text(), "Ok");
        EXPECT_EQ(form1->NoChannelFlag, 0);
        EXPECT_TRUE(form1->SaveDialog1.FileName.get() == (c.name ? out : ""));
        EXPECT_FALSE(form4->isVisible());
        ASSERT_NE(form1->WorkerThread, nullptr);
        EXPECT_NE(form1->WorkerThread->Id(), first);
        EXPECT_FALSE(form1->WorkerThread->Started());
        EXPECT_EQ(form1->WorkerObjects(), 1u);  // the refused worker is gone
        EXPECT_FALSE(fs::exists(drv_first_name(out)));
        EXPECT_NE(Text(form1->Label16), "Generating!!");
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
    StartJob(out, 1);
    AnswerGo();
    ASSERT_TRUE(WaitJobEnd());
    form4->Button2Click();
    form1->Timer1Timer();
    EXPECT_TRUE(questions.empty());
    const std::string stale = Out("again(1).drv");
    std::ofstream(stale) << "stale";
    const std::string before = bytes(drv_first_name(out));

    SaveAs(out, 1);
    form1->Button4Click();  // Clear: this time channel 1 only
    form1->CheckBox(1)->setChecked(true);
    form1->Button3Click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(drv_first_name(out) + "\n" + stale), std::string::npos)
        << questions[0];
    EXPECT_EQ(form1->RunningWorker(), nullptr);
    EXPECT_EQ(form1->Button3->text(), "Ok");
    EXPECT_EQ(bytes(drv_first_name(out)), before);
    EXPECT_TRUE(fs::exists(stale));

    answer = true;
    form1->Button3Click();
    EXPECT_EQ(questions.size(), 2u);
    AnswerGo();
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(form4->GroupBox1->title(), "Finish!!");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(DrvComplete(drv_first_name(out)));
    EXPECT_NE(bytes(drv_first_name(out)), before);
    form4->Button2Click();
    form1->Timer1Timer();
    EXPECT_TRUE(messages.empty()) << messages.front();

    SaveAs(Disk() + "/s/x", 1);
    form1->Button3Click();
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("is on the source disk"), std::string::npos) << messages[0];
    EXPECT_EQ(form1->RunningWorker(), nullptr);
    EXPECT_FALSE(fs::exists(Disk() + "/s/x.drv"));
    SetQuestionHandler(previous);
}

TEST_F(JobTest, OutputThatCannotBeCreatedIsReported) {
    StartJob("/nonexistent-folder/sub/out", 1);
    AnswerGo();
    ASSERT_TRUE(WaitJobEnd());
    form1->Timer1Timer();
    form1->Timer1Timer();
    EXPECT_EQ(messages, std::vector<std::string>{"Open drv file error!"});
    EXPECT_NE(form4->GroupBox1->title(), "Finish!!");
    EXPECT_EQ(form4->ProgressBar1->value(), 0);
}

TEST_F(JobTest, EachStatusIsReportedOnce) {
    Select(Disk());
    // A status set twice before a tick, and ticks that run while a box is open.
    bool nested = false;
    on_message = [&](const QString&) {
        if (nested)
            return;
        nested = true;
        form1->Timer1Timer();
        nested = false;
    };
    form1->WriteErrorStatus = "error";
    form1->WriteErrorStatus = "error";
    form1->IndexOpenStatus = "error";
    form1->OutputOpenStatus = "error";
    form1->FolderListStatus = "error";
    form1->WorkFolderListStatus = "error";
    form1->Timer1Timer();
    form1->Timer1Timer();
    EXPECT_EQ(messages,
              (std::vector<std::string>{" When Getlist, Open dir_db error!", "Open dir_x error!",
                                        "Write file error!", "Open drv file error!"}));
    EXPECT_EQ(form1->WorkerObjects(), 1u);  // renewals release the never-started workers
}

TEST_F(JobTest, ControlsActOnTheRunningJobAfterARenewal) {
    Thread* job = StartPaused(Out("renew"), 1);
    // An error report renews WorkerThread while the job still runs.
    form1->DataOpenStatus = "error";
    form1->Timer1Timer();
    EXPECT_EQ(messages, std::vector<std::string>{"Open drv file error!"});
    Thread* fresh = form1->WorkerThread;
    ASSERT_NE(fresh, job);
    EXPECT_EQ(form1->RunningWorker(), job);
    // Resume reaches the held job; the fresh worker is not started.
    form1->Button3Click();
    EXPECT_FALSE(fresh->Started());
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_EQ(form4->GroupBox1->title(), "Finish!!");
    EXPECT_FALSE(fresh->Started());
    EXPECT_EQ(form1->WorkerThread, fresh);
}

TEST_F(JobTest, ClosingTheWindowStopsTheJobAndKeepsFilesComplete) {
    const std::string out = Out("closed");
    StartPaused(out, 2);
    form1->Button3Click();  // running again
    form1->Button8Click();  // Cancel: the program ends
    EXPECT_EQ(form1->WorkerObjects(), 0u);
    EXPECT_FALSE(form4->isVisible());
    for (int ch = 1; ch <= 16; ++ch) {
        const std::string f = avi_channel_name(out, ch, 0);
        if (FileSize(f) > 0) {
            EXPECT_TRUE(AviComplete(f, ""));
        }
    }
}

TEST_F(JobTest, ClosingWhileTheWorkerWaitsForItsAnswerEndsIt) {
    StartJob(Out("waiting"), 1);
    ASSERT_TRUE(WaitUntil([&] { return form1->JobStartStatus == "go"; }));
    form1->close();
    EXPECT_EQ(form1->WorkerObjects(), 0u);
    EXPECT_FALSE(fs::exists(drv_first_name(Out("waiting"))));
}

TEST_F(JobTest, AviSizesPerChannelEveryTick) {
    Thread* job = StartPaused(Out("sizes"), 2);
    form1->Timer3Timer();
    EXPECT_TRUE(form4->SizeLabel(1)->text().startsWith("Channel1 : "));
    EXPECT_TRUE(form4->SizeLabel(9)->text().startsWith("Channel 9  : "));
    EXPECT_TRUE(form4->SizeLabel(16)->text().startsWith("Channel16 : "));
    EXPECT_TRUE(form4->SizeLabel(16)->text().endsWith(" MB"));
    EXPECT_TRUE(form4->GroupBox1->title().startsWith("Generating avi"));
    // The activity line keeps moving while the job is held: a dot a tick, back
    // to none on every fifth second.
    const QRegularExpression line("^Generating avi\\.{0,10}$");
    for (int tick = 0; tick < 4; ++tick) {
        form1->Timer3Timer();
        EXPECT_TRUE(line.match(form4->GroupBox1->title()).hasMatch())
            << form4->GroupBox1->title().toStdString();
    }
    form4->Button1Click();  // resume
    ASSERT_TRUE(WaitJobEnd());
    (void)job;
}

TEST_F(JobTest, AJobThatWritesNothingSaysSo) {
    // The big disk records channel 1 only; channel 2 has nothing to write.
    Select(BigDisk());
    SaveAs(Out("empty"), 1);
    form1->Button4Click();
    form1->CheckBox(2)->setChecked(true);
    form1->Button3Click();
    AnswerGo();
    ASSERT_TRUE(WaitJobEnd());
    form1->Timer1Timer();
    EXPECT_EQ(messages, std::vector<std::string>{"Get nothing from your selection!!"});
}

}  // namespace
}  // namespace tarvel::testing
