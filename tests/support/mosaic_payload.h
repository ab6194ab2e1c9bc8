// A stored picture that costs the recorder little and an encoder much: a
// 720 x 224 field whose every 8 x 8 block has a level of its own (only the
// blocks' DC terms are coded, with the standard tables), some 6 KB at
// quality level 0, a new mosaic for every seed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tarvel::test_support {

class ScanBits {
  public:
    void put(uint32_t code, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((code >> b) & 1));
            if (++n_ == 8)
                flushByte();
        }
    }
    std::vector<uint8_t> finish() {
        while (n_ != 0)
            put(1, 1);  // pad with ones
        out_.push_back(0xFF);
        out_.push_back(0xD9);
        return std::move(out_);
    }

  private:
    std::vector<uint8_t> out_{0x3F, 0x00};  // the scan header's last two bytes
    void flushByte() {
        out_.push_back(acc_);
        if (acc_ == 0xFF)
            out_.push_back(0x00);
        acc_ = 0;
        n_ = 0;
    }
    uint8_t acc_ = 0;
    int n_ = 0;
};

// The payload (from the scan header's spectral-end byte to EOI) of a
// baseline 4:2:0 scan of 720 x 224, for a record of quality level 0. With
// `textureTerms`, each luma block also gets that many of its lowest
// frequencies at random (noise over the mosaic, some 2.5 times the bytes).
inline std::vector<uint8_t> mosaicPayload(uint32_t seed, int textureTerms = 0) {
    // ITU-T T.81 Tables K.3 and K.4: DC codes by category; the EOB codes.
    static constexpr uint16_t kLumaDc[12][2] = {{0b00, 2},      {0b010, 3},      {0b011, 3},
                                                {0b100, 3},     {0b101, 3},      {0b110, 3},
                                                {0b1110, 4},    {0b11110, 5},    {0b111110, 6},
                                                {0b1111110, 7}, {0b11111110, 8}, {0b111111110, 9}};
    static constexpr uint16_t kChromaDc[12][2] = {
        {0b00, 2},       {0b01, 2},        {0b10, 2},          {0b110, 3},
        {0b1110, 4},     {0b11110, 5},     {0b111110, 6},      {0b1111110, 7},
        {0b11111110, 8}, {0b111111110, 9}, {0b1111111110, 10}, {0b11111111110, 11}};
    uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state](int range) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % static_cast<uint32_t>(2 * range + 1)) - range;
    };
    ScanBits bits;
    int previous[3] = {0, 0, 0};
    const auto block = [&](int component, int level) {
        const int diff = level - previous[component];
        previous[component] = level;
        const int magnitude = std::abs(diff);
        int category = 0;
        while ((1 << category) <= magnitude)
            ++category;
        const auto& code = component == 0 ? kLumaDc[category] : kChromaDc[category];
        bits.put(code[0], code[1]);
        if (category > 0)
            bits.put(static_cast<uint32_t>(diff < 0 ? diff + (1 << category) - 1 : diff), category);
        for (int k = 0; component == 0 && k < textureTerms; ++k) {
            bits.put(0b01, 2);  // run 0, size 2 (Table K.5)
            const int v = next(1);
            bits.put(v < 0 ? 0 : v > 0 ? 3 : 2, 2);  // -3, 3 or 2
        }
        if (component == 0)
            bits.put(0b1010, 4);  // end of block
        else
            bits.put(0b00, 2);
    };
    for (int mcu = 0; mcu < (720 / 16) * (224 / 16); ++mcu) {
        for (int y = 0; y < 4; ++y)
            block(0, next(20));
        block(1, next(6));
        block(2, next(6));
    }
    return bits.finish();
}

}  // namespace tarvel::test_support
