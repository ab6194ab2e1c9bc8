/*
 * Holds disk space by allocating a file with a random suffix and deleting it again. hold() and
 * release() share only the stored path, which is empty whenever nothing is held.
 */
#include "engine/io/space_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "engine/io/file_io.h"

namespace tarvel {

bool SpaceReserve::hold(const std::string& nameOf, uint64_t bytes) {
    release();
    static constexpr char kLetters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device random;
    std::string path = nameOf + kTemporaryMark;
    for (int k = 0; k < 6; ++k)
        path += kLetters[random() % (sizeof kLetters - 1)];
    // O_EXCL makes a name that is already taken fail the hold, so release() never deletes a file
    // that something else created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // posix_fallocate returns its error rather than setting errno.
    const bool allocated = bytes == 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
    ::close(fd);
    if (!allocated) {
        ::unlink(path.c_str());
        return false;
    }
    path_ = path;
    return true;
}

void SpaceReserve::release() {
    if (path_.empty())
        return;
    ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace tarvel
