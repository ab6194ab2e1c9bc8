/*
 * Reads a regular file through a descriptor or through an object from an attached image volume;
 * preadSome is where the two meet. Sequential reads are served from one window of the file, which
 * fill() loads at the read position, while readAt goes straight to the source. Each read names its
 * own offset, so seek() only has to change a number. Without a successful open, reads return 0
 * bytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/io/fault_hooks.h"
#include "engine/io/file_io.h"
#include "engine/io/source_volume.h"

namespace tarvel {

using namespace fault_hooks;

// ---------------------------------------------------------------- InputFile

InputFile::InputFile(size_t bufferBytes) : buf_(bufferBytes ? bufferBytes : 4096) {}

InputFile::~InputFile() {
    close();
}

bool InputFile::open(const std::string& path) {
    return openIn(path, nullptr);
}

bool InputFile::open(const std::string& path, FolderHandles& folders) {
    return openIn(path, &folders);
}

// An attached image is tried before the disk. The previous file is closed first and fd_ is set
// only once all checks have passed, so a failed open leaves the object closed, with path_ and
// error_ describing the attempt.
bool InputFile::openIn(const std::string& path, FolderHandles* folders) {
    close();
    path_ = path;
    error_.reset();
    if (faultArmed()) {
        if (int err = faultOpen(path, false)) {
            error_ = IoError{"open", path, std::error_code(err, std::generic_category())};
            return false;
        }
    }
    std::string inner;
    if (auto volume = attachedVolume(path, &inner)) {
        std::error_code ec;
        imageFile_ = volume->open(inner, ec);
        if (!imageFile_) {
            error_ = IoError{"open", path, ec};
            return false;
        }
        bufStart_ = 0;
        bufLen_ = 0;
        pos_ = 0;
        smallUntil_ = 0;
        openedSize_ = imageFile_->size();
        return true;
    }
    const int folder = folders ? folders->folderOf(path) : -1;
    int fd;
    do {
        // Without O_NONBLOCK a FIFO planted on the disk would block here, out of
        // reach of a cancel; anything not a regular file is refused below.
        constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        // Only the last component is looked up in the held folder: "/a/b/c" gives "c". Without a
        // slash, npos + 1 wraps to 0 and the whole path is used.
        fd = folder >= 0 ? ::openat(folder, path.c_str() + path.rfind('/') + 1, kFlags)
                         : ::open(path.c_str(), kFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = IoError{"open", path, std::error_code(errno, std::generic_category())};
        return false;
    }
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    if (!statOk || !S_ISREG(st.st_mode)) {
        // errno is taken before the close below, which could overwrite it.
        const std::error_code code = !statOk ? std::error_code(errno, std::generic_category())
                                     : S_ISDIR(st.st_mode)
                                         ? std::make_error_code(std::errc::is_a_directory)
                                         : makeErrorCode(FileError::NotRegularFile);
        ::close(fd);
        error_ = IoError{"open", path, code};
        return false;
    }
    fd_ = fd;
    bufStart_ = 0;
    bufLen_ = 0;
    pos_ = 0;
    // The offset belonged to the previous file; kept, it would slow reads of this one.
    smallUntil_ = 0;
    openedSize_ = static_cast<uint64_t>(st.st_size);
    return true;
}

void InputFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    imageFile_.reset();
    // An emptied window keeps the inline read() from serving bytes of the closed file. error_ and
    // path_ stay readable.
    bufLen_ = 0;
    bufStart_ = 0;
    pos_ = 0;
    openedSize_ = 0;
}

// Returns false at end of file as well as on an error; only error_ tells them apart.
bool InputFile::fill() {
    bufStart_ = pos_;
    bufLen_ = 0;
    // Near a region that failed, read sector by sector: one bad sector must not
    // hide the readable data before it, nor cost a failing big read per sector.
    size_t want = pos_ < smallUntil_ ? std::min(kSectorBytes, buf_.size()) : buf_.size();
    while (true) {
        ssize_t got = preadSome(buf_.data(), want, bufStart_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (want > kSectorBytes) {
                // With a 1 MiB buffer and a failed read at offset 0, fills below 1048576 ask for
                // 512 bytes each, and later ones for the full buffer again. error_ is set only if
                // the small read fails too.
                smallUntil_ = bufStart_ + buf_.size();
                want = kSectorBytes;
                continue;
            }
            error_ = IoError{"read", path_, std::error_code(errno, std::generic_category())};
            return false;
        }
        bufLen_ = static_cast<size_t>(got);
        return got > 0;
    }
}

ssize_t InputFile::preadSome(void* dst, size_t n, uint64_t offset) {
    if (!imageFile_)
        return checkedPread(path_, fd_, dst, n, offset);
    if (faultArmed()) {
        int err = 0;
        n = faultRead(path_, offset, n, err);
        if (err) {
            errno = err;
            return -1;
        }
    }
    // The image's error goes into errno, so callers handle both sources alike.
    int err = 0;
    const int64_t got = imageFile_->readAt(offset, dst, n, err);
    if (got < 0)
        errno = err;
    return static_cast<ssize_t>(got);
}

size_t InputFile::readBuffered(void* dst, size_t n) {
    if (!isOpen())
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) {
            // Large reads skip the buffer entirely.
            if (n - done >= buf_.size()) {
                // With a 1 MiB buffer and 100 bytes left in the window, a 2 MiB read copies those
                // 100 and fetches the other 2097052 directly. A short result is returned as it is,
                // since readAt has already retried up to the end or an error.
                size_t got = readAt(pos_, out + done, n - done);
                pos_ += got;
                return done + got;
            }
            if (!fill())
                return done;
        }
        size_t off = static_cast<size_t>(pos_ - bufStart_);
        size_t take = std::min(n - done, bufLen_ - off);
        std::memcpy(out + done, buf_.data() + off, take);
        done += take;
        pos_ += take;
    }
    return done;
}

bool InputFile::seek(int64_t pos) {
    // A position past the end is accepted; the next read there finds no data.
    if (pos < 0 || !isOpen())
        return false;
    pos_ = static_cast<uint64_t>(pos);
    return true;
}

// Bytes gathered before an error are still returned, with error_ set; pos_ does not move.
size_t InputFile::readAt(uint64_t offset, void* dst, size_t n) {
    if (!isOpen())
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        ssize_t got = preadSome(out + done, n - done, offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_ = IoError{"read", path_, std::error_code(errno, std::generic_category())};
            break;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

std::optional<uint64_t> InputFile::size() const {
    if (imageFile_)
        return imageFile_->size();
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace tarvel
