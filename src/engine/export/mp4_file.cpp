/*
 * Encodes recorded pictures as H.264 and audio samples as AAC and muxes them, with a timed-text
 * track, into an MP4 through libavformat, whose bytes reach the file layer through callbacks. The
 * order is create, start, then pictures, audio and texts timed in milliseconds from the file's
 * start, then finish. Pictures are drawn into one shared view and encoded at their own times,
 * while samples wait until a whole AAC frame is full. The three tracks share one packet, which is
 * muxed before it is filled again. The first failure is kept and marks the file failed until the
 * next create.
 */
#include "engine/export/mp4_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "engine/formats/iso_time.h"
#include "engine/formats/recorder_signal.h"
#include "engine/render/av_messages.h"
#include "engine/render/recorded_view.h"
#include "engine/render/shown_time.h"

namespace tarvel {

namespace {

// These indexes must match the order in which start creates the streams, since mux uses them to
// pick a stream.
constexpr int kVideoStream = 0;
constexpr int kAudioStream = 1;
constexpr int kTextStream = 2;
constexpr int kAvioBufferBytes = 64 << 10;
constexpr size_t kOutputBufferBytes = 1 << 20;
constexpr AVRational kMilliseconds = {1, 1000};
// One tick is one sample, so the audio times in this code are plain sample counts.
constexpr AVRational kAudioTime = {1, kAudioSamplesPerSecond};
// The encoder is handed exactly this many samples at a time; a shorter remainder is padded at the
// end of the file.
constexpr int kAacFrame = 1024;
// Each encoder's threads: with a file per channel, a job of several channels
// keeps both cores busy with two each and holds fewer pictures than more would.
constexpr int kEncoderThreads = 2;

// The text track's sample description (3GPP timed text): centred at the
// bottom, white on transparent, the readers' default font entry (a reader
// then adds no font markup to the text).
constexpr uint8_t kTextSampleEntry[] = {0,    0,    0,    0,  // display flags
                                        1,    0xFF,           // centred, at the bottom
                                        0,    0,    0,    0,  // background colour
                                        0,    0,    0,    0,    0,   0,   0,   0,  // text box
                                        0,    0,    0,    0,     // style: first and last character
                                        0,    1,                 // font 1
                                        0,                       // plain
                                        0x12,                    // size
                                        0xFF, 0xFF, 0xFF, 0xFF,  // white
                                        0,    0,    0,    0x12, 'f', 't', 'a', 'b',
                                        0,    1,  // font table, one entry
                                        0,    1,    5,    'S',  'e', 'r', 'i', 'f'};

// The card before a file's first picture, over audio recorded without pictures.
std::string noPictureCardText(int32_t from, int32_t to) {
    // The end second is not counted: from 100 to 130 reads as 30 s. The subtraction is done in 64
    // bits because the difference of two 32-bit times can overflow.
    return "No picture " + shownClock(from) + " \u2013 " + shownClock(to) + " (" +
           std::to_string(static_cast<int64_t>(to) - from) + " s)";
}

// Shared by the trial encode and the real encoder, so the options line noted by the trial comes
// from the same preset, quality and rate limits. It has to run before avcodec_open2, which reads
// these settings.
bool setX264Options(AVCodecContext* c) {
    c->rc_max_rate = Mp4File::kMaxRateBits;
    c->rc_buffer_size = static_cast<int>(Mp4File::kBufferBits);
    return av_opt_set(c->priv_data, "preset", Mp4File::kPreset, 0) >= 0 &&
           av_opt_set_double(c->priv_data, "crf", Mp4File::kCrf, 0) >= 0;
}

// The encoder's own line ("x264 - core 164 r3095 baf180e - H.264/MPEG-4 AVC
// codec - Copyleft ... - options: ...") from the bytes it wrote.
void takeX264Line(const uint8_t* data, size_t n, Mp4Encoding& e) {
    // Both fields stay as they were when the packet lacks this text, and the caller's loop then
    // tries the next packet.
    static constexpr std::string_view kStart = "x264 - core ";
    const std::string_view bytes(reinterpret_cast<const char*>(data), n);
    const size_t at = bytes.find(kStart);
    if (at == std::string_view::npos)
        return;
    // The text ends at a zero byte; without one, it is taken to run to the end of the data.
    const size_t end = bytes.find('\0', at);
    const std::string_view line =
        bytes.substr(at, end == std::string_view::npos ? n - at : end - at);
    // The search starts behind "core ", as the first " - " belongs to the prefix. The 7 skips
    // "x264 - ", so the example above yields "core 164 r3095 baf180e".
    const size_t dash = line.find(" - ", kStart.size());
    e.x264 = std::string(line.substr(7, dash == std::string_view::npos ? line.npos : dash - 7));
    const size_t opts = line.find("options: ");
    if (opts != std::string_view::npos)
        e.x264Options = std::string(line.substr(opts + 9));
}

// Gathers the encoding facts, most from constants and the x264 version and options from a trial
// encode, as the encoder tells them only in its output. If the trial fails, those two stay empty
// and the rest is still returned.
Mp4Encoding askLibraries() {
    installAvMessages();
    Mp4Encoding e;
    e.videoEncoder = "libx264";
    // The version is packed as major, minor and micro with 8 bits for each of the lower two:
    // 0x010203 becomes "1.2.3".
    const unsigned v = avcodec_version();
    e.libavcodec = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
                   std::to_string(v & 0xFF);
    e.preset = Mp4File::kPreset;
    e.crf = Mp4File::kCrf;
    e.keyint = Mp4File::kKeyint;
    e.maxRateBits = Mp4File::kMaxRateBits;
    e.bufferBits = Mp4File::kBufferBits;
    e.audioEncoder = "aac";
    e.audioBitRate = Mp4File::kAudioBitRate;
    e.audioSampleRate = kAudioSamplesPerSecond;
    e.scaling = "720x224 decoded, scaled to 720x448 (bicubic), BT.601 limited range 4:2:0";
    e.font = kBurnFontPath;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return e;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    if (c && f && p) {
        // A tiny picture is enough, since only the text the encoder writes beside it is wanted.
        c->width = c->height = 64;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = kMilliseconds;
        c->framerate = AVRational{25, 1};
        c->gop_size = Mp4File::kKeyint;
        c->thread_count = kEncoderThreads;
        f->format = AV_PIX_FMT_YUV420P;
        f->width = f->height = 64;
        if (setX264Options(c) && avcodec_open2(c, codec, nullptr) >= 0 &&
            av_frame_get_buffer(f, 0) >= 0) {
            // A plain grey picture: 64 rows of brightness, but 32 in each colour plane, as 4:2:0
            // halves the height.
            for (int i = 0; i < 3; ++i)
                std::memset(f->data[i], 128, static_cast<size_t>(f->linesize[i]) * (i ? 32 : 64));
            f->pts = 0;
            // The null frame ends the stream, so the encoder gives up the single picture instead
            // of waiting for more.
            if (avcodec_send_frame(c, f) >= 0 && avcodec_send_frame(c, nullptr) >= 0)
                while (e.x264.empty() && avcodec_receive_packet(c, p) >= 0) {
                    takeX264Line(p->data, static_cast<size_t>(p->size), e);
                    av_packet_unref(p);
                }
        }
    }
    // These calls accept null pointers, so a failed allocation above needs no path of its own.
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return e;
}

}  // namespace

const Mp4Encoding& mp4Encoding() {
    // The trial encode runs once, on the first call; later calls get the same object, and C++
    // makes the initialisation safe between threads.
    static const Mp4Encoding kE = askLibraries();
    return kE;
}

Mp4File::Mp4File() : out_(kOutputBufferBytes) {
    installAvMessages();
}

// Frees the library objects but writes no index; a file is completed only through finish.
Mp4File::~Mp4File() {
    freeAll();
}

// The muxer's write callback. at_ is where the muxer believes it stands, which can lie below the
// file's end after a seek. With the end at 1000, at_ at 990 and 30 bytes to write, 10 bytes
// replace old ones, 20 are appended and at_ becomes 1020.
int Mp4File::writeCb(void* opaque, uint8_t* data, int n) {
    auto& f = *static_cast<Mp4File*>(opaque);
    const uint64_t end = f.out_.position();
    // Bytes below the end rewrite what was written (box sizes, and the data
    // moved behind the index at the end); the rest is appended.
    const size_t head =
        f.at_ < end ? static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), end - f.at_))
                    : 0;
    if (head > 0)
        f.out_.writeAt(f.at_, data, head);
    if (head < static_cast<size_t>(n))
        f.out_.write(data + head, static_cast<size_t>(n) - head);
    // The muxer understands only negative error codes, so a system error number is passed on as it
    // is, and any other kind becomes a general I/O error.
    if (!f.out_.ok()) {
        const auto& e = f.out_.error();
        const bool errnoLike = e && e->code.value() > 0 &&
                               (e->code.category() == std::generic_category() ||
                                e->code.category() == std::system_category());
        return AVERROR(errnoLike ? e->code.value() : EIO);
    }
    f.at_ += static_cast<uint64_t>(n);
    return n;
}

