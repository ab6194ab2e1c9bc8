/*
 * Turns an x record and its l-file path into one fixed-size index line, and such a line back into
 * its parts. Both directions work purely by offsets from the root length r, which encoding derives
 * from the path and decoding has to be given.
 */
#include "engine/formats/index_line.h"

#include <algorithm>

namespace tarvel {

std::vector<uint8_t> encodeIndexLine(std::string_view lPath, const XRecord& rec) {
    std::vector<uint8_t> line;
    encodeIndexLine(lPath, rec, line);
    return line;
}

void encodeIndexLine(std::string_view lPath, const XRecord& rec, std::vector<uint8_t>& line) {
    // Keeps r at least 1, and clears the line so that a reused buffer does not keep the previous
    // record.
    if (lPath.size() < 17) {
        line.clear();
        return;
    }
    // A 19-character path gives r = 3, a 51-byte line and start digits taken from offset 5 of the
    // path.
    const size_t r = lPath.size() - 16;
    line.resize(indexLineSize(r));
    uint8_t* p = line.data();
    std::copy(lPath.begin(), lPath.end(), p);
    p += lPath.size();
    *p++ = ',';
    std::string_view start = lPath.substr(r + 2, 10);
    p = std::copy(start.begin(), start.end(), p);
    *p++ = ',';
    p = std::copy(rec.raw.begin(), rec.raw.begin() + 7, p);  // masks and the comma, as they are
    if (rec.kind() == '2') {
        p = std::fill_n(p, 10, static_cast<uint8_t>('0'));
    } else {
        p = std::copy(rec.raw.begin() + 7, rec.raw.begin() + 17, p);
    }
    *p++ = ',';
    *p++ = rec.entryFlag();
    *p = '\n';
}

std::optional<IndexLine> decodeIndexLine(const uint8_t* b, size_t size, size_t r) {
    // This check also keeps the fixed offsets below inside the line: the last one read is r + 46.
    if (size != indexLineSize(r))
        return std::nullopt;
    auto text = [b](size_t from, size_t n) {
        return std::string(reinterpret_cast<const char*>(b) + from, n);
    };
    IndexLine line;
    line.path = text(0, r + 16);
    line.fileName = text(r + 2, 14);
    line.startDigits = text(r + 17, 10);
    std::copy(b + r + 28, b + r + 34, line.masks.begin());
    line.eventDigits = text(r + 35, 10);
    line.entryFlag = static_cast<char>(b[r + 46]);
    return line;
}

}  // namespace tarvel
