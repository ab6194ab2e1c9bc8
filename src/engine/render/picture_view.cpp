/*
 * Turns one recorded JPEG field into a picture of view size, as RGB or planar YUV 4:2:0, and
 * encodes an RGB picture as PNG. decode() sends the bytes through an MJPEG decoder, refuses a
 * damaged picture or one of another size, and scales the rest into the caller's ViewImage.
 * Decoder, frame, packet and scaler are kept between calls, but a picture that does not decode or
 * is refused drops the decoder.
 */
#include "engine/render/picture_view.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "engine/render/av_messages.h"

namespace tarvel {

namespace {

// The decoder's full-range "J" formats are the same layouts as the plain
// ones; the range is told to the scaler instead, which it wants.
AVPixelFormat plainFormat(int f, bool& full) {
    full = true;
    switch (f) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        // False here means only that the format itself does not tell; decode() still looks at the
        // frame's color_range.
        default:
            full = false;
            return static_cast<AVPixelFormat>(f);
    }
}

// Hands the decoder its frames blank (black, mid chroma): a block it never
// reaches shows nothing of the picture the pooled buffer held before.
int blankFrameBuffer(AVCodecContext* c, AVFrame* frame, int flags) {
    const int r = avcodec_default_get_buffer2(c, frame, flags);
    if (r < 0)
        return r;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!desc)
        return r;
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        // Planes 1 and 2 carry chroma only outside the RGB formats. Their row count rounds up:
        // with chroma at half height, 241 rows of luma have 121 of chroma.
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int rows =
            chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        if (frame->linesize[p] > 0)
            std::memset(frame->data[p], chroma ? 128 : 0,
                        static_cast<size_t>(frame->linesize[p]) * static_cast<size_t>(rows));
    }
    return r;
}

// The weights are scaled by 256, and the 0.5 rounds before the cast cuts off. White (255, 255,
// 255) gives 235, 128, 128 and black gives 16, 128, 128.
void rgbToYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v) {
    // BT.601, limited range.
    y = static_cast<uint8_t>(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256 + 0.5);
    u = static_cast<uint8_t>(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256 + 0.5);
    v = static_cast<uint8_t>(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256 + 0.5);
}

}  // namespace

void ViewImage::allocate(ViewFormat f, int w, int h) {
    format = f;
    width = w;
    height = h;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // For 8 x 4 pixels this is 96 bytes as RGB, or 32 + 8 + 8 = 48 as YUV. A quarter of the pixels
    // equals width / 2 times height / 2 only when both are even.
    data.assign(f == ViewFormat::Rgb24 ? 3 * pixels : pixels + 2 * (pixels / 4), 0);
}

uint8_t* ViewImage::plane(int i) {
    return const_cast<uint8_t*>(static_cast<const ViewImage*>(this)->plane(i));
}

// For 8 x 4 pixels the YUV planes start at bytes 0, 32 and 40. RGB is one interleaved plane, so
// any index gives its start.
const uint8_t* ViewImage::plane(int i) const {
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (format == ViewFormat::Rgb24 || i == 0)
        return data.data();
    return data.data() + luma + (i == 2 ? luma / 4 : 0);
}

// Rows are packed without padding, so the stride is also the number of bytes pngBytes() copies for
// a row.
int ViewImage::stride(int i) const {
    if (format == ViewFormat::Rgb24)
        return 3 * width;
    return i == 0 ? width : width / 2;
}

void ViewImage::fill(uint8_t r, uint8_t g, uint8_t b) {
    if (format == ViewFormat::Rgb24) {
        // Written as k + 2 < size, the test ends at once for an empty picture, where size - 2
        // would wrap around.
        for (size_t k = 0; k + 2 < data.size(); k += 3) {
            data[k] = r;
            data[k + 1] = g;
            data[k + 2] = b;
        }
        return;
    }
    uint8_t y, u, v;
    rgbToYuv(r, g, b, y, u, v);
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::fill(data.begin(), data.begin() + static_cast<ptrdiff_t>(luma), y);
    std::fill(data.begin() + static_cast<ptrdiff_t>(luma),
              data.begin() + static_cast<ptrdiff_t>(luma + luma / 4), u);
    std::fill(data.begin() + static_cast<ptrdiff_t>(luma + luma / 4), data.end(), v);
}

PictureDecoder::PictureDecoder(ViewFormat format) : format_(format) {
    installAvMessages();
}

PictureDecoder::~PictureDecoder() {
    sws_freeContext(sws_);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&dec_);
}

// Freeing also sets dec_ to null, which makes the next decode() build a new decoder. The frame,
// packet and scaler stay.
void PictureDecoder::restart() {
    // Whatever a damaged picture set up in the decoder (tables, a restart
    // interval, a frame of its own) is gone for the next picture: it starts
    // on a decoder of its own.
    avcodec_free_context(&dec_);
}

// Joins the step, the words for the code and, in brackets, the thread's last library line if there
// is one. The result is always false, so a caller can return it directly.
bool PictureDecoder::fail(const std::string& what, int err) {
    error_ = what + ": " + avErrorText(err);
    if (!lastAvError().empty())
        error_ += " (" + lastAvError() + ")";
    return false;
}

