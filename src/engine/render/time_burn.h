// Burns text into a picture's view: the recorder's time bottom-left on a dark
// band (every .mp4 picture, every still's .png, the preview), and the card
// that stands for a gap in the recording. The text is drawn here, with
// FreeType, straight into the RGB or YUV view, so the .mp4 encoder, the .png
// and the window all show the same pixels from one piece of code, without a
// filter graph per picture.
//
// The face is DejaVu Sans Mono (Debian fonts-dejavu-core): every digit the
// same width, so the band does not jitter from second to second, and clear
// shapes for 0/O and 1/l that a reader (or OCR) does not confuse.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/picture_view.h"

namespace tarvel {

inline constexpr const char* kBurnFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Glyph height in pixels of a 720 x 448 view: the band's time
// ("2005/03/07 03:05:20 UTC+08:00") takes some 450 of the 720 pixels.
inline constexpr int kBurnTextPixels = 26;

// The text as the card shows it: "No recording 03:05:20 – 03:06:10 (50 s)".
std::string gapCardText(int32_t from, int32_t to);

class TimeBurner {
  public:
    explicit TimeBurner(const std::string& fontPath = kBurnFontPath, int pixels = kBurnTextPixels);
    ~TimeBurner();
    TimeBurner(const TimeBurner&) = delete;
    TimeBurner& operator=(const TimeBurner&) = delete;

    // Whether the font loaded; error() says why not.
    bool ok() const { return face_ != nullptr; }
    const std::string& error() const { return error_; }

    // The text (UTF-8) bottom-left on a dark band.
    void burnBand(ViewImage& view, std::string_view text);
    // A whole dark card with `line` in its middle and `band` as the band.
    void drawCard(ViewImage& view, std::string_view line, std::string_view band);
    // Width in pixels of the text as drawn.
    int textWidth(std::string_view text);

  private:
    struct Glyph {
        int left = 0, top = 0, width = 0, rows = 0, advance = 0;
        std::vector<uint8_t> coverage;
    };
    const Glyph& glyph(char32_t c);
    void drawText(ViewImage& view, int x, int baseline, std::string_view text);
    void darken(ViewImage& view, int x0, int y0, int x1, int y1);

    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    int ascender_ = 0, lineHeight_ = 0;
    std::map<char32_t, Glyph> glyphs_;
    std::string error_;
};

}  // namespace tarvel
