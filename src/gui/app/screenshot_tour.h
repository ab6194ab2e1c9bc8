// A guided run for the documentation: drives the windows through Select, the
// event list, an export and its end, and saves a picture of each step.
#pragma once

#include <QString>

namespace tarvel {

class MainWindow;

// Saves PNGs into outDir and returns the program's exit code.
int runScreenshotTour(MainWindow& window, const QString& outDir, const QString& disk);

}  // namespace tarvel
