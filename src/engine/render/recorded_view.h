// The view of one recorded picture as every output and front shows it: the
// picture decoded whole with its time burned in, or, for a picture that does
// not decode whole, the card "Picture cannot be decoded" with its time in the
// band. A damaged picture never shows the decoder's guesses: where a decode
// stops, what lies beyond is unknown, and a part shown over a fill could pass
// for the recorded scene. The recorded bytes stay in the outputs that keep
// them as recorded (.drv, .avi, .mkv, a still's .jpg).
#pragma once

#include <cstdint>
#include <span>

#include "engine/render/picture_view.h"
#include "engine/render/time_burn.h"

namespace tarvel {

inline constexpr const char* kUndecodableCardText = "Picture cannot be decoded";

// The view of `jpeg`, recorded in second `time`, in `view` (of the decoder's
// format): true when the picture decoded whole, false when `view` is the
// card (decoder.error() says why).
bool recordedView(PictureDecoder& decoder, TimeBurner& burner, std::span<const uint8_t> jpeg,
                  int32_t time, ViewImage& view);

// The card alone, as recordedView draws it for a picture of `time`.
void undecodableCard(TimeBurner& burner, ViewFormat format, int32_t time, ViewImage& view);

}  // namespace tarvel
