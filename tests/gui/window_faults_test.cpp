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
    void clickFirstRow() {
        select(disk());
        eventPanelClicked();
        ASSERT_GE(eventTable()->listRowCount(), 4);
        QTest::mouseClick(eventTable()->viewport(), Qt::LeftButton, {}, cellCentre(0));
        ASSERT_EQ(window_->pickedRow(), 1);
    }
    QPoint cellCentre(int row) const {
        return eventTable()->visualRect(eventTable()->model()->index(row, 0)).center();
    }
    // A key as the user presses it: to whatever holds the window's focus.
    void press(Qt::Key key) {
        QWidget* focus = window_->focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
    }
    ChannelSet checked() const {
        ChannelSet out;
        for (int c = 1; c <= 16; ++c)
            out.setChannel(c, channelBox(c)->isChecked());
        return out;
    }
};

// Fault 1: choosing a row handed the focus to Cancel, so Space or Enter on
// the chosen row ended the program.
TEST_F(WindowFaultsTest, SpaceOrEnterOnAChosenRowKeepsTheProgram) {
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        clickFirstRow();
        press(key);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_NE(window_->focusWidget(), find("cancelButton"));
    }
}

// Fault 3: after a click every second arrow press was lost; Enter picks the
// chosen row as a double-click does.
TEST_F(WindowFaultsTest, OneArrowPressMovesOneRowAndEnterPicks) {
    clickFirstRow();
    std::vector<int> rows;
    for (int k = 0; k < 3; ++k) {
        press(Qt::Key_Down);
        rows.push_back(window_->pickedRow());
    }
    EXPECT_EQ(rows, (std::vector<int>{2, 3, 4}));
    press(Qt::Key_Up);
    EXPECT_EQ(window_->pickedRow(), 3);

    window_->clearChannels();
    press(Qt::Key_Return);
    const EventRow& row = window_->selection().rows()[2];
    EXPECT_EQ(checked(), eventChannels(row.masks));
    EXPECT_TRUE(button("saveAsButton")->isEnabled());
    EXPECT_EQ(eventTable()->selectionModel()->selectedIndexes().size(), 5);  // the whole row
    EXPECT_TRUE(messages_.empty());
}

// Fault 2: a range check ran from a timer inside a notice's nested loop, took
// its baseline from the other mode's span and then told a false "Time is out
// of range!!". The notice here is the one a foreign line in the catalogue
// raises during the switch back to Normal mode.
TEST_F(WindowFaultsTest, ANoticeDuringAModeSwitchRaisesNoFalseRangeWarning) {
    select(disk());
    eventPanelClicked();
    ASSERT_TRUE(messages_.empty());
    // A line of another disk in the Normal list.
    const std::string sch = workFolderPath() + "/idx_sch";
    std::ifstream in(sch, std::ios::binary);
    std::string lines((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const size_t lineLength = window_->selection().root().size() + 48;
    ASSERT_GE(lines.size(), lineLength);
    std::string foreign = lines.substr(0, lineLength);
    foreign[1] = foreign[1] == 'q' ? 'r' : 'q';
    std::ofstream(sch, std::ios::binary | std::ios::app) << foreign;
    // Time passes while the user reads the notice: every timer may fire.
    for (QTimer* t : window_->findChildren<QTimer*>())
        t->setInterval(1);
    onMessage_ = [](const QString&) { QTest::qWait(30); };
    normalPanelClicked();
    QTest::qWait(30);
    onMessage_ = {};
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("another run's catalogue"), std::string::npos);
    window_->checkRange();
    EXPECT_EQ(messages_.size(), 1u) << messages_.back();
    EXPECT_EQ(startTime(), window_->selection().firstFrameTime());
    EXPECT_EQ(endTime(), window_->selection().lastFrameTime());
    EXPECT_EQ(estimateShown(), engineEstimate("", OutputKind::Drv));
}

// Fault 2, the rule behind it: the range check follows the user's change of
// the choice at once, with no timer.
TEST_F(WindowFaultsTest, TheRangeIsCheckedWhenTheUserChangesIt) {
    select(disk());
    saveAs(outPath("range"), OutputKind::Drv);
    auto* endTime = find<QTimeEdit>("endTimePicker");
    ASSERT_LT(window_->selection().lastFrameTime() % 60, 59);
    endTime->setFocus();
    endTime->setCurrentSection(QDateTimeEdit::SecondSection);
    QTest::keyClick(endTime, Qt::Key_Up);  // a second after the span
    EXPECT_EQ(messages_, std::vector<std::string>{"Time is out of range!!"});
    EXPECT_EQ(estimateShown(), "0 MB ");
    QTest::keyClick(endTime, Qt::Key_Down);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_EQ(estimateShown(), engineEstimate(outPath("range"), OutputKind::Drv));
    for (QTimer* t : window_->findChildren<QTimer*>())
        EXPECT_NE(t->objectName(), "rangeCheckTimer");
}

// Fault 6: the typed extension decides the kind, as on the command line,
// whatever filter the dialog was left on.
TEST_F(WindowFaultsTest, TheTypedExtensionDecidesTheKind) {
    select(disk());
    saveAs(outPath("norm1.avi"), OutputKind::Drv);
    EXPECT_EQ(text("outputLine"), outPath("norm1.avi"));
    window_->okPauseOrResume();
    EXPECT_EQ(job().kind(), OutputKind::Avi);
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ == 1; }));
    EXPECT_FALSE(fs::exists(outPath("norm1.avi.drv")));
    EXPECT_TRUE(fs::exists(aviChannelName(outPath("norm1.avi"), 1, 0)));
}

