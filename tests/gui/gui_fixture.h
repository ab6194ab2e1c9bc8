// The main window (with its source dialog and progress window) on a fresh work
// folder, a recorder disk to select, and a recorder for the message boxes, so
// that no test ever blocks on one. Widgets are found by their role names.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"
#include "sample_disk/sample_disk.h"
#include "support/files.h"
#include "support/shared_disks.h"

namespace tarvel::testing {

namespace fs = std::filesystem;
using tarvel::test_support::fileSize;

// Runs the event loop until `done` holds or `ms` pass.
inline bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

class GuiTest : public ::testing::Test {
  protected:
    // The disk the window tests share (read only): s has two recordings, d and
    // e one each, every recording 10 s of 16 channels at 2 frames a second with
    // audio.
    static const std::string& disk() {
        return test_support::sharedDisk(test_support::SharedDisk::Window).root;
    }
    // A copy of disk() of this test's own, for a test that adds to it.
    std::string ownDisk() const {
        const std::string copy = tmp_ / "disk";
        fs::copy(disk(), copy, fs::copy_options::recursive);
        return copy;
    }
    static std::vector<std::string> diskRecordings(char folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(disk() + "/" + folder))
            if (e.path().filename().string().size() == 14 &&
                e.path().filename().string()[11] == 'l')
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    void SetUp() override {
        ASSERT_TRUE(tmp_.valid());
        setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
        previous_ = setMessageHandler([this](const QString& text) {
            messages_.push_back(text.toStdString());
            if (onMessage_)
                onMessage_(text);
        });
        newWindow();
    }

    void newWindow() {
        window_.reset();
        window_ = std::make_unique<MainWindow>();
        // The tests drive the timers by calling their handlers.
        for (QTimer* t : window_->findChildren<QTimer*>())
            t->setInterval(3600 * 1000);
        QObject::connect(&window_->exportJob(), &ExportController::finished, window_.get(),
                         [this] { ++jobsEnded_; });
        window_->show();
    }

    void TearDown() override {
        setSaveDialogHandler({});
        window_.reset();
        setMessageHandler(previous_);
    }

    // Select with the source dialog left on `folder` by Ok (or Cancel).
    void select(const std::string& folder, bool ok = true) {
        SourceDialog* dialog = &window_->sourceDialog();
        QTimer::singleShot(0, [dialog, folder, ok] {
            dialog->setDirectory(QString::fromStdString(folder));
            if (ok)
                dialog->accept();
            else
                dialog->reject();
        });
        window_->select();
        waitRead();
    }

    // Select's run or a list load has ended and the window shows its result.
    void waitRead() const {
        ASSERT_TRUE(waitUntil([this] { return !window_->reading(); }, 60000));
    }
    // A mode switch by the Normal or the Event panel, once its list is shown.
    void normalPanelClicked() {
        window_->normalPanelClicked();
        waitRead();
    }
    void eventPanelClicked() {
        window_->eventPanelClicked();
        waitRead();
    }

    // "Save as..." answered with `name` and the kind.
    void saveAs(const std::string& name, OutputKind kind) {
        setSaveDialogHandler([name, kind](const OutputChoice&) {
            return OutputChoice{name, kind};
        });
        window_->saveAs();
    }

    std::string outPath(const std::string& name) const { return tmp_ / name; }

    // The main window's widgets by role.
    template <class W = QWidget>
    W* find(const char* name) const {
        W* w = window_->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLabel* label(const char* name) const { return find<QLabel>(name); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    BevelPanel* panel(const char* name) const { return find<BevelPanel>(name); }
    QCheckBox* channelBox(int channel) const {
        return find<QCheckBox>(("channelBox" + std::to_string(channel)).c_str());
    }
    EventTable* eventTable() const { return find<EventTable>("eventTable"); }
    // The size figure once the window has computed it for the choice as it is.
    // The number in a shown figure such as "at most 12 MB ".
    static long long figureMb(const std::string& text) {
        return std::stoll(text.substr(text.find_first_of("0123456789")));
    }
    std::string estimateShown() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->estimatePending(); }, 60000));
        return text("estimateFigure");
    }
    // The engine's bound for the window's choice as `kind` into `name`, as
    // the window shows it.
    std::string engineEstimate(const std::string& name, OutputKind kind) const {
        JobControl control;
        const SpaceCheck check = window_->selection().estimateExport(name, kind, control);
        return (check.checked ? sizeBoundText(check.neededBytes) : mbFigureText(0)).toStdString();
    }
    WindowState state() const { return window_->state(); }
    std::string text(const char* name) const { return label(name)->text().toStdString(); }
    // The range the pickers hold.
    int64_t startTime() const {
        return pickerTime(find<QDateEdit>("startDatePicker"), find<QTimeEdit>("startTimePicker"));
    }
    int64_t endTime() const {
        return pickerTime(find<QDateEdit>("endDatePicker"), find<QTimeEdit>("endTimePicker"));
    }
    void setRange(int64_t start, int64_t end) {
        setPickers(find<QDateEdit>("startDatePicker"), find<QTimeEdit>("startTimePicker"), start);
        setPickers(find<QDateEdit>("endDatePicker"), find<QTimeEdit>("endTimePicker"), end);
    }
    // A row of the event list chosen as a click on its cell would.
    void chooseRow(int listRow, int column = 0) {
        eventTable()->setCurrentCell(listRow - 1, column);
    }

    // The progress window's widgets by role.
    ProgressWindow& progress() const { return window_->progressWindow(); }
    template <class W = QWidget>
    W* inProgress(const char* name) const {
        W* w = progress().findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLabel* sizeLabel(int channel) const {
        return inProgress<QLabel>(("sizeLabel" + std::to_string(channel)).c_str());
    }
    QString activityLine() const { return inProgress<QGroupBox>("jobBox")->title(); }
    int progressPercent() const { return inProgress<QProgressBar>("progressBar")->value(); }
    QPushButton* progressButton(const char* name) const { return inProgress<QPushButton>(name); }

    SourceDialog& sourceDialog() const { return window_->sourceDialog(); }
    ExportController& job() const { return window_->exportJob(); }

    test_support::TempFolder tmp_{"tarvel-gui"};
    std::vector<std::string> messages_;
    std::function<void(const QString&)> onMessage_;
    std::unique_ptr<MainWindow> window_;
    int jobsEnded_ = 0;

  private:
    MessageHandler previous_;
};

}  // namespace tarvel::testing
