// Faults met on a real disk, driven by real key and mouse events: each test
// failed before its mend.
#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>
#include <fstream>
#include <iterator>

#include "engine/catalogue/work_folder.h"
#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

class WindowFaultsTest : public GuiTest {
  protected:
    // Event mode on the shared disk, with the first row clicked.
    void ClickFirstRow() {
        Select(Disk());
        EventPanelClicked();
        ASSERT_GE(Table()->listRowCount(), 4);
        QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, CellCentre(0));
        ASSERT_EQ(window->pickedRow(), 1);
    }
    QPoint CellCentre(int row) const {
        return Table()->visualRect(Table()->model()->index(row, 0)).center();
    }
    // A key as the user presses it: to whatever holds the window's focus.
    void Press(Qt::Key key) {
        QWidget* focus = window->focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
    }
    ChannelSet Checked() const {
        ChannelSet out;
        for (int c = 1; c <= 16; ++c)
            out.set_channel(c, ChannelBox(c)->isChecked());
        return out;
    }
};

// Fault 1: choosing a row handed the focus to Cancel, so Space or Enter on
// the chosen row ended the program.
TEST_F(WindowFaultsTest, SpaceOrEnterOnAChosenRowKeepsTheProgram) {
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        ClickFirstRow();
        Press(key);
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->focusWidget(), Find("cancelButton"));
    }
}

// Fault 3: after a click every second arrow press was lost; Enter picks the
// chosen row as a double-click does.
TEST_F(WindowFaultsTest, OneArrowPressMovesOneRowAndEnterPicks) {
    ClickFirstRow();
    std::vector<int> rows;
    for (int k = 0; k < 3; ++k) {
        Press(Qt::Key_Down);
        rows.push_back(window->pickedRow());
    }
    EXPECT_EQ(rows, (std::vector<int>{2, 3, 4}));
    Press(Qt::Key_Up);
    EXPECT_EQ(window->pickedRow(), 3);

    window->clearChannels();
    Press(Qt::Key_Return);
    const EventRow& row = window->selection().rows()[2];
    EXPECT_EQ(Checked(), EventChannels(row.masks));
    EXPECT_TRUE(Button("saveAsButton")->isEnabled());
    EXPECT_EQ(Table()->selectionModel()->selectedIndexes().size(), 5);  // the whole row
    EXPECT_TRUE(messages.empty());
}

