// What a writer keeps of a picture: the same rules for every output kind that
// applies them.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/export/export_sink.h"
#include "engine/formats/jpeg_prefix.h"

namespace tarvel {

// Why the picture's payload cannot be written, or nullopt when it can. No
// header exists for a level above 10, and a 1-byte payload cannot fill the
// header the chunk size promises: both are left out and counted, as are
// lengths that cannot be true and payloads outside the i file.
inline std::optional<SkipReason> payloadRefusal(const Picture& p) {
    const int32_t length = p.payload.length;
    if (length < kMinVideoPayload || length > kMaxVideoPayload || p.qualityLevel >= kJpegLevels)
        return SkipReason::PayloadUnusable;
    if (!p.payload.inside)
        return SkipReason::PayloadUnreadable;
    return std::nullopt;
}

// Why the picture breaks its channel's time order, after the channel's
// picture of `last_time` and `last_seq`, or nullopt when it follows it: a
// channel's pictures are kept in time order, once each.
inline std::optional<SkipReason> orderRefusal(const Picture& p, int32_t lastTime,
                                              uint16_t lastSeq) {
    if (p.time > lastTime || (p.time == lastTime && p.seq > lastSeq))
        return std::nullopt;
    return p.time == lastTime && p.seq == lastSeq ? SkipReason::Repeated : SkipReason::OutOfOrder;
}

}  // namespace tarvel
