// The free space of the file system that holds a folder, as an unprivileged
// user may fill it: the figure the free-space check of an export compares
// with, and the one the window shows for the work folder and the output folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

struct FreeSpace {
    uint64_t availableBytes = 0;
    uint64_t blockBytes = 0;  // the file system's block: a file's last one is taken whole
};

// nullopt when the file system cannot be asked (no such folder, no access).
std::optional<FreeSpace> folderFreeSpace(const std::string& folder);

// folderFreeSpace's available bytes.
std::optional<uint64_t> freeSpaceBytes(const std::string& path);

}  // namespace tarvel
