#include "engine/export/output_names.h"

#include "engine/export/output_kind_table.h"

namespace tarvel {

namespace {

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
    const std::string ext = output_extension(OutputKind::Drv);
    if (part == 0)
        return name_has_extension(save_name, OutputKind::Drv) ? save_name : save_name + ext;
    return name_without_extension(save_name, OutputKind::Drv) + part_mark(part) + ext;
}

std::string avi_channel_name(const std::string& save_name, int channel, int part) {
    return name_without_extension(save_name, OutputKind::Avi) + channel_mark(channel) +
           (part == 0 ? std::string() : part_mark(part)) + output_extension(OutputKind::Avi);
}

std::string mkv_channel_name(const std::string& save_name, int channel) {
    return name_without_extension(save_name, OutputKind::Mkv) + channel_mark(channel) +
           output_extension(OutputKind::Mkv);
}

std::string still_view_name(const std::string& save_name, int channel) {
    return name_without_extension(still_channel_name(save_name, channel), OutputKind::Still) +
           ".png";
}

std::string mp4_channel_name(const std::string& save_name, int channel) {
    return name_without_extension(save_name, OutputKind::Mp4) + channel_mark(channel) +
           output_extension(OutputKind::Mp4);
}

std::string still_channel_name(const std::string& save_name, int channel) {
    return name_without_extension(save_name, OutputKind::Still) + channel_mark(channel) +
           output_extension(OutputKind::Still);
}

const char* output_extension(OutputKind kind) {
    return output_kind_facts(kind).extension;
}

}  // namespace tarvel