// Fault 7: after a switch to a mode with nothing, Save as... and Ok were
// still enabled and Ok ran a job that read "Finish!!" at 0 %.
TEST_F(WindowFaultsTest, AnEmptyModeSwitchLeavesNothingToSaveOrStart) {
    const std::string disk = outPath("s-only");
    sample::DiskOptions options;
    options.recordings = {1, 0, 0};
    sample::makeDisk(disk, options);
    select(disk);
    saveAs(outPath("empty"), OutputKind::Drv);
    eventPanelClicked();
    EXPECT_EQ(messages_, std::vector<std::string>{"Get nothing from your selection!!"});
    EXPECT_FALSE(button("saveAsButton")->isEnabled());
    EXPECT_FALSE(button("okButton")->isEnabled());
    EXPECT_TRUE(text("outputLine").empty());
    window_->okPauseOrResume();
    QCoreApplication::processEvents();
    EXPECT_FALSE(job().active());
    EXPECT_FALSE(progress().isVisible());
    EXPECT_EQ(jobsEnded_, 0);
}

// Fault 5 (the window's part): once an output is named, "Disk free size" is
// its folder's, and it is never shown in KB.
TEST_F(WindowFaultsTest, TheFreeSpaceIsTheOutputFoldersInMB) {
    select(disk());
    ASSERT_TRUE(text("freeSpaceFigure").ends_with(" MB "));
    saveAs("/nonexistent-folder/out", OutputKind::Drv);
    EXPECT_EQ(text("freeSpaceFigure"), "");  // not known: not the work folder's
    saveAs(outPath("free"), OutputKind::Drv);
    EXPECT_TRUE(text("freeSpaceFigure").ends_with(" MB ")) << text("freeSpaceFigure");
    window_->okPauseOrResume();
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ == 1; }));
    progressButton("closeButton")->click();
    EXPECT_TRUE(text("freeSpaceFigure").ends_with(" MB ")) << text("freeSpaceFigure");
}

void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons held) {
    QMouseEvent e(type, at, to->mapToGlobal(at), button, held, {});
    QApplication::sendEvent(to, &e);
}

