// The names of an export's output files, formed from its save name.
#pragma once

#include <string>

#include "engine/export/output_kind.h"

namespace tarvel {

// Output names exactly as the writers form them (also shown by the fronts).
std::string drvFirstName(const std::string& saveName);
// part 0 = first file, 1 = "(1)", ... 9 = "(9)", 10 = "(10)", and so on.
std::string drvPartName(const std::string& saveName, int part);
std::string aviChannelName(const std::string& saveName, int channel,
                           int part);  // part 0 = first
// "NAME_NN.mkv" (a save name ending in ".mkv" loses it first); never split.
std::string mkvChannelName(const std::string& saveName, int channel);
// "NAME_NN.png", the view beside a still "NAME_NN.jpg": 720 x 448 with the
// recorded time burned in.
std::string stillViewName(const std::string& saveName, int channel);
// "NAME_NN.mp4" (a save name ending in ".mp4" loses it first); never split.
std::string mp4ChannelName(const std::string& saveName, int channel);
// "NAME_NN.jpg" (a save name ending in ".jpg" loses it first).
std::string stillChannelName(const std::string& saveName, int channel);
// ".drv", ".avi", ".mkv" or ".jpg".
const char* outputExtension(OutputKind kind);

}  // namespace tarvel
