/*
 * Reads and writes files through user-space buffers that objects keep from one file to the next.
 * InputFile caches one window of the file and reads with pread, so seeks just change a number and
 * positional reads leave the window alone. OutputFile collects bytes at the end of its buffer and
 * relies on the descriptor's own offset, so pending bytes must be flushed before anything else is
 * written. Its first error sticks until the next create or open_existing, and close() reports it.
 * copy_from joins the two classes, through the buffer, the kernel or a fallback buffer.
 */
#include "engine/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvel {

std::string IoError::message() const {
    return operation + " " + path + ": " + code.message();
}

// ---------------------------------------------------------------- InputFile

InputFile::InputFile(size_t buffer_bytes) : buf_(buffer_bytes ? buffer_bytes : 4096) {}

InputFile::~InputFile() {
    close();
}

bool InputFile::open(const std::string& path) {
    close();
    path_ = path;
    // Clears the previous file's error, so error() afterwards speaks only of this one.
    error_.reset();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = IoError{"open", path, std::error_code(errno, std::generic_category())};
        return false;
    }
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX systems and would fail only at the first read,
    // so it is reported here as an open error.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error_ = IoError{"open", path, std::make_error_code(std::errc::is_a_directory)};
        return false;
    }
    fd_ = fd;
    buf_start_ = 0;
    buf_len_ = 0;
    pos_ = 0;
    return true;
}

// Leaves error_ and path_ in place, so a failure can still be examined after closing; the buffer's
// memory also stays for the next open.
void InputFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buf_len_ = 0;
    buf_start_ = 0;
    pos_ = 0;
}

bool InputFile::fill() {
    // The window is moved to the read position and emptied before reading, so a failed read cannot
    // leave old bytes that look valid for the new offset.
    buf_start_ = pos_;
    buf_len_ = 0;
    while (true) {
        ssize_t got = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(buf_start_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_ = IoError{"read", path_, std::error_code(errno, std::generic_category())};
            return false;
        }
        buf_len_ = static_cast<size_t>(got);
        // False means end of file or an error; only the error also sets error_.
        return got > 0;
    }
}

size_t InputFile::read(void* dst, size_t n) {
    if (fd_ < 0)
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        // True also for an empty window, so the first read after open always loads data.
        if (pos_ < buf_start_ || pos_ >= buf_start_ + buf_len_) {
            // Large reads skip the buffer entirely.
            if (n - done >= buf_.size()) {
                // read_at already repeats until it has everything, reaches the end or fails, so
                // its result is final and the loop need not go on.
                size_t got = read_at(pos_, out + done, n - done);
                pos_ += got;
                return done + got;
            }
            if (!fill())
                return done;
        }
        size_t off = static_cast<size_t>(pos_ - buf_start_);
        // With a window of 1000 bytes starting at 4096 and pos_ at 5000, off is 904 and at most 96
        // bytes are taken; the next pass refills from 5096.
        size_t take = std::min(n - done, buf_len_ - off);
        std::memcpy(out + done, buf_.data() + off, take);
        done += take;
        pos_ += take;
    }
    return done;
}

bool InputFile::seek(int64_t pos) {
    if (pos < 0 || fd_ < 0)
        return false;
    // No check against the file's size: a position past the end is accepted and the next read
    // returns 0.
    pos_ = static_cast<uint64_t>(pos);
    return true;
}

size_t InputFile::read_at(uint64_t offset, void* dst, size_t n) {
    if (fd_ < 0)
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        // pread may deliver less than asked, so the loop continues at offset + done. The bytes
        // already read are still returned when a later pass fails.
        ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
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
    struct stat st {};
    // Asked of the system on each call, so it follows a file that is still growing.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// --------------------------------------------------------------- OutputFile

OutputFile::OutputFile(size_t buffer_bytes) : buf_(buffer_bytes ? buffer_bytes : 4096) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0)
        close();
}

void OutputFile::fail(const char* op, int err) {
    // Keeps the first error only, since later ones are often just its consequences. Callers pass
    // errno directly, before another call can change it.
    if (!error_)
        error_ = IoError{op, path_, std::error_code(err, std::generic_category())};
}

bool OutputFile::create(const std::string& path) {
    if (fd_ >= 0)
        close();
    path_ = path;
    // Starts the new file with a clean state, so the result of close() for the previous file has
    // to be read before the object is reused.
    error_.reset();
    buf_len_ = 0;
    pos_ = 0;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail("create", errno);
        return false;
    }
    fd_ = fd;
    return true;
}

bool OutputFile::open_existing(const std::string& path) {
    if (fd_ >= 0)
        close();
    path_ = path;
    error_.reset();
    buf_len_ = 0;
    pos_ = 0;
    int fd;
    do {
        // Writing starts at offset 0, so write() overwrites from the beginning, while write_at
        // patches a chosen place.
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail("open", errno);
        return false;
    }
    fd_ = fd;
    return true;
}

