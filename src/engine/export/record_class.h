// What a job makes of a record of an l file, the same in both passes: an
// audio block, a picture of a checked channel, or nothing it exports.
#pragma once

#include <cstdint>

#include "engine/export/run_locator.h"
#include "engine/formats/frame_record.h"

namespace tarvel {

enum class RecordClass { Other, Audio, Picture };

struct RecordRole {
    RecordClass what = RecordClass::Other;
    int channel = 0;  // 1..16 for a Picture, 0 otherwise
};

inline RecordRole recordRole(const uint8_t* rec, const ChannelTags& tags) {
    const uint8_t kind = rec[frame_field::kFrameKind];
    if (kind == kFrameKindAudio)
        return {RecordClass::Audio, 0};
    if (kind != kFrameKindVideo)
        return {};
    const int channel = tags.channelOf(rec[frame_field::kChannelTag]);
    if (channel == 0)
        return {};
    return {RecordClass::Picture, channel};
}

}  // namespace tarvel