// Moves only at_; the file layer is not touched until the next write, which compares at_ with the
// end.
int64_t Mp4File::seekCb(void* opaque, int64_t offset, int whence) {
    auto& f = *static_cast<Mp4File*>(opaque);
    const auto end = static_cast<int64_t>(f.out_.position());
    // The force flag may be mixed into whence and has to be masked off before the comparison.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return end;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += static_cast<int64_t>(f.at_);
            break;
        case SEEK_END:
            offset += end;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // The end itself is allowed, as that is where appending goes on.
    if (offset < 0 || offset > end)  // never leave a hole
        return AVERROR(EINVAL);
    f.at_ = static_cast<uint64_t>(offset);
    return offset;
}

// The muxer reads the file back once, to move its data behind the index.
int Mp4File::ioOpenCb(AVFormatContext* s, AVIOContext** pb, const char* /*url*/, int flags,
                      AVDictionary** /*options*/) {
    // Only one read-only opening at a time is granted: readBack_ doubles as the mark that one is
    // in use, and ioCloseCb clears it.
    auto& f = *static_cast<Mp4File*>(s->opaque);
    if (!(flags & AVIO_FLAG_READ) || (flags & AVIO_FLAG_WRITE) || f.readBack_)
        return AVERROR(EINVAL);
    // What the file layer still buffers reaches the disk first.
    f.out_.writeAt(f.out_.position(), nullptr, 0);
    if (!f.out_.ok())
        return AVERROR(EIO);
    f.readBack_ = std::make_unique<InputFile>(1 << 20);
    if (!f.readBack_->open(f.out_.writingPath())) {
        f.readBack_.reset();
        return AVERROR(EIO);
    }
    auto* buf = static_cast<uint8_t*>(av_malloc(kAvioBufferBytes));
    if (buf)
        *pb = avio_alloc_context(buf, kAvioBufferBytes, 0, &f, &Mp4File::readCb, nullptr,
                                 &Mp4File::readSeekCb);
    // Until the context exists the buffer is still ours to free; afterwards it goes with the
    // context in ioCloseCb. Clearing readBack_ lets a later opening try again.
    if (!buf || !*pb) {
        av_free(buf);
        f.readBack_.reset();
        return AVERROR(ENOMEM);
    }
    return 0;
}