// Fault 8: a drag whose release went elsewhere (a notice took it) stayed on,
// and a later press on a label moved the window from the stale point.
TEST_F(WindowFaultsTest, ADragWhoseReleaseWasLostEnds) {
    window_->move(100, 100);
    QWidget* title = find("titleBox");
    sendMouse(title, QEvent::MouseButtonPress, QPoint(200, 8), Qt::LeftButton, Qt::LeftButton);
    // The release never comes. A move with no button held ends the drag.
    sendMouse(title, QEvent::MouseMove, QPoint(250, 40), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(window_->pos(), QPoint(100, 100));
    sendMouse(title, QEvent::MouseButtonPress, QPoint(200, 8), Qt::LeftButton, Qt::LeftButton);
    // A press on the "From :" label then a move with the button held.
    QWidget* from = find("fromCaption");
    sendMouse(from, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    sendMouse(from, QEvent::MouseMove, QPoint(30, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window_->pos(), QPoint(100, 100));
}

class SourceDialogFaultsTest : public WindowFaultsTest {
  protected:
    QListWidget* folders() const { return sourceDialog().findChild<QListWidget*>("folderList"); }
    QListWidgetItem* item(const QString& text) const {
        for (int i = 0; i < folders()->count(); ++i)
            if (folders()->item(i)->text().trimmed() == text)
                return folders()->item(i);
        return nullptr;
    }
    // Select, answered by `answer` once the dialog is up.
    void selectWith(std::function<void()> answer) {
        QTimer::singleShot(0, std::move(answer));
        window_->select();
        waitRead();
    }
};

// Fault 9: the folder the user highlighted with one click is the choice.
TEST_F(SourceDialogFaultsTest, AClickedFolderIsTheChoice) {
    selectWith([this] {
        sourceDialog().setDirectory(
            QString::fromStdString(fs::path(disk()).parent_path().string()));
        QListWidgetItem* disk = item("disk");
        ASSERT_NE(disk, nullptr);
        QTest::mouseClick(folders()->viewport(), Qt::LeftButton, {},
                          folders()->visualItemRect(disk).center());
        sourceDialog().findChild<QPushButton*>("okButton")->click();
    });
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_EQ(sourceDialog().directory().toStdString(), disk());
    EXPECT_EQ(window_->selection().recordings().size(), 3u);
}

// Fault 9: a typed letter jumps to the folder it starts; Enter opens it.
TEST_F(SourceDialogFaultsTest, ALetterJumpsToAFolder) {
    sourceDialog().setDirectory(QString::fromStdString(disk()));
    folders()->setFocus();
    QTest::keyClick(folders(), Qt::Key_E);
    ASSERT_NE(folders()->currentItem(), nullptr);
    EXPECT_EQ(folders()->currentItem()->text().trimmed(), "e");
    EXPECT_EQ(sourceDialog().directory().toStdString(), disk() + "/e");
    QTest::keyClick(folders(), Qt::Key_Return);
    EXPECT_EQ(sourceDialog().findChild<QLabel*>("pathLine")->text().toStdString(), disk() + "/e");
    EXPECT_EQ(folders()->currentItem()->text().trimmed(), "e");
}

// Fault 9: Cancel on a folder refuses it as Ok does: "...drive!" for a folder
// on no recorder disk, "...directory!" for one inside a recorder disk.
TEST_F(SourceDialogFaultsTest, CancelRefusesAFolderAsOkDoes) {
    test_support::TempFolder plain;
    const std::string sub = ownDisk() + "/s/sub";
    fs::create_directories(sub);
    struct Case {
        std::string folder;
        const char* message;
    };
    for (const Case& c : {Case{plain.path(), "Please choose a correct drive!"},
                          Case{sub, "Please choose a correct directory!"}}) {
        SCOPED_TRACE(c.folder);
        for (bool ok : {true, false}) {
            messages_.clear();
            select(c.folder, ok);
            EXPECT_EQ(messages_, std::vector<std::string>{c.message});
        }
    }
}

// Escape on the source dialog is its Cancel.
TEST_F(SourceDialogFaultsTest, EscapeCancelsTheSourceDialog) {
    bool hidden = false;
    selectWith([&] {
        sourceDialog().setDirectory(QString::fromStdString(disk()));
        QTest::keyClick(folders(), Qt::Key_Escape);
        hidden = !sourceDialog().isVisible();
        if (!hidden)
            sourceDialog().reject();
    });
    EXPECT_TRUE(hidden);
    // Cancel on a recorder root: no scan, the empty choice is told.
    EXPECT_EQ(messages_, std::vector<std::string>{"Get nothing from your selection!!"});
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
    static void key(QWidget* top, Qt::Key key) {
        QWidget* focus = top->focusWidget();
        ASSERT_NE(focus, nullptr) << top->objectName().toStdString();
        QTest::keyClick(focus, key);
    }
    // Tab until `name` holds the focus; the tab order must reach it.
    static void tabTo(QWidget* top, const char* name) {
        for (int k = 0; k < 40; ++k) {
            if (top->focusWidget() && top->focusWidget()->objectName() == name)
                return;
            key(top, Qt::Key_Tab);
        }
        FAIL() << "Tab never reaches " << name;
    }
};

TEST_F(KeyboardTest, AWholeExportByKeyboardAlone) {
    window_->activateWindow();
    sourceDialog().setDirectory(QString::fromStdString(disk() + "/s"));
    find("selectButton")->setFocus();
    QTimer::singleShot(0, [this] {
        QWidget* dialog = &sourceDialog();
        key(dialog, Qt::Key_Up);  // from "s" to its disk
        tabTo(dialog, "okButton");
        key(dialog, Qt::Key_Space);
    });
    key(window_.get(), Qt::Key_Space);  // Select
    waitRead();
    ASSERT_TRUE(messages_.empty()) << messages_.front();
    ASSERT_EQ(window_->selection().recordings().size(), 3u);

    tabTo(window_.get(), "eventPanel");
    key(window_.get(), Qt::Key_Space);
    waitRead();
    ASSERT_FALSE(window_->normalMode());
    tabTo(window_.get(), "eventTable");
    key(window_.get(), Qt::Key_Down);
    key(window_.get(), Qt::Key_Return);  // picks the chosen event
    EXPECT_EQ(startTime(), window_->selection().firstFrameTime());

    const std::string out = outPath("keys");
    setSaveDialogHandler([out](const OutputChoice&) { return OutputChoice{out, OutputKind::Drv}; });
    tabTo(window_.get(), "saveAsButton");
    key(window_.get(), Qt::Key_Space);
    EXPECT_EQ(state(), WindowState::OutputChosen);
    tabTo(window_.get(), "okButton");
    key(window_.get(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ == 1; }));
    EXPECT_EQ(activityLine(), "Finish!!");
    progressButton("closeButton")->setFocus();
    key(&progress(), Qt::Key_Space);
    EXPECT_FALSE(progress().isVisible());
    EXPECT_EQ(state(), WindowState::Choosing);
    EXPECT_GT(fileSize(drvFirstName(out)), 875u);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_TRUE(window_->isVisible());
}

// While a job is held its activity line stands still; the Save line says
// when source files are hashed.
TEST_F(KeyboardTest, AHeldJobsLineStandsStillAndHashingIsShown) {
    select(disk());
    auto* hash = window_->findChild<QAction*>("hashSourcesAction");
    ASSERT_NE(hash, nullptr);
    hash->setChecked(true);
    saveAs(outPath("held"), OutputKind::Drv);
    EXPECT_TRUE(text("outputLine").ends_with("(hash source files)"));
    EXPECT_TRUE(window_->hashSources());
    window_->okPauseOrResume();
    window_->okPauseOrResume();  // Pause
    ASSERT_TRUE(waitUntil([&] { return job().resting(); }));
    job().sampleFigures();
    const QString line = activityLine();
    for (int tick = 0; tick < 6; ++tick) {
        job().sampleFigures();
        EXPECT_EQ(activityLine(), line);
    }
    window_->okPauseOrResume();  // Resume
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ == 1; }));
}

}  // namespace
}  // namespace tarvel::testing