// Fault 2: a range check ran from a timer inside a notice's nested loop, took
// its baseline from the other mode's span and then told a false "Time is out
// of range!!". The notice here is the one a foreign line in the catalogue
// raises during the switch back to Normal mode.
TEST_F(WindowFaultsTest, ANoticeDuringAModeSwitchRaisesNoFalseRangeWarning) {
    Select(Disk());
    EventPanelClicked();
    ASSERT_TRUE(messages.empty());
    // A line of another disk in the Normal list.
    const std::string sch = work_folder_path() + "/idx_sch";
    std::ifstream in(sch, std::ios::binary);
    std::string lines((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const size_t line_length = window->selection().root().size() + 48;
    ASSERT_GE(lines.size(), line_length);
    std::string foreign = lines.substr(0, line_length);
    foreign[1] = foreign[1] == 'q' ? 'r' : 'q';
    std::ofstream(sch, std::ios::binary | std::ios::app) << foreign;
    // Time passes while the user reads the notice: every timer may fire.
    for (QTimer* t : window->findChildren<QTimer*>())
        t->setInterval(1);
    on_message = [](const QString&) { QTest::qWait(30); };
    NormalPanelClicked();
    QTest::qWait(30);
    on_message = {};
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("another run's catalogue"), std::string::npos);
    window->checkRange();
    EXPECT_EQ(messages.size(), 1u) << messages.back();
    EXPECT_EQ(StartTime(), window->selection().first_frame_time());
    EXPECT_EQ(EndTime(), window->selection().last_frame_time());
    EXPECT_EQ(EstimateShown(), EngineEstimate("", OutputKind::Drv));
}

// Fault 2, the rule behind it: the range check follows the user's change of
// the choice at once, with no timer.
TEST_F(WindowFaultsTest, TheRangeIsCheckedWhenTheUserChangesIt) {
    Select(Disk());
    SaveAs(Out("range"), OutputKind::Drv);
    auto* end_time = Find<QTimeEdit>("endTimePicker");
    ASSERT_LT(window->selection().last_frame_time() % 60, 59);
    end_time->setFocus();
    end_time->setCurrentSection(QDateTimeEdit::SecondSection);
    QTest::keyClick(end_time, Qt::Key_Up);  // a second after the span
    EXPECT_EQ(messages, std::vector<std::string>{"Time is out of range!!"});
    EXPECT_EQ(EstimateShown(), "0 MB ");
    QTest::keyClick(end_time, Qt::Key_Down);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(EstimateShown(), EngineEstimate(Out("range"), OutputKind::Drv));
    for (QTimer* t : window->findChildren<QTimer*>())
        EXPECT_NE(t->objectName(), "rangeCheckTimer");
}

// Fault 6: the typed extension decides the kind, as on the command line,
// whatever filter the dialog was left on.
TEST_F(WindowFaultsTest, TheTypedExtensionDecidesTheKind) {
    Select(Disk());
    SaveAs(Out("norm1.avi"), OutputKind::Drv);
    EXPECT_EQ(Text("outputLine"), Out("norm1.avi"));
    window->okPauseOrResume();
    EXPECT_EQ(Job().kind(), OutputKind::Avi);
    ASSERT_TRUE(WaitUntil([&] { return jobs_ended == 1; }));
    EXPECT_FALSE(fs::exists(Out("norm1.avi.drv")));
    EXPECT_TRUE(fs::exists(avi_channel_name(Out("norm1.avi"), 1, 0)));
}

// Fault 7: after a switch to a mode with nothing, Save as... and Ok were
// still enabled and Ok ran a job that read "Finish!!" at 0 %.
TEST_F(WindowFaultsTest, AnEmptyModeSwitchLeavesNothingToSaveOrStart) {
    const std::string disk = Out("s-only");
    sample::DiskOptions options;
    options.recordings = {1, 0, 0};
    sample::make_disk(disk, options);
    Select(disk);
    SaveAs(Out("empty"), OutputKind::Drv);
    EventPanelClicked();
    EXPECT_EQ(messages, std::vector<std::string>{"Get nothing from your selection!!"});
    EXPECT_FALSE(Button("saveAsButton")->isEnabled());
    EXPECT_FALSE(Button("okButton")->isEnabled());
    EXPECT_TRUE(Text("outputLine").empty());
    window->okPauseOrResume();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Job().active());
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_EQ(jobs_ended, 0);
}

// Fault 5 (the window's part): once an output is named, "Disk free size" is
// its folder's, and it is never shown in KB.
TEST_F(WindowFaultsTest, TheFreeSpaceIsTheOutputFoldersInMB) {
    Select(Disk());
    ASSERT_TRUE(Text("freeSpaceFigure").ends_with(" MB "));
    SaveAs("/nonexistent-folder/out", OutputKind::Drv);
    EXPECT_EQ(Text("freeSpaceFigure"), "");  // not known: not the work folder's
    SaveAs(Out("free"), OutputKind::Drv);
    EXPECT_TRUE(Text("freeSpaceFigure").ends_with(" MB ")) << Text("freeSpaceFigure");
    window->okPauseOrResume();
    ASSERT_TRUE(WaitUntil([&] { return jobs_ended == 1; }));
    ProgressButton("closeButton")->click();
    EXPECT_TRUE(Text("freeSpaceFigure").ends_with(" MB ")) << Text("freeSpaceFigure");
}

void SendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons held) {
    QMouseEvent e(type, at, to->mapToGlobal(at), button, held, {});
    QApplication::sendEvent(to, &e);
}