int Mp4File::ioCloseCb(AVFormatContext* s, AVIOContext* pb) {
    auto& f = *static_cast<Mp4File*>(s->opaque);
    if (pb) {
        // The buffer is freed through the context, because the library may have replaced the one
        // it was given.
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
    // A read error is reported here as well, so that a cut-short move of the data does not pass as
    // a finished file. It must be asked before the reader is dropped.
    const bool readOk = f.readBack_ && !f.readBack_->error();
    f.readBack_.reset();
    return readOk ? 0 : AVERROR(EIO);
}

int Mp4File::readCb(void* opaque, uint8_t* data, int n) {
    auto& f = *static_cast<Mp4File*>(opaque);
    const size_t got = f.readBack_->read(data, static_cast<size_t>(n));
    // Zero bytes can mean the end or an error, and the library needs to be told which.
    if (got == 0)
        return f.readBack_->error() ? AVERROR(EIO) : AVERROR_EOF;
    return static_cast<int>(got);
}

int64_t Mp4File::readSeekCb(void* opaque, int64_t offset, int whence) {
    auto& f = *static_cast<Mp4File*>(opaque);
    InputFile& in = *f.readBack_;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: {
            const auto size = in.size();
            return size ? static_cast<int64_t>(*size) : AVERROR(EIO);
        }
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += static_cast<int64_t>(in.position());
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0 || !in.seek(offset))
        return AVERROR(EIO);
    return offset;
}

