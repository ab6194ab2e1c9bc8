// The acquisition hashes an EnCase (E01) image stores, and a check of them
// against the media it holds, through libewf.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvel {

struct EwfHashes {
    bool readable = false;  // the segment files could be opened
    std::string error;      // in words, when not
    std::string md5, sha1;  // as stored at acquisition (lowercase hex); empty when none
    // With verify: the media read to its end and hashed again.
    bool checked = false;
    bool cancelled = false;
    std::string checkError;  // a read of the media failed
    std::string mediaMd5, mediaSha1;
    bool matches() const {
        return checked && (!md5.empty() || !sha1.empty()) && (md5.empty() || md5 == mediaMd5) &&
               (sha1.empty() || sha1 == mediaSha1);
    }
};

// `files` are the image's segment files (E01, E02, ...). Verifying reads the
// whole media; `cancelled` is asked between reads.
EwfHashes readEwfHashes(const std::vector<std::string>& files, bool verify,
                        const std::function<bool()>& cancelled = {});

}  // namespace tarvel
