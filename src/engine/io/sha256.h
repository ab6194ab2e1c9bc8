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

class FileHasher {
  public:
    explicit FileHasher(size_t buffer_bytes = 1 << 20);
    FileDigest hash(const std::string& path);

  private:
    std::vector<uint8_t> buf_;
};

}  // namespace tarvel
