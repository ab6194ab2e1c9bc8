/*
 * Sorts the program's arguments into an answer, a tour or a folder to open. The parser is told the
 * known options, reads the list without printing messages or exiting, and the result is then
 * picked from the options and operands it found.
 */
#include "gui/app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace tarvel {

ToolCommandLine parseToolCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's own options are single-dash words: "-platform" is one name, not -p -l ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version("version");
    const QCommandLineOption screenshots("screenshots", QString(), "OUT_DIR");
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(screenshots);
    parser.addPositionalArgument("FOLDER", QString());
    parser.parse(arguments);  // an unknown option is no error here (see the header)

    ToolCommandLine line;
    // optionNames() keeps the order given, so "--version -h" answers Version.
    for (const QString& name : parser.optionNames()) {
        if (help.names().contains(name)) {
            line.answer = ToolCommandLine::Answer::Help;
            break;
        }
        if (version.names().contains(name)) {
            line.answer = ToolCommandLine::Answer::Version;
            break;
        }
    }
    const QStringList operands = parser.positionalArguments();
    // A tour needs exactly one operand; with two, the option is dropped and the first operand
    // becomes the folder.
    if (parser.isSet(screenshots) && operands.size() == 1) {
        line.tour = true;
        line.tourFolder = parser.value(screenshots);
        line.tourDisk = operands.front();
    } else if (!operands.isEmpty()) {
        line.folder = operands.front();
    }
    return line;
}

}  // namespace tarvel
