/*
 * Opens an image through libewf, reads its stored hashes and, on request, hashes the media again
 * in a single pass. Failure to open ends up in error, while trouble during the check goes to
 * checkError and leaves the stored hashes usable. The new digests are filled in only when the
 * whole media was read, so a cancelled or broken pass leaves them empty.
 */
#include "engine/io/ewf_hashes.h"

#include <libewf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tarvel {

namespace {

// Frees the error object, so the caller can pass the same pointer to the next libewf call. Line
// breaks become spaces to keep the message on one line.
std::string ewfText(libewf_error_t*& error) {
    char buf[512] = {};
    if (error) {
        libewf_error_sprint(error, buf, sizeof buf);
        libewf_error_free(&error);
    }
    std::string s = buf[0] ? buf : "unknown error";
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string stored(libewf_handle_t* h, const char* name) {
    uint8_t value[256] = {};
    libewf_error_t* error = nullptr;
    const int rc = libewf_handle_get_utf8_hash_value(h, reinterpret_cast<const uint8_t*>(name),
                                                     std::char_traits<char>::length(name), value,
                                                     sizeof value, &error);
    if (error)
        libewf_error_free(&error);
    // A hash that is absent and one that cannot be read both give an empty string.
    if (rc != 1)
        return {};
    std::string s(reinterpret_cast<const char*>(value));
    // Lower case matches what hex writes, because EwfHashes::matches compares the strings
    // directly.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(const unsigned char* d, unsigned n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    explicit Digest(const EVP_MD* md) { EVP_DigestInit_ex(ctx, md, nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    void update(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
    // Call it once, after the last update: finalising ends the digest.
    std::string finish() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx, d, &n);
        return hex(d, n);
    }
};

}  // namespace

EwfHashes readEwfHashes(const std::vector<std::string>& files, bool verify,
                        const std::function<bool()>& cancelled) {
    EwfHashes out;
    libewf_handle_t* h = nullptr;
    libewf_error_t* error = nullptr;
    if (libewf_handle_initialize(&h, &error) != 1) {
        out.error = ewfText(error);
        return out;
    }
    std::vector<char*> names;
    // The pointers refer to the strings in files, which must stay unchanged while the image is
    // opened.
    for (const auto& f : files)
        names.push_back(const_cast<char*>(f.c_str()));
    if (libewf_handle_open(h, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ,
                           &error) != 1) {
        out.error = ewfText(error);
        libewf_handle_free(&h, nullptr);
        return out;
    }
    out.readable = true;
    out.md5 = stored(h, "MD5");
    out.sha1 = stored(h, "SHA1");
    if (verify) {
        size64_t size = 0;
        if (libewf_handle_get_media_size(h, &size, &error) != 1) {
            out.checkError = ewfText(error);
        } else {
            Digest md5(EVP_md5()), sha1(EVP_sha1());
            std::vector<uint8_t> buf(1 << 20);
            uint64_t at = 0;
            while (at < size) {
                if (cancelled && cancelled()) {
                    out.cancelled = true;
                    break;
                }
                // Reads at most 1 MiB and never past the end: 2.5 MiB of media takes requests of
                // 1, 1 and 0.5 MiB.
                const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
                const ssize_t got = libewf_handle_read_random(h, buf.data(), want,
                                                              static_cast<off64_t>(at), &error);
                // A short read is fine, since the position advances by what arrived; zero bytes
                // before the end counts as a failure, or the loop would never finish.
                if (got <= 0) {
                    out.checkError = got < 0 ? ewfText(error) : "the media ends early";
                    break;
                }
                md5.update(buf.data(), static_cast<size_t>(got));
                sha1.update(buf.data(), static_cast<size_t>(got));
                at += static_cast<uint64_t>(got);
            }
            // Empty media passes too and gets the digests of zero bytes.
            if (at == size && !out.cancelled) {
                out.checked = true;
                out.mediaMd5 = md5.finish();
                out.mediaSha1 = sha1.finish();
            }
        }
    }
    libewf_handle_close(h, nullptr);
    libewf_handle_free(&h, nullptr);
    return out;
}

}  // namespace tarvel
