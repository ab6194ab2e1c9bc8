// What a writer keeps of a picture: the same rules for every output kind that
// applies them.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/export/export_sink.h"
#include "engine/formats/jpeg_prefix.h"

namespace tarvel {

// Why a picture's payload of `length` bytes at `qualityLevel`, lying wholly
// in its i file or not (`inside`), cannot be written, or nullopt when it can.
// No header exists for a level above 10, and a 1-byte payload cannot fill the
// header the chunk size promises: both are left out and counted, as are
// lengths that cannot be true and payloads outside the i file. The first pass
// asks it of a raw record, the sinks of a Picture.
inline std::optional<SkipReason> payloadRefusal(int32_t length, uint8_t qualityLevel, bool inside) {
    if (length < kMinVideoPayload || length > kMaxVideoPayload || qualityLevel >= kJpegLevels)
        return SkipReason::PayloadUnusable;
    if (!inside)
        return SkipReason::PayloadUnreadable;
    return std::nullopt;
}

inline std::optional<SkipReason> payloadRefusal(const Picture& p) {
    return payloadRefusal(p.payload.length, p.qualityLevel, p.payload.inside);
}

// Why the picture breaks its channel's time order, after the channel's
// picture of `lastTime` and `lastSeq`, or nullopt when it follows it: a
// channel's pictures are kept in time order, once each.
inline std::optional<SkipReason> orderRefusal(const Picture& p, int32_t lastTime,
                                              uint16_t lastSeq) {
    if (p.time > lastTime || (p.time == lastTime && p.seq > lastSeq))
        return std::nullopt;
    return p.time == lastTime && p.seq == lastSeq ? SkipReason::Repeated : SkipReason::OutOfOrder;
}

}  // namespace tarvel
