/*
 * Turns left-out entries into text in two separate forms: a fixed code that depends on the reason
 * alone, and a readable phrase that may include the entry's detail. The list for display is built
 * from the phrases, under a headline that counts recordings and unlistable folders apart. Nothing
 * is stored between calls.
 */
#include "engine/catalogue/left_out.h"

namespace tarvel {

// Returns string literals, so the pointer stays valid and the caller frees nothing.
const char* leftOutCode(LeftOutReason reason) {
    switch (reason) {
        case LeftOutReason::XFileMissing:
            return "x-file-missing";
        case LeftOutReason::XFileUnreadable:
            return "x-file-unreadable";
        case LeftOutReason::NotRegularFile:
            return "not-regular-file";
        case LeftOutReason::NoRecordingRecord:
            return "no-recording-record";
        case LeftOutReason::FolderUnlistable:
            return "folder-unlistable";
        case LeftOutReason::IFileMissing:
            return "i-file-missing";
        case LeftOutReason::LFileMissing:
            return "l-file-missing";
    }
    // Reached only by a value outside the named reasons.
    return "left-out";
}

std::string leftOutReasonText(const LeftOutRecording& r) {
    // Detail "only the x file is there" gives "the l file is missing (only the x file is there)";
    // an empty detail adds no brackets.
    auto with = [&](const std::string& text) {
        return r.detail.empty() ? text : text + " (" + r.detail + ")";
    };
    switch (r.reason) {
        case LeftOutReason::XFileMissing:
            return with("the x file is missing");
        case LeftOutReason::XFileUnreadable:
            return with("the x file cannot be read");
        case LeftOutReason::NotRegularFile:
            // Here the detail names the file, so it becomes the subject of the sentence instead of
            // a bracketed addition.
            return r.detail.empty() ? "a file of it is not a regular file"
                                    : r.detail + " is not a regular file";
        case LeftOutReason::NoRecordingRecord:
            // The detail is not shown for this reason.
            return "the x file holds no record of the recording (empty or damaged)";
        case LeftOutReason::FolderUnlistable:
            return with("the folder cannot be listed, none of its recordings is listed");
        case LeftOutReason::IFileMissing:
            return with("the i file is missing");
        case LeftOutReason::LFileMissing:
            return with("the l file is missing");
    }
    return "left out";
}

std::vector<std::string> leftOutLines(const std::vector<LeftOutRecording>& leftOut) {
    std::vector<std::string> lines;
    if (leftOut.empty())
        return lines;
    size_t folders = 0;
    // Each comparison adds 0 or 1, so folders cannot exceed the list size and the subtraction
    // below cannot wrap.
    for (const auto& r : leftOut)
        folders += r.reason == LeftOutReason::FolderUnlistable;
    const size_t recordings = leftOut.size() - folders;
    std::string head;
    if (recordings > 0)
        head = std::to_string(recordings) + " recording(s) were left out of the list!";
    if (folders > 0)
        head += std::string(head.empty() ? "" : " ") + std::to_string(folders) +
                " recording folder(s) could not be listed!";
    // The head is never empty here, since a non-empty list makes at least one count positive.
    // Three entries with one folder among them start with 2 recordings, then 1 folder, on the same
    // line, and give four lines in all.
    lines.push_back(head);
    for (const auto& r : leftOut)
        lines.push_back(r.path + ": " + leftOutReasonText(r));
    return lines;
}

}  // namespace tarvel
