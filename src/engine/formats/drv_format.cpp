#include "engine/formats/drv_format.h"

namespace tarvel {

DrvHeader buildDrvHeader() {
    DrvHeader h{};
    h[0] = '@';  // signature "@D@D"
    h[1] = 'D';
    h[2] = '@';
    h[3] = 'D';
    for (int k = 0; k < 16; ++k) {  // channel slots: two ASCII digits, 14 zero bytes
        h[4 + 16 * k] = static_cast<uint8_t>('0' + (k + 1) / 10);
        h[5 + 16 * k] = static_cast<uint8_t>('0' + (k + 1) % 10);
    }
    h[260] = '~';  // marker "~A~", then zero to the end
    h[261] = 'A';
    h[262] = '~';
    return h;
}

}  // namespace tarvel
