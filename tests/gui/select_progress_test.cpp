// Select reads the disk off the window's thread: its progress in the Info box,
// the Select button that stops it, and closing the window meanwhile. A hook
// holds the run at its first report, so nothing here depends on timing.
#include <QMouseEvent>
#include <atomic>

#include "engine/catalogue/work_folder.h"
#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

class SelectProgressTest : public GuiTest {
  protected:
    // The run rests at its first report until it is stopped or let go.
    void holdAtFirstReport() {
        window_->selectRunner().setTestHook([this](const CatalogueProgress&, JobControl& control) {
            if (held_.exchange(&control) == nullptr) {
                control.pause();
                control.checkpoint();
            }
        });
    }
    // Select on the whole disk, left as soon as the run rests at its first report.
    void startSelect() {
        SourceDialog* dialog = &window_->sourceDialog();
        const std::string folder = disk();
        QTimer::singleShot(0, [dialog, folder] {
            dialog->setDirectory(QString::fromStdString(folder));
            dialog->accept();
        });
        window_->select();
        ASSERT_TRUE(waitUntil([this] { return held_ && held_.load()->resting(); }));
    }
    bool anyIndexFile() const {
        for (const char* name : {kIdxDup, kIdxEvent, kIdxSch})
            if (fs::exists(workFolderPath() + "/" + name))
                return true;
        return false;
    }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    std::atomic<JobControl*> held_{nullptr};
};

TEST_F(SelectProgressTest, ShowsTheFolderAndCountThenTheList) {
    holdAtFirstReport();
    startSelect();
    // The first report: the s folder, nothing found yet.
    ASSERT_TRUE(waitUntil([this] { return text("promptLine").rfind("Scanning ", 0) == 0; }));
    EXPECT_EQ(state(), WindowState::Selecting);
    EXPECT_EQ(text("promptLine").substr(text("promptLine").size() - 2), "/s");
    EXPECT_EQ(text("promptContinued"), "0 recording(s) found");
    EXPECT_EQ(text("sourceLine"), disk());
    EXPECT_EQ(button("selectButton")->text(), "Stop");
    EXPECT_TRUE(button("selectButton")->isEnabled());
    EXPECT_TRUE(button("cancelButton")->isEnabled());
    for (const char* name : {"saveAsButton", "okButton", "normalPanel", "eventPanel",
                             "startDatePicker", "clearButton", "allButton", "eventTable"})
        EXPECT_FALSE(find(name)->isEnabled()) << name;

    held_.load()->resume();
    waitRead();
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_EQ(state(), WindowState::Choosing);
    EXPECT_EQ(button("selectButton")->text(), "Select");
    EXPECT_EQ(text("promptLine"), "Please click 'Save as...' ");
    EXPECT_EQ(window_->selection().recordings().size(), 3u);
    EXPECT_TRUE(panel("eventPanel")->isEnabled());
}

TEST_F(SelectProgressTest, StopReturnsToSelectWithNothingLoaded) {
    // A list loaded before: the stopped Select must not leave it behind.
    select(disk());
    eventPanelClicked();
    ASSERT_GT(eventTable()->rowCount(), 0);

    holdAtFirstReport();
    startSelect();
    click("selectButton");  // reads "Stop"
    waitRead();
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_EQ(state(), WindowState::WaitingForSelect);
    EXPECT_EQ(button("selectButton")->text(), "Select");
    EXPECT_TRUE(button("selectButton")->isEnabled());
    EXPECT_EQ(text("promptLine"), "Please click 'Select' ");
    EXPECT_EQ(text("sourceLine"), "");
    EXPECT_TRUE(window_->normalMode());
    EXPECT_TRUE(window_->selection().recordings().empty());
    EXPECT_TRUE(window_->selection().rows().empty());
    EXPECT_EQ(eventTable()->rowCount(), 0);
    EXPECT_FALSE(button("saveAsButton")->isEnabled());
    EXPECT_FALSE(panel("eventPanel")->isEnabled());
    // No index files a later step could take for a catalogue, and the work
    // folder free for the next run.
    EXPECT_FALSE(anyIndexFile());
    EXPECT_TRUE(WorkFolderLock::tryAcquire(workFolderPath()).has_value());

    // Select works again.
    window_->selectRunner().setTestHook({});
    select(disk());
    EXPECT_EQ(state(), WindowState::Choosing);
    EXPECT_EQ(window_->selection().recordings().size(), 3u);
}

TEST_F(SelectProgressTest, ClosingTheWindowStopsSelect) {
    holdAtFirstReport();
    startSelect();
    click("cancelButton");
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->selectRunner().running());
    EXPECT_FALSE(anyIndexFile());
    EXPECT_TRUE(WorkFolderLock::tryAcquire(workFolderPath()).has_value());
    // Whatever was still queued for the closed window changes nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace tarvel::testing
