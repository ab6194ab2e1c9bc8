/*
 * Decodes one picture and burns its time into it; when decoding fails, the card path allocates the
 * view itself, because the decoder leaves it as it was, and draws the same time text.
 */
#include "engine/render/recorded_view.h"

#include "engine/render/shown_time.h"

namespace tarvel {

void undecodableCard(TimeBurner& burner, ViewFormat format, int32_t time, ViewImage& view) {
    view.allocate(format, kViewWidth, kViewHeight);
    burner.drawCard(view, kUndecodableCardText, shownTime(time));
}

bool recordedView(PictureDecoder& decoder, TimeBurner& burner, std::span<const uint8_t> jpeg,
                  int32_t time, ViewImage& view) {
    if (!decoder.decode(jpeg.data(), jpeg.size(), view)) {
        undecodableCard(burner, decoder.format(), time, view);
        return false;
    }
    burner.burnBand(view, shownTime(time));
    return true;
}

}  // namespace tarvel
