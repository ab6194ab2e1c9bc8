// Little-endian and big-endian field access for the recorder's binary records.
// Records are always decoded and encoded field by field through these helpers.
#pragma once

#include <cstdint>

namespace tarvel {

inline uint16_t getU16le(const uint8_t* p) {
    // The bytes widen to int before the shift, so no bits are lost: 34 12 gives 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t getI16le(const uint8_t* p) {
    // The same 16 bits read as two's complement: FF FF gives -1.
    return static_cast<int16_t>(getU16le(p));
}
inline uint32_t getU32le(const uint8_t* p) {
    // Each byte becomes unsigned before its shift; a plain p[3] would be an int, and 0x80 or more
    // shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t getI32le(const uint8_t* p) {
    return static_cast<int32_t>(getU32le(p));
}

inline void putU16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void putI32le(uint8_t* p, int32_t v) {
    // A negative value converts modulo 2^32, so -2 is stored as FE FF FF FF.
    putU32le(p, static_cast<uint32_t>(v));
}

inline void putU16be(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline uint16_t getU16be(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t getU32be(const uint8_t* p) {
    // Widened before the shift for the same reason as in getU32le.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace tarvel
