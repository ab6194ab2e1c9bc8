#include "engine/export/output_names.h"

#include <string_view>

namespace tarvel {

namespace {

// The extension as the save dialog's front sees it: from the last "." of the
// last path component, or empty.
std::string extension_of(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return name.substr(dot);
}

constexpr std::string_view kDrvExtension = ".drv";
constexpr std::string_view kAviExtension = ".avi";
constexpr std::string_view kMkvExtension = ".mkv";
constexpr std::string_view kJpgExtension = ".jpg";
constexpr std::string_view kMp4Extension = ".mp4";

// "_01" .. "_16".
std::string channel_mark(int channel) {
    return channel < 10 ? "_0" + std::to_string(channel) : "_" + std::to_string(channel);
}

std::string part_mark(int part) {
    return "(" + std::to_string(part) + ")";
}

}  // namespace

std::string drv_first_name(const std::string& save_name) {
    return drv_part_name(save_name, 0);
}

std::string drv_part_name(const std::string& save_name, int part) {
    const bool has_ext = extension_of(save_name) == kDrvExtension;
    if (part == 0)
        return has_ext ? save_name : save_name + std::string(kDrvExtension);
    std::string stem =
        has_ext ? save_name.substr(0, save_name.size() - kDrvExtension.size()) : save_name;
    return stem + part_mark(part) + std::string(kDrvExtension);
}

std::string avi_channel_name(const std::string& save_name, int channel, int part) {
    std::string stem = extension_of(save_name) == kAviExtension
                           ? save_name.substr(0, save_name.size() - kAviExtension.size())
                           : save_name;
    // Two digits: "_01" .. "_16".
    std::string mark =
        channel < 10 ? "_0" + std::to_string(channel) : "_" + std::to_string(channel);
    return stem + mark + (part == 0 ? std::string() : part_mark(part)) + std::string(kAviExtension);
}

std::string mkv_channel_name(const std::string& save_name, int channel) {
    std::string stem = extension_of(save_name) == kMkvExtension
                           ? save_name.substr(0, save_name.size() - kMkvExtension.size())
                           : save_name;
    return stem + channel_mark(channel) + std::string(kMkvExtension);
}

std::string still_view_name(const std::string& save_name, int channel) {
    const std::string jpg = still_channel_name(save_name, channel);
    return jpg.substr(0, jpg.size() - kJpgExtension.size()) + ".png";
}

std::string mp4_channel_name(const std::string& save_name, int channel) {
    std::string stem = extension_of(save_name) == kMp4Extension
                           ? save_name.substr(0, save_name.size() - kMp4Extension.size())
                           : save_name;
    return stem + channel_mark(channel) + std::string(kMp4Extension);
}

std::string still_channel_name(const std::string& save_name, int channel) {
    std::string stem = extension_of(save_name) == kJpgExtension
                           ? save_name.substr(0, save_name.size() - kJpgExtension.size())
                           : save_name;
    return stem + channel_mark(channel) + std::string(kJpgExtension);
}

const char* output_extension(OutputKind kind) {
    switch (kind) {
        case OutputKind::Drv:
            return ".drv";
        case OutputKind::Avi:
            return ".avi";
        case OutputKind::Mkv:
            return ".mkv";
        case OutputKind::Still:
            return ".jpg";
        case OutputKind::Mp4:
            return ".mp4";
    }
    return ".drv";
}

}  // namespace tarvel
