// The .drv container: a fixed 875-byte header, then one block per video frame:
// "@D", the 64-byte frame record (check byte recomputed), the payload, and the
// payload length as a 32-bit number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvel {

inline constexpr size_t kDrvHeaderBytes = 875;
inline constexpr size_t kDrvSignatureBytes = 2;    // "@D" opens every block
inline constexpr size_t kDrvLengthFieldBytes = 4;  // the payload length closing a block
inline constexpr size_t kDrvBlockOverhead = 70;    // "@D" + record + length field
static_assert(kDrvBlockOverhead == kDrvSignatureBytes + 64 + kDrvLengthFieldBytes);
inline constexpr uint32_t kDrvPartLimit = 1u << 30;  // frame bytes per part

using DrvHeader = std::array<uint8_t, kDrvHeaderBytes>;

DrvHeader buildDrvHeader();

}  // namespace tarvel
