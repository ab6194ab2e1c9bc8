#include "engine/formats/x_record.h"

#include <algorithm>

namespace tarvel {

bool XFileReader::open(const std::string& path) {
    ended_ = false;
    capped_ = false;
    records_left_ = 0;
    return opened(file_.open(path));
}

bool XFileReader::open(const std::string& path, FolderHandles& folders) {
    ended_ = false;
    capped_ = false;
    records_left_ = 0;
    return opened(file_.open(path, folders));
}

bool XFileReader::opened(bool ok) {
    if (!ok)
        return false;
    // The size when opened bounds the loop: a file that grows while it is read
    // adds nothing.
    const uint64_t records = file_.opened_size() / kXRecordSize;
    records_left_ = std::min<uint64_t>(records, kMaxXRecords);
    capped_pending_ = records > kMaxXRecords;
    return true;
}

bool XFileReader::next(XRecord& out) {
    if (ended_ || !file_.is_open())
        return false;
    if (records_left_ == 0) {
        // Cut at the cap only when records before the trailer were left unread.
        if (capped_pending_ && file_.read_exact(out.raw.data(), kXRecordSize) && !out.is_trailer())
            capped_ = true;
        ended_ = true;
        return false;
    }
    --records_left_;
    if (!file_.read_exact(out.raw.data(), kXRecordSize) || out.is_trailer()) {
        ended_ = true;
        return false;
    }
    return true;
}

bool XFileReader::not_regular() const {
    if (!file_.error())
        return false;
    const std::error_code& c = file_.error()->code;
    return c == make_error_code(FileError::NotRegularFile) ||
           c == std::make_error_code(std::errc::is_a_directory);
}

}  // namespace tarvel
