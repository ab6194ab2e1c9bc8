#include "gui/app/screenshot_tour.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

#include "gui/main_window/main_window.h"

namespace tarvel {

namespace {

// Runs the event loop until `done` holds (checked on every signal of `sender`
// and every 50 ms), at most `ms`.
template <class Sender, class Signal>
bool waitFor(Sender* sender, Signal signal, const std::function<bool()>& done, int ms = 60000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start(50);
    loop.exec();
    return done();
}

// Lets the windows paint before a picture is taken.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget& w, const QString& path) {
    settle();
    const bool ok = w.grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    return ok;
}

// Until Select's run or a list load has ended and the window shows the list.
void waitForList(MainWindow& window) {
    if (!window.reading())
        return;
    QEventLoop loop;
    QObject::connect(&window.selectRunner(), &SelectRunner::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    loop.exec();
}

}  // namespace

int runScreenshotTour(MainWindow& window, const QString& outDir, const QString& disk) {
    QDir().mkpath(outDir);
    // No box may stop the tour: messages go to the terminal.
    setMessageHandler(
        [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    window.move(40, 40);
    window.show();
    settle();
    bool ok = true;

    SourceDialog& source = window.sourceDialog();
    QTimer::singleShot(200, [&] {
        source.setDirectory(disk);
        ok &= save(source, outDir + "/source-dialog.png");
        source.accept();
    });
    window.select();
    waitForList(window);
    ok &= save(window, outDir + "/main-normal.png");

    window.eventPanelClicked();
    waitForList(window);
    auto* table = window.findChild<EventTable*>("eventTable");
    table->setCurrentCell(0, 0);
    window.pickEvent();
    ok &= save(window, outDir + "/main-event.png");

    // The export of the tour runs in Normal mode over all sixteen channels.
    window.eventPanelClicked();
    waitForList(window);
    window.checkAllChannels();
    const QString out = outDir + "/.tour-export/cam";
    QDir().mkpath(outDir + "/.tour-export");
    setSaveDialogHandler([out](const OutputChoice&) {
        return OutputChoice{out.toStdString(), OutputKind::Avi};
    });
    window.saveAs();
    ExportController& job = window.exportJob();
    ProgressWindow& progress = window.progressWindow();
    int percent = 0;
    QObject::connect(&job, &ExportController::progressChanged, &progress,
                     [&](int p) { percent = p; });
    bool ended = false;
    QObject::connect(&job, &ExportController::finished, &progress, [&] { ended = true; });
    window.okPauseOrResume();
    waitFor(&job, &ExportController::progressChanged, [&] { return percent >= 30 || ended; });
    if (!ended) {
        window.okPauseOrResume();  // Pause
        waitFor(
            &job, &ExportController::progressChanged, [&] { return job.resting(); }, 5000);
        job.sampleFigures();
        ok &= save(progress, outDir + "/progress-running.png");
        window.okPauseOrResume();  // Resume
    }
    ok &= waitFor(&job, &ExportController::finished, [&] { return ended; });
    job.sampleFigures();  // the last figures
    progress.showActivity("Finish!!");
    ok &= save(progress, outDir + "/progress-finish.png");
    QDir(outDir + "/.tour-export").removeRecursively();
    return ok ? 0 : 1;
}

}  // namespace tarvel