// Fault 8: a drag whose release went elsewhere (a notice took it) stayed on,
// and a later press on a label moved the window from the stale point.
TEST_F(WindowFaultsTest, ADragWhoseReleaseWasLostEnds) {
    window->move(100, 100);
    QWidget* title = Find("titleBox");
    SendMouse(title, QEvent::MouseButtonPress, QPoint(200, 8), Qt::LeftButton, Qt::LeftButton);
    // The release never comes. A move with no button held ends the drag.
    SendMouse(title, QEvent::MouseMove, QPoint(250, 40), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), QPoint(100, 100));
    SendMouse(title, QEvent::MouseButtonPress, QPoint(200, 8), Qt::LeftButton, Qt::LeftButton);
    // A press on the "From :" label then a move with the button held.
    QWidget* from = Find("fromCaption");
    SendMouse(from, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    SendMouse(from, QEvent::MouseMove, QPoint(30, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window->pos(), QPoint(100, 100));
}

class SourceDialogFaultsTest : public WindowFaultsTest {
  protected:
    QListWidget* Folders() const { return Dialog().findChild<QListWidget*>("folderList"); }
    QListWidgetItem* Item(const QString& text) const {
        for (int i = 0; i < Folders()->count(); ++i)
            if (Folders()->item(i)->text().trimmed() == text)
                return Folders()->item(i);
        return nullptr;
    }
    // Select, answered by `answer` once the dialog is up.
    void SelectWith(std::function<void()> answer) {
        QTimer::singleShot(0, std::move(answer));
        window->select();
        WaitRead();
    }
};

// Fault 9: the folder the user highlighted with one click is the choice.
TEST_F(SourceDialogFaultsTest, AClickedFolderIsTheChoice) {
    SelectWith([this] {
        Dialog().setDirectory(QString::fromStdString(fs::path(Disk()).parent_path().string()));
        QListWidgetItem* disk = Item("disk");
        ASSERT_NE(disk, nullptr);
        QTest::mouseClick(Folders()->viewport(), Qt::LeftButton, {},
                          Folders()->visualItemRect(disk).center());
        Dialog().findChild<QPushButton*>("okButton")->click();
    });
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(Dialog().directory().toStdString(), Disk());
    EXPECT_EQ(window->selection().recordings().size(), 3u);
}

// Fault 9: a typed letter jumps to the folder it starts; Enter opens it.
TEST_F(SourceDialogFaultsTest, ALetterJumpsToAFolder) {
    Dialog().setDirectory(QString::fromStdString(Disk()));
    Folders()->setFocus();
    QTest::keyClick(Folders(), Qt::Key_E);
    ASSERT_NE(Folders()->currentItem(), nullptr);
    EXPECT_EQ(Folders()->currentItem()->text().trimmed(), "e");
    EXPECT_EQ(Dialog().directory().toStdString(), Disk() + "/e");
    QTest::keyClick(Folders(), Qt::Key_Return);
    EXPECT_EQ(Dialog().findChild<QLabel*>("pathLine")->text().toStdString(), Disk() + "/e");
    EXPECT_EQ(Folders()->currentItem()->text().trimmed(), "e");
}

// Fault 9: Cancel on a folder refuses it as Ok does: "...drive!" for a folder
// on no recorder disk, "...directory!" for one inside a recorder disk.
TEST_F(SourceDialogFaultsTest, CancelRefusesAFolderAsOkDoes) {
    test_support::TempFolder plain;
    fs::create_directories(Disk() + "/s/sub");
    struct Case {
        std::string folder;
        const char* message;
    };
    for (const Case& c : {Case{plain.path(), "Please choose a correct drive!"},
                          Case{Disk() + "/s/sub", "Please choose a correct directory!"}}) {
        SCOPED_TRACE(c.folder);
        for (bool ok : {true, false}) {
            messages.clear();
            Select(c.folder, ok);
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
        }
    }
    fs::remove(Disk() + "/s/sub");
}

// Escape on the source dialog is its Cancel.
TEST_F(SourceDialogFaultsTest, EscapeCancelsTheSourceDialog) {
    bool hidden = false;
    SelectWith([&] {
        Dialog().setDirectory(QString::fromStdString(Disk()));
        QTest::keyClick(Folders(), Qt::Key_Escape);
        hidden = !Dialog().isVisible();
        if (!hidden)
            Dialog().reject();
    });
    EXPECT_TRUE(hidden);
    // Cancel on a recorder root: no scan, the empty choice is told.
    EXPECT_EQ(messages, std::vector<std::string>{"Get nothing from your selection!!"});
}

}  // namespace
}  // namespace tarvel::testing

