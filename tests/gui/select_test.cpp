// Start-up, the source dialog and Select, as a user meets them.
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMouseEvent>
#include <fstream>

#include "engine/catalogue/work_folder.h"
#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

using StartupTest = GuiTest;

TEST_F(StartupTest, OnlySelectAndCancelAreUsable) {
    EXPECT_EQ(text("messageCaption"), "Message : ");
    EXPECT_EQ(text("promptLine"), "Please click 'Select' ");
    EXPECT_EQ(text("promptContinued"), "button. ");
    EXPECT_EQ(window_->width(), 487);
    EXPECT_EQ(find("surfacePanel")->width(), 479);
    // The hidden list box has no width either; Event mode gives it 514 and widens the window from
    // 487 to 1000.
    EXPECT_EQ(find<QGroupBox>("eventListBox")->width(), 0);
    EXPECT_TRUE(find<QGroupBox>("eventListBox")->isHidden());
    // Channel boxes are numbered from 1, not 0. They start ticked but locked, so the ticks show
    // before there is a disk to apply them to.
    for (int n = 1; n <= 16; ++n) {
        EXPECT_TRUE(channelBox(n)->isChecked()) << n;
        EXPECT_FALSE(channelBox(n)->isEnabled()) << n;
    }
    for (const char* name :
         {"startDatePicker", "startTimePicker", "endDatePicker", "endTimePicker", "normalPanel",
          "eventPanel", "saveAsButton", "okButton", "clearButton", "allButton"})
        EXPECT_FALSE(find(name)->isEnabled()) << name;
    EXPECT_TRUE(button("selectButton")->isEnabled());
    EXPECT_TRUE(button("cancelButton")->isEnabled());
    EXPECT_TRUE(button("terminateButton")->isHidden());
    EXPECT_TRUE(button("updateButton")->isHidden());
    EXPECT_TRUE(button("repairButton")->isHidden());
    EXPECT_EQ(state(), WindowState::WaitingForSelect);
    EXPECT_FALSE(find<QTimer>("figureTimer")->isActive());
    EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), 0);
    EXPECT_FALSE(job().active());
    EXPECT_FALSE(window_->selection().estimateState().baseTaken);
    EXPECT_EQ(startTime(), 0);  // 1970/1/1 0:0:0
    EXPECT_EQ(endTime(), 0);
    EXPECT_EQ(inProgress<QLabel>("percentFigure")->text(), "0");
    EXPECT_EQ(inProgress<QLabel>("percentSign")->text(), "% ");
    EXPECT_TRUE(progress().isHidden());
    EXPECT_TRUE(sourceDialog().isHidden());
    EXPECT_EQ(sourceDialog().directory(), "/");
    EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(fs::is_directory(workFolderPath()));
}

// Positions are relative to each widget's parent, not to the screen, and are compared exactly, so
// a shift of one pixel in the layout fails here.
TEST_F(StartupTest, ControlsStandAtTheirPlaces) {
    EXPECT_EQ(find<QGroupBox>("titleBox")->geometry(), QRect(6, 6, 467, 409));
    EXPECT_EQ(find<QGroupBox>("titleBox")->title(), "Tarvel Tool");
    EXPECT_EQ(panel("normalPanel")->geometry(), QRect(264, 72, 89, 25));
    EXPECT_EQ(panel("eventPanel")->geometry(), QRect(352, 72, 89, 25));
    EXPECT_TRUE(panel("normalPanel")->marked());
    EXPECT_FALSE(panel("eventPanel")->marked());
    EXPECT_EQ(label("sourceLine")->width(), 325);
    EXPECT_EQ(label("outputLine")->width(), 325);
    EXPECT_EQ(sourceDialog().size(), QSize(293, 301));
    EXPECT_EQ(sourceDialog().findChild<QGroupBox*>("frameBox")->geometry(), QRect(6, 6, 281, 289));
    EXPECT_EQ(sourceDialog().findChild<QListWidget*>("folderList")->geometry(),
              QRect(22, 78, 238, 123));
    EXPECT_EQ(sourceDialog().findChild<QPushButton*>("okButton")->text(), "Ok");
    EXPECT_EQ(sourceDialog().findChild<QPushButton*>("cancelButton")->text(), "Cancel");
    EXPECT_EQ(progress().size(), QSize(336, 288));
    EXPECT_EQ(inProgress<QGroupBox>("jobBox")->geometry(), QRect(6, 6, 324, 118));
    EXPECT_EQ(inProgress<QProgressBar>("progressBar")->geometry(), QRect(8, 24, 305, 25));
    EXPECT_EQ(progressButton("pauseButton")->geometry(), QRect(40, 80, 113, 25));
    EXPECT_EQ(progressButton("pauseButton")->text(), "Pause");
    EXPECT_EQ(progressButton("closeButton")->text(), "Cancel");
    EXPECT_EQ(inProgress<QGroupBox>("sizesBox")->geometry(), QRect(8, 128, 321, 153));
    // The numbers do not follow the order on screen: label 9 stands above and to the right of
    // label 8.
    EXPECT_EQ(sizeLabel(9)->pos(), QPoint(160, 16));
    EXPECT_EQ(sizeLabel(8)->pos(), QPoint(8, 128));
}

