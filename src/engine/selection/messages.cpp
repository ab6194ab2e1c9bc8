#include "engine/selection/messages.h"

#include "engine/selection/event_list.h"

namespace tarvel {

std::string NoticeText(Notice notice) {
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
    }
    return {};
}

}  // namespace tarvel
