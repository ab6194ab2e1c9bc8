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
// The figure under it is the most the export will write (its files, their
// audio, the manifest): the bound its free-space check takes, and it says so.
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
inline QString mbFigureText(int64_t mb) {
    return QString::number(mb) + " MB ";
}
// "N MB " of a byte count, whole MB.
inline QString bytesMbText(int64_t bytes) {
    return mbFigureText(bytes / 1048576);
}
// The bound of what an export writes, rounded up: "at most N MB ", or GB with
// one decimal from 10 GB on.
inline QString sizeBoundText(uint64_t bytes) {
    constexpr uint64_t kMB = 1048576, kTenGB = 10240 * kMB;
    if (bytes < kTenGB)
        return "at most " + mbFigureText(static_cast<int64_t>((bytes + kMB - 1) / kMB));
    const uint64_t tenths = (bytes + kMB * 1024 / 10 - 1) / (kMB * 1024 / 10);
    return QString("at most %1.%2 GB ").arg(tenths / 10).arg(tenths % 10);
}
// The free space, or nothing when it is not known.
inline QString freeMbText(std::optional<uint64_t> freeBytes) {
    return freeBytes ? bytesMbText(static_cast<int64_t>(*freeBytes)) : QString();
}

}  // namespace tarvel
