#include "engine/io/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarvel {

FileHasher::FileHasher(size_t buffer_bytes) : buf_(buffer_bytes) {}

FileDigest FileHasher::hash(const std::string& path) {
    FileDigest d;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        d.missing = errno == ENOENT;
        d.error = "open " + path + ": " + std::strerror(errno);
        return d;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    while (ok) {
        const ssize_t n = ::read(fd, buf_.data(), buf_.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            d.error = "read " + path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        d.size += static_cast<uint64_t>(n);
        ok = EVP_DigestUpdate(ctx.get(), buf_.data(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ok)
        ok = EVP_DigestFinal_ex(ctx.get(), md, &len) == 1;
    if (!ok) {
        if (d.error.empty())
            d.error = "hash " + path + ": digest failed";
        return d;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    d.sha256.reserve(2 * len);
    for (unsigned i = 0; i < len; ++i) {
        d.sha256.push_back(kHex[md[i] >> 4]);
        d.sha256.push_back(kHex[md[i] & 15]);
    }
    d.ok = true;
    return d;
}

}  // namespace tarvel
