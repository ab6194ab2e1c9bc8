// Tiny recorder disks for the catalogue and selection tests: l, i and x files
// written byte by byte, no pictures.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/endian.h"
#include "support/files.h"

namespace tarvel::testing {

using Bytes = std::vector<uint8_t>;

// The shared temporary folder, with folders made inside on request.
class TempDir : public test_support::TempFolder {
  public:
    // Path inside, created folders and all.
    std::string dir(const std::string& rel) const {
        std::filesystem::create_directories(path() + "/" + rel);
        return path() + "/" + rel;
    }
};

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline Bytes textBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A 64-byte frame record with the fields the catalogue and the span read.
struct Frame {
    int32_t time = 0;
    uint8_t kind = 0;  // 0 video, 1 audio
    std::array<uint8_t, 2> a{}, v{}, m{};
};

inline Bytes frameBytes(const Frame& f) {
    Bytes b(64, 0);
    putI32le(&b[0], f.time);
    b[8] = f.a[0], b[9] = f.a[1];
    b[10] = f.v[0], b[11] = f.v[1];
    b[48] = f.m[0], b[49] = f.m[1];
    b[51] = f.kind;
    return b;
}

inline Bytes framesBytes(std::initializer_list<Frame> frames) {
    Bytes out;
    for (const Frame& f : frames) {
        Bytes b = frameBytes(f);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A 22-byte x record: masks A, M, V (file byte order), time, entry flag, kind.
inline Bytes xRecord(std::array<uint8_t, 6> masks, int32_t time, char flag, char kind) {
    Bytes b(masks.begin(), masks.end());
    char text[32];
    std::snprintf(text, sizeof text, ",%010d,%c,%c\n", time, flag, kind);
    b.insert(b.end(), text, text + 16);
    return b;
}
inline Bytes xOwn(int32_t start) {
    return xRecord({}, start, '0', '2');
}
inline Bytes xEvent(std::array<uint8_t, 6> masks, int32_t time) {
    return xRecord(masks, time, '1', '0');
}
inline Bytes xTrailer(int count = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0000000000000000000%02d\n", count);
    return Bytes(text, text + 22);
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::string recordingName(int32_t start, char kind, int suffix) {
    char name[32];
    std::snprintf(name, sizeof name, "%010d.%c%02d", start, kind, suffix);
    return name;
}

// Writes one recording triple into root + letter; returns its l-file path.
// An empty x means "own record plus trailer".
inline std::string makeRecording(const std::string& root, char letter, int32_t start,
                                 int suffix = 0, Bytes l = {}, size_t iBytes = 0,
                                 std::optional<Bytes> x = std::nullopt) {
    std::string folder = root + letter + "/";
    if (l.empty())
        l = framesBytes({{start}});
    writeFile(folder + recordingName(start, 'l', suffix), l);
    writeFile(folder + recordingName(start, 'i', suffix), Bytes(iBytes, 0xAB));
    writeFile(folder + recordingName(start, 'x', suffix),
              x ? *x : concat({xOwn(start), xTrailer()}));
    return folder + recordingName(start, 'l', suffix);
}

// A recorder root (s, d, e) inside `dir`; returns it with its trailing "/".
inline std::string makeRoot(const TempDir& dir, const std::string& rel = "disk") {
    for (const char* f : {"/s", "/d", "/e"})
        dir.dir(rel + f);
    return dir.path() + "/" + rel + "/";
}

}  // namespace tarvel::testing
