#include "engine/formats/x_record.h"

#include <algorithm>

namespace tarvel {

bool XFileReader::open(const std::string& path) {
    ended_ = false;
    capped_ = false;
    recordsLeft_ = 0;
    return opened(file_.open(path));
}

bool XFileReader::open(const std::string& path, FolderHandles& folders) {
    ended_ = false;
    capped_ = false;
    recordsLeft_ = 0;
    return opened(file_.open(path, folders));
}

bool XFileReader::opened(bool ok) {
    if (!ok)
        return false;
    // The size when opened bounds the loop: a file that grows while it is read
    // adds nothing.
    const uint64_t records = file_.openedSize() / kXRecordSize;
    recordsLeft_ = std::min<uint64_t>(records, kMaxXRecords);
    cappedPending_ = records > kMaxXRecords;
    return true;
}

bool XFileReader::next(XRecord& out) {
    if (ended_ || !file_.isOpen())
        return false;
    if (recordsLeft_ == 0) {
        // Cut at the cap only when records before the trailer were left unread.
        if (cappedPending_ && file_.readExact(out.raw.data(), kXRecordSize) && !out.isTrailer())
            capped_ = true;
        ended_ = true;
        return false;
    }
    --recordsLeft_;
    if (!file_.readExact(out.raw.data(), kXRecordSize) || out.isTrailer()) {
        ended_ = true;
        return false;
    }
    return true;
}

bool XFileReader::notRegular() const {
    if (!file_.error())
        return false;
    const std::error_code& c = file_.error()->code;
    return c == makeErrorCode(FileError::NotRegularFile) ||
           c == std::make_error_code(std::errc::is_a_directory);
}

}  // namespace tarvel
