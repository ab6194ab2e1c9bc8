// tarvel-tool's command line, read with QCommandLineParser.
#pragma once

#include <QString>
#include <QStringList>

namespace tarvel {

struct ToolCommandLine {
    enum class Answer { None, Help, Version };
    Answer answer = Answer::None;  // the first of --help (-h) and --version given
    QString folder;                // FOLDER: where the source dialog opens; empty: its default
    // --screenshots OUT_DIR DISK: the documentation's pictures of DISK, into OUT_DIR.
    bool tour = false;
    QString tourFolder;
    QString tourDisk;
};

// arguments as QCoreApplication::arguments() holds them, the program first.
// Options no one knows are passed over: before Qt has taken its own
// (-platform NAME ...) they are still among them.
ToolCommandLine parseToolCommandLine(const QStringList& arguments);

}  // namespace tarvel
