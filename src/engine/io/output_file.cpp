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

OutputFile::OutputFile(size_t bufferBytes) : buf_(bufferBytes ? bufferBytes : 4096) {}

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

int openOutput(const std::string& path, int flags) {
    if (faultArmed()) {
        if (int err = faultOpen(path, true)) {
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

void OutputFile::resetFor(const std::string& path) {
    if (fd_ >= 0)
        close();
    path_ = path;
    tempPath_.clear();
    error_.reset();
    lost_.reset();
    bufLen_ = 0;
    pos_ = diskEnd_ = diskSize_ = 0;
    mark_ = durableMark_ = 0;
    marked_ = false;
    kernelCopy_ = true;
    wholeOnly_ = false;
    writebackFrom_ = 0;
}

bool isTemporaryNameOf(const std::string& name, const std::string& of) {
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

std::string temporaryName(const std::string& path) {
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
int syncFd(int fd, bool dataOnly) {
    int rc;
    do {
        rc = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && (errno == EINVAL || errno == EROFS || errno == ENOTSUP))
        return 0;
    return rc != 0 ? errno : 0;
}

}  // namespace

bool OutputFile::create(const std::string& path, CreateMode mode) {
    resetFor(path);
    if (mode == CreateMode::Replace) {
        int fd = openOutput(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            fail("create", errno);
            return false;
        }
        fd_ = fd;
        return true;
    }
    wholeOnly_ = mode == CreateMode::PublishWhole;
    // Refused at once rather than at the end of the job.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        fail("create", EEXIST);
        return false;
    }
    if (faultArmed()) {
        if (int err = faultOpen(path, true)) {
            fail("create", err);
            return false;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temporaryName(path);
        int fd;
        do {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = temp;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    fail("create", errno);
    return false;
}

void OutputFile::adopt(int fd, const std::string& path) {
    resetFor(path);
    fd_ = fd;
}

bool OutputFile::openExisting(const std::string& path) {
    resetFor(path);
    int fd = openOutput(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        fail("open", errno);
        return false;
    }
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        diskSize_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool OutputFile::writeAll(const uint8_t* p, size_t n, std::optional<uint64_t> offset) {
    size_t done = 0;
    while (done < n) {
        const uint64_t at = offset ? *offset + done : diskEnd_;
        size_t len = n - done;
        ssize_t put;
        int injected = 0;
        if (faultArmed())
            len = faultWrite(path_, at, len, diskSize_, injected);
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
            diskEnd_ = end;
        if (end > diskSize_) {
            if (faultArmed())
                faultSpace(static_cast<int64_t>(end - diskSize_));
            diskSize_ = end;
        }
    }
    if (marked_ && mark_ <= diskEnd_)
        durableMark_ = mark_;
    if (!offset)
        startWriteback();
    return true;
}

void OutputFile::startWriteback() {
    // A published file is synced at close. Sending what it holds to the disk
    // as it grows lets the disk work while the job goes on, so the sync at
    // close waits for the tail only. A hint: its errors show at that sync.
    writebackFrom_ = std::min(writebackFrom_, diskEnd_);
    if (tempPath_.empty() || diskEnd_ - writebackFrom_ < kWritebackBytes)
        return;
    ::sync_file_range(fd_, static_cast<off64_t>(writebackFrom_),
                      static_cast<off64_t>(diskEnd_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = diskEnd_;
}

bool OutputFile::flush() {
    if (fd_ < 0 || error_)
        return false;
    if (bufLen_ == 0)
        return true;
    size_t n = bufLen_;
    bufLen_ = 0;
    return writeAll(buf_.data(), n, std::nullopt);
}

void OutputFile::write(const void* data, size_t n) {
    if (fd_ < 0 || error_ || n == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
    pos_ += n;
    if (bufLen_ + n <= buf_.size()) {
        std::memcpy(buf_.data() + bufLen_, p, n);
        bufLen_ += n;
        return;
    }
    if (!flush())
        return;
    if (n >= buf_.size()) {
        writeAll(p, n, std::nullopt);
        return;
    }
    std::memcpy(buf_.data(), p, n);
    bufLen_ = n;
}

void OutputFile::writeAt(uint64_t offset, const void* data, size_t n) {
    if (fd_ < 0 || error_)
        return;
    if (!flush())
        return;
    writeAll(static_cast<const uint8_t*>(data), n, offset);
}

uint64_t OutputFile::copyFrom(InputFile& src, uint64_t srcOffset, uint64_t n) {
    if (fd_ < 0 || error_ || !src.isOpen())
        return 0;
    // Small payloads are cheaper through the buffer than through a flush and a
    // kernel copy; so is every payload that fits once this file has shown that
    // the kernel cannot copy into it.
    if (n < kKernelCopyMinBytes || (!kernelCopy_ && n <= buf_.size())) {
        if (bufLen_ + n > buf_.size() && !flush())
            return 0;
        size_t got = src.readAt(srcOffset, buf_.data() + bufLen_, static_cast<size_t>(n));
        bufLen_ += got;
        pos_ += got;
        return got;
    }
    if (!flush())
        return 0;
    uint64_t done = 0;
    // A file inside an image has no descriptor to copy from.
    bool kernelCopy = kernelCopy_ && src.fd() >= 0;
    while (done < n) {
        if (kernelCopy) {
            loff_t inOff = static_cast<loff_t>(srcOffset + done);
            size_t len = static_cast<size_t>(n - done);
            int injected = 0;
            if (faultArmed()) {
                // The kernel copy reads and writes in one call: either side's
                // fault stops it, and the user-space path below tells them apart.
                len = faultRead(src.path(), static_cast<uint64_t>(inOff), len, injected);
                if (!injected)
                    len = faultWrite(path_, diskEnd_, len, diskSize_, injected);
            }
            ssize_t moved;
            if (injected) {
                errno = injected;
                moved = -1;
            } else {
                moved = ::copy_file_range(src.fd(), &inOff, fd_, nullptr, len, 0);
            }
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                              errno == EOPNOTSUPP || errno == EBADF)) {
                // Not possible between these two files (another file system on
                // an older kernel, a file system without it): the rest of this
                // file goes through user space without asking again.
                kernelCopy = kernelCopy_ = false;
                continue;
            }
            if (moved < 0) {
                // Could be either side; a read error on the source is not an
                // output failure, so retry through user space to tell them apart.
                kernelCopy = false;
                continue;
            }
            if (moved == 0)
                break;  // source ended
            done += static_cast<uint64_t>(moved);
            pos_ += static_cast<uint64_t>(moved);
            diskEnd_ += static_cast<uint64_t>(moved);
            if (diskEnd_ > diskSize_) {
                if (faultArmed())
                    faultSpace(static_cast<int64_t>(diskEnd_ - diskSize_));
                diskSize_ = diskEnd_;
            }
            if (marked_ && mark_ <= diskEnd_)
                durableMark_ = mark_;
            startWriteback();
            continue;
        }
        if (copyBuf_.empty())
            copyBuf_.resize(1 << 20);
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(copyBuf_.size(), n - done));
        size_t got = src.readAt(srcOffset + done, copyBuf_.data(), chunk);
        if (got == 0)
            break;
        if (!writeAll(copyBuf_.data(), got, std::nullopt))
            break;
        done += got;
        pos_ += got;
        if (got < chunk)
            break;
    }
    return done;
}

bool OutputFile::copyExact(InputFile& src, uint64_t srcOffset, uint64_t n) {
    const uint64_t mark = pos_;
    if (copyFrom(src, srcOffset, n) == n)
        return true;
    if (!error_)
        truncateTo(mark);
    return false;
}

namespace {

bool cutFile(int fd, const std::string& path, uint64_t pos, uint64_t& diskSize) {
    if (faultArmed())
        faultNotify(fault::Event::Truncate, path, pos, 0);
    if (::ftruncate(fd, static_cast<off_t>(pos)) != 0)
        return false;
    if (pos < diskSize && faultArmed())
        faultSpace(-static_cast<int64_t>(diskSize - pos));
    diskSize = pos;
    return true;
}

}  // namespace

bool OutputFile::truncateTo(uint64_t pos) {
    if (fd_ < 0 || error_ || pos > pos_)
        return false;
    const uint64_t flushed = pos_ - bufLen_;
    if (pos >= flushed) {
        bufLen_ = static_cast<size_t>(pos - flushed);
        pos_ = pos;
    } else {
        bufLen_ = 0;
        if (!cutFile(fd_, path_, pos, diskSize_)) {
            fail("truncate", errno);
            return false;
        }
        if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
            fail("seek", errno);
            return false;
        }
        pos_ = pos;
        diskEnd_ = pos;
    }
    mark_ = std::min(mark_, pos);
    durableMark_ = std::min(durableMark_, pos);
    return true;
}

bool OutputFile::recoverTo(uint64_t pos) {
    if (fd_ < 0 || pos > diskEnd_)
        return false;
    bufLen_ = 0;
    if (!cutFile(fd_, path_, pos, diskSize_) ||
        ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
        fail("truncate", errno);
        return false;
    }
    pos_ = diskEnd_ = pos;
    mark_ = std::min(mark_, pos);
    durableMark_ = std::min(durableMark_, pos);
    if (!lost_)
        lost_ = error_;
    error_.reset();
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0)
        return !error_;
    if (faultArmed())
        faultNotify(fault::Event::Close, path_, pos_, 0);
    flush();
    bool removed = false;
    if (error_) {
        // What the disk took ends with a whole unit, never half of one.
        if (marked_) {
            const uint64_t keep = mark_ <= diskEnd_ ? mark_ : durableMark_;
            cutFile(fd_, path_, keep, diskSize_);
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
    if (!tempPath_.empty() && !removed) {
        if (int err = syncFd(fd_, true))
            fail("sync", err);
    }
    if (::close(fd_) != 0)
        fail("close", errno);
    fd_ = -1;
    if (!tempPath_.empty() && !removed) {
        if (wholeOnly_ && error_)
            ::unlink(tempPath_.c_str());
        else
            publish();
    }
    tempPath_.clear();
    return !error_;
}

void OutputFile::publish() {
    // Never over a file that appeared under the name meanwhile. Where the
    // file system has no no-replace rename, a hard link does the same (it
    // fails on an existing name); where it has no hard links either, a look
    // at the name just before a plain rename is the best it allows.
    int rc = ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        rc = ::link(tempPath_.c_str(), path_.c_str());
        if (rc == 0) {
            ::unlink(tempPath_.c_str());
        } else if (errno == EPERM || errno == ENOTSUP || errno == EMLINK || errno == ENOSYS) {
            struct stat st {};
            if (::lstat(path_.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                rc = ::rename(tempPath_.c_str(), path_.c_str());
            }
        }
    }
    if (rc != 0) {
        const int err = errno;
        // The data stays under the temporary name; the message says where.
        if (!error_)
            error_ = IoError{"rename " + tempPath_ + " to", path_,
                             std::error_code(err, std::generic_category())};
        if (!lost_)
            lost_ = error_;
        return;
    }
    // The new name itself must survive a power loss too.
    int dir;
    do {
        dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir >= 0) {
        if (int err = syncFd(dir, false))
            fail("sync", err);
        ::close(dir);
    }
}

}  // namespace tarvel
