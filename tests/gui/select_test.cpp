// Start-up, the source dialog and Select, as a user meets them.
#include <fstream>

#include "engine/catalogue/work_folder.h"
#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

using StartupTest = GuiTest;

TEST_F(StartupTest, OnlySelectAndCancelAreUsable) {
    EXPECT_EQ(Text(form1->Label15), "Message : ");
    EXPECT_EQ(Text(form1->Label16), "Please click 'Select' ");
    EXPECT_EQ(Text(form1->Label17), "button. ");
    EXPECT_EQ(form1->width(), 487);
    EXPECT_EQ(form1->Panel1->width(), 479);
    EXPECT_EQ(form1->GroupBox5->width(), 0);
    EXPECT_TRUE(form1->GroupBox5->isHidden());
    for (int n = 1; n <= 16; ++n) {
        EXPECT_TRUE(form1->CheckBox(n)->isChecked()) << n;
        EXPECT_FALSE(form1->CheckBox(n)->isEnabled()) << n;
        EXPECT_EQ(form1->ChannelBoxes[n], form1->CheckBox(n));
    }
    for (QWidget* w :
         {static_cast<QWidget*>(form1->DateTimePicker1),
          static_cast<QWidget*>(form1->DateTimePicker2),
          static_cast<QWidget*>(form1->DateTimePicker3),
          static_cast<QWidget*>(form1->DateTimePicker4), static_cast<QWidget*>(form1->Panel2),
          static_cast<QWidget*>(form1->Panel3), static_cast<QWidget*>(form1->Button2),
          static_cast<QWidget*>(form1->Button3), static_cast<QWidget*>(form1->Button4),
          static_cast<QWidget*>(form1->Button5)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(form1->Button1->isEnabled());
    EXPECT_TRUE(form1->Button8->isEnabled());
    EXPECT_TRUE(form1->Button6->isHidden());
    EXPECT_TRUE(form1->Button7->isHidden());
    EXPECT_TRUE(form1->Button9->isHidden());
    EXPECT_EQ(form1->Timer1->interval() > 0 && !form1->Timer1->isActive(), true);
    EXPECT_FALSE(form1->Timer2->isActive());
    EXPECT_FALSE(form1->Timer3->isActive());
    EXPECT_EQ(form1->RecordingCount(), 0);
    EXPECT_TRUE(form1->JobStartStatus.empty());
    EXPECT_TRUE(form1->WriteErrorStatus.empty());
    EXPECT_EQ(form1->NoChannelFlag, 0);
    EXPECT_FALSE(form1->Selection.estimate_state().base_taken);
    EXPECT_EQ(form1->EpochDateText, "1970/1/1");
    EXPECT_EQ(form1->EpochTimeText, "0:0:0");
    EXPECT_EQ(form4->Label2->text(), "0");
    EXPECT_EQ(form4->Label3->text(), "% ");
    EXPECT_EQ(form4->CloseStatus, "nook");
    EXPECT_TRUE(form3->isHidden());
    EXPECT_EQ(form3->Directory(), "/");
    EXPECT_TRUE(form1->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(fs::is_directory(work_folder_path()));
}

TEST_F(StartupTest, ControlsStandAtTheirPlaces) {
    EXPECT_EQ(form1->GroupBox4->geometry(), QRect(6, 6, 467, 409));
    EXPECT_EQ(form1->GroupBox4->title(), "Tarvel Tool");
    EXPECT_EQ(form1->Panel2->geometry(), QRect(264, 72, 89, 25));
    EXPECT_EQ(form1->Panel3->geometry(), QRect(352, 72, 89, 25));
    EXPECT_TRUE(form1->Panel2->SingleBorder());
    EXPECT_FALSE(form1->Panel3->SingleBorder());
    EXPECT_EQ(form1->Label3->width(), 325);
    EXPECT_EQ(form1->Label4->width(), 325);
    EXPECT_EQ(form3->size(), QSize(293, 301));
    EXPECT_EQ(form3->GroupBox1->geometry(), QRect(6, 6, 281, 289));
    EXPECT_EQ(form3->DirectoryListBox1->geometry(), QRect(22, 78, 238, 123));
    EXPECT_EQ(form3->Button1->text(), "Ok");
    EXPECT_EQ(form3->Button2->text(), "Cancel");
    EXPECT_EQ(form4->size(), QSize(336, 288));
    EXPECT_EQ(form4->GroupBox1->geometry(), QRect(6, 6, 324, 118));
    EXPECT_EQ(form4->ProgressBar1->geometry(), QRect(8, 24, 305, 25));
    EXPECT_EQ(form4->Button1->geometry(), QRect(40, 80, 113, 25));
    EXPECT_EQ(form4->Button1->text(), "Pause ");
    EXPECT_EQ(form4->Button2->text(), "Cancel ");
    EXPECT_EQ(form4->GroupBox2->geometry(), QRect(8, 128, 321, 153));
    EXPECT_EQ(form4->SizeLabel(9)->pos(), QPoint(160, 16));
    EXPECT_EQ(form4->SizeLabel(8)->pos(), QPoint(8, 128));
}

TEST_F(StartupTest, StartRemovesOldIndexFilesOnly) {
    const std::string work = work_folder_path();
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "keep.me"})
        std::ofstream(work + "/" + name) << "x";
    form1.reset();
    form1 = std::make_unique<TForm1>();
    EXPECT_FALSE(fs::exists(work + "/idx_sch"));
    EXPECT_FALSE(fs::exists(work + "/idx_event"));
    EXPECT_FALSE(fs::exists(work + "/idx_dup"));
    EXPECT_TRUE(fs::exists(work + "/keep.me"));
}

TEST_F(StartupTest, DraggingAGroupBoxMovesItsWindow) {
    form1->move(100, 100);
    const QPoint start = form1->pos();
    form1->GroupBox4MouseDown(10, 10);
    form1->GroupBox4MouseMove(40, 25);
    form1->GroupBox4MouseUp();
    form1->GroupBox4MouseMove(90, 90);  // no longer dragging
    EXPECT_EQ(form1->pos(), start + QPoint(30, 15));
    form4->move(0, 0);
    form4->GroupBox1MouseDown(5, 5);
    form4->GroupBox1MouseMove(15, 5);
    EXPECT_EQ(form4->pos(), QPoint(10, 0));
}

TEST_F(StartupTest, CancelEndsTheRun) {
    form1->Button8Click();
    EXPECT_FALSE(form1->isVisible());
}

TEST_F(StartupTest, FolderListShowsAncestorsAndSubfolders) {
    form3->SetDirectory(QString::fromStdString(Disk()));
    EXPECT_EQ(form3->Label3->text().toStdString(), Disk());
    QStringList items;
    for (int i = 0; i < form3->DirectoryListBox1->count(); ++i)
        items << form3->DirectoryListBox1->item(i)->text().trimmed();
    EXPECT_EQ(items.first(), "/");
    EXPECT_TRUE(items.contains("disk"));
    EXPECT_EQ(items.mid(items.size() - 3), QStringList({"d", "e", "s"}));
    // Opening "s" by double-click makes it the current path.
    form3->DirectoryListBox1DblClick(form3->DirectoryListBox1->item(items.size() - 1));
    EXPECT_EQ(form3->Directory().toStdString(), Disk() + "/s");
    EXPECT_GT(form3->DriveComboBox1->count(), 0);
}

using SelectTest = GuiTest;

TEST_F(SelectTest, RootScansEveryFolderAndEnablesBothModes) {
    Select(Disk());
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(form1->Panel2->isEnabled());
    EXPECT_TRUE(form1->Panel3->isEnabled());
    EXPECT_TRUE(form1->NormalMode());
    EXPECT_EQ(form1->width(), 487);
    EXPECT_EQ(Text(form1->Label3), Disk());
    EXPECT_EQ(form1->Button1->text(), "Select ");
    EXPECT_EQ(form3->SourceResult, "");
    // Normal mode lists the s and e recordings.
    std::vector<std::string> expected = DiskRecordings('s');
    for (auto& p : DiskRecordings('e'))
        expected.push_back(p);
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.size() - 14) < b.substr(b.size() - 14);
    });
    EXPECT_EQ(form1->Selection.recordings(), expected);
    EXPECT_EQ(form1->RecordingCount(), 3);
    EXPECT_TRUE(form1->Button2->isEnabled());
    EXPECT_TRUE(form1->Timer1->isActive());
    EXPECT_TRUE(form1->Timer2->isActive());
    EXPECT_NE(form1->WorkerThread, nullptr);
    EXPECT_FALSE(form1->WorkerThread->Started());
}

