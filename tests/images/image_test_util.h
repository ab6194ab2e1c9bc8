// What the image tests share: the tools the sample images are made with, a
// file's SHA-256 and tarvel-export run with a home of its own.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/io/sha256.h"
#include "support/build_paths.h"
#include "support/subprocess.h"

namespace tarvel::image_test {

inline const std::string kExport = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";

inline bool haveTools() {
    for (const char* t : {"/usr/sbin/mkfs.fat", "/usr/bin/mcopy", "/usr/bin/ewfacquire"})
        if (access(t, X_OK) != 0)
            return false;
    return true;
}

inline std::string sha256Of(const std::string& path) {
    FileHasher h;
    return h.hash(path).sha256;
}

// tarvel-export with `args`, its work folder under `home`, at most 120 s.
inline test_support::ProcessResult runExportIn(const std::string& home,
                                               std::vector<std::string> args) {
    args.insert(args.begin(), {"120", kExport});
    test_support::ProcessOptions po;
    po.environment = {{"HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}, {"TZ", "UTC"}};
    return test_support::runProgram("/usr/bin/timeout", args, po);
}

}  // namespace tarvel::image_test