// Comes before start. It clears what the previous file left in the error state and the chapter
// list; the encoders and times are reset by freeAll instead.
bool Mp4File::create(const std::string& path) {
    failed_ = false;
    error_.clear();
    chapters_.clear();
    at_ = 0;
    return out_.create(path, CreateMode::Publish);
}

// Turns a library result into true or false. A good result still fails if the file layer has
// failed meanwhile, since writes happen inside library calls. Only the first library error is put
// into words; when the file layer failed, error_ is left alone. Calling it with an error code is
// the usual way out of a method here.
bool Mp4File::check(int result, const char* what) {
    if (result >= 0 && out_.ok())
        return true;
    if (!failed_ && out_.ok()) {
        error_ = out_.path() + ": " + (what ? std::string(what) + ": " : std::string()) +
                 avErrorText(result);
        if (!lastAvError().empty())
            error_ += " (" + lastAvError() + ")";
    }
    failed_ = true;
    return false;
}

bool Mp4File::openEncoders() {
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        return check(AVERROR_ENCODER_NOT_FOUND, "no H.264 encoder (libx264)");
    venc_ = avcodec_alloc_context3(h264);
    if (!venc_)
        return check(AVERROR(ENOMEM));
    venc_->width = kViewWidth;
    venc_->height = kViewHeight;
    venc_->sample_aspect_ratio = AVRational{1, 1};
    venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    // Millisecond times, each picture at its own; the nominal rate (the
    // recorder's most) only sizes the encoder's level.
    venc_->time_base = kMilliseconds;
    venc_->framerate = AVRational{25, 1};
    venc_->gop_size = kKeyint;
    venc_->thread_count = kEncoderThreads;
    venc_->color_range = AVCOL_RANGE_MPEG;
    venc_->colorspace = AVCOL_SPC_SMPTE170M;
    venc_->color_primaries = AVCOL_PRI_SMPTE170M;
    venc_->color_trc = AVCOL_TRC_SMPTE170M;
    venc_->field_order = AV_FIELD_PROGRESSIVE;
    // MP4 keeps the decoder's setup data in the track's description, not in the packets, so the
    // encoder must provide it apart. The flag has to be set before the encoder opens; the same
    // goes for the AAC encoder.
    venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!setX264Options(venc_))
        return check(AVERROR(EINVAL), "encoder settings");
    if (!check(avcodec_open2(venc_, h264, nullptr), "H.264 encoder"))
        return false;

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        return check(AVERROR_ENCODER_NOT_FOUND, "no AAC encoder");
    aenc_ = avcodec_alloc_context3(aac);
    if (!aenc_)
        return check(AVERROR(ENOMEM));
    aenc_->sample_rate = kAudioSamplesPerSecond;
    aenc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&aenc_->ch_layout, 1);
    aenc_->bit_rate = kAudioBitRate;
    aenc_->time_base = kAudioTime;
    aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!check(avcodec_open2(aenc_, aac, nullptr), "AAC encoder"))
        return false;

    vframe_ = av_frame_alloc();
    aframe_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!vframe_ || !aframe_ || !pkt_)
        return check(AVERROR(ENOMEM));
    // av_frame_get_buffer works out its planes from the format and size, so these are set first.
    vframe_->format = AV_PIX_FMT_YUV420P;
    vframe_->width = kViewWidth;
    vframe_->height = kViewHeight;
    vframe_->color_range = AVCOL_RANGE_MPEG;
    vframe_->colorspace = AVCOL_SPC_SMPTE170M;
    if (!check(av_frame_get_buffer(vframe_, 0)))
        return false;
    aframe_->format = AV_SAMPLE_FMT_FLTP;
    aframe_->sample_rate = kAudioSamplesPerSecond;
    aframe_->nb_samples = kAacFrame;
    if (!check(av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout)) ||
        !check(av_frame_get_buffer(aframe_, 0)))
        return false;
    samples_.reserve(kAacFrame);
    return true;
}

