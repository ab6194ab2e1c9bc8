/*
 * Draws text straight into an RGB or YUV image with FreeType. The constructor loads the face and
 * its line metrics; burnBand measures the text, darkens a strip at the bottom left and blends the
 * glyphs over it, and drawCard fills the image, centres a line and then adds the band the same
 * way. Measuring and drawing share one glyph cache that grows as characters are first met, so even
 * textWidth changes the object. Without a face the public drawing calls add no text.
 */
#include "engine/render/time_burn.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "engine/render/shown_time.h"

namespace tarvel {

namespace {

// The band: the picture under it keeps an eighth of its brightness, so the
// white text reads on any picture (and to OCR, which a brighter band or a
// bright edge close to the last digit misleads) while the picture still
// faintly shows through.
constexpr int kBandKeep = 32;  // of 256
constexpr int kBandPadding = 8;
constexpr int kBandTail = 16;  // more room after the text than before it

// Decodes sequences of one to three bytes: E2 80 93 gives 0x2000 | 0 | 0x13 = U+2013, the dash of
// the gap card. Any other byte becomes U+FFFD and advances by one, so the loop always ends.
std::u32string utf8ToU32(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

// Widened to 64 bits before subtracting, since two distant 32-bit times could overflow.
std::string gapCardText(int32_t from, int32_t to) {
    return "No recording " + shownClock(from) + " \u2013 " + shownClock(to) + " (" +
           std::to_string(static_cast<int64_t>(to) - from) + " s)";
}

// face_ is set only after the size is accepted, so ok() stays false on each failure, while
// library_ is kept at once for the destructor to release.
TimeBurner::TimeBurner(const std::string& fontPath, int pixels) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        error_ = "the font library could not start";
        return;
    }
    library_ = lib;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, fontPath.c_str(), 0, &face) != 0) {
        error_ = "the font " + fontPath + " cannot be read (Debian package fonts-dejavu-core)";
        return;
    }
    // A width of 0 means the same as the height. The face is released here on failure because the
    // destructor knows only face_.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
        FT_Done_Face(face);
        error_ = "the font " + fontPath + " has no size " + std::to_string(pixels);
        return;
    }
    face_ = face;
    // FreeType gives these metrics in 64ths of a pixel, so 1600 becomes 25. The descender is
    // negative below the baseline, and subtracting it adds its depth.
    ascender_ = static_cast<int>(face->size->metrics.ascender >> 6);
    lineHeight_ =
        static_cast<int>((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
}

// The face goes first, because closing the library also frees the faces still open in it.
TimeBurner::~TimeBurner() {
    if (face_)
        FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_)
        FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// Needs a loaded face. A character that fails to load is cached as an empty glyph with no advance,
// so it draws nothing and is not tried again. The returned reference stays valid as the cache
// grows, because map entries do not move.
const TimeBurner::Glyph& TimeBurner::glyph(char32_t c) {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end())
        return it->second;
    Glyph g;
    auto face = static_cast<FT_Face>(face_);
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.advance = static_cast<int>(slot->advance.x >> 6);
        g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
        // Copied row by row, because the bitmap's pitch can differ from its width while coverage
        // is packed tightly.
        for (int y = 0; y < g.rows; ++y)
            std::copy_n(bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch, g.width,
                        g.coverage.begin() + static_cast<ptrdiff_t>(y) * g.width);
    }
    return glyphs_.emplace(c, std::move(g)).first->second;
}

int TimeBurner::textWidth(std::string_view text) {
    if (!face_)
        return 0;
    int w = 0;
    for (char32_t c : utf8ToU32(text))
        w += glyph(c).advance;
    return w;
}

