// Helpers shared by the fuzz harnesses: a private scratch folder per process
// (in memory when /dev/shm exists), file writing, and a reader that takes
// fields off the front of the fuzz input.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel::fuzz {

// Stops the run the way a sanitizer finding does, so libFuzzer saves the input.
[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

// Lives until exit (never destroyed), so the exit handler can still remove it.
inline const std::string& scratch() {
    static const std::string* dir = [] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        auto* tmpl = new std::string(base + "/tarvel-fuzz-XXXXXX");
        if (!mkdtemp(tmpl->data()))
            violated("no scratch folder");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return tmpl;
    }();
    return *dir;
}

// Empties the scratch folder (everything a previous input left behind).
inline void resetScratch() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t n) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        violated("cannot write scratch file");
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, data + done, n - done);
        if (put <= 0)
            violated("cannot write scratch file");
        done += static_cast<size_t>(put);
    }
    ::close(fd);
}

inline void writeFile(const std::string& path, std::string_view s) {
    writeFile(path, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Takes fields off the front of the input; past the end every field reads 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t u8() { return n_ ? (--n_, *p_++) : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    // Up to n bytes.
    std::string_view bytes(size_t n) {
        n = n < n_ ? n : n_;
        std::string_view v(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        n_ -= n;
        return v;
    }
    std::string_view rest() { return bytes(n_); }
    size_t left() const { return n_; }

  private:
    const uint8_t* p_;
    size_t n_;
};

}  // namespace tarvel::fuzz