TEST_F(StartupTest, StartRemovesOldIndexFilesOnly) {
    // The index files are planted while the fixture's window already exists, so only a window made
    // afterwards can meet them at its start.
    const std::string work = workFolderPath();
    // keep.me stands for a file that is not an index; it fails the test if start-up empties the
    // whole folder instead of removing the three names.
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "keep.me"})
        std::ofstream(work + "/" + name) << "x";
    newWindow();
    EXPECT_FALSE(fs::exists(work + "/idx_sch"));
    EXPECT_FALSE(fs::exists(work + "/idx_event"));
    EXPECT_FALSE(fs::exists(work + "/idx_dup"));
    EXPECT_TRUE(fs::exists(work + "/keep.me"));
}

// A press on the group box itself grabs the window; moves drag it until the release.
void drag(QWidget* box, QPoint from, std::initializer_list<QPoint> moves, bool release = true) {
    // Events go straight to the box with sendEvent, so they are handled before the next line runs
    // and the real pointer plays no part.
    QMouseEvent press(QEvent::MouseButtonPress, from, box->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(box, &press);
    // Each point is in the box's own coordinates and is mapped to the screen only when its turn
    // comes. Once a move has shifted the window, the next point counts from the new place.
    for (QPoint to : moves) {
        // A move changes no button, hence NoButton, while the second argument says that the left
        // one is still held down.
        QMouseEvent move(QEvent::MouseMove, to, box->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(box, &move);
    }
    if (release) {
        // After a single move the window has followed the pointer, so the grabbed point lies under
        // it again; that is why the release is sent at from.
        QMouseEvent up(QEvent::MouseButtonRelease, from, box->mapToGlobal(from), Qt::LeftButton,
                       Qt::NoButton, {});
        QApplication::sendEvent(box, &up);
    }
}

TEST_F(StartupTest, DraggingAGroupBoxMovesItsWindow) {
    window_->move(100, 100);
    // Read back after the move instead of taken as (100, 100), so the check holds even if the
    // window system places the window elsewhere.
    const QPoint start = window_->pos();
    QWidget* title = find("titleBox");
    // The window must travel by the difference of the two points: (230, 23) - (200, 8) = (30, 15).
    drag(title, QPoint(200, 8), {QPoint(230, 23)});
    // No longer dragging: a move alone does nothing.
    QMouseEvent stray(QEvent::MouseMove, QPointF(290, 98), QPointF(290, 98), Qt::NoButton,
                      Qt::LeftButton, {});
    // The stray move still reports the left button as held, so the window has to remember that the
    // drag ended; going by the event's buttons alone would move it again.
    QApplication::sendEvent(title, &stray);
    EXPECT_EQ(window_->pos(), start + QPoint(30, 15));
    progress().move(0, 0);
    // Without a release the position is checked in mid-drag: the window follows each move and does
    // not wait for the button to come up. From x 5 to x 15 makes 10.
    drag(inProgress("jobBox"), QPoint(5, 5), {QPoint(15, 5)}, false);
    EXPECT_EQ(progress().pos(), QPoint(10, 0));
}

TEST_F(StartupTest, CancelEndsTheRun) {
    window_->close();
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(StartupTest, FolderListShowsAncestorsAndSubfolders) {
    sourceDialog().setDirectory(QString::fromStdString(disk()));
    EXPECT_EQ(sourceDialog().findChild<QLabel*>("pathLine")->text().toStdString(), disk());
    auto* list = sourceDialog().findChild<QListWidget*>("folderList");
    QStringList items;
    // trimmed() drops any blanks around a name, so the comparisons below do not depend on how the
    // list indents its entries.
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text().trimmed();
    EXPECT_EQ(items.first(), "/");
    EXPECT_TRUE(items.contains("disk"));
    // Subfolders come last and in name order, which makes "s" the final item; the double-click
    // below relies on that.
    EXPECT_EQ(items.mid(items.size() - 3), QStringList({"d", "e", "s"}));
    // Opening "s" by double-click makes it the current path.
    emit list->itemDoubleClicked(list->item(items.size() - 1));
    EXPECT_EQ(sourceDialog().directory().toStdString(), disk() + "/s");
    // What the picker holds depends on the machine, so the test asks only for at least one entry.
    EXPECT_GT(sourceDialog().findChild<QComboBox*>("drivePicker")->count(), 0);
}

using SelectTest = GuiTest;

TEST_F(SelectTest, RootScansEveryFolderAndEnablesBothModes) {
    select(disk());
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_TRUE(panel("normalPanel")->isEnabled());
    EXPECT_TRUE(panel("eventPanel")->isEnabled());
    EXPECT_TRUE(window_->normalMode());
    EXPECT_EQ(window_->width(), 487);
    EXPECT_EQ(text("sourceLine"), disk());
    EXPECT_EQ(button("selectButton")->text(), "Select");
    // Normal mode lists the s and e recordings.
    std::vector<std::string> expected = diskRecordings('s');
    // The d recording is left out of the expected list, since Normal mode does not show it.
    for (auto& p : diskRecordings('e'))
        expected.push_back(p);
    // The last 14 characters are the file name, so the order ignores the folder. Comparing whole
    // paths would put the e recording before both s recordings whatever their names.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.size() - 14) < b.substr(b.size() - 14);
    });
    EXPECT_EQ(window_->selection().recordings(), expected);
    EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), 3);
    EXPECT_TRUE(button("saveAsButton")->isEnabled());
    EXPECT_EQ(state(), WindowState::Choosing);
}

