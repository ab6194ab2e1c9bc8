// Captions, prompts and figures of the main window's Info box.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

inline constexpr const char* kDiskFreeCaption = "Disk free size : ";
inline constexpr const char* kRecordSizeCaption = "Size of the avalible Record file(s) : ";
inline constexpr const char* kEstimateCaption = "Appoximate size of drv/avi file(s) : ";
inline constexpr const char* kFromCaption = "From : ";
inline constexpr const char* kToCaption = "To : ";
inline constexpr const char* kMessageCaption = "Message : ";
inline constexpr const char* kSelectPrompt = "Please click 'Select' ";
inline constexpr const char* kSaveAsPrompt = "Please click 'Save as...' ";
inline constexpr const char* kButtonPrompt = "button. ";

// Header cells of the event list, columns 0 to 4.
inline const std::array<std::string, 5> kEventListHeaders = {"FileName", "Start time", "A / M / V",
                                                             "Event time", "Channel"};

// "N MB " of a figure already in MB.
inline QString MBFigureText(int64_t mb) {
    return QString::number(mb) + " MB ";
}
// "N MB " of a byte count, whole MB.
inline QString BytesMBText(int64_t bytes) {
    return MBFigureText(bytes / 1048576);
}
// The free space, or nothing when it is not known.
inline QString FreeMBText(std::optional<uint64_t> free_bytes) {
    return free_bytes ? BytesMBText(static_cast<int64_t>(*free_bytes)) : QString();
}

}  // namespace tarvel
