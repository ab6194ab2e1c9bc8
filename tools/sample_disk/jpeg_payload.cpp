// Real JPEG scan data for the sample disks: pictures encoded by libjpeg with the
// recorder's quantisation tables, cut where the recorder's stored payload begins.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "engine/formats/endian.h"
#include "sample_disk/internal.h"
#include "sample_disk/sample_disk.h"

namespace tarvel::sample {
namespace {

// Natural (row-major) index of the k-th coefficient in zigzag order.
constexpr int kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// T.81 Table K.1 and K.2, natural order.
constexpr int kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The scan header as the recorder's prefix has it; libjpeg writes the same bytes
// for components 1, 2, 3 with table selectors 0/0, 1/1, 1/1.
constexpr uint8_t kScanHeader[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                     0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
// Bytes of the scan header that the prefix carries; the payload holds the rest.
constexpr size_t kScanHeaderInPrefix = 12;

// Levels outside the range act like the nearest end, both in the quantisation table and in the
// cache key, so 12 and 20 share one cached picture.
int clampLevel(int quality) {
    return std::clamp(quality, 0, 12);
}

// libjpeg reports errors by a callback that must not return; it jumps back to
// encode_jpeg, which owns no C++ object between the jump point and the jump.
struct ErrorManager {
    // Must stay the first member: libjpeg holds only a pointer to mgr, and jpegFail casts it back
    // to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Formats the text before jumping, because the landing code in encodeJpegFile destroys cinfo first
// and only then builds its exception from err.message.
void jpegFail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Spreads every input bit over the result by unsigned arithmetic that wraps. Each step can be
// undone (shifts with xor, odd multipliers), so different inputs give different outputs; zero
// stays zero.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// 3x5 digit glyphs, one bit per cell, rows top to bottom.
constexpr uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                                  0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

// A cheap picture that differs per channel and frame: a drifting gradient, a
// moving box, a textured band and the channel number as big blocks. YCbCr 4:4:4.
std::vector<uint8_t> drawPicture(int width, int height, uint32_t seed, int channel, int frame) {
    std::vector<uint8_t> img(static_cast<size_t>(width) * height * 3);
    uint32_t h = mix(seed * 0x9E3779B9U + static_cast<uint32_t>(channel) * 7919U);
    // Both chroma values lie in 96..159, so the inverted box colours 255 - cb and 255 - cr fall in
    // the same range and fit a byte.
    const int cb = 96 + static_cast<int>(h % 64);
    const int cr = 96 + static_cast<int>((h >> 8) % 64);
    const int drift = frame * 23 + static_cast<int>((h >> 16) % 97);
    const int boxW = width / 6, boxH = height / 3;
    // The remainder keeps the box wholly inside the picture. At width 720 the box is 120 wide and
    // starts in 0..599: channel 2, frame 3 gives 111 + 106 = 217.
    const int boxX = (frame * 37 + channel * 53) % std::max(1, width - boxW);
    const int boxY = (frame * 11 + channel * 17) % std::max(1, height - boxH);
    const int bandY0 = height * 2 / 3, bandY1 = height * 2 / 3 + height / 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &img[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            // The ramp adds 0..149 and the row term 0..29, so plain background stays within
            // 40..218 and the box at 220 is always a little brighter.
            int luma = 40 + ((x + drift) % 256) * 150 / 256 + y * 30 / std::max(1, height);
            int u = cb, v = cr;
            if (x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH) {
                luma = 220;
                u = 255 - cb;
                v = 255 - cr;
            } else if (y >= bandY0 && y < bandY1) {
                // The hash remainder shifts luma by -24..23. Hashing position and frame together
                // with h changes the texture per frame and channel while keeping it repeatable.
                luma +=
                    static_cast<int>(mix(static_cast<uint32_t>(x * 131 + y * 7 + frame) ^ h) % 48) -
                    24;
            }
            // The texture can lift luma to 241, so it is clamped to the nominal video range before
            // the narrowing cast.
            row[3 * x] = static_cast<uint8_t>(std::clamp(luma, 16, 235));
            row[3 * x + 1] = static_cast<uint8_t>(u);
            row[3 * x + 2] = static_cast<uint8_t>(v);
        }
    }
    // Channel number in the top-left corner, cells of `cell` pixels.
    const int cell = std::max(2, height / 20);
    const std::string digits = std::to_string(channel);
    for (size_t d = 0; d < digits.size(); ++d) {
        // Needs a channel of zero or more, since a minus sign from to_string has no glyph.
        // RecordingWriter::picture admits only 1..16.
        uint16_t glyph = kDigits[digits[d] - '0'];
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx) {
                // Bit 14 is the top-left cell and bit 0 the bottom-right one.
                bool on = glyph & (1u << (14 - (gy * 3 + gx)));
                // A digit takes four cells of width, three for the glyph and one as a gap. At
                // height 224 a cell is 11 pixels, so the first digit starts at x = 11 and the
                // second at 55.
                int x0 = cell + static_cast<int>(d) * 4 * cell + gx * cell, y0 = cell + gy * cell;
                // The limits clip the digits on pictures too small to hold them. Unlit cells are
                // painted dark as well, so the number stands out from the moving gradient.
                for (int y = y0; y < std::min(height, y0 + cell); ++y)
                    for (int x = x0; x < std::min(width, x0 + cell); ++x) {
                        uint8_t* p = &img[(static_cast<size_t>(y) * width + x) * 3];
                        p[0] = on ? 235 : 16;
                        p[1] = 128;
                        p[2] = 128;
                    }
            }
    }
    return img;
}

}  // namespace

// Draws the picture, then compresses it with tables from quantTableZigzag, the same source
// jpegHeader uses, so payload and stored header agree for a given quality. Any libjpeg error ends
// up as a std::runtime_error.
std::vector<uint8_t> encodeJpegFile(int quality, int width, int height, uint32_t seed, int channel,
                                    int frame) {
    // Built before the setjmp, so a jump back does not skip its destructor; the throw there
    // releases it normally.
    const std::vector<uint8_t> img = drawPicture(width, height, seed, channel, frame);

    unsigned int luma[64], chroma[64];
    const auto lz = quantTableZigzag(quality, false), cz = quantTableZigzag(quality, true);
    for (int k = 0; k < 64; ++k) {
        // jpeg_add_quant_table takes its values in natural order, so the zigzag tables are
        // unrolled here.
        luma[kNaturalOrder[k]] = lz[k];
        chroma[kNaturalOrder[k]] = cz[k];
    }

    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // The default error_exit ends the process. The handler is in place before jpeg_create_compress
    // because that call can already fail.
    err.mgr.error_exit = jpegFail;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        throw std::runtime_error(std::string("jpeg encoding failed: ") + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    // Reads in_color_space, so that is set first. This call and jpeg_set_colorspace fill in
    // component, table and JFIF settings, so the overrides below must come after both or they
    // would be lost.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.optimize_coding = FALSE;  // the player has only the standard tables
    cinfo.write_JFIF_header = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.comp_info[0].component_id = 1;
    // Luma at 2x2 against chroma at 1x1 makes libjpeg halve both chroma planes in each direction,
    // matching the 0x22 and 0x11 sampling bytes in jpegHeader.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[0].quant_tbl_no = 0;
    cinfo.comp_info[0].dc_tbl_no = 0;
    cinfo.comp_info[0].ac_tbl_no = 0;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].component_id = c + 1;
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
        cinfo.comp_info[c].quant_tbl_no = 1;
        cinfo.comp_info[c].dc_tbl_no = 1;
        cinfo.comp_info[c].ac_tbl_no = 1;
    }
    // A scale of 100 leaves the values as they are, since quantTableZigzag has already scaled
    // them. TRUE holds entries to the 8-bit limit of baseline JPEG.
    jpeg_add_quant_table(&cinfo, 0, luma, 100, TRUE);
    jpeg_add_quant_table(&cinfo, 1, chroma, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are handed over straight from img without a copy; the cast only satisfies the
        // non-const API type.
        JSAMPROW row =
            const_cast<JSAMPROW>(&img[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Created after the last libjpeg call, so no jump can pass over this vector's destructor.
    std::vector<uint8_t> file(out, out + outSize);
    std::free(out);
    return file;
}

namespace {

// The stored payload: from the scan header's spectral-end byte to EOI.
std::vector<uint8_t> cutPayload(const std::vector<uint8_t>& file) {
    size_t pos = 2;  // after SOI
    while (pos + 4 <= file.size()) {
        if (file[pos] != 0xFF)
            break;
        const uint8_t marker = file[pos + 1];
        const size_t len = getU16be(&file[pos + 2]);
        if (marker == 0xDA) {
            // All 14 bytes must match, because a reader joins this payload to the first 12 from
            // jpegHeader; a different header would make the joined stream inconsistent.
            if (pos + sizeof kScanHeader > file.size() ||
                !std::equal(std::begin(kScanHeader), std::end(kScanHeader), file.begin() + pos))
                break;
            if (file.size() < 2 || file[file.size() - 2] != 0xFF || file.back() != 0xD9)
                break;
            return std::vector<uint8_t>(file.begin() + pos + kScanHeaderInPrefix, file.end());
        }
        // The length field counts its own two bytes but not the marker's two. A segment at 2 with
        // length 67 leads to 71.
        pos += 2 + len;
    }
    throw std::runtime_error("jpeg encoder wrote an unexpected stream layout");
}

}  // namespace

// The scale falls by 25 percent per level: 300 at level 0, 100 at level 8, 0 at level 12. At level
// 6 the first luma entry is (16 * 150 + 50) / 100 = 24. Level 0 turns 99 into 297, capped at 255,
// and level 12 gives zeros, raised to 1 because a divisor of zero is not valid.
std::array<uint8_t, 64> quantTableZigzag(int quality, bool chroma) {
    const int scale = 300 - 25 * clampLevel(quality);
    const int* base = chroma ? kChrominance : kLuminance;
    std::array<uint8_t, 64> t{};
    for (int k = 0; k < 64; ++k) {
        int v = (base[kNaturalOrder[k]] * scale + 50) / 100;
        t[k] = static_cast<uint8_t>(std::clamp(v, 1, 255));
    }
    return t;
}

// Ends inside the scan header, so appending a payload from cutPayload completes the stream. No
// Huffman tables are included; the decoder has to supply the standard ones.
std::vector<uint8_t> jpegHeader(int quality) {
    std::vector<uint8_t> h = {0xFF, 0xD8,                                      // SOI
                              0xFF, 0xE0, 0x00, 0x10, 'A',  'V', 'I', '1', 1,  // APP0 "AVI1"
                              0,    0,    0,    0,    0,    0,   0,   0,   0,
                              0xFF, 0xFE, 0x00, 0x03, 0x00,   // COM
                              0xFF, 0xDB, 0x00, 0x84, 0x00};  // DQT, table 0
    const auto luma = quantTableZigzag(quality, false);
    h.insert(h.end(), luma.begin(), luma.end());
    h.push_back(0x01);  // table 1
    const auto chroma = quantTableZigzag(quality, true);
    h.insert(h.end(), chroma.begin(), chroma.end());
    // The frame size is fixed at 224 rows (0x00E0) by 720 columns (0x02D0), the default size in
    // RecordingWriter::Impl, whatever size a payload was drawn at.
    const uint8_t sof[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xE0, 0x02, 0xD0, 0x03,
                             0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    h.insert(h.end(), std::begin(sof), std::end(sof));
    h.insert(h.end(), kScanHeader, kScanHeader + kScanHeaderInPrefix);
    return h;
}

std::shared_ptr<const std::vector<uint8_t>> sharedJpegPayload(int quality, int width, int height,
                                                              uint32_t seed, int channel,
                                                              int frame) {
    if (width < 1 || height < 1 || width > 4096 || height > 4096)
        throw std::invalid_argument("picture size out of range");
    using Key = std::tuple<int, int, int, uint32_t, int, int>;
    static std::mutex mu;
    static std::map<Key, std::shared_ptr<const std::vector<uint8_t>>> cache;
    const Key key{clampLevel(quality), width, height, seed, channel, frame};
    {
        std::lock_guard lock(mu);
        if (auto it = cache.find(key); it != cache.end())
            return it->second;
    }
    // Encoding runs outside the lock so other threads are not held up. Two threads may encode the
    // same key at once; emplace keeps the first result, and both are equal.
    auto payload = std::make_shared<const std::vector<uint8_t>>(
        cutPayload(encodeJpegFile(clampLevel(quality), width, height, seed, channel, frame)));
    std::lock_guard lock(mu);
    // Only the map's references go; payloads still held by callers live on through their
    // shared_ptr.
    if (cache.size() > 8192)
        cache.clear();  // bounds memory across many seeds
    cache.emplace(key, payload);
    return payload;
}

std::vector<uint8_t> jpegPayload(int quality, int width, int height, uint32_t seed, int channel,
                                 int frame) {
    return *sharedJpegPayload(quality, width, height, seed, channel, frame);
}

}  // namespace tarvel::sample
