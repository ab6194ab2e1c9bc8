// SHA-256 of a file as it stands on disk, read back through one buffer that
// is allocated once per hasher (one hasher per job).
#pragma once

#include <fcntl.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct FileDigest {
    bool ok = false;
    uint64_t size = 0;
    std::string sha256;    // 64 lowercase hex digits when ok
    std::string error;     // why not, in words, when !ok
    bool missing = false;  // the file does not exist
    bool notFile = false;  // a link (where links are refused), FIFO, device or folder
    bool longer = false;   // holds more than HashBounds::most bytes (those were hashed)
    bool cancelled = false;
};

// How a file is hashed. Whatever the bounds, only a regular file is read, and
// its open never blocks (a FIFO or a device under the name is refused).
struct HashBounds {
    // Read at most this many bytes; one more is looked at to tell a file that
    // grew (FileDigest::longer).
    std::optional<uint64_t> most;
    bool noFollow = false;  // a symbolic link under the name is refused
    int folder = AT_FDCWD;  // the name is taken relative to this open folder
    // Asked between reads: true stops the hash (FileDigest::cancelled).
    std::function<bool()> cancelled;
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
    explicit FileHasher(size_t bufferBytes = 1 << 20);
    FileDigest hash(const std::string& path, const HashBounds& bounds = {});
    // Adds bytes [from, to) of the open file `fd` to `sha`, or up to its end
    // when it ends sooner; returns the bytes added, or -1 with `error` set
    // (also when `cancelled` says so between two reads).
    int64_t hashRange(int fd, uint64_t from, uint64_t to, Sha256& sha, std::string& error,
                      const std::function<bool()>& cancelled = {});

  private:
    std::vector<uint8_t> buf_;
};

}  // namespace tarvel
