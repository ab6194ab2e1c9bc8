// tarvel-tool: the windowed tool. An optional folder argument preselects the
// source dialog's folder.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>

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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tarvel-tool %s (commit %s)\n", tarvel::kVersion, tarvel::kCommit);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarvel Tool");
    // Ties the window to the menu entry (its icon and name) on Wayland.
    QGuiApplication::setDesktopFileName("org.tarveltool.TarvelTool");
    QApplication::setFont(tarvel::FormFont());
    try {
        tarvel::MainWindow window;
        const QStringList args = QApplication::arguments();
        // For the documentation: --screenshots OUT_DIR DISK
        if (args.size() == 4 && args.at(1) == "--screenshots")
            return tarvel::RunScreenshotTour(window, args.at(2), args.at(3));
        if (args.size() > 1)
            window.sourceDialog().setDirectory(args.at(1));
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Tarvel Tool", QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Tarvel Tool", QString());
    }
    return 0;
}
