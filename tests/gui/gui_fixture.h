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

namespace tarvel::testing {

namespace fs = std::filesystem;
using tarvel::test_support::FileSize;

// Runs the event loop until `done` holds or `ms` pass.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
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
    // One shared disk for the whole program: s has two recordings, d and e one
    // each, every recording 10 s of 16 channels at 2 frames a second with audio.
    static const std::string& Disk() {
        static test_support::TempFolder dir;
        static const std::string root = [] {
            const std::string r = dir.path() + "/disk";
            sample::make_disk(r);
            return r;
        }();
        return root;
    }
    static std::vector<std::string> DiskRecordings(char folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(Disk() + "/" + folder))
            if (e.path().filename().string().size() == 14 &&
                e.path().filename().string()[11] == 'l')
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    void SetUp() override {
        ASSERT_TRUE(tmp_.valid());
        setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
        previous_ = SetMessageHandler([this](const QString& text) {
            messages.push_back(text.toStdString());
            if (on_message)
                on_message(text);
        });
        NewWindow();
    }

    void NewWindow() {
        window.reset();
        window = std::make_unique<MainWindow>();
        // The tests drive the timers by calling their handlers.
        for (QTimer* t : window->findChildren<QTimer*>())
            t->setInterval(3600 * 1000);
        QObject::connect(&window->exportJob(), &ExportController::finished, window.get(),
                         [this] { ++jobs_ended; });
        window->show();
    }

    void TearDown() override {
        SetSaveDialogHandler({});
        window.reset();
        SetMessageHandler(previous_);
    }

    // Select with the source dialog left on `folder` by Ok (or Cancel).
    void Select(const std::string& folder, bool ok = true) {
        SourceDialog* dialog = &window->sourceDialog();
        QTimer::singleShot(0, [dialog, folder, ok] {
            dialog->setDirectory(QString::fromStdString(folder));
            if (ok)
                dialog->accept();
            else
                dialog->reject();
        });
        window->select();
        WaitRead();
    }

    // Select's run or a list load has ended and the window shows its result.
    void WaitRead() const {
        ASSERT_TRUE(WaitUntil([this] { return !window->reading(); }, 60000));
    }
    // A mode switch by the Normal or the Event panel, once its list is shown.
    void NormalPanelClicked() {
        window->normalPanelClicked();
        WaitRead();
    }
    void EventPanelClicked() {
        window->eventPanelClicked();
        WaitRead();
    }

    // "Save as..." answered with `name` and the kind.
    void SaveAs(const std::string& name, OutputKind kind) {
        SetSaveDialogHandler([name, kind](const OutputChoice&) {
            return OutputChoice{name, kind};
        });
        window->saveAs();
    }

    std::string Out(const std::string& name) const { return tmp_ / name; }

    // The main window's widgets by role.
    template <class W = QWidget>
    W* Find(const char* name) const {
        W* w = window->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLabel* Label(const char* name) const { return Find<QLabel>(name); }
    QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
    BevelPanel* Panel(const char* name) const { return Find<BevelPanel>(name); }
    QCheckBox* ChannelBox(int channel) const {
        return Find<QCheckBox>(("channelBox" + std::to_string(channel)).c_str());
    }
    EventTable* Table() const { return Find<EventTable>("eventTable"); }
    // The size figure once the window has computed it for the choice as it is.
    // The number in a shown figure such as "at most 12 MB ".
    static long long FigureMB(const std::string& text) {
        return std::stoll(text.substr(text.find_first_of("0123456789")));
    }
    std::string EstimateShown() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->estimatePending(); }, 60000));
        return Text("estimateFigure");
    }
    // The engine's bound for the window's choice as `kind` into `name`, as
    // the window shows it.
    std::string EngineEstimate(const std::string& name, OutputKind kind) const {
        JobControl control;
        const SpaceCheck check = window->selection().EstimateExport(name, kind, control);
        return (check.checked ? SizeBoundText(check.needed) : MBFigureText(0)).toStdString();
    }
    WindowState State() const { return window->state(); }
    std::string Text(const char* label) const { return Label(label)->text().toStdString(); }
    // The range the pickers hold.
    int64_t StartTime() const {
        return PickerTime(Find<QDateEdit>("startDatePicker"), Find<QTimeEdit>("startTimePicker"));
    }
    int64_t EndTime() const {
        return PickerTime(Find<QDateEdit>("endDatePicker"), Find<QTimeEdit>("endTimePicker"));
    }
    void SetRange(int64_t start, int64_t end) {
        SetPickers(Find<QDateEdit>("startDatePicker"), Find<QTimeEdit>("startTimePicker"), start);
        SetPickers(Find<QDateEdit>("endDatePicker"), Find<QTimeEdit>("endTimePicker"), end);
    }
    // A row of the event list chosen as a click on its cell would.
    void ChooseRow(int list_row, int column = 0) { Table()->setCurrentCell(list_row - 1, column); }

    // The progress window's widgets by role.
    ProgressWindow& Progress() const { return window->progressWindow(); }
    template <class W = QWidget>
    W* InProgress(const char* name) const {
        W* w = Progress().findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLabel* SizeLabel(int channel) const {
        return InProgress<QLabel>(("sizeLabel" + std::to_string(channel)).c_str());
    }
    QString ActivityLine() const { return InProgress<QGroupBox>("jobBox")->title(); }
    int ProgressPercent() const { return InProgress<QProgressBar>("progressBar")->value(); }
    QPushButton* ProgressButton(const char* name) const { return InProgress<QPushButton>(name); }

    SourceDialog& Dialog() const { return window->sourceDialog(); }
    ExportController& Job() const { return window->exportJob(); }

    test_support::TempFolder tmp_{"tarvel-gui"};
    std::vector<std::string> messages;
    std::function<void(const QString&)> on_message;
    std::unique_ptr<MainWindow> window;
    int jobs_ended = 0;

  private:
    MessageHandler previous_;
};

}  // namespace tarvel::testing
