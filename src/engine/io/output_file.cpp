#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/io/fault_hooks.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"

namespace tarvel {

using namespace fault_hooks;

// --------------------------------------------------------------- OutputFile

OutputFile::OutputFile(size_t buffer_bytes) : buf_(buffer_bytes ? buffer_bytes : 4096) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0)
        close();
}

void OutputFile::fail(const char* op, int err) {
    if (!error_)
        error_ = IoError{op, path_, std::error_code(err, std::generic_category())};
    if (!lost_)
        lost_ = error_;
}

namespace {

int open_output(const std::string& path, int flags) {
    if (fault_armed()) {
        if (int err = fault_open(path, true)) {
            errno = err;
            return -1;
        }
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

void OutputFile::reset_for(const std::string& path) {
    if (fd_ >= 0)
        close();
    path_ = path;
    temp_path_.clear();
    error_.reset();
    lost_.reset();
    buf_len_ = 0;
    pos_ = disk_end_ = disk_size_ = 0;
    mark_ = durable_mark_ = 0;
    marked_ = false;
    kernel_copy_ = true;
    whole_only_ = false;
    writeback_from_ = 0;
}

bool is_temporary_name_of(const std::string& name, const std::string& of) {
    const std::string mark = kTemporaryMark;
    if (name.size() != of.size() + kTemporarySuffixBytes || name.compare(0, of.size(), of) != 0 ||
        name.compare(of.size(), mark.size(), mark) != 0)
        return false;
    for (size_t k = of.size() + mark.size(); k < name.size(); ++k) {
        const char c = name[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

namespace {

std::string temporary_name(const std::string& path) {
    static constexpr char kLetters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint8_t raw[6] = {};
    if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        // No entropy yet: a name that is merely unlikely to be taken is
        // enough, the exclusive create catches the rest.
        static std::atomic<uint64_t> counter{0};
        uint64_t v = static_cast<uint64_t>(::getpid()) * 2654435761u + counter.fetch_add(1) +
                     reinterpret_cast<uintptr_t>(&path);
        for (auto& b : raw) {
            b = static_cast<uint8_t>(v);
            v = v * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string name = path + kTemporaryMark;
    for (uint8_t b : raw)
        name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

// Syncs a file or folder; file systems that cannot sync are not an error.
int sync_fd(int fd, bool data_only) {
    int rc;
    do {
        rc = data_only ? ::fdatasync(fd) : ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && (errno == EINVAL || errno == EROFS || errno == ENOTSUP))
        return 0;
    return rc != 0 ? errno : 0;
}

}  // namespace

bool OutputFile::create(const std::string& path, CreateMode mode) {
    reset_for(path);
    if (mode == CreateMode::Replace) {
        int fd = open_output(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            fail("create", errno);
            return false;
        }
        fd_ = fd;
        return true;
    }
    whole_only_ = mode == CreateMode::PublishWhole;
    // Refused at once rather than at the end of the job.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        fail("create", EEXIST);
        return false;
    }
    if (fault_armed()) {
        if (int err = fault_open(path, true)) {
            fail("create", err);
            return false;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temporary_name(path);
        int fd;
        do {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            temp_path_ = temp;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    fail("create", errno);
    return false;
}

void OutputFile::adopt(int fd, const std::string& path) {
    reset_for(path);
    fd_ = fd;
}

bool OutputFile::open_existing(const std::string& path) {
    reset_for(path);
    int fd = open_output(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        fail("open", errno);
        return false;
    }
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        disk_size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool OutputFile::write_all(const uint8_t* p, size_t n, std::optional<uint64_t> offset) {
    size_t done = 0;
    while (done < n) {
        const uint64_t at = offset ? *offset + done : disk_end_;
        size_t len = n - done;
        ssize_t put;
        int injected = 0;
        if (fault_armed())
            len = fault_write(path_, at, len, disk_size_, injected);
        if (injected) {
            errno = injected;
            put = -1;
        } else {
            put = offset ? ::pwrite(fd_, p + done, len, static_cast<off_t>(at))
                         : ::write(fd_, p + done, len);
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            fail("write", errno);
            return false;
        }
        if (put == 0) {
            fail("write", ENOSPC);
            return false;
        }
        done += static_cast<size_t>(put);
        const uint64_t end = at + static_cast<uint64_t>(put);
        if (!offset)
            disk_end_ = end;
        if (end > disk_size_) {
            if (fault_armed())
                fault_space(static_cast<int64_t>(end - disk_size_));
            disk_size_ = end;
        }
    }
    if (marked_ && mark_ <= disk_end_)
        durable_mark_ = mark_;
    if (!offset)
        start_writeback();
    return true;
}

void OutputFile::start_writeback() {
    // A published file is synced at close. Sending what it holds to the disk
    // as it grows lets the disk work while the job goes on, so the sync at
    // close waits for the tail only. A hint: its errors show at that sync.
    writeback_from_ = std::min(writeback_from_, disk_end_);
    if (temp_path_.empty() || disk_end_ - writeback_from_ < kWritebackBytes)
        return;
    ::sync_file_range(fd_, static_cast<off64_t>(writeback_from_),
                      static_cast<off64_t>(disk_end_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
    writeback_from_ = disk_end_;
}

bool OutputFile::flush() {
    if (fd_ < 0 || error_)
        return false;
    if (buf_len_ == 0)
        return true;
    size_t n = buf_len_;
    buf_len_ = 0;
    return write_all(buf_.data(), n, std::nullopt);
}

void OutputFile::write(const void* data, size_t n) {
    if (fd_ < 0 || error_ || n == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
    pos_ += n;
    if (buf_len_ + n <= buf_.size()) {
        std::memcpy(buf_.data() + buf_len_, p, n);
        buf_len_ += n;
        return;
    }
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
    // Small payloads are cheaper through the buffer than through a flush and a
    // kernel copy; so is every payload that fits once this file has shown that
    // the kernel cannot copy into it.
    if (n < kKernelCopyMinBytes || (!kernel_copy_ && n <= buf_.size())) {
        if (buf_len_ + n > buf_.size() && !flush())
            return 0;
        size_t got = src.read_at(src_offset, buf_.data() + buf_len_, static_cast<size_t>(n));
        buf_len_ += got;
        pos_ += got;
        return got;
    }
    if (!flush())
        return 0;
    uint64_t done = 0;
    // A file inside an image has no descriptor to copy from.
    bool kernel_copy = kernel_copy_ && src.fd() >= 0;
    while (done < n) {
        if (kernel_copy) {
            loff_t in_off = static_cast<loff_t>(src_offset + done);
            size_t len = static_cast<size_t>(n - done);
            int injected = 0;
            if (fault_armed()) {
                // The kernel copy reads and writes in one call: either side's
                // fault stops it, and the user-space path below tells them apart.
                len = fault_read(src.path(), static_cast<uint64_t>(in_off), len, injected);
                if (!injected)
                    len = fault_write(path_, disk_end_, len, disk_size_, injected);
            }
            ssize_t moved;
            if (injected) {
                errno = injected;
                moved = -1;
            } else {
                moved = ::copy_file_range(src.fd(), &in_off, fd_, nullptr, len, 0);
            }
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                              errno == EOPNOTSUPP || errno == EBADF)) {
                // Not possible between these two files (another file system on
                // an older kernel, a file system without it): the rest of this
                // file goes through user space without asking again.
                kernel_copy = kernel_copy_ = false;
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
            disk_end_ += static_cast<uint64_t>(moved);
            if (disk_end_ > disk_size_) {
                if (fault_armed())
                    fault_space(static_cast<int64_t>(disk_end_ - disk_size_));
                disk_size_ = disk_end_;
            }
            if (marked_ && mark_ <= disk_end_)
                durable_mark_ = mark_;
            start_writeback();
            continue;
        }
        if (copy_buf_.empty())
            copy_buf_.resize(1 << 20);
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(copy_buf_.size(), n - done));
        size_t got = src.read_at(src_offset + done, copy_buf_.data(), chunk);
        if (got == 0)
            break;
        if (!write_all(copy_buf_.data(), got, std::nullopt))
            break;
        done += got;
        pos_ += got;
        if (got < chunk)
            break;
    }
    return done;
}

bool OutputFile::copy_exact(InputFile& src, uint64_t src_offset, uint64_t n) {
    const uint64_t mark = pos_;
    if (copy_from(src, src_offset, n) == n)
        return true;
    if (!error_)
        truncate_to(mark);
    return false;
}

namespace {

bool cut_file(int fd, const std::string& path, uint64_t pos, uint64_t& disk_size) {
    if (fault_armed())
        fault_notify(fault::Event::Truncate, path, pos, 0);
    if (::ftruncate(fd, static_cast<off_t>(pos)) != 0)
        return false;
    if (pos < disk_size && fault_armed())
        fault_space(-static_cast<int64_t>(disk_size - pos));
    disk_size = pos;
    return true;
}

}  // namespace

bool OutputFile::truncate_to(uint64_t pos) {
    if (fd_ < 0 || error_ || pos > pos_)
        return false;
    const uint64_t flushed = pos_ - buf_len_;
    if (pos >= flushed) {
        buf_len_ = static_cast<size_t>(pos - flushed);
        pos_ = pos;
    } else {
        buf_len_ = 0;
        if (!cut_file(fd_, path_, pos, disk_size_)) {
            fail("truncate", errno);
            return false;
        }
        if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
            fail("seek", errno);
            return false;
        }
        pos_ = pos;
        disk_end_ = pos;
    }
    mark_ = std::min(mark_, pos);
    durable_mark_ = std::min(durable_mark_, pos);
    return true;
}

bool OutputFile::recover_to(uint64_t pos) {
    if (fd_ < 0 || pos > disk_end_)
        return false;
    buf_len_ = 0;
    if (!cut_file(fd_, path_, pos, disk_size_) ||
        ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
        fail("truncate", errno);
        return false;
    }
    pos_ = disk_end_ = pos;
    mark_ = std::min(mark_, pos);
    durable_mark_ = std::min(durable_mark_, pos);
    if (!lost_)
        lost_ = error_;
    error_.reset();
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0)
        return !error_;
    if (fault_armed())
        fault_notify(fault::Event::Close, path_, pos_, 0);
    flush();
    bool removed = false;
    if (error_) {
        // What the disk took ends with a whole unit, never half of one.
        if (marked_) {
            const uint64_t keep = mark_ <= disk_end_ ? mark_ : durable_mark_;
            cut_file(fd_, path_, keep, disk_size_);
        }
    }
    // A file removed while it was open is gone with everything written to it.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
        removed = true;
        if (!error_)
            fail("close", ENOENT);
    }
    // A published file is on the disk before it has its name.
    if (!temp_path_.empty() && !removed) {
        if (int err = sync_fd(fd_, true))
            fail("sync", err);
    }
    if (::close(fd_) != 0)
        fail("close", errno);
    fd_ = -1;
    if (!temp_path_.empty() && !removed) {
        if (whole_only_ && error_)
            ::unlink(temp_path_.c_str());
        else
            publish();
    }
    temp_path_.clear();
    return !error_;
}

void OutputFile::publish() {
    // Never over a file that appeared under the name meanwhile. Where the
    // file system has no no-replace rename, a hard link does the same (it
    // fails on an existing name); where it has no hard links either, a look
    // at the name just before a plain rename is the best it allows.
    int rc = ::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        rc = ::link(temp_path_.c_str(), path_.c_str());
        if (rc == 0) {
            ::unlink(temp_path_.c_str());
        } else if (errno == EPERM || errno == ENOTSUP || errno == EMLINK || errno == ENOSYS) {
            struct stat st {};
            if (::lstat(path_.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                rc = ::rename(temp_path_.c_str(), path_.c_str());
            }
        }
    }
    if (rc != 0) {
        const int err = errno;
        // The data stays under the temporary name; the message says where.
        if (!error_)
            error_ = IoError{"rename " + temp_path_ + " to", path_,
                             std::error_code(err, std::generic_category())};
        if (!lost_)
            lost_ = error_;
        return;
    }
    // The new name itself must survive a power loss too.
    int dir;
    do {
        dir = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir >= 0) {
        if (int err = sync_fd(dir, false))
            fail("sync", err);
        ::close(dir);
    }
}

}  // namespace tarvel