namespace tarvel::testing {
namespace {

// The whole flow by keyboard alone: Tab and Space on the window's controls,
// the folder list's keys in the source dialog, the progress window's Ok. Only
// the name typed into the save dialog is answered for it.
class KeyboardTest : public GuiTest {
  protected:
    static void Key(QWidget* top, Qt::Key key) {
        QWidget* focus = top->focusWidget();
        ASSERT_NE(focus, nullptr) << top->objectName().toStdString();
        QTest::keyClick(focus, key);
    }
    // Tab until `name` holds the focus; the tab order must reach it.
    static void TabTo(QWidget* top, const char* name) {
        for (int k = 0; k < 40; ++k) {
            if (top->focusWidget() && top->focusWidget()->objectName() == name)
                return;
            Key(top, Qt::Key_Tab);
        }
        FAIL() << "Tab never reaches " << name;
    }
};

TEST_F(KeyboardTest, AWholeExportByKeyboardAlone) {
    window->activateWindow();
    Dialog().setDirectory(QString::fromStdString(Disk() + "/s"));
    Find("selectButton")->setFocus();
    QTimer::singleShot(0, [this] {
        QWidget* dialog = &Dialog();
        Key(dialog, Qt::Key_Up);  // from "s" to its disk
        TabTo(dialog, "okButton");
        Key(dialog, Qt::Key_Space);
    });
    Key(window.get(), Qt::Key_Space);  // Select
    WaitRead();
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(window->selection().recordings().size(), 3u);

    TabTo(window.get(), "eventPanel");
    Key(window.get(), Qt::Key_Space);
    WaitRead();
    ASSERT_FALSE(window->normalMode());
    TabTo(window.get(), "eventTable");
    Key(window.get(), Qt::Key_Down);
    Key(window.get(), Qt::Key_Return);  // picks the chosen event
    EXPECT_EQ(StartTime(), window->selection().first_frame_time());

    const std::string out = Out("keys");
    SetSaveDialogHandler([out](const OutputChoice&) { return OutputChoice{out, OutputKind::Drv}; });
    TabTo(window.get(), "saveAsButton");
    Key(window.get(), Qt::Key_Space);
    EXPECT_EQ(State(), WindowState::OutputChosen);
    TabTo(window.get(), "okButton");
    Key(window.get(), Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return jobs_ended == 1; }));
    EXPECT_EQ(ActivityLine(), "Finish!!");
    ProgressButton("closeButton")->setFocus();
    Key(&Progress(), Qt::Key_Space);
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_EQ(State(), WindowState::Choosing);
    EXPECT_GT(FileSize(drv_first_name(out)), 875u);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(window->isVisible());
}

// While a job is held its activity line stands still; the Save line says
// when source files are hashed.
TEST_F(KeyboardTest, AHeldJobsLineStandsStillAndHashingIsShown) {
    Select(Disk());
    auto* hash = window->findChild<QAction*>("hashSourcesAction");
    ASSERT_NE(hash, nullptr);
    hash->setChecked(true);
    SaveAs(Out("held"), OutputKind::Drv);
    EXPECT_TRUE(Text("outputLine").ends_with("(hash source files)"));
    EXPECT_TRUE(window->hashSources());
    window->okPauseOrResume();
    window->okPauseOrResume();  // Pause
    ASSERT_TRUE(WaitUntil([&] { return Job().resting(); }));
    Job().sampleFigures();
    const QString line = ActivityLine();
    for (int tick = 0; tick < 6; ++tick) {
        Job().sampleFigures();
        EXPECT_EQ(ActivityLine(), line);
    }
    window->okPauseOrResume();  // Resume
    ASSERT_TRUE(WaitUntil([&] { return jobs_ended == 1; }));
}

}  // namespace
}  // namespace tarvel::testing
