// Fuzzes the path every .mp4 picture, still view and preview takes: a stored
// payload behind its level's complete header, decoded, scaled to the view and
// stamped with its time (recorded_view.h), over hostile payloads.
//
// The input: a flags byte (bit 0: the RGB view of the stills, else the .mp4's
// YUV), the quality levels of two pictures, the recorded time (4 bytes, any
// second), the first payload's length (2 bytes, big-endian), the first
// payload, then the second one. One decoder takes the first picture, then the
// second; a decoder of its own takes the second alone. Beyond no crash:
// - the second picture looks the same on both decoders (nothing of the first
//   picture carries over into it);
// - a picture reported whole is the recorded field size as decoded and the
//   whole view;
// - a picture not reported whole is exactly the "cannot be decoded" card.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/formats/jpeg_picture.h"
#include "engine/render/recorded_view.h"
#include "fuzz_util.h"

using namespace tarvel;

namespace {

constexpr size_t kHead = 8;

void checkView(const PictureDecoder& decoder, bool whole, const ViewImage& view, ViewFormat format,
               int32_t time, TimeBurner& burner) {
    if (view.format != format || view.width != kViewWidth || view.height != kViewHeight)
        fuzz::violated("the view is not the whole 720x448 view");
    if (whole) {
        if (decoder.decodedWidth() != kViewWidth || decoder.decodedHeight() != kFieldHeight)
            fuzz::violated("a picture reported whole is not the recorded field size");
        return;
    }
    if (decoder.error().empty())
        fuzz::violated("a picture not whole gives no reason");
    ViewImage card;
    undecodableCard(burner, format, time, card);
    if (card.data != view.data)
        fuzz::violated("a picture not whole is not the card");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHead)
        return 0;
    static TimeBurner burner;
    if (!burner.ok())
        fuzz::violated("the font is missing");
    const ViewFormat format = (data[0] & 1) ? ViewFormat::Rgb24 : ViewFormat::Yuv420;
    const int levelA = data[1] % kJpegLevels;
    const int levelB = data[2] % kJpegLevels;
    int32_t time = 0;
    std::memcpy(&time, data + 3, sizeof time);
    const size_t lengthA = std::min<size_t>(size - kHead, (size_t{data[6]} << 8) | data[7]);
    const std::span<const uint8_t> payloadA(data + kHead, lengthA);
    const std::span<const uint8_t> payloadB(data + kHead + lengthA, size - kHead - lengthA);
    const std::vector<uint8_t> jpegA = completeJpeg(levelA, payloadA);
    const std::vector<uint8_t> jpegB = completeJpeg(levelB, payloadB);

    PictureDecoder shared(format);
    ViewImage viewA;
    const bool wholeA = recordedView(shared, burner, jpegA, time, viewA);
    checkView(shared, wholeA, viewA, format, time, burner);
    // The same view of one decoder's output left in place: the second picture
    // is drawn into the first one's view, as the .mp4 does.
    const int32_t timeB = time == INT32_MAX ? time : time + 1;
    ViewImage viewB = viewA;
    const bool wholeB = recordedView(shared, burner, jpegB, timeB, viewB);
    checkView(shared, wholeB, viewB, format, timeB, burner);

    PictureDecoder fresh(format);
    ViewImage alone;
    const bool wholeAlone = recordedView(fresh, burner, jpegB, timeB, alone);
    if (wholeAlone != wholeB)
        fuzz::violated("whether a picture decodes whole depends on the picture before");
    if (alone.data != viewB.data)
        fuzz::violated("a picture shows something of the picture before");
    return 0;
}
