/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and applies them to files read
 * piecewise with pread. FileHasher::hash opens and checks the file, then hashRange feeds it to a
 * Sha256 buffer by buffer, and finish turns the result into hex. A failed digest step sticks in
 * ok_, so it can be checked once after many updates. Calls on one FileHasher share its buffer, so
 * they must not run at the same time.
 */
#include "engine/io/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvel {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(new Context) {
    ok_ = ctx_->md && EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
    delete ctx_;
}

void Sha256::update(const uint8_t* data, size_t n) {
    if (ok_)
        ok_ = EVP_DigestUpdate(ctx_->md, data, n) == 1;
}

std::string Sha256::finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ok_)
        ok_ = EVP_DigestFinal_ex(ctx_->md, md, &len) == 1;
    if (!ok_)
        return {};
    // From here update does nothing and a second finish returns an empty string.
    ok_ = false;  // ended
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * len);
    for (unsigned i = 0; i < len; ++i) {
        // High four bits first: 0xa7 gives 'a', then '7'.
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 15]);
    }
    return hex;
}

// The size must not be zero: pread would be asked for 0 bytes and its 0 would pass for the end of
// the file.
FileHasher::FileHasher(size_t bufferBytes) : buf_(bufferBytes) {}

int64_t FileHasher::hashRange(int fd, uint64_t from, uint64_t to, Sha256& sha, std::string& error,
                              const std::function<bool()>& cancelled) {
    uint64_t at = from;
    while (at < to) {
        if (cancelled && cancelled()) {
            error = "cancelled";
            return -1;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), to - at));
        const ssize_t n = ::pread(fd, buf_.data(), want, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return -1;
        }
        if (n == 0)
            break;
        sha.update(buf_.data(), static_cast<size_t>(n));
        // A short read only moves the offset on; the next pass asks for the rest.
        at += static_cast<uint64_t>(n);
    }
    if (!sha.ok()) {
        error = "digest failed";
        return -1;
    }
    return static_cast<int64_t>(at - from);
}

FileDigest FileHasher::hash(const std::string& path, const HashBounds& bounds) {
    FileDigest d;
    int fd;
    do {
        // Never blocking: a FIFO under the name would hold the open for good.
        fd = ::openat(
            bounds.folder, path.c_str(),
            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (bounds.noFollow ? O_NOFOLLOW : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Kept before fstatat below can overwrite errno.
        const int err = errno;
        d.missing = err == ENOENT;
        struct stat st {};
        // O_NOFOLLOW fails with ELOOP on a link; a socket cannot be opened at all.
        d.notFile = (bounds.noFollow && err == ELOOP) ||
                    (err == ENXIO && ::fstatat(bounds.folder, path.c_str(), &st,
                                               bounds.noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0);
        d.error = "open " + path + ": " + (d.notFile ? "not a regular file" : std::strerror(err));
        return d;
    }
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    if (!statOk || !S_ISREG(st.st_mode)) {
        const int err = errno;
        d.notFile = statOk;
        d.error = "open " + path + ": " + (d.notFile ? "not a regular file" : std::strerror(err));
        ::close(fd);
        return d;
    }
    Sha256 sha;
    std::string error;
    // Without a limit, only the end of the file stops the reading.
    const uint64_t to = bounds.most.value_or(UINT64_MAX);
    const int64_t n = hashRange(fd, 0, to, sha, error, bounds.cancelled);
    // With most = 100, a 150-byte file yields n = 100 and the read at offset 100 finds a byte, so
    // longer is set; a file of exactly 100 gets 0 there.
    if (n >= 0 && bounds.most && static_cast<uint64_t>(n) == *bounds.most) {
        uint8_t one;
        ssize_t more;
        do {
            more = ::pread(fd, &one, 1, static_cast<off_t>(*bounds.most));
        } while (more < 0 && errno == EINTR);
        d.longer = more > 0;
    }
    ::close(fd);
    if (n < 0) {
        // Asks the callback afresh, so it must keep answering true once it has.
        d.cancelled = bounds.cancelled && bounds.cancelled();
        d.error = "hash " + path + ": " + error;
        return d;
    }
    d.size = static_cast<uint64_t>(n);
    d.sha256 = sha.finish();
    if (d.sha256.empty()) {
        d.error = "hash " + path + ": digest failed";
        return d;
    }
    d.ok = true;
    return d;
}

}  // namespace tarvel
