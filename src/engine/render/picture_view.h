// The view of a recorded picture every front and output shows: the stored
// JPEG is 720 x 224 (one field's lines), shown at 720 x 448. The decoded
// picture is scaled to twice its height with a bicubic filter (the same
// scaling the .mp4, the stills' .png and the preview use), which keeps each
// stored line's values and fills the lines between from their neighbours,
// rather than doubling lines into steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/recorder_signal.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tarvel {

inline constexpr int kViewWidth = kPictureWidth;
inline constexpr int kViewHeight = kPictureHeight;

// RGB: 3 bytes a pixel, rows one after the other. Yuv420: the luma plane,
// then the two half-size chroma planes (limited range, BT.601), as the
// H.264 encoder takes it.
enum class ViewFormat { Rgb24, Yuv420 };

struct ViewImage {
    ViewFormat format = ViewFormat::Rgb24;
    int width = 0, height = 0;
    std::vector<uint8_t> data;

    void allocate(ViewFormat f, int w, int h);
    uint8_t* plane(int i);
    const uint8_t* plane(int i) const;
    int stride(int i) const;
    // Fills the whole image with one colour (RGB; converted for Yuv420).
    void fill(uint8_t r, uint8_t g, uint8_t b);
};

// Decodes complete JPEG pictures (header + stored payload) into the view.
// One decoder is used by one thread at a time.
//
// A picture counts as decoded only when it decodes whole: every block of its
// scan read without an error the decoder reports (a payload cut short runs
// out of bits, a damaged one breaks its codes), and the frame a recorded
// field is (kViewWidth x kFieldHeight: a payload that carries a frame header
// of its own is not the picture that was recorded). Each frame the decoder
// fills starts out blank, so nothing of an earlier picture can show through
// a part the decoder leaves untouched.
class PictureDecoder {
  public:
    explicit PictureDecoder(ViewFormat format);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // False, with the reason in error(), when the picture does not decode
    // whole; `out` then is left as it was.
    bool decode(const uint8_t* jpeg, size_t n, ViewImage& out);
    const std::string& error() const { return error_; }
    ViewFormat format() const { return format_; }
    // The size the decoder gave the last picture it returned a frame for
    // (0 x 0 when it returned none).
    int decodedWidth() const { return decodedWidth_; }
    int decodedHeight() const { return decodedHeight_; }

  private:
    bool fail(const std::string& what, int err);
    void restart();

    ViewFormat format_;
    AVCodecContext* dec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    SwsContext* sws_ = nullptr;
    std::string error_;
    int decodedWidth_ = 0, decodedHeight_ = 0;
};

// The image as a PNG file's bytes (RGB images only); empty on failure.
std::vector<uint8_t> pngBytes(const ViewImage& rgb);

}  // namespace tarvel