// Builds everything up to the written header; `date` is the second that time zero stands for. On
// failure, what was built so far stays until finish or the destructor frees it.
bool Mp4File::start(int32_t date, const std::string& title) {
    clearAvError();
    date_ = date;
    burner_ = std::make_unique<TimeBurner>();
    if (!burner_->ok()) {
        error_ = out_.path() + ": " + burner_->error();
        failed_ = true;
        return false;
    }
    if (!check(avformat_alloc_output_context2(&ctx_, nullptr, "mp4", nullptr)))
        return false;
    ctx_->url = av_strdup(out_.path().c_str());
    // The buffer is ours until avio_alloc_context succeeds, hence the av_free on both failure
    // paths. The copied url belongs to the context at once.
    auto* buf = static_cast<uint8_t*>(av_malloc(kAvioBufferBytes));
    if (!ctx_->url || !buf) {
        av_free(buf);
        return check(AVERROR(ENOMEM));
    }
    ctx_->pb = avio_alloc_context(buf, kAvioBufferBytes, 1, this, nullptr, &Mp4File::writeCb,
                                  &Mp4File::seekCb);
    if (!ctx_->pb) {
        av_free(buf);
        return check(AVERROR(ENOMEM));
    }
    // The open and close callbacks receive only the format context and find this object through
    // it.
    ctx_->opaque = this;
    ctx_->io_open = &Mp4File::ioOpenCb;
    ctx_->io_close2 = &Mp4File::ioCloseCb;
    // No library version in the file's own boxes (the encoder names itself in
    // the stream, and the manifest records it).
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    // The encoders open before the streams are described, because the parameters copied below
    // include the setup data they produce on opening.
    if (!openEncoders())
        return false;

    AVStream* v = avformat_new_stream(ctx_, nullptr);
    AVStream* a = avformat_new_stream(ctx_, nullptr);
    AVStream* s = avformat_new_stream(ctx_, nullptr);
    if (!v || !a || !s)
        return check(AVERROR(ENOMEM));
    if (!check(avcodec_parameters_from_context(v->codecpar, venc_)) ||
        !check(avcodec_parameters_from_context(a->codecpar, aenc_)))
        return false;
    v->time_base = kMilliseconds;
    v->sample_aspect_ratio = AVRational{1, 1};
    a->time_base = kAudioTime;
    s->time_base = kMilliseconds;
    v->disposition = a->disposition = AV_DISPOSITION_DEFAULT;
    s->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    s->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    // The stream owns this block and frees it with the context, so it must come from the library's
    // allocator; readers may look past its end, which the zeroed padding allows for.
    s->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(sizeof kTextSampleEntry + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!s->codecpar->extradata)
        return check(AVERROR(ENOMEM));
    std::memcpy(s->codecpar->extradata, kTextSampleEntry, sizeof kTextSampleEntry);
    s->codecpar->extradata_size = sizeof kTextSampleEntry;
    if (av_dict_set(&s->metadata, "handler_name", "Recorder time", 0) < 0 ||
        av_dict_set(&s->metadata, "language", "und", 0) < 0 ||
        av_dict_set(&ctx_->metadata, "creation_time", isoTimeMicrosText(date).c_str(), 0) < 0 ||
        av_dict_set(&ctx_->metadata, "title", title.c_str(), 0) < 0)
        return check(AVERROR(ENOMEM));

    AVDictionary* options = nullptr;
    // Asks the muxer to put the index in front of the data when the trailer is written, which is
    // what needs the read-back above.
    if (av_dict_set(&options, "movflags", "+faststart", 0) < 0)
        return check(AVERROR(ENOMEM));
    const int written = avformat_write_header(ctx_, &options);
    av_dict_free(&options);
    // Only a file whose header was written may get a trailer, and finish goes by this.
    headed_ = written >= 0;
    return check(written);
}

// Converts the packet's times to the stream's time base, which the muxer may have changed when the
// header was written. The muxer takes over the packet's data and leaves it blank, so pkt_ can be
// used again at once.
bool Mp4File::mux(AVPacket* pkt, int stream) {
    const AVRational from = stream == kVideoStream   ? venc_->time_base
                            : stream == kAudioStream ? aenc_->time_base
                                                     : kMilliseconds;
    pkt->stream_index = stream;
    av_packet_rescale_ts(pkt, from, ctx_->streams[stream]->time_base);
    return check(av_interleaved_write_frame(ctx_, pkt));
}