TEST_F(SelectTest, OneLetterFolderSetsTheMode) {
    struct Case {
        char folder;
        int width;
        bool normal;
        int count;
    };
    for (const Case c : {Case{'e', 1000, false, 1}, Case{'s', 487, true, 2}}) {
        SCOPED_TRACE(c.folder);
        messages.clear();
        Select(Disk() + "/" + c.folder);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(form1->width(), c.width);
        EXPECT_EQ(form1->NormalMode(), c.normal);
        EXPECT_FALSE(form1->Panel2->isEnabled());
        EXPECT_FALSE(form1->Panel3->isEnabled());
        EXPECT_EQ(form1->RecordingCount(), c.count);
        if (!c.normal) {
            EXPECT_EQ(form1->GroupBox5->geometry().left(), 472);
            EXPECT_EQ(form1->GroupBox5->width(), 524);
            EXPECT_TRUE(form1->GroupBox5->isVisible());
        }
    }
}

TEST_F(SelectTest, WrongChoicesAreRefused) {
    fs::create_directories(Disk() + "/s/sub");
    QTemporaryDir plain;
    struct Case {
        std::string folder;
        const char* message;
    };
    for (const Case& c : {Case{Disk() + "/s/sub", "Please choose a correct directory!"},
                          Case{plain.path().toStdString(), "Please choose a correct drive!"},
                          Case{"/", "Please choose a correct drive!"}}) {
        SCOPED_TRACE(c.folder);
        messages.clear();
        Select(c.folder);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
        EXPECT_EQ(form1->Button1->text(), "Select");
        EXPECT_EQ(Text(form1->Label16), "Please click 'Select' ");
        EXPECT_FALSE(form1->Button2->isEnabled());
        EXPECT_EQ(form1->WorkerThread, nullptr);
        EXPECT_FALSE(form1->Timer1->isActive());
    }
    fs::remove(Disk() + "/s/sub");
}

