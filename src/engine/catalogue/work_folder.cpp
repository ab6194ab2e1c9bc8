#include "engine/catalogue/work_folder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvel {

namespace {

// mkdir -p with mode 0700 for every level it creates; existing levels are left
// as they are.
bool make_private_dirs(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (!make_private_dirs(path.substr(0, slash)))
            return false;
    }
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string strip_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

std::string tool_cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative value is not a valid cache location; fall back as when unset.
    if (xdg && xdg[0] == '/')
        return strip_trailing_slashes(xdg) + "/tarvel-tool";
    const char* home = std::getenv("HOME");
    std::string base = (home && *home) ? strip_trailing_slashes(home) : std::string();
    return base + "/.cache/tarvel-tool";
}

std::string work_folder_path() {
    return tool_cache_folder() + "/data_base";
}

std::optional<std::string> PrepareWorkFolder(const std::string& cache_folder) {
    std::string base = strip_trailing_slashes(cache_folder);
    std::string work = base + "/data_base";
    if (!make_private_dirs(base) || !make_private_dirs(work))
        return std::nullopt;
    for (const char* name : {kIdxDup, kIdxEvent, kIdxSch}) {
        ::unlink((work + "/" + name).c_str());
    }
    return work;
}

std::optional<uint64_t> free_space_bytes(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

}  // namespace tarvel
