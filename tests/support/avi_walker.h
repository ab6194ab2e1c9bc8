// Test support: walks the chunks of an .avi file (RIFF lists and chunks, every
// size bounds-checked) so a test can see its layout and count its pictures
// without trusting the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/endian.h"

namespace tarvel::test_support {

struct AviChunk {
    std::string id;        // four characters: "RIFF"/"LIST" for lists, else the chunk's
    std::string listType;  // for lists: "AVI ", "hdrl", "movi"...; else empty
    uint64_t offset = 0;   // of the chunk's header in the file
    uint32_t size = 0;     // of its data
    int depth = 0;         // 0 for the file's top level
};

struct AviWalk {
    std::vector<AviChunk> chunks;  // in file order, lists before what they hold
    std::string error;             // empty when every size fitted its parent
    // Chunks whose id is `id` (such as "00dc" for pictures of the first stream).
    size_t count(const std::string& id) const {
        size_t n = 0;
        for (const AviChunk& c : chunks)
            n += c.id == id;
        return n;
    }
};

namespace detail {
inline void walkAviRange(const std::vector<uint8_t>& b, uint64_t from, uint64_t to, int depth,
                         AviWalk& walk) {
    uint64_t at = from;
    while (walk.error.empty() && at + 8 <= to) {
        AviChunk c;
        c.id.assign(reinterpret_cast<const char*>(b.data() + at), 4);
        c.size = getU32le(b.data() + at + 4);
        c.offset = at;
        c.depth = depth;
        const uint64_t data = at + 8, end = data + c.size;
        if (end > to) {
            walk.error = c.id + " at " + std::to_string(at) + " runs past its parent";
            return;
        }
        const bool list = c.id == "RIFF" || c.id == "LIST";
        if (list && c.size >= 4)
            c.listType.assign(reinterpret_cast<const char*>(b.data() + data), 4);
        walk.chunks.push_back(c);
        if (list && c.size >= 4)
            walkAviRange(b, data + 4, end, depth + 1, walk);
        at = end + (c.size & 1);  // chunks are padded to an even size
    }
    if (walk.error.empty() && at != to && at != to + 1)
        walk.error = "stray bytes at " + std::to_string(at);
}
}  // namespace detail

inline AviWalk walkAvi(const std::vector<uint8_t>& bytes) {
    AviWalk walk;
    detail::walkAviRange(bytes, 0, bytes.size(), 0, walk);
    if (walk.error.empty() &&
        (walk.chunks.empty() || walk.chunks[0].id != "RIFF" || walk.chunks[0].listType != "AVI "))
        walk.error = "no RIFF AVI header";
    return walk;
}

}  // namespace tarvel::test_support
