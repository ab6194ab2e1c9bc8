// tarvel-tool: the windowed tool. An optional folder argument preselects the
// source dialog's folder.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>

#include "engine/formats/outside_text.h"
#include "engine/render/shown_time.h"
#include "gui/app/command_line.h"
#include "gui/app/screenshot_tour.h"
#include "gui/main_window/main_window.h"
#include "tarvel_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarvel-tool [FOLDER]\n"
    "       tarvel-tool --help | --version\n"
    "\n"
    "Opens the window that copies video off a recorder disk: Select picks the\n"
    "disk, then choose a time range and channels or one event, and export.\n"
    "\n"
    "FOLDER     where the source dialog opens (default /).\n"
    "-h, --help show this text.\n"
    "--version  show the version and the commit it was built from.\n"
    "Qt's own options (such as -platform NAME) are accepted too.\n"
    "\n"
    "The catalogue is kept in $XDG_CACHE_HOME/tarvel-tool/data_base\n"
    "(~/.cache/tarvel-tool/data_base). tarvel-export(1) does the same from the\n"
    "command line.\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts: neither needs a display.
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    switch (tarvel::parseToolCommandLine(given).answer) {
        case tarvel::ToolCommandLine::Answer::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case tarvel::ToolCommandLine::Answer::Version:
            std::printf("tarvel-tool %s (commit %s)\n", tarvel::kVersion, tarvel::kCommit);
            return 0;
        case tarvel::ToolCommandLine::Answer::None:
            break;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarvel Tool");
    // Ties the window to the menu entry (its icon and name) on Wayland.
    QGuiApplication::setDesktopFileName("org.tarveltool.TarvelTool");
    QApplication::setFont(tarvel::formFont());
    {
        // A TZ the C library does not know shows every time as UTC: said
        // before anything is shown, and then UTC by name.
        std::string why;
        if (!tarvel::environmentZoneKnown(why)) {
            std::string ignored;
            tarvel::setShownZone("UTC", ignored);
            QMessageBox::warning(nullptr, "Tarvel Tool",
                                 QString::fromStdString(tarvel::recordText(why)) +
                                     "\n\nThe window shows every time in UTC (UTC+00:00).");
        }
    }
    try {
        tarvel::MainWindow window;
        // Qt has taken its own options out of them by now.
        const tarvel::ToolCommandLine line =
            tarvel::parseToolCommandLine(QApplication::arguments());
        if (line.tour)  // for the documentation
            return tarvel::runScreenshotTour(window, line.tourFolder, line.tourDisk);
        if (!line.folder.isEmpty())
            window.sourceDialog().setDirectory(line.folder);
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Tarvel Tool", QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Tarvel Tool", QString());
    }
    return 0;
}