// Takes out all packets that are ready. The encoder asking for more input is the normal end; the
// end of the stream is expected only when flushing and counts as an error otherwise.
bool Mp4File::drainVideo(bool flushing) {
    for (;;) {
        const int r = avcodec_receive_packet(venc_, pkt_);
        if (r == AVERROR(EAGAIN) || (flushing && r == AVERROR_EOF))
            return true;
        if (!check(r, "H.264 encoder"))
            return false;
        // The encoder keeps no durations: each picture's is looked up by its time.
        const auto it = durations_.find(pkt_->pts);
        if (it != durations_.end()) {
            pkt_->duration = it->second;
            durations_.erase(it);
        }
        if (!mux(pkt_, kVideoStream))
            return false;
    }
}

bool Mp4File::encodeView(int64_t pts, int64_t duration, int type) {
    // The encoder may still hold the buffer of the previous picture; without this call the copy
    // could overwrite it.
    if (!check(av_frame_make_writable(vframe_)))
        return false;
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? view_.height : view_.height / 2;
        const size_t bytes = static_cast<size_t>(view_.stride(p));
        // Copied row by row, because the frame's rows may be padded to a different length than the
        // view's.
        for (int y = 0; y < rows; ++y)
            std::memcpy(vframe_->data[p] + static_cast<ptrdiff_t>(y) * vframe_->linesize[p],
                        view_.plane(p) + static_cast<size_t>(y) * bytes, bytes);
    }
    vframe_->pts = pts;
    vframe_->pict_type = static_cast<AVPictureType>(type);
    // Keyed by time, so two pictures must not share one; video keeps its card times apart from the
    // pictures for this.
    durations_[pts] = duration;
    lastVideo_ = pts;
    return check(avcodec_send_frame(venc_, vframe_), "H.264 encoder") && drainVideo(false);
}

// Encodes one picture and, before it, a card over a long gap. True does not always mean the
// picture was written: when a stop falls inside the gap, heldBack_ is set and the picture is left
// out.
bool Mp4File::video(int64_t pts, int64_t duration, const uint8_t* data, size_t n, int32_t time) {
    heldBack_ = false;
    if (!ctx_ || !ok())
        return false;
    // A gap held on screen, from the end of the last second with pictures
    // (or of its last picture, where a crowded second ran on) to this one;
    // where the file's audio came first, from its start to the first picture.
    const bool preRoll = !anyVideo_ && pts > 0;
    const int32_t gapFrom = preRoll ? date_ : lastTime_ + 1;
    // With date_ 100 and the last picture in second 109, the gap starts at (109 + 1 - 100) x 1000
    // = 10000 ms, or later if that picture's end lies beyond it.
    const int64_t gapStart =
        preRoll ? 0 : std::max((static_cast<int64_t>(lastTime_) + 1 - date_) * 1000, lastEnd_);
    // A picture in second 130 after one in 109 leaves 20 whole seconds empty, and only more than
    // kGapCardSeconds earn a card. The last two conditions keep picture times strictly increasing;
    // freeAll sets lastVideo_ to -1, so a card at time 0 passes.
    if ((preRoll || (anyVideo_ && static_cast<int64_t>(time) - lastTime_ - 1 > kGapCardSeconds)) &&
        pts > gapStart && gapStart > lastVideo_) {
        view_.allocate(ViewFormat::Yuv420, kViewWidth, kViewHeight);
        burner_->drawCard(view_,
                          preRoll ? noPictureCardText(gapFrom, time) : gapCardText(gapFrom, time),
                          shownTime(gapFrom));
        // The repeats are P pictures: no picture waits for a later one
        // across them, so no display offset spans more than two holds.
        for (int64_t t = gapStart; t < pts; t += kCardHoldMs) {
            // Stopped inside the gap: the file ends with the card, and the
            // picture after it is not written (no sample may span the rest).
            if (t != gapStart && goOn_ && !goOn_()) {
                heldBack_ = true;
                return true;
            }
            // The last hold is cut so that it ends exactly where the picture begins.
            if (!encodeView(t, std::min(kCardHoldMs, pts - t),
                            t == gapStart ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P))
                return false;
        }
    }
    // A picture that does not decode whole still takes its place, in words.
    pictureDamaged_ = !recordedView(decoder_, *burner_, {data, n}, time, view_);
    // Here the encoder picks the picture type itself.
    if (!encodeView(pts, duration, AV_PICTURE_TYPE_NONE))
        return false;
    anyVideo_ = true;
    lastTime_ = time;
    lastEnd_ = pts + duration;
    return true;
}

