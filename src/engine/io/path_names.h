// The folder and the name of a path, read from its text alone (no file
// system access, no symbolic links followed).
#pragma once

#include <string>

namespace tarvel {

// The folder a path names its file in: "." when it names none, "/" for a file
// at the root.
inline std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name after the last "/".
inline std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tarvel
