// Faults found by trying the windows as a new user would; each test failed
// before its fix.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

using FoundFaultsTest = GuiTest;

// The window is as wide as what it shows: no empty right half once the event
// list has gone, whether a new Select or an empty Event list took it away.
TEST_F(FoundFaultsTest, TheWindowNarrowsWhenTheEventListGoes) {
    select(disk() + "/e");
    ASSERT_EQ(window_->width(), 1000);
    select(disk());
    EXPECT_TRUE(window_->normalMode());
    EXPECT_EQ(window_->width(), 487);
    EXPECT_EQ(find("surfacePanel")->width(), 479);

    const std::string disk = outPath("s-only");
    sample::DiskOptions options;
    options.recordings = {1, 0, 0};
    sample::makeDisk(disk, options);
    select(disk);
    for (const char* panel : {"normalPanel", "eventPanel"}) {
        SCOPED_TRACE(panel);
        messages_.clear();
        if (std::string(panel) == "normalPanel")
            normalPanelClicked();  // Event with the list cut short
        else
            eventPanelClicked();  // Event with the whole list
        EXPECT_EQ(messages_, std::vector<std::string>{"Get nothing from your selection!!"});
        EXPECT_FALSE(window_->normalMode());
        EXPECT_EQ(window_->width(), 487);
        EXPECT_EQ(find("surfacePanel")->width(), 479);
        EXPECT_TRUE(find("eventListBox")->isHidden());
        select(disk);
    }
}

// Cancel on a folder that is neither a recorder root nor one of its one-letter
// folders is refused as Ok is, and the window is back at its Select prompt.
TEST_F(FoundFaultsTest, CancelOnAWrongFolderAsksForACorrectDirectory) {
    const std::string sub = ownDisk() + "/s/sub";
    fs::create_directories(sub);
    select(sub, /*ok=*/false);
    EXPECT_EQ(messages_, std::vector<std::string>{"Please choose a correct directory!"});
    EXPECT_EQ(text("messageCaption"), "Message : ");
    EXPECT_EQ(text("promptLine"), "Please click 'Select' ");
    EXPECT_EQ(text("promptContinued"), "button. ");
    EXPECT_EQ(button("selectButton")->text(), "Select");
    EXPECT_FALSE(button("saveAsButton")->isEnabled());
}

// The event list's box lies inside the painted panel, with the panel's colour
// all around it, in both Event layouts.
TEST_F(FoundFaultsTest, TheEventListLiesInsideThePanel) {
    select(disk());
    for (const char* panel : {"eventPanel", "eventPanel", "normalPanel"}) {
        if (std::string(panel) == "normalPanel")
            normalPanelClicked();
        else
            eventPanelClicked();
        if (window_->normalMode())
            continue;
        QWidget* list = find("eventListBox");
        QWidget* surface = find("surfacePanel");
        EXPECT_EQ(list->parentWidget(), surface);
        const QRect inner = surface->rect().adjusted(3, 3, -3, -3);  // inside the bevel
        EXPECT_TRUE(inner.contains(list->geometry())) << window_->width();
        EXPECT_EQ(surface->width(), window_->width() - 8);
    }
}

// Leaving a mode that has no recordings and coming back prepares the export
// again: Ok after Save as starts it.
TEST_F(FoundFaultsTest, OkWorksAfterVisitingAnEmptyMode) {
    const std::string disk = outPath("s-only");
    sample::DiskOptions options;
    options.recordings = {1, 0, 0};
    sample::makeDisk(disk, options);
    select(disk);
    eventPanelClicked();
    eventPanelClicked();
    ASSERT_TRUE(window_->normalMode());
    saveAs(outPath("back"), OutputKind::Drv);
    window_->okPauseOrResume();
    EXPECT_TRUE(waitUntil([&] { return progress().isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ == 1; }));
    EXPECT_EQ(activityLine(), "Finish!!");
    EXPECT_GT(fileSize(drvFirstName(outPath("back"))), 875u);
}

void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent e(type, at, to->mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {});
    QApplication::sendEvent(to, &e);
}

// Only a press on the group box itself drags the window: not one on a label or
// a mode panel, and a click on a mode panel leaves no drag behind.
TEST_F(FoundFaultsTest, OnlyTheGroupBoxItselfDragsTheWindow) {
    select(disk());
    QWidget* title = find("titleBox");
    for (const char* pressed : {"fromCaption", "normalPanel", "eventPanel"}) {
        SCOPED_TRACE(pressed);
        window_->move(100, 100);
        QWidget* w = find(pressed);
        sendMouse(w, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
        sendMouse(w, QEvent::MouseMove, QPoint(40, 30), Qt::LeftButton);
        sendMouse(w, QEvent::MouseButtonRelease, QPoint(40, 30), Qt::NoButton);
        // A later move over the box, with a button held from elsewhere.
        sendMouse(title, QEvent::MouseMove, QPoint(300, 200), Qt::LeftButton);
        EXPECT_EQ(window_->pos(), QPoint(100, 100));
    }
}

// One event row is chosen at a time, the keys move the chosen row, and a
// double-click anywhere on the list picks the chosen row.
TEST_F(FoundFaultsTest, TheEventListChoosesOneRowAtATime) {
    select(disk());
    eventPanelClicked();
    EventTable* table = eventTable();
    ASSERT_GE(table->listRowCount(), 4);
    QWidget* cells = table->viewport();
    auto centre = [&](int row) {
        return table->visualRect(table->model()->index(row, 0)).center();
    };
    QTest::mouseClick(cells, Qt::LeftButton, {}, centre(0));
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ShiftModifier, centre(2));
    QTest::mousePress(cells, Qt::LeftButton, {}, centre(0));
    QTest::mouseMove(cells, centre(1));
    QTest::mouseRelease(cells, Qt::LeftButton, {}, centre(1));
    QSet<int> rows;
    for (const QModelIndex& i : table->selectionModel()->selectedIndexes())
        rows.insert(i.row());
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(window_->pickedRow(), *rows.begin() + 1);

    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(window_->pickedRow(), table->currentRow() + 1);

    // Below the last row: no cell, still a pick of the chosen row.
    const int picked = window_->pickedRow();
    window_->clearChannels();
    QTest::mouseDClick(cells, Qt::LeftButton, {}, QPoint(5, cells->height() - 5));
    bool anyChecked = false;
    for (int c = 1; c <= 16; ++c)
        anyChecked |= channelBox(c)->isChecked();
    EXPECT_TRUE(anyChecked);
    EXPECT_EQ(window_->pickedRow(), picked);
    EXPECT_EQ(table->selectionModel()->selectedIndexes().size(), 5);  // the whole row
    EXPECT_EQ(state(), WindowState::Choosing);
}

}  // namespace
}  // namespace tarvel::testing