TEST_F(SelectTest, OneLetterFolderSetsTheMode) {
    struct Case {
        char folder;
        int width;
        bool normal;
        int count;
    };
    // The e case runs first on purpose of order: the s case then also shows that the window
    // shrinks from 1000 back to 487 and returns to Normal mode.
    for (const Case c : {Case{'e', 1000, false, 1}, Case{'s', 487, true, 2}}) {
        SCOPED_TRACE(c.folder);
        // Messages pile up over the whole test, so each case starts from an empty list and cannot
        // fail over an earlier one's message.
        messages_.clear();
        select(disk() + "/" + c.folder);
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(window_->normalMode(), c.normal);
        // A single folder settles the mode, so neither panel can be used to switch it, unlike
        // after selecting the root.
        EXPECT_FALSE(panel("normalPanel")->isEnabled());
        EXPECT_FALSE(panel("eventPanel")->isEnabled());
        EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), c.count);
        if (!c.normal) {
            // Left edge 472 plus width 514 ends at 986, inside the 1000 of the widened window.
            EXPECT_EQ(find<QGroupBox>("eventListBox")->geometry().left(), 472);
            EXPECT_EQ(find<QGroupBox>("eventListBox")->width(), 514);
            EXPECT_TRUE(find<QGroupBox>("eventListBox")->isVisible());
        }
    }
}

TEST_F(SelectTest, WrongChoicesAreRefused) {
    // The test adds a folder, so it works on ownDisk() and leaves the disk() that other checks
    // count on unchanged.
    const std::string sub = ownDisk() + "/s/sub";
    fs::create_directories(sub);
    test_support::TempFolder plain;
    struct Case {
        std::string folder;
        const char* message;
    };
    // The two messages tell the cases apart: a folder too deep inside a disk is a wrong directory,
    // while a place that holds no disk at all, "/" included, is a wrong drive.
    for (const Case& c : {Case{sub, "Please choose a correct directory!"},
                          Case{plain.path(), "Please choose a correct drive!"},
                          Case{"/", "Please choose a correct drive!"}}) {
        SCOPED_TRACE(c.folder);
        messages_.clear();
        select(c.folder);
        // This has to be an ASSERT, because the next line reads messages_[0], which does not exist
        // when nothing was told.
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], c.message);
        EXPECT_EQ(button("selectButton")->text(), "Select");
        EXPECT_EQ(text("promptLine"), "Please click 'Select' ");
        EXPECT_FALSE(button("saveAsButton")->isEnabled());
        EXPECT_EQ(state(), WindowState::WaitingForSelect);
    }
}