TEST_F(SelectTest, CancelledDialogFindsNothing) {
    Select(Disk(), /*ok=*/false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Get nothing from your selection!!");
    EXPECT_EQ(form3->SourceResult, "nook");
    EXPECT_EQ(form1->Button1->text(), "Select");
    EXPECT_EQ(form1->WorkerThread, nullptr);
    EXPECT_FALSE(form1->Button2->isEnabled());
}

TEST_F(SelectTest, NextSelectOpensWhereThePreviousEnded) {
    Select(Disk());
    EXPECT_EQ(form3->Directory().toStdString(), Disk());
    // The dialog shows the previous folder when it comes up again.
    std::string shown;
    QTimer::singleShot(0, [&] {
        shown = Form3->Directory().toStdString();
        Form3->Button1Click();
    });
    form1->Button1Click();
    EXPECT_EQ(shown, Disk());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form1->RecordingCount(), 3);
}

TEST_F(SelectTest, ClosingTheProgramWhileTheDialogIsUpEndsQuietly) {
    QTimer::singleShot(0, [] { Form1->Button8Click(); });
    form1->Button1Click();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(form3->isVisible());
    EXPECT_FALSE(form1->isVisible());
}

TEST_F(SelectTest, SecondSelectWhileTheDialogIsUpKeepsAWorker) {
    QTimer::singleShot(0, [this] {
        // The user clicks Select again before choosing.
        Form1->Button1Click();
        EXPECT_EQ(Form1->Button1->text(), "Select");
        Form3->SetDirectory(QString::fromStdString(Disk()));
        Form3->Button1Click();
    });
    form1->Button1Click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form1->RecordingCount(), 3);
    ASSERT_NE(form1->WorkerThread, nullptr);
}

}  // namespace
}  // namespace tarvel::testing
