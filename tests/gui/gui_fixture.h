// The three windows on a fresh work folder, a recorder disk to select, and a
// recorder for the message boxes, so that no test ever blocks on one.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/main_window.h"
#include "gui/catalogue/source_dialog.h"
#include "gui/jobs/progress_window.h"
#include "gui/jobs/worker.h"
#include "sample_disk/sample_disk.h"

namespace tarvel::testing {

namespace fs = std::filesystem;

// Processes events until `done` holds or `ms` pass.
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

inline uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

class GuiTest : public ::testing::Test {
  protected:
    // One shared disk for the whole program: s has two recordings, d and e one
    // each, every recording 10 s of 16 channels at 2 frames a second with audio.
    static const std::string& Disk() {
        static QTemporaryDir dir;
        static const std::string root = [] {
            const std::string r = dir.path().toStdString() + "/disk";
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
        ASSERT_TRUE(tmp_.isValid());
        setenv("XDG_CACHE_HOME", (tmp_.path() + "/cache").toLocal8Bit().constData(), 1);
        previous_ = SetMessageHandler([this](const QString& text) {
            messages.push_back(text.toStdString());
            if (on_message)
                on_message(text);
        });
        form1 = std::make_unique<TForm1>();
        form3 = std::make_unique<TForm3>();
        form4 = std::make_unique<TForm4>();
        // The tests drive the timers by calling their handlers.
        for (QTimer* t : {form1->Timer1, form1->Timer2, form1->Timer3})
            t->setInterval(3600 * 1000);
        form1->show();
    }

    void TearDown() override {
        TSaveDialog::SetHandler({});
        form1.reset();
        form3.reset();
        form4.reset();
        SetMessageHandler(previous_);
    }

    // Select with the source dialog left on `folder` by Ok (or Cancel).
    void Select(const std::string& folder, bool ok = true) {
        QTimer::singleShot(0, [folder, ok] {
            Form3->SetDirectory(QString::fromStdString(folder));
            if (ok)
                Form3->Button1Click();
            else
                Form3->Button2Click();
        });
        Form1->Button1Click();
    }

    // "Save as..." answered with `name` and the filter index.
    void SaveAs(const std::string& name, int filter_index) {
        TSaveDialog::SetHandler([name, filter_index](TSaveDialog& d) {
            d.FileName = name;
            d.FilterIndex = filter_index;
            return !name.empty();
        });
        Form1->Button2Click();
    }

    std::string Out(const std::string& name) const {
        return tmp_.path().toStdString() + "/" + name;
    }

    std::string Text(QLabel* l) const { return l->text().toStdString(); }

    QTemporaryDir tmp_;
    std::vector<std::string> messages;
    std::function<void(const QString&)> on_message;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm3> form3;
    std::unique_ptr<TForm4> form4;

  private:
    MessageHandler previous_;
};

}  // namespace tarvel::testing
