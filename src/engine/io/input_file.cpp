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

InputFile::InputFile(size_t buffer_bytes) : buf_(buffer_bytes ? buffer_bytes : 4096) {}

InputFile::~InputFile() {
    close();
}

bool InputFile::open(const std::string& path) {
    close();
    path_ = path;
    error_.reset();
    if (fault_armed()) {
        if (int err = fault_open(path, false)) {
            error_ = IoError{"open", path, std::error_code(err, std::generic_category())};
            return false;
        }
    }
    std::string inner;
    if (auto volume = attached_volume(path, &inner)) {
        std::error_code ec;
        image_file_ = volume->open(inner, ec);
        if (!image_file_) {
            error_ = IoError{"open", path, ec};
            return false;
        }
        buf_start_ = 0;
        buf_len_ = 0;
        pos_ = 0;
        small_until_ = 0;
        return true;
    }
    int fd;
    do {
        // Without O_NONBLOCK a FIFO planted on the disk would block here, out of
        // reach of a cancel; anything not a regular file is refused below.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = IoError{"open", path, std::error_code(errno, std::generic_category())};
        return false;
    }
    struct stat st {};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        const std::error_code code = !stat_ok ? std::error_code(errno, std::generic_category())
                                     : S_ISDIR(st.st_mode)
                                         ? std::make_error_code(std::errc::is_a_directory)
                                         : make_error_code(FileError::NotRegularFile);
        ::close(fd);
        error_ = IoError{"open", path, code};
        return false;
    }
    fd_ = fd;
    buf_start_ = 0;
    buf_len_ = 0;
    pos_ = 0;
    small_until_ = 0;
    return true;
}

void InputFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    image_file_.reset();
    buf_len_ = 0;
    buf_start_ = 0;
    pos_ = 0;
}

bool InputFile::fill() {
    buf_start_ = pos_;
    buf_len_ = 0;
    // Near a region that failed, read sector by sector: one bad sector must not
    // hide the readable data before it, nor cost a failing big read per sector.
    size_t want = pos_ < small_until_ ? std::min(kSectorBytes, buf_.size()) : buf_.size();
    while (true) {
        ssize_t got = pread_some(buf_.data(), want, buf_start_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (want > kSectorBytes) {
                small_until_ = buf_start_ + buf_.size();
                want = kSectorBytes;
                continue;
            }
            error_ = IoError{"read", path_, std::error_code(errno, std::generic_category())};
            return false;
        }
        buf_len_ = static_cast<size_t>(got);
        return got > 0;
    }
}

ssize_t InputFile::pread_some(void* dst, size_t n, uint64_t offset) {
    if (!image_file_)
        return checked_pread(path_, fd_, dst, n, offset);
    if (fault_armed()) {
        int err = 0;
        n = fault_read(path_, offset, n, err);
        if (err) {
            errno = err;
            return -1;
        }
    }
    int err = 0;
    const int64_t got = image_file_->read_at(offset, dst, n, err);
    if (got < 0)
        errno = err;
    return static_cast<ssize_t>(got);
}

size_t InputFile::read_buffered(void* dst, size_t n) {
    if (!is_open())
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ < buf_start_ || pos_ >= buf_start_ + buf_len_) {
            // Large reads skip the buffer entirely.
            if (n - done >= buf_.size()) {
                size_t got = read_at(pos_, out + done, n - done);
                pos_ += got;
                return done + got;
            }
            if (!fill())
                return done;
        }
        size_t off = static_cast<size_t>(pos_ - buf_start_);
        size_t take = std::min(n - done, buf_len_ - off);
        std::memcpy(out + done, buf_.data() + off, take);
        done += take;
        pos_ += take;
    }
    return done;
}

bool InputFile::seek(int64_t pos) {
    if (pos < 0 || !is_open())
        return false;
    pos_ = static_cast<uint64_t>(pos);
    return true;
}

size_t InputFile::read_at(uint64_t offset, void* dst, size_t n) {
    if (!is_open())
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread_some(out + done, n - done, offset + done);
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
    if (image_file_)
        return image_file_->size();
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace tarvel
