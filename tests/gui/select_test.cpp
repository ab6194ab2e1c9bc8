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
    EXPECT_EQ(Text("messageCaption"), "Message : ");
    EXPECT_EQ(Text("promptLine"), "Please click 'Select' ");
    EXPECT_EQ(Text("promptContinued"), "button. ");
    EXPECT_EQ(window->width(), 487);
    EXPECT_EQ(Find("surfacePanel")->width(), 479);
    EXPECT_EQ(Find<QGroupBox>("eventListBox")->width(), 0);
    EXPECT_TRUE(Find<QGroupBox>("eventListBox")->isHidden());
    for (int n = 1; n <= 16; ++n) {
        EXPECT_TRUE(ChannelBox(n)->isChecked()) << n;
        EXPECT_FALSE(ChannelBox(n)->isEnabled()) << n;
    }
    for (const char* name :
         {"startDatePicker", "startTimePicker", "endDatePicker", "endTimePicker", "normalPanel",
          "eventPanel", "saveAsButton", "okButton", "clearButton", "allButton"})
        EXPECT_FALSE(Find(name)->isEnabled()) << name;
    EXPECT_TRUE(Button("selectButton")->isEnabled());
    EXPECT_TRUE(Button("cancelButton")->isEnabled());
    EXPECT_TRUE(Button("terminateButton")->isHidden());
    EXPECT_TRUE(Button("updateButton")->isHidden());
    EXPECT_TRUE(Button("repairButton")->isHidden());
    EXPECT_EQ(State(), WindowState::WaitingForSelect);
    EXPECT_FALSE(Find<QTimer>("figureTimer")->isActive());
    EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), 0);
    EXPECT_FALSE(Job().active());
    EXPECT_FALSE(window->selection().estimate_state().base_taken);
    EXPECT_EQ(StartTime(), 0);  // 1970/1/1 0:0:0
    EXPECT_EQ(EndTime(), 0);
    EXPECT_EQ(InProgress<QLabel>("percentFigure")->text(), "0");
    EXPECT_EQ(InProgress<QLabel>("percentSign")->text(), "% ");
    EXPECT_TRUE(Progress().isHidden());
    EXPECT_TRUE(Dialog().isHidden());
    EXPECT_EQ(Dialog().directory(), "/");
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(fs::is_directory(work_folder_path()));
}

TEST_F(StartupTest, ControlsStandAtTheirPlaces) {
    EXPECT_EQ(Find<QGroupBox>("titleBox")->geometry(), QRect(6, 6, 467, 409));
    EXPECT_EQ(Find<QGroupBox>("titleBox")->title(), "Tarvel Tool");
    EXPECT_EQ(Panel("normalPanel")->geometry(), QRect(264, 72, 89, 25));
    EXPECT_EQ(Panel("eventPanel")->geometry(), QRect(352, 72, 89, 25));
    EXPECT_TRUE(Panel("normalPanel")->marked());
    EXPECT_FALSE(Panel("eventPanel")->marked());
    EXPECT_EQ(Label("sourceLine")->width(), 325);
    EXPECT_EQ(Label("outputLine")->width(), 325);
    EXPECT_EQ(Dialog().size(), QSize(293, 301));
    EXPECT_EQ(Dialog().findChild<QGroupBox*>("frameBox")->geometry(), QRect(6, 6, 281, 289));
    EXPECT_EQ(Dialog().findChild<QListWidget*>("folderList")->geometry(), QRect(22, 78, 238, 123));
    EXPECT_EQ(Dialog().findChild<QPushButton*>("okButton")->text(), "Ok");
    EXPECT_EQ(Dialog().findChild<QPushButton*>("cancelButton")->text(), "Cancel");
    EXPECT_EQ(Progress().size(), QSize(336, 288));
    EXPECT_EQ(InProgress<QGroupBox>("jobBox")->geometry(), QRect(6, 6, 324, 118));
    EXPECT_EQ(InProgress<QProgressBar>("progressBar")->geometry(), QRect(8, 24, 305, 25));
    EXPECT_EQ(ProgressButton("pauseButton")->geometry(), QRect(40, 80, 113, 25));
    EXPECT_EQ(ProgressButton("pauseButton")->text(), "Pause");
    EXPECT_EQ(ProgressButton("closeButton")->text(), "Cancel");
    EXPECT_EQ(InProgress<QGroupBox>("sizesBox")->geometry(), QRect(8, 128, 321, 153));
    EXPECT_EQ(SizeLabel(9)->pos(), QPoint(160, 16));
    EXPECT_EQ(SizeLabel(8)->pos(), QPoint(8, 128));
}

TEST_F(StartupTest, StartRemovesOldIndexFilesOnly) {
    const std::string work = work_folder_path();
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "keep.me"})
        std::ofstream(work + "/" + name) << "x";
    NewWindow();
    EXPECT_FALSE(fs::exists(work + "/idx_sch"));
    EXPECT_FALSE(fs::exists(work + "/idx_event"));
    EXPECT_FALSE(fs::exists(work + "/idx_dup"));
    EXPECT_TRUE(fs::exists(work + "/keep.me"));
}

