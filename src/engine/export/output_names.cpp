/*
 * Forms every output name by string work alone: the kind's own extension is taken off the save
 * name, the marks are added and the extension is put back. "clip" and "clip.avi" therefore both
 * give "clip_03.avi" for channel 3, while another kind's extension stays in the name.
 */
#include "engine/export/output_names.h"

#include "engine/export/output_kind_table.h"

namespace tarvel {

namespace {

// "_01" .. "_16".
std::string channelMark(int channel) {
    return channel < 10 ? "_0" + std::to_string(channel) : "_" + std::to_string(channel);
}

// partPattern in output_plan.cpp cuts this mark off by its length, so both must change together.
std::string partMark(int part) {
    return "(" + std::to_string(part) + ")";
}

}  // namespace

std::string drvFirstName(const std::string& saveName) {
    return drvPartName(saveName, 0);
}

std::string drvPartName(const std::string& saveName, int part) {
    const std::string ext = outputExtension(OutputKind::Drv);
    // "a" and "a.drv" both give "a.drv" here, and "a(2).drv" as part 2.
    if (part == 0)
        return nameHasExtension(saveName, OutputKind::Drv) ? saveName : saveName + ext;
    return nameWithoutExtension(saveName, OutputKind::Drv) + partMark(part) + ext;
}

std::string aviChannelName(const std::string& saveName, int channel, int part) {
    // The part follows the channel: "a_03(1).avi".
    return nameWithoutExtension(saveName, OutputKind::Avi) + channelMark(channel) +
           (part == 0 ? std::string() : partMark(part)) + outputExtension(OutputKind::Avi);
}

std::string mkvChannelName(const std::string& saveName, int channel) {
    return nameWithoutExtension(saveName, OutputKind::Mkv) + channelMark(channel) +
           outputExtension(OutputKind::Mkv);
}

std::string stillViewName(const std::string& saveName, int channel) {
    // Starts from the finished picture name, so picture and view cannot differ in their channel
    // mark.
    return nameWithoutExtension(stillChannelName(saveName, channel), OutputKind::Still) + ".png";
}

std::string mp4ChannelName(const std::string& saveName, int channel) {
    return nameWithoutExtension(saveName, OutputKind::Mp4) + channelMark(channel) +
           outputExtension(OutputKind::Mp4);
}

std::string stillChannelName(const std::string& saveName, int channel) {
    return nameWithoutExtension(saveName, OutputKind::Still) + channelMark(channel) +
           outputExtension(OutputKind::Still);
}

const char* outputExtension(OutputKind kind) {
    return outputKindFacts(kind).extension;
}

}  // namespace tarvel