void TimeBurner::darken(ViewImage& v, int x0, int y0, int x1, int y1) {
    x0 = std::clamp(x0, 0, v.width);
    x1 = std::clamp(x1, 0, v.width);
    y0 = std::clamp(y0, 0, v.height);
    y1 = std::clamp(y1, 0, v.height);
    if (v.format == ViewFormat::Rgb24) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = v.plane(0) + static_cast<ptrdiff_t>(y) * v.stride(0);
            for (int x = 3 * x0; x < 3 * x1; ++x)
                row[x] = static_cast<uint8_t>(row[x] * kBandKeep / 256);
        }
        return;
    }
    // Limited-range black is 16, so luma shrinks towards 16 rather than 0: 235 becomes 16 + 219 *
    // 32 / 256 = 43.
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = v.plane(0) + static_cast<ptrdiff_t>(y) * v.stride(0);
        for (int x = x0; x < x1; ++x)
            row[x] = static_cast<uint8_t>(16 + (row[x] - 16) * kBandKeep / 256);
    }
    // Chroma is pulled towards its neutral 128, which fades the colour along with the brightness.
    // Ends are rounded up so an odd edge still covers its half-size sample.
    for (int p = 1; p <= 2; ++p)
        for (int y = y0 / 2; y < (y1 + 1) / 2; ++y) {
            uint8_t* row = v.plane(p) + static_cast<ptrdiff_t>(y) * v.stride(p);
            for (int x = x0 / 2; x < (x1 + 1) / 2; ++x)
                row[x] = static_cast<uint8_t>(128 + (row[x] - 128) * kBandKeep / 256);
        }
}

// White text; each pixel takes the glyph's coverage of it.
void TimeBurner::drawText(ViewImage& v, int x, int baseline, std::string_view text) {
    const bool rgb = v.format == ViewFormat::Rgb24;
    const int white = rgb ? 255 : 235;
    for (char32_t c : utf8ToU32(text)) {
        const Glyph& g = glyph(c);
        for (int gy = 0; gy < g.rows; ++gy) {
            const int y = baseline - g.top + gy;
            if (y < 0 || y >= v.height)
                continue;
            uint8_t* row = v.plane(0) + static_cast<ptrdiff_t>(y) * v.stride(0);
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = x + g.left + gx;
                const int a = g.coverage[static_cast<size_t>(gy) * g.width + gx];
                if (px < 0 || px >= v.width || a == 0)
                    continue;
                // Coverage 255 gives full white and 0 leaves the pixel. Luma 43 at coverage 128
                // becomes 43 + 192 * 128 / 255 = 139. Chroma is not touched in YUV.
                for (int k = 0; k < (rgb ? 3 : 1); ++k) {
                    uint8_t& p = row[(rgb ? 3 : 1) * px + k];
                    p = static_cast<uint8_t>(p + (white - p) * a / 255);
                }
            }
        }
        x += g.advance;
    }
}

void TimeBurner::burnBand(ViewImage& v, std::string_view text) {
    if (!face_)
        return;
    const int w = textWidth(text) + 2 * kBandPadding + kBandTail;
    // With a line height of 31, h is 47; in a view of 448 lines the top then moves from 401 to
    // 400. The strip always runs down to the image's last line.
    const int h = lineHeight_ + 2 * kBandPadding;
    // Even edges, so the band covers whole chroma samples of a YUV view.
    const int top = (v.height - h) & ~1;
    darken(v, 0, top, (w + 1) & ~1, v.height);
    drawText(v, kBandPadding, top + kBandPadding + ascender_, text);
}

// The fill comes before the font check, so a missing font still yields a plain card instead of old
// pixels.
void TimeBurner::drawCard(ViewImage& v, std::string_view line, std::string_view band) {
    v.fill(24, 24, 32);
    if (!face_)
        return;
    const int w = textWidth(line);
    // A line wider than the view starts at 0, so its beginning stays visible and its end is cut.
    drawText(v, std::max(0, (v.width - w) / 2), (v.height - lineHeight_) / 2 + ascender_, line);
    burnBand(v, band);
}

}  // namespace tarvel