TEST_F(SelectTest, CancelledDialogFindsNothing) {
    // Cancelling is not silent: it is told with the same words that open the message for an empty
    // list.
    select(disk(), /*ok=*/false);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Get nothing from your selection!!");
    EXPECT_EQ(button("selectButton")->text(), "Select");
    EXPECT_FALSE(button("saveAsButton")->isEnabled());
}

// The one recording of d without its i file: named when the scan ends, and
// the empty list says why it is empty, in tarvel-export's words.
TEST_F(SelectTest, AnEmptyListSaysWhichRecordingWasLeftOutAndWhy) {
    const std::string copy = ownDisk();
    std::string l;
    // The letter at index 11 of the 14-character name tells a recording's files apart; the one
    // with l is the path by which messages name the recording.
    for (const auto& e : fs::directory_iterator(copy + "/d"))
        if (e.path().filename().string()[11] == 'l')
            l = e.path().string();
    // With no match, i.size() - 3 below would wrap around on an empty string and write out of
    // bounds, so the test stops here.
    ASSERT_FALSE(l.empty());
    std::string i = l;
    // A recording's files differ only in the third letter from the end, so changing it turns the l
    // path into that of its i file.
    i[i.size() - 3] = 'i';
    fs::remove(i);
    select(copy + "/d");
    // Two messages in a fixed order: first the scan's report of what was left out, then the empty
    // list with the same reason repeated.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0],
              "1 recording(s) were left out of the list!\n" + l + ": the i file is missing");
    EXPECT_EQ(messages_[1],
              "Get nothing from your selection!! Not listed: " + l + ": the i file is missing");
    EXPECT_FALSE(button("saveAsButton")->isEnabled());
}

TEST_F(SelectTest, NextSelectOpensWhereThePreviousEnded) {
    select(disk());
    EXPECT_EQ(sourceDialog().directory().toStdString(), disk());
    // The dialog shows the previous folder when it comes up again.
    std::string shown;
    // select() stays in the dialog's own event loop until it is answered, so the answer must be
    // queued beforehand; the timer fires once that loop runs.
    QTimer::singleShot(0, [&] {
        // The folder is read before accept() and never set here, so both this text and the three
        // recordings below come from what the dialog remembered.
        shown = window_->sourceDialog().directory().toStdString();
        window_->sourceDialog().accept();
    });
    window_->select();
    // select() returns when the dialog closes, while the disk is still being read; the results may
    // be checked only after this wait.
    waitRead();
    EXPECT_EQ(shown, disk());
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), 3);
}

TEST_F(SelectTest, ClosingTheProgramWhileTheDialogIsUpEndsQuietly) {
    // Closing the window must also end the dialog's loop, or select() below would never return.
    // Unlike a cancelled dialog, this leaves no message.
    QTimer::singleShot(0, [this] { window_->close(); });
    window_->select();
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(sourceDialog().isVisible());
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(SelectTest, SecondSelectWhileTheDialogIsUpKeepsAWorker) {
    // All of this runs inside the outer select(). The inner call has to return at once; if it
    // waited for an answer, the lines that choose the folder would not be reached.
    QTimer::singleShot(0, [this] {
        // The user clicks Select again before choosing.
        window_->select();
        // Nothing is being read yet, so the button has not turned into "Stop".
        EXPECT_EQ(button("selectButton")->text(), "Select");
        window_->sourceDialog().setDirectory(QString::fromStdString(disk()));
        window_->sourceDialog().accept();
    });
    window_->select();
    waitRead();
    EXPECT_TRUE(messages_.empty());
    // The outer select() still takes the choice and reads the disk once: three recordings, neither
    // none nor doubled.
    EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), 3);
    EXPECT_TRUE(button("saveAsButton")->isEnabled());
}

}  // namespace
}  // namespace tarvel::testing
