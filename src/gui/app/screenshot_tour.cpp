#include "gui/app/screenshot_tour.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "gui/app/main_window.h"
#include "gui/catalogue/source_dialog.h"
#include "gui/jobs/progress_window.h"
#include "gui/jobs/worker.h"

namespace tarvel {

namespace {

bool Wait(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void Settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

bool Save(QWidget* w, const QString& path) {
    Settle();
    const bool ok = w->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    return ok;
}

}  // namespace

int RunScreenshotTour(const QString& out_dir, const QString& disk) {
    QDir().mkpath(out_dir);
    // No box may stop the tour: messages go to the terminal.
    SetMessageHandler(
        [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    Form1->move(40, 40);
    Form1->show();
    Settle();
    bool ok = true;

    QTimer::singleShot(200, [&] {
        Form3->SetDirectory(disk);
        ok &= Save(Form3, out_dir + "/source-dialog.png");
        Form3->Button1Click();
    });
    Form1->Button1Click();
    ok &= Save(Form1, out_dir + "/main-normal.png");

    Form1->Panel3Click();
    Form1->StringGrid1SelectCell(0, 1);
    Form1->StringGrid1DblClick();
    ok &= Save(Form1, out_dir + "/main-event.png");

    // The export of the tour runs in Normal mode over all sixteen channels.
    Form1->Panel3Click();
    Form1->Button5Click();
    const QString out = out_dir + "/.tour-export/cam";
    QDir().mkpath(out_dir + "/.tour-export");
    TSaveDialog::SetHandler([out](TSaveDialog& d) {
        d.FileName = out.toStdString();
        d.FilterIndex = 2;
        return true;
    });
    Form1->Button2Click();
    Form1->Button3Click();
    ok &= Wait([] { return Form1->JobStartStatus == "go"; });
    Form1->Timer1Timer();
    ok &= Wait([] { return Form4->ProgressBar1->value() >= 30 || !Form1->RunningWorker(); });
    if (Thread* job = Form1->RunningWorker()) {
        Form1->Button3Click();  // Pause
        Wait([job] { return job->Control().resting(); }, 5000);
        Form1->Timer3Timer();
        ok &= Save(Form4, out_dir + "/progress-running.png");
        Form4->Button1Click();  // Resume
    }
    ok &= Wait([] { return !Form1->RunningWorker() && Form1->Button3->text() == "Ok"; });
    Form1->Timer3Timer();  // the last figures
    Form4->GroupBox1->setTitle("Finish!!");
    ok &= Save(Form4, out_dir + "/progress-finish.png");
    QDir(out_dir + "/.tour-export").removeRecursively();
    return ok ? 0 : 1;
}

}  // namespace tarvel