bool PictureDecoder::decode(const uint8_t* jpeg, size_t n, ViewImage& out) {
    // Without this, a message from an earlier picture could end up in this one's error text.
    clearAvError();
    error_.clear();
    decodedWidth_ = decodedHeight_ = 0;
    if (!dec_) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec)
            return fail("no JPEG decoder", AVERROR_DECODER_NOT_FOUND);
        dec_ = avcodec_alloc_context3(codec);
        if (!frame_)
            frame_ = av_frame_alloc();
        if (!pkt_)
            pkt_ = av_packet_alloc();
        if (!dec_ || !frame_ || !pkt_) {
            // A decoder left half set up would pass the dec_ test of the next call as if it were
            // open.
            avcodec_free_context(&dec_);
            return fail("decoder", AVERROR(ENOMEM));
        }
        // With one thread the decoding stays on the caller's thread, whose error line fail()
        // reads, and no frame threading delays the output.
        dec_->thread_count = 1;
        // An error in the scan fails the picture, rather than leaving the
        // blocks after it as they were.
        dec_->err_recognition |= AV_EF_EXPLODE;
        dec_->get_buffer2 = blankFrameBuffer;
        const int r = avcodec_open2(dec_, codec, nullptr);
        if (r < 0) {
            avcodec_free_context(&dec_);
            return fail("decoder", r);
        }
    }
    // The decoder reads a little past the end: the bytes go into a padded packet.
    int r = av_new_packet(pkt_, static_cast<int>(n));
    if (r < 0)
        return fail("picture", r);
    std::memcpy(pkt_->data, jpeg, n);
    r = avcodec_send_packet(dec_, pkt_);
    // The decoder holds its own reference to the data, so the packet is released whether or not
    // the send succeeded.
    av_packet_unref(pkt_);
    if (r >= 0)
        r = avcodec_receive_frame(dec_, frame_);
    if (r < 0) {
        fail("picture cannot be decoded", r);
        restart();
        return false;
    }
    // Stored before the checks, so the size is known even for a picture that is refused because of
    // it.
    decodedWidth_ = frame_->width;
    decodedHeight_ = frame_->height;
    // What the decoder concealed or could not reach is no part of the picture.
    const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT);
    const bool recordedSize = frame_->width == kViewWidth && frame_->height == kFieldHeight;
    if (damaged || !recordedSize) {
        error_ = damaged ? "picture does not decode whole"
                         : "picture decodes as " + std::to_string(frame_->width) + "x" +
                               std::to_string(frame_->height) + ", not as a recorded " +
                               std::to_string(kViewWidth) + "x" + std::to_string(kFieldHeight) +
                               " field";
        if (!lastAvError().empty())
            error_ += " (" + lastAvError() + ")";
        av_frame_unref(frame_);
        restart();
        return false;
    }
    // Nothing of this picture waits in the decoder for the next one.
    avcodec_flush_buffers(dec_);
    bool full = false;
    const AVPixelFormat src = plainFormat(frame_->format, full);
    // A plain format can be tagged as full range too, so either sign is enough.
    if (frame_->color_range == AVCOL_RANGE_JPEG)
        full = true;
    const AVPixelFormat dst = format_ == ViewFormat::Rgb24 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
    // Returns the same scaler while sizes, formats and flags match; otherwise it frees the old
    // one, so only the returned pointer may be kept.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, src, kViewWidth, kViewHeight,
                                dst, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws_) {
        av_frame_unref(frame_);
        return fail("picture cannot be scaled", AVERROR(EINVAL));
    }
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // Set for every picture, because the range can change while the format, and so the cached
    // scaler, stays the same. The output is limited range, as in rgbToYuv(); 1 << 16 is 1.0 in
    // fixed point and leaves contrast and saturation unchanged.
    sws_setColorspaceDetails(sws_, bt601, full ? 1 : 0, bt601, 0, 0, 1 << 16, 1 << 16);
    // The caller's picture is first touched here, so a failed decode leaves it as it was.
    out.allocate(format_, kViewWidth, kViewHeight);
    uint8_t* planes[3] = {out.plane(0), out.plane(1), out.plane(2)};
    int strides[3] = {out.stride(0), out.stride(1), out.stride(2)};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    av_frame_unref(frame_);
    return true;
}

// Returns an empty vector for a picture that is not RGB or has no size, and when any step of the
// encoding fails.
std::vector<uint8_t> pngBytes(const ViewImage& rgb) {
    std::vector<uint8_t> bytes;
    if (rgb.format != ViewFormat::Rgb24 || rgb.width <= 0 || rgb.height <= 0)
        return bytes;
    installAvMessages();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        return bytes;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (enc && frame && pkt) {
        enc->width = rgb.width;
        enc->height = rgb.height;
        enc->pix_fmt = AV_PIX_FMT_RGB24;
        enc->time_base = AVRational{1, 1};
        // No library version in the file: the same picture gives the same bytes.
        enc->flags |= AV_CODEC_FLAG_BITEXACT;
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = rgb.width;
        frame->height = rgb.height;
        if (avcodec_open2(enc, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
            // The frame's lines may be padded beyond 3 * width bytes, so the rows are copied one
            // by one, each side with its own stride.
            for (int y = 0; y < rgb.height; ++y)
                std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                            rgb.plane(0) + static_cast<size_t>(y) * rgb.stride(0),
                            static_cast<size_t>(rgb.stride(0)));
            // The null frame tells the encoder that no more input comes, so it hands out the
            // packet it may still hold.
            if (avcodec_send_frame(enc, frame) >= 0 && avcodec_send_frame(enc, nullptr) >= 0 &&
                avcodec_receive_packet(enc, pkt) >= 0)
                bytes.assign(pkt->data, pkt->data + pkt->size);
        }
    }
    // Reached after success and failure alike; these calls accept a null pointer, so a failed
    // allocation needs no path of its own.
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    return bytes;
}

}  // namespace tarvel
