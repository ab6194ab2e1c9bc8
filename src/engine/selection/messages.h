// The fixed texts both fronts show for the selection flow's outcomes: the
// windows in message boxes, tarvel-export on stderr. Texts that only a window
// shows live with that window.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/catalogue/left_out.h"

namespace tarvel {

enum class Notice {
    NothingSelected,      // the mode lists no recording, or the pick matches none
    NoChannel,            // the request checks no channel
    NoFileName,           // the request names no output
    OutOfRange,           // the range leaves the listed span
    EndBeforeStart,       // the range ends before it starts
    WorkFolderListError,  // the work folder could not be listed when loading
    FolderListError,      // a recording folder could not be listed when scanning
    ForeignCatalogue,     // the work folder holds another source's catalogue
    TooManyEventRows,     // the event list was cut at kMaxEventRows
    WriteError,           // an output lost data
    OpenError,            // an l, i or output file could not be opened
    Finished,             // the job wrote everything it was asked for
    PictureUndecodable,   // a picture does not decode whole: its view is the card
};

std::string noticeText(Notice notice);

// "Get nothing from your selection!!" and, when the scan found recordings it
// could not list, why: the first of them with its reason and how many more
// there are ("... Not listed: PATH: the i file is missing").
std::string nothingSelectedText(const std::vector<LeftOutRecording>& leftOut);

// The line that ends a list cut short to fit a message box: "\n... and N
// more" for the N lines left out; empty when none was.
std::string moreText(size_t leftOut);

// A list for a message box: its first line (the heading) and at most `shown`
// lines after it, one per line, then MoreText for the rest.
std::string cutListText(const std::vector<std::string>& lines, size_t shown);

}  // namespace tarvel
