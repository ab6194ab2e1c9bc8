// SHA-256 of a file as it stands on disk, read back through one buffer that
// is allocated once per hasher (one hasher per job).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel {

struct FileDigest {
    bool ok = false;
    uint64_t size = 0;
    std::string sha256;    // 64 lowercase hex digits when ok
    std::string error;     // why not, in words, when !ok
    bool missing = false;  // the file does not exist
};

// A SHA-256 taken in steps.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    bool ok() const { return ok_; }
    void update(const uint8_t* data, size_t n);
    // 64 lowercase hex digits; empty when the digest failed. Ends the digest.
    std::string finish();

  private:
    struct Context;
    Context* ctx_;
    bool ok_;
};

class FileHasher {
  public:
    explicit FileHasher(size_t buffer_bytes = 1 << 20);
    FileDigest hash(const std::string& path);
    // Adds bytes [from, to) of the open file `fd` to `sha`, or up to its end
    // when it ends sooner; returns the bytes added, or -1 with `error` set.
    int64_t hash_range(int fd, uint64_t from, uint64_t to, Sha256& sha, std::string& error);

  private:
    std::vector<uint8_t> buf_;
};

}  // namespace tarvel
