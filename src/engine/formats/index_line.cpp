#include "engine/formats/index_line.h"

#include <algorithm>

namespace tarvel {

std::vector<uint8_t> encode_index_line(std::string_view l_path, const XRecord& rec) {
    std::vector<uint8_t> line;
    encode_index_line(l_path, rec, line);
    return line;
}

void encode_index_line(std::string_view l_path, const XRecord& rec, std::vector<uint8_t>& line) {
    if (l_path.size() < 17) {
        line.clear();
        return;
    }
    const size_t r = l_path.size() - 16;
    line.resize(index_line_size(r));
    uint8_t* p = line.data();
    std::copy(l_path.begin(), l_path.end(), p);
    p += l_path.size();
    *p++ = ',';
    std::string_view start = l_path.substr(r + 2, 10);
    p = std::copy(start.begin(), start.end(), p);
    *p++ = ',';
    p = std::copy(rec.raw.begin(), rec.raw.begin() + 7, p);  // masks and the comma, as they are
    if (rec.kind() == '2') {
        p = std::fill_n(p, 10, static_cast<uint8_t>('0'));
    } else {
        p = std::copy(rec.raw.begin() + 7, rec.raw.begin() + 17, p);
    }
    *p++ = ',';
    *p++ = rec.entry_flag();
    *p = '\n';
}

std::optional<IndexLine> decode_index_line(const uint8_t* b, size_t size, size_t r) {
    if (size != index_line_size(r))
        return std::nullopt;
    auto text = [b](size_t from, size_t n) {
        return std::string(reinterpret_cast<const char*>(b) + from, n);
    };
    IndexLine line;
    line.path = text(0, r + 16);
    line.file_name = text(r + 2, 14);
    line.start_digits = text(r + 17, 10);
    std::copy(b + r + 28, b + r + 34, line.masks.begin());
    line.event_digits = text(r + 35, 10);
    line.entry_flag = static_cast<char>(b[r + 46]);
    return line;
}

}  // namespace tarvel
