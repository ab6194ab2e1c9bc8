/*
 * Turns outcome codes into message strings and shortens long lists for display. noticeText gives
 * the sentence for a code, and nothingSelectedText extends one of these with the first recording
 * left out. cutListText keeps the leading lines and lets moreText count the rest.
 */
#include "engine/selection/messages.h"

#include <algorithm>

#include "engine/selection/event_list.h"

namespace tarvel {

std::string noticeText(Notice notice) {
    switch (notice) {
        case Notice::NothingSelected:
            return "Get nothing from your selection!!";
        case Notice::NoChannel:
            return "No camera selected!!";
        case Notice::NoFileName:
            return "Please specify file name!!";
        case Notice::OutOfRange:
            return "Time is out of range!!";
        case Notice::EndBeforeStart:
            return "End time < Start time!!";
        case Notice::WorkFolderListError:
            return " When Getlist, Open dir_db error!";
        case Notice::FolderListError:
            return "Open dir_x error!";
        case Notice::ForeignCatalogue:
            return "The work folder now holds another run's catalogue: please Select again!";
        case Notice::TooManyEventRows:
            return "Too many events: only the first " + std::to_string(kMaxEventRows) +
                   " are listed!";
        case Notice::WriteError:
            return "Write file error!";
        case Notice::OpenError:
            return "Open drv file error!";
        case Notice::Finished:
            return "Finish!!";
        case Notice::PictureUndecodable:
            return "the picture could not be decoded";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can still warn when a new Notice lacks its case.
    return {};
}

std::string nothingSelectedText(const std::vector<LeftOutRecording>& leftOut) {
    std::string text = noticeText(Notice::NothingSelected);
    if (leftOut.empty())
        return text;
    text += " Not listed: " + leftOut[0].path + ": " + leftOutReasonText(leftOut[0]);
    if (leftOut.size() > 1)
        text += ", and " + std::to_string(leftOut.size() - 1) + " more";
    return text;
}

std::string moreText(size_t leftOut) {
    return leftOut > 0 ? "\n... and " + std::to_string(leftOut) + " more" : std::string();
}

std::string cutListText(const std::vector<std::string>& lines, size_t shown) {
    std::string text;
    // The heading does not count towards `shown`, and the empty test keeps size() - 1 from
    // wrapping around. Ten lines with shown = 3 keep 1 + min(9, 3) = 4, and moreText then reports
    // 6.
    const size_t kept = lines.empty() ? 0 : 1 + std::min(lines.size() - 1, shown);
    for (size_t k = 0; k < kept; ++k)
        text += (k ? "\n" : "") + lines[k];
    return text + moreText(lines.size() - kept);
}

}  // namespace tarvel
