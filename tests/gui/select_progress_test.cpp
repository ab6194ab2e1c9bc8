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
    void HoldAtFirstReport() {
        window->selectRunner().setTestHook([this](const CatalogueProgress&, JobControl& control) {
            if (held_.exchange(&control) == nullptr) {
                control.pause();
                control.checkpoint();
            }
        });
    }
    // Select on the whole disk, left as soon as the run rests at its first report.
    void StartSelect() {
        SourceDialog* dialog = &window->sourceDialog();
        const std::string folder = Disk();
        QTimer::singleShot(0, [dialog, folder] {
            dialog->setDirectory(QString::fromStdString(folder));
            dialog->accept();
        });
        window->select();
        ASSERT_TRUE(WaitUntil([this] { return held_ && held_.load()->resting(); }));
    }
    bool AnyIndexFile() const {
        for (const char* name : {kIdxDup, kIdxEvent, kIdxSch})
            if (fs::exists(work_folder_path() + "/" + name))
                return true;
        return false;
    }
    void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }

    std::atomic<JobControl*> held_{nullptr};
};

TEST_F(SelectProgressTest, ShowsTheFolderAndCountThenTheList) {
    HoldAtFirstReport();
    StartSelect();
    // The first report: the s folder, nothing found yet.
    ASSERT_TRUE(WaitUntil([this] { return Text("promptLine").rfind("Scanning ", 0) == 0; }));
    EXPECT_EQ(State(), WindowState::Selecting);
    EXPECT_EQ(Text("promptLine").substr(Text("promptLine").size() - 2), "/s");
    EXPECT_EQ(Text("promptContinued"), "0 recording(s) found");
    EXPECT_EQ(Text("sourceLine"), Disk());
    EXPECT_EQ(Button("selectButton")->text(), "Stop");
    EXPECT_TRUE(Button("selectButton")->isEnabled());
    EXPECT_TRUE(Button("cancelButton")->isEnabled());
    for (const char* name : {"saveAsButton", "okButton", "normalPanel", "eventPanel",
                             "startDatePicker", "clearButton", "allButton", "eventTable"})
        EXPECT_FALSE(Find(name)->isEnabled()) << name;

    held_.load()->resume();
    WaitRead();
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(State(), WindowState::Choosing);
    EXPECT_EQ(Button("selectButton")->text(), "Select");
    EXPECT_EQ(Text("promptLine"), "Please click 'Save as...' ");
    EXPECT_EQ(window->selection().recordings().size(), 3u);
    EXPECT_TRUE(Panel("eventPanel")->isEnabled());
}

TEST_F(SelectProgressTest, StopReturnsToSelectWithNothingLoaded) {
    // A list loaded before: the stopped Select must not leave it behind.
    Select(Disk());
    EventPanelClicked();
    ASSERT_GT(Table()->rowCount(), 0);

    HoldAtFirstReport();
    StartSelect();
    Click("selectButton");  // reads "Stop"
    WaitRead();
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(State(), WindowState::WaitingForSelect);
    EXPECT_EQ(Button("selectButton")->text(), "Select");
    EXPECT_TRUE(Button("selectButton")->isEnabled());
    EXPECT_EQ(Text("promptLine"), "Please click 'Select' ");
    EXPECT_EQ(Text("sourceLine"), "");
    EXPECT_TRUE(window->normalMode());
    EXPECT_TRUE(window->selection().recordings().empty());
    EXPECT_TRUE(window->selection().rows().empty());
    EXPECT_EQ(Table()->rowCount(), 0);
    EXPECT_FALSE(Button("saveAsButton")->isEnabled());
    EXPECT_FALSE(Panel("eventPanel")->isEnabled());
    // No index files a later step could take for a catalogue, and the work
    // folder free for the next run.
    EXPECT_FALSE(AnyIndexFile());
    EXPECT_TRUE(WorkFolderLock::TryAcquire(work_folder_path()).has_value());

    // Select works again.
    window->selectRunner().setTestHook({});
    Select(Disk());
    EXPECT_EQ(State(), WindowState::Choosing);
    EXPECT_EQ(window->selection().recordings().size(), 3u);
}

TEST_F(SelectProgressTest, ClosingTheWindowStopsSelect) {
    HoldAtFirstReport();
    StartSelect();
    Click("cancelButton");
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->selectRunner().running());
    EXPECT_FALSE(AnyIndexFile());
    EXPECT_TRUE(WorkFolderLock::TryAcquire(work_folder_path()).has_value());
    // Whatever was still queued for the closed window changes nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace tarvel::testing
