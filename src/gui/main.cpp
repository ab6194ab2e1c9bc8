// tarvel-tool: the windowed tool. An optional folder argument preselects the
// source dialog's folder.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "gui/app/main_window.h"
#include "gui/app/screenshot_tour.h"
#include "gui/catalogue/source_dialog.h"
#include "gui/jobs/progress_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarvel Tool");
    QApplication::setFont(tarvel::FormFont());
    try {
        tarvel::TForm1 form1;
        tarvel::TForm3 form3;
        tarvel::TForm4 form4;
        const QStringList args = QApplication::arguments();
        // For the documentation: --screenshots OUT_DIR DISK
        if (args.size() == 4 && args.at(1) == "--screenshots")
            return tarvel::RunScreenshotTour(args.at(2), args.at(3));
        if (args.size() > 1)
            form3.SetDirectory(args.at(1));
        form1.show();
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Tarvel Tool", QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "Tarvel Tool", QString());
    }
    return 0;
}