bool OutputFile::write_all(const uint8_t* p, size_t n, std::optional<uint64_t> offset) {
    size_t done = 0;
    while (done < n) {
        // With an offset, pwrite leaves the descriptor's position alone; without one, write
        // appends where the last sequential write ended.
        ssize_t put = offset ? ::pwrite(fd_, p + done, n - done, static_cast<off_t>(*offset + done))
                             : ::write(fd_, p + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            fail("write", errno);
            return false;
        }
        // A write that accepts nothing would loop forever, so it is treated as a full disk.
        if (put == 0) {
            fail("write", ENOSPC);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool OutputFile::flush() {
    if (fd_ < 0 || error_)
        return false;
    if (buf_len_ == 0)
        return true;
    size_t n = buf_len_;
    // Emptied before the write: if that fails, the error stops all later output, so these bytes
    // are never tried again.
    buf_len_ = 0;
    return write_all(buf_.data(), n, std::nullopt);
}

void OutputFile::write(const void* data, size_t n) {
    if (fd_ < 0 || error_)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
    // Counts the bytes as soon as they are accepted, so position() includes those still waiting in
    // the buffer.
    pos_ += n;
    if (buf_len_ + n <= buf_.size()) {
        std::memcpy(buf_.data() + buf_len_, p, n);
        buf_len_ += n;
        return;
    }
    // Pending bytes come earlier in the file and must go out before the new ones, whether those
    // are written directly or buffered.
    if (!flush())
        return;
    if (n >= buf_.size()) {
        write_all(p, n, std::nullopt);
        return;
    }
    std::memcpy(buf_.data(), p, n);
    buf_len_ = n;
}

void OutputFile::write_at(uint64_t offset, const void* data, size_t n) {
    if (fd_ < 0 || error_)
        return;
    if (!flush())
        return;
    write_all(static_cast<const uint8_t*>(data), n, offset);
}

uint64_t OutputFile::copy_from(InputFile& src, uint64_t src_offset, uint64_t n) {
    if (fd_ < 0 || error_ || !src.is_open())
        return 0;
    // Small payloads are cheaper through the buffer than through a system call.
    if (n <= buf_.size() / 4) {
        // With the default buffer of 1 MiB this path takes up to 262144 bytes. After a flush the
        // buffer is empty, so they surely fit.
        if (buf_len_ + n > buf_.size() && !flush())
            return 0;
        // Read straight into the free end of the buffer. A short source adds only what it
        // delivered, and its error stays with src.
        size_t got = src.read_at(src_offset, buf_.data() + buf_len_, static_cast<size_t>(n));
        buf_len_ += got;
        pos_ += got;
        return got;
    }
    // The kernel copy writes at the descriptor's offset, so the buffered bytes before it must
    // already be in the file.
    if (!flush())
        return 0;
    uint64_t done = 0;
    bool kernel_copy = true;
    while (done < n) {
        if (kernel_copy) {
            loff_t in_off = static_cast<loff_t>(src_offset + done);
            // The source offset is passed explicitly and the source's own position stays put; the
            // null output offset makes the kernel advance fd_, so later writes continue behind the
            // copy.
            ssize_t moved = ::copy_file_range(src.fd(), &in_off, fd_, nullptr,
                                              static_cast<size_t>(n - done), 0);
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                              errno == EOPNOTSUPP || errno == EBADF)) {
                kernel_copy = false;
                continue;
            }
            if (moved < 0) {
                // Could be either side; a read error on the source is not an
                // output failure, so retry through user space to tell them apart.
                kernel_copy = false;
                continue;
            }
            if (moved == 0)
                break;  // source ended
            done += static_cast<uint64_t>(moved);
            pos_ += static_cast<uint64_t>(moved);
            continue;
        }
        if (copy_buf_.empty())
            copy_buf_.resize(1 << 20);
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(copy_buf_.size(), n - done));
        // Starts at src_offset + done, so switching from the kernel copy to this path neither
        // repeats nor skips bytes.
        size_t got = src.read_at(src_offset + done, copy_buf_.data(), chunk);
        if (got == 0)
            break;
        if (!write_all(copy_buf_.data(), got, std::nullopt))
            break;
        done += got;
        pos_ += got;
        // read_at comes up short only at the end of the source or on an error, so another pass
        // would bring nothing.
        if (got < chunk)
            break;
    }
    return done;
}

bool OutputFile::copy_exact(InputFile& src, uint64_t src_offset, uint64_t n) {
    const uint64_t mark = pos_;
    if (copy_from(src, src_offset, n) == n)
        return true;
    // A short source is undone by going back to the mark. After an output error the file is
    // already lost and truncate_to would refuse.
    if (!error_)
        truncate_to(mark);
    return false;
}

bool OutputFile::truncate_to(uint64_t pos) {
    if (fd_ < 0 || error_ || pos > pos_)
        return false;
    // The part of the file already handed to the system. With pos_ 1000 and 300 bytes buffered it
    // is 700: cutting to 900 just shrinks the buffer to 200 bytes, while cutting to 600 must
    // shorten the file.
    const uint64_t flushed = pos_ - buf_len_;
    if (pos >= flushed) {
        buf_len_ = static_cast<size_t>(pos - flushed);
        pos_ = pos;
        return true;
    }
    buf_len_ = 0;
    if (::ftruncate(fd_, static_cast<off_t>(pos)) != 0) {
        fail("truncate", errno);
        return false;
    }
    // ftruncate does not move the descriptor's offset; without this seek the next write would
    // leave a gap of zeros behind the cut.
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
        fail("seek", errno);
        return false;
    }
    pos_ = pos;
    return true;
}

bool OutputFile::close() {
    // A second close repeats the verdict of the first instead of failing.
    if (fd_ < 0)
        return !error_;
    // The result may be ignored because a failed write is recorded in error_, which the return
    // value reads.
    flush();
    if (::close(fd_) != 0)
        fail("close", errno);
    fd_ = -1;
    return !error_;
}

}  // namespace tarvel
