// "Save as...": the output name and kind, and the way back to that choice.
#include "gui/main_window/output_name.h"

#include "engine/catalogue/work_folder.h"
#include "engine/export/output_kind_table.h"
#include "engine/io/free_space.h"
#include "engine/io/path_names.h"
#include "engine/selection/session.h"
#include "gui/main_window/info_texts.h"
#include "gui/main_window/main_window.h"

namespace tarvel {

std::string shortenPath(std::string text) {
    // The root "/" plays the part of a drive: it is always kept.
    constexpr size_t kKeep = 1;
    for (size_t pass = 0; text.size() > 50; ++pass) {
        size_t from = kKeep + 4 * pass;  // 0-based index of the first character looked at
        while (from + 1 < text.size() && text[from] != '/')
            ++from;
        text = text.substr(0, kKeep) + "..." + (from < text.size() ? text.substr(from) : "");
    }
    return text;
}

OutputKind kindOfTypedName(const std::string& name, OutputKind filterKind) {
    return typedKindOf(name).value_or(filterKind);
}

std::string outputDisplayName(const std::string& fileName, OutputKind kind) {
    if (fileName.empty())
        return {};
    const std::string display = shortenPath(fileName);
    if (nameHasExtension(display, kind))
        return display;
    // One file per channel: "_xx" stands for the channel's number.
    return display + (outputKindFacts(kind).perChannel ? "_xx" : "") + outputExtension(kind);
}

void MainWindow::saveAs() {
    jobAwaitingClose_ = false;  // a new name is a new job, whatever window is still up
    output_.fileName.clear();
    output_ = askOutputName(this, output_);
    // The typed extension decides the kind, as on the command line.
    output_.kind = kindOfTypedName(output_.fileName, output_.kind);
    renderOutput();
    if (output_.fileName.empty()) {
        returnToOutputChoice();
        showNotice(Notice::NoFileName);
        return;
    }
    // The free space that matters now is the output's (blank while unknown).
    freeSpaceFigure_->setText(freeMbText(freeSpaceBytes(folderOf(output_.fileName))));
    enterState(WindowState::OutputChosen);
    // The kind decides what the export writes.
    refreshEstimate();
}

void MainWindow::renderOutput() {
    QString text = QString::fromStdString(outputDisplayName(output_.fileName, output_.kind));
    // The setting is easy to forget in its context menu: the Save line says it.
    if (hashSources_)
        text += text.isEmpty() ? "(hash source files)" : "  (hash source files)";
    outputLine_->setText(text);
}

// After a job, or when no name was given: the output is to be named again.
void MainWindow::returnToOutputChoice() {
    freeSpaceFigure_->setText(freeMbText(freeSpaceBytes(workFolder_)));
    progressWindow_.resetPercent(false);
    output_.fileName.clear();
    renderOutput();
    // The range of the chosen recordings, all channels, and the baseline again.
    setChannelsQuietly(ChannelSet::all());
    channelsOpen_ = false;
    selection_.setRange(selection_.firstFrameTime(), selection_.lastFrameTime());
    renderRange(selection_.start(), selection_.end());
    selection_.resetEstimate();
    selection_.checkRange();
    rangeRefused_ = false;
    enterState(WindowState::Choosing);
    refreshEstimate();
    progressWindow_.showActivity(QString());
}

}  // namespace tarvel
