/*
 * Checks text for well-formed UTF-8 and converts other byte strings to and from a reversible
 * escaped form. Both isUtf8 and recordText walk the text with sequenceAt, so they agree on which
 * bytes are valid. rawTextOf undoes the escaping without knowing whether it took place, so the
 * caller must pass it only text that was escaped.
 */
#include "engine/formats/outside_text.h"

#include <cstdint>

namespace tarvel {
namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
size_t sequenceAt(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    if (b < 0x80)
        return 1;
    size_t n;
    uint8_t low = 0x80, high = 0xbf;  // the range of the second byte
    // The lead bytes 0xc0 and 0xc1 could only start overlong forms, so they fall through to 0
    // along with stray continuation bytes.
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        if (b == 0xe0)
            low = 0xa0;  // overlong
        else if (b == 0xed)
            high = 0x9f;  // surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        if (b == 0xf0)
            low = 0x90;  // overlong
        else if (b == 0xf4)
            high = 0x8f;  // past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its later bytes are read.
    if (text.size() - i < n)
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
            return 0;
    return n;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequenceAt(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string recordText(std::string_view text) {
    if (isUtf8(text))
        return std::string(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequenceAt(text, i);
        // Only one byte is escaped before trying again, so a cut-off E2 82 becomes \xe2\x82 and a
        // valid sequence after a bad byte survives.
        if (n == 0) {
            const auto b = static_cast<uint8_t>(text[i]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
            ++i;
        } else if (text[i] == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string rawTextOf(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            if (escaped[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
            // Both digits must be present; otherwise the backslash is copied below and the rest
            // follows as plain characters.
            if (escaped[i + 1] == 'x' && i + 3 < escaped.size()) {
                const int hi = hexValue(escaped[i + 2]), lo = hexValue(escaped[i + 3]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    // The loop adds one more, which skips the four characters of \xNN.
                    i += 3;
                    continue;
                }
            }
        }
        out += escaped[i];
    }
    return out;
}

}  // namespace tarvel