bool Mp4File::drainAudio() {
    for (;;) {
        const int r = avcodec_receive_packet(aenc_, pkt_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (!check(r, "AAC encoder") || !mux(pkt_, kAudioStream))
            return false;
    }
}

// Encodes the waiting samples as one frame (a last short one padded with silence).
bool Mp4File::encodeAudioFrame(bool flushing) {
    // samples_ never holds more than a frame, as both places that add to it stop at a full frame
    // and come here. The copy below relies on that.
    if (samples_.empty() || (!flushing && samples_.size() < kAacFrame))
        return true;
    if (!check(av_frame_make_writable(aframe_)))
        return false;
    auto* dst = reinterpret_cast<float*>(aframe_->data[0]);
    std::copy(samples_.begin(), samples_.end(), dst);
    std::fill(dst + samples_.size(), dst + kAacFrame, 0.0f);
    // audioNext_ is the position after the last waiting sample, so the frame starts that many
    // samples earlier. At the end of a file, 300 samples waiting with audioNext_ 5420 give a start
    // of 5120, and the padding moves audioNext_ to 6144.
    aframe_->pts = audioNext_ - static_cast<int64_t>(samples_.size());
    samples_.clear();
    if (flushing)
        audioNext_ = aframe_->pts + kAacFrame;
    return check(avcodec_send_frame(aenc_, aframe_), "AAC encoder") && drainAudio();
}

// Fills the track with silence up to sample `at`. A long time without audio
// gets kSilenceFilledMs of silence (the encoder's overlap ends in it), then
// one silent frame every kSilenceStepMs: the samples' durations span the
// rest, and a player plays nothing there.
bool Mp4File::silenceUntil(int64_t at) {
    constexpr int64_t kFilled = kSilenceFilledMs * kAudioSamplesPerSecond / 1000;
    constexpr int64_t kStep = kSilenceStepMs * kAudioSamplesPerSecond / 1000;
    const int64_t filledTo = at - audioNext_ > kFilled ? audioNext_ + kFilled : at;
    auto fill = [&](int64_t upto) {
        // Adds at most what the current frame still has room for, then encodes it if full. A
        // target already passed adds nothing.
        while (audioNext_ < upto) {
            const auto room = static_cast<int64_t>(kAacFrame - samples_.size());
            const int64_t take = std::min(room, upto - audioNext_);
            samples_.insert(samples_.end(), static_cast<size_t>(take), 0.0f);
            audioNext_ += take;
            if (!encodeAudioFrame(false))
                return false;
        }
        return true;
    };
    if (!fill(filledTo))
        return false;
    if (audioNext_ >= at)
        return true;
    // Up to a whole frame, so the track resumes with nothing waiting.
    if (!samples_.empty() && !fill(audioNext_ + static_cast<int64_t>(kAacFrame - samples_.size())))
        return false;
    // Each round jumps ahead and puts one silent frame at the end of the step, so a distance of
    // 2.5 steps takes two frames and leaves half a step. Jumping is only right with no samples
    // waiting, since their time is counted back from audioNext_.
    while (at - audioNext_ > kStep) {
        audioNext_ += kStep - kAacFrame;
        if (!fill(audioNext_ + kAacFrame))
            return false;
    }
    // Completing a frame may have gone past `at`; the position must not move back.
    audioNext_ = std::max(audioNext_, at);
    return true;
}

bool Mp4File::audio(int64_t pts, int64_t /*duration*/, const uint8_t* data, size_t n) {
    if (!ctx_ || !ok())
        return false;
    // The block's time becomes a sample position. A block that starts before the track's end is
    // not shifted or cut: its samples simply follow the ones already there.
    if (!silenceUntil(pts * kAudioSamplesPerSecond / 1000))
        return false;
    for (size_t k = 0; k < n; ++k) {
        // Each byte is one unsigned sample with silence at 128: 0 becomes -1.0, 128 becomes 0.0
        // and 255 about 0.99.
        samples_.push_back((static_cast<float>(data[k]) - 128.0f) / 128.0f);
        ++audioNext_;
        if (!encodeAudioFrame(false))
            return false;
    }
    return true;
}

bool Mp4File::text(int64_t pts, int64_t duration, std::string_view text) {
    if (!ctx_ || !ok())
        return false;
    // A sample's duration has 31 bits: a very long time without texts holds
    // an empty one every kTextHoldMs.
    while (pts - textEnd_ > kTextHoldMs && textEnd_ > 0) {
        if (!textSample(textEnd_, kTextHoldMs, {}))
            return false;
        textEnd_ += kTextHoldMs;
    }
    textEnd_ = pts + duration;
    return textSample(pts, duration, text);
}

bool Mp4File::textSample(int64_t pts, int64_t duration, std::string_view text) {
    // A timed-text sample: the text's length (16 bits, big-endian), then the text.
    if (!check(av_new_packet(pkt_, static_cast<int>(text.size() + 2))))
        return false;
    // A text of 300 bytes is stored with the length bytes 1 and 44 (256 + 44); lengths up to
    // 65,535 fit.
    pkt_->data[0] = static_cast<uint8_t>(text.size() >> 8);
    pkt_->data[1] = static_cast<uint8_t>(text.size());
    if (!text.empty())  // an empty sample ends the text before it
        std::memcpy(pkt_->data + 2, text.data(), text.size());
    // Texts are never reordered, so both times are equal, and each can be read by itself, hence
    // the key flag.
    pkt_->pts = pkt_->dts = pts;
    pkt_->duration = duration;
    pkt_->flags = AV_PKT_FLAG_KEY;
    return mux(pkt_, kTextStream);
}

void Mp4File::addChapter(int64_t start, int64_t end, const std::string& title) {
    // Kept until finish hands them to the muxer. An end before the start is raised to it: 5000 to
    // 4000 becomes 5000 to 5000.
    chapters_.push_back({start, std::max(start, end), title});
}

// Can be called repeatedly, as finish and then the destructor do, because the pointers are
// cleared. It also resets the track positions, so the next file counts from zero; the output file
// itself is not closed here.
void Mp4File::freeAll() {
    av_packet_free(&pkt_);
    av_frame_free(&vframe_);
    av_frame_free(&aframe_);
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    if (ctx_) {
        // The context does not free an I/O context it was given, so that goes first, with its
        // current buffer.
        if (ctx_->pb) {
            av_freep(&ctx_->pb->buffer);
            avio_context_free(&ctx_->pb);
        }
        avformat_free_context(ctx_);
        ctx_ = nullptr;
    }
    headed_ = false;
    readBack_.reset();
    durations_.clear();
    samples_.clear();
    anyVideo_ = false;
    lastVideo_ = -1;
    lastEnd_ = 0;
    audioNext_ = 0;
    textEnd_ = 0;
}

// Must be called after a failure too, to release the libraries and close the file. It returns true
// only if nothing failed since create and the close succeeded.
bool Mp4File::finish() {
    if (ctx_ && ok()) {
        // The encoders give up what they hold, then the index goes in front.
        if (check(avcodec_send_frame(venc_, nullptr), "H.264 encoder") && drainVideo(true) &&
            encodeAudioFrame(true) && check(avcodec_send_frame(aenc_, nullptr), "AAC encoder"))
            drainAudio();
        for (size_t i = 0; i < chapters_.size() && ok(); ++i) {
            // Zeroed memory matters, as the metadata pointer must start as null. Once added to the
            // list, the chapter is freed with the context; if adding fails, it is still ours.
            auto* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!ch) {
                check(AVERROR(ENOMEM));
                break;
            }
            ch->id = static_cast<int64_t>(i) + 1;
            ch->time_base = kMilliseconds;
            ch->start = chapters_[i].start;
            ch->end = chapters_[i].end;
            if (av_dict_set(&ch->metadata, "title", chapters_[i].title.c_str(), 0) < 0 ||
                av_dynarray_add_nofree(&ctx_->chapters, reinterpret_cast<int*>(&ctx_->nb_chapters),
                                       ch) < 0) {
                av_dict_free(&ch->metadata);
                av_free(ch);
                check(AVERROR(ENOMEM));
                break;
            }
        }
    }
    if (ctx_ && headed_) {
        // Also written after a failure, as it lets the muxer release its own data; the result then
        // no longer matters, because the first error is kept.
        const int r = av_write_trailer(ctx_);
        if (ok())
            check(r);
    }
    freeAll();
    chapters_.clear();
    // The close comes last, since the trailer still writes through out_.
    const bool closed = out_.isOpen() ? out_.close() : true;
    return closed && !failed_;
}

}  // namespace tarvel