// A press on the group box itself grabs the window; moves drag it until the release.
void Drag(QWidget* box, QPoint from, std::initializer_list<QPoint> moves, bool release = true) {
    QMouseEvent press(QEvent::MouseButtonPress, from, box->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(box, &press);
    for (QPoint to : moves) {
        QMouseEvent move(QEvent::MouseMove, to, box->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(box, &move);
    }
    if (release) {
        QMouseEvent up(QEvent::MouseButtonRelease, from, box->mapToGlobal(from), Qt::LeftButton,
                       Qt::NoButton, {});
        QApplication::sendEvent(box, &up);
    }
}

TEST_F(StartupTest, DraggingAGroupBoxMovesItsWindow) {
    window->move(100, 100);
    const QPoint start = window->pos();
    QWidget* title = Find("titleBox");
    Drag(title, QPoint(200, 8), {QPoint(230, 23)});
    // No longer dragging: a move alone does nothing.
    QMouseEvent stray(QEvent::MouseMove, QPointF(290, 98), QPointF(290, 98), Qt::NoButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(title, &stray);
    EXPECT_EQ(window->pos(), start + QPoint(30, 15));
    Progress().move(0, 0);
    Drag(InProgress("jobBox"), QPoint(5, 5), {QPoint(15, 5)}, false);
    EXPECT_EQ(Progress().pos(), QPoint(10, 0));
}

TEST_F(StartupTest, CancelEndsTheRun) {
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(StartupTest, FolderListShowsAncestorsAndSubfolders) {
    Dialog().setDirectory(QString::fromStdString(Disk()));
    EXPECT_EQ(Dialog().findChild<QLabel*>("pathLine")->text().toStdString(), Disk());
    auto* list = Dialog().findChild<QListWidget*>("folderList");
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text().trimmed();
    EXPECT_EQ(items.first(), "/");
    EXPECT_TRUE(items.contains("disk"));
    EXPECT_EQ(items.mid(items.size() - 3), QStringList({"d", "e", "s"}));
    // Opening "s" by double-click makes it the current path.
    emit list->itemDoubleClicked(list->item(items.size() - 1));
    EXPECT_EQ(Dialog().directory().toStdString(), Disk() + "/s");
    EXPECT_GT(Dialog().findChild<QComboBox*>("drivePicker")->count(), 0);
}

using SelectTest = GuiTest;

TEST_F(SelectTest, RootScansEveryFolderAndEnablesBothModes) {
    Select(Disk());
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(Panel("normalPanel")->isEnabled());
    EXPECT_TRUE(Panel("eventPanel")->isEnabled());
    EXPECT_TRUE(window->normalMode());
    EXPECT_EQ(window->width(), 487);
    EXPECT_EQ(Text("sourceLine"), Disk());
    EXPECT_EQ(Button("selectButton")->text(), "Select");
    // Normal mode lists the s and e recordings.
    std::vector<std::string> expected = DiskRecordings('s');
    for (auto& p : DiskRecordings('e'))
        expected.push_back(p);
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.size() - 14) < b.substr(b.size() - 14);
    });
    EXPECT_EQ(window->selection().recordings(), expected);
    EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), 3);
    EXPECT_TRUE(Button("saveAsButton")->isEnabled());
    EXPECT_EQ(State(), WindowState::Choosing);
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
        EXPECT_EQ(window->width(), c.width);
        EXPECT_EQ(window->normalMode(), c.normal);
        EXPECT_FALSE(Panel("normalPanel")->isEnabled());
        EXPECT_FALSE(Panel("eventPanel")->isEnabled());
        EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), c.count);
        if (!c.normal) {
            EXPECT_EQ(Find<QGroupBox>("eventListBox")->geometry().left(), 472);
            EXPECT_EQ(Find<QGroupBox>("eventListBox")->width(), 514);
            EXPECT_TRUE(Find<QGroupBox>("eventListBox")->isVisible());
        }
    }
}

TEST_F(SelectTest, WrongChoicesAreRefused) {
    fs::create_directories(Disk() + "/s/sub");
    test_support::TempFolder plain;
    struct Case {
        std::string folder;
        const char* message;
    };
    for (const Case& c : {Case{Disk() + "/s/sub", "Please choose a correct directory!"},
                          Case{plain.path(), "Please choose a correct drive!"},
                          Case{"/", "Please choose a correct drive!"}}) {
        SCOPED_TRACE(c.folder);
        messages.clear();
        Select(c.folder);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
        EXPECT_EQ(Button("selectButton")->text(), "Select");
        EXPECT_EQ(Text("promptLine"), "Please click 'Select' ");
        EXPECT_FALSE(Button("saveAsButton")->isEnabled());
        EXPECT_EQ(State(), WindowState::WaitingForSelect);
    }
    fs::remove(Disk() + "/s/sub");
}

TEST_F(SelectTest, CancelledDialogFindsNothing) {
    Select(Disk(), /*ok=*/false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Get nothing from your selection!!");
    EXPECT_EQ(Button("selectButton")->text(), "Select");
    EXPECT_FALSE(Button("saveAsButton")->isEnabled());
}

TEST_F(SelectTest, NextSelectOpensWhereThePreviousEnded) {
    Select(Disk());
    EXPECT_EQ(Dialog().directory().toStdString(), Disk());
    // The dialog shows the previous folder when it comes up again.
    std::string shown;
    QTimer::singleShot(0, [&] {
        shown = window->sourceDialog().directory().toStdString();
        window->sourceDialog().accept();
    });
    window->select();
    WaitRead();
    EXPECT_EQ(shown, Disk());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), 3);
}

TEST_F(SelectTest, ClosingTheProgramWhileTheDialogIsUpEndsQuietly) {
    QTimer::singleShot(0, [this] { window->close(); });
    window->select();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SelectTest, SecondSelectWhileTheDialogIsUpKeepsAWorker) {
    QTimer::singleShot(0, [this] {
        // The user clicks Select again before choosing.
        window->select();
        EXPECT_EQ(Button("selectButton")->text(), "Select");
        window->sourceDialog().setDirectory(QString::fromStdString(Disk()));
        window->sourceDialog().accept();
    });
    window->select();
    WaitRead();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), 3);
    EXPECT_TRUE(Button("saveAsButton")->isEnabled());
}

}  // namespace
}  // namespace tarvel::testing
