/*
 * Turns the block counts statvfs reports for a folder into bytes, with nullopt when it fails.
 */
#include "engine/io/free_space.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace tarvel {

std::optional<FreeSpace> folderFreeSpace(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return std::nullopt;
    FreeSpace f;
    f.blockBytes = std::max<uint64_t>(vfs.f_frsize, 1);
    // Counted in f_frsize units: 1000 available units of 4096 bytes give 4096000.
    f.availableBytes = static_cast<uint64_t>(vfs.f_bavail) * f.blockBytes;
    return f;
}

std::optional<uint64_t> freeSpaceBytes(const std::string& path) {
    const auto f = folderFreeSpace(path);
    return f ? std::optional<uint64_t>(f->availableBytes) : std::nullopt;
}

}  // namespace tarvel
