#include "engine/export/mkv_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "engine/formats/iso_time.h"
#include "engine/formats/recorder_signal.h"
#include "engine/render/av_messages.h"

namespace tarvel {

namespace {

constexpr int kVideoStream = 0;
constexpr int kAudioStream = 1;
constexpr int kTextStream = 2;
// The muxer's own buffer in front of the OutputFile (which buffers 1 MiB).
constexpr int kAvioBufferBytes = 64 << 10;
constexpr size_t kOutputBufferBytes = 1 << 20;
constexpr AVRational kMilliseconds = {1, 1000};

}  // namespace

MkvFile::MkvFile(Mode mode)
    : counting_(mode == Mode::Counting), out_(counting_ ? 1 : kOutputBufferBytes) {
    installAvMessages();
}

void MkvFile::writeHead(uint64_t at, const uint8_t* data, size_t n) {
    const uint64_t end = out_.position();
    // A write over written bytes sends the buffered ones first, and nothing
    // more reaches a file that lost data: the head in memory stays as a file
    // written without a foreseen head would have it.
    if (at < end)
        out_.flushBuffered();
    if (out_.ok()) {
        std::memcpy(muxed_.data() + at, data, n);
        muxedEnd_ = std::max(muxedEnd_, at + n);
    }
    if (at + n > end)  // new bytes: the foreseen ones (a write never leaves a hole)
        out_.write(foreseen_->data() + std::max(at, end),
                   static_cast<size_t>(at + n - std::max(at, end)));
}

void MkvFile::settleHead() {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(muxedEnd_, muxed_.size()));
    if (out_.ok() && out_.flushBuffered()) {
        if (std::memcmp(muxed_.data(), foreseen_->data(), n) != 0) {
            rewritten_ = true;
            out_.writeAt(0, muxed_.data(), n);
        }
        if (out_.ok())
            return;
    }
    // Lost data: the whole clusters the disk took stay, under the head the
    // muxer wrote, as a file written without a foreseen head would have it.
    failed_ = true;
    rewritten_ = true;
    const uint64_t keep = out_.durableMark();
    if (out_.recoverTo(keep))
        out_.writeAt(0, muxed_.data(), static_cast<size_t>(std::min<uint64_t>(n, keep)));
}

MkvFile::~MkvFile() {
    freeMuxer();
}

int MkvFile::writeCb(void* opaque, uint8_t* data, int n) {
    auto& f = *static_cast<MkvFile*>(opaque);
    if (f.counting_) {
        // Only the head is kept, with what the muxer fills in at its end.
        if (f.at_ < f.headEnd_) {
            const uint64_t upto = std::min<uint64_t>(f.at_ + static_cast<uint64_t>(n), f.headEnd_);
            if (f.muxed_.size() < upto)
                f.muxed_.resize(static_cast<size_t>(upto));
            std::memcpy(f.muxed_.data() + f.at_, data, static_cast<size_t>(upto - f.at_));
        }
        f.at_ += static_cast<uint64_t>(n);
        f.end_ = std::max(f.end_, f.at_);
        return n;
    }
    size_t done = 0;
    if (f.foreseen_ && f.at_ < f.muxed_.size()) {
        done = static_cast<size_t>(
            std::min<uint64_t>(static_cast<uint64_t>(n), f.muxed_.size() - f.at_));
        f.writeHead(f.at_, data, done);
    }
    const uint64_t at = f.at_ + done;
    const size_t rest = static_cast<size_t>(n) - done;
    const uint64_t end = f.out_.position();
    // Bytes below the end rewrite what was written (the header's sizes and
    // the index's place, at the end); the rest is appended.
    const size_t head = at < end ? static_cast<size_t>(std::min<uint64_t>(rest, end - at)) : 0;
    if (head > 0) {
        f.out_.writeAt(at, data + done, head);
        f.rewritten_ = f.rewritten_ || f.foreseen_;  // bytes told final change
    }
    if (head < rest)
        f.out_.write(data + done + head, rest - head);
    if (!f.out_.ok()) {
        // The system's error number where there is one, so the muxer's
        // message names it too; the job reports the file's own error.
        const auto& e = f.out_.error();
        const bool errnoLike = e && e->code.value() > 0 &&
                               (e->code.category() == std::generic_category() ||
                                e->code.category() == std::system_category());
        return AVERROR(errnoLike ? e->code.value() : EIO);
    }
    f.at_ += static_cast<uint64_t>(n);
    return n;
}

int64_t MkvFile::seekCb(void* opaque, int64_t offset, int whence) {
    auto& f = *static_cast<MkvFile*>(opaque);
    const auto end = static_cast<int64_t>(f.position());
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
    if (offset < 0 || offset > end)  // never leave a hole
        return AVERROR(EINVAL);
    f.at_ = static_cast<uint64_t>(offset);
    return offset;
}

bool MkvFile::create(const std::string& path, const std::vector<uint8_t>* foreseen) {
    failed_ = false;
    error_.clear();
    chapters_.clear();
    at_ = end_ = muxedEnd_ = 0;
    headEnd_ = UINT64_MAX;
    rewritten_ = false;
    foreseen_ = nullptr;
    muxed_.clear();
    if (counting_)
        return true;
    if (!out_.create(path, CreateMode::Publish))
        return false;
    if (foreseen && !foreseen->empty()) {
        foreseen_ = foreseen;
        muxed_.assign(foreseen->size(), 0);
    }
    return true;
}

bool MkvFile::check(int result) {
    if (result >= 0 && out_.ok())
        return true;
    if (!failed_ && out_.ok()) {
        error_ = out_.path() + ": " + avErrorText(result);
        if (!lastAvError().empty())
            error_ += " (" + lastAvError() + ")";
    }
    failed_ = true;
    return false;
}

bool MkvFile::start(int32_t date, const std::string& title) {
    clearAvError();
    if (!check(avformat_alloc_output_context2(&ctx_, nullptr, "matroska", nullptr)))
        return false;
    auto* buf = static_cast<uint8_t*>(av_malloc(kAvioBufferBytes));
    if (!buf)
        return check(AVERROR(ENOMEM));
    // A seek function lets the muxer write the index, the duration and the
    // sizes at the end.
    ctx_->pb = avio_alloc_context(buf, kAvioBufferBytes, 1, this, nullptr, &MkvFile::writeCb,
                                  &MkvFile::seekCb);
    if (!ctx_->pb) {
        av_free(buf);
        return check(AVERROR(ENOMEM));
    }
    // No random identifiers and no library version: the same export gives the same bytes.
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    AVStream* v = avformat_new_stream(ctx_, nullptr);
    AVStream* a = avformat_new_stream(ctx_, nullptr);
    AVStream* s = avformat_new_stream(ctx_, nullptr);
    if (!v || !a || !s)
        return check(AVERROR(ENOMEM));
    for (AVStream* st : {v, a, s}) {
        st->time_base = kMilliseconds;
        st->disposition = AV_DISPOSITION_DEFAULT;
    }
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    v->codecpar->width = kPictureWidth;
    // The coded height: a reader that took the 448 lines shown would pair
    // two pictures into one frame.
    v->codecpar->height = kFieldHeight;
    v->sample_aspect_ratio = v->codecpar->sample_aspect_ratio = AVRational{1, 2};
    v->codecpar->field_order = AV_FIELD_PROGRESSIVE;

    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_PCM_U8;
    a->codecpar->sample_rate = kAudioSamplesPerSecond;
    av_channel_layout_default(&a->codecpar->ch_layout, 1);
    a->codecpar->bits_per_coded_sample = 8;
    a->codecpar->block_align = 1;

    s->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    s->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    if (av_dict_set(&s->metadata, "title", "Recorder time", 0) < 0 ||
        av_dict_set(&s->metadata, "language", "und", 0) < 0 ||
        av_dict_set(&ctx_->metadata, "creation_time", isoTimeMicrosText(date).c_str(), 0) < 0 ||
        av_dict_set(&ctx_->metadata, "title", title.c_str(), 0) < 0)
        return check(AVERROR(ENOMEM));

    pkt_ = av_packet_alloc();
    if (!pkt_)
        return check(AVERROR(ENOMEM));
    // No CRC-32 in every cluster: the manifest's SHA-256 proves the whole
    // file, and the CRCs cost a sixth of the export's time.
    AVDictionary* options = nullptr;
    if (av_dict_set(&options, "write_crc32", "0", 0) < 0)
        return check(AVERROR(ENOMEM));
    const int written = avformat_write_header(ctx_, &options);
    av_dict_free(&options);
    if (!check(written))
        return false;
    // The head ends here: what a counting file keeps.
    avio_flush(ctx_->pb);
    if (!check(ctx_->pb->error))
        return false;
    if (counting_)
        headEnd_ = end_;
    for (AVStream* st : {v, a, s})
        if (st->time_base.num != kMilliseconds.num || st->time_base.den != kMilliseconds.den)
            return check(AVERROR(EINVAL));
    return true;
}

bool MkvFile::write(int stream, int64_t pts, int64_t duration, const uint8_t* data, size_t n,
                    bool key) {
    if (!ctx_ || !ok())
        return false;
    av_packet_unref(pkt_);
    // The muxer copies the bytes: the packet may point into the caller's buffer.
    pkt_->data = const_cast<uint8_t*>(data);
    pkt_->size = static_cast<int>(n);
    pkt_->stream_index = stream;
    pkt_->pts = pkt_->dts = pts;
    pkt_->duration = duration;
    pkt_->flags = key ? AV_PKT_FLAG_KEY : 0;
    return check(av_write_frame(ctx_, pkt_));
}

bool MkvFile::video(int64_t pts, int64_t duration, const uint8_t* data, size_t n,
                    int32_t /*time*/) {
    return write(kVideoStream, pts, duration, data, n, true);
}

bool MkvFile::audio(int64_t pts, int64_t duration, const uint8_t* data, size_t n) {
    return write(kAudioStream, pts, duration, data, n, true);
}

bool MkvFile::text(int64_t pts, int64_t duration, std::string_view text) {
    return write(kTextStream, pts, duration, reinterpret_cast<const uint8_t*>(text.data()),
                 text.size(), true);
}

bool MkvFile::endUnit() {
    if (!ctx_ || !ok())
        return false;
    if (!check(av_write_frame(ctx_, nullptr)))  // closes the open cluster
        return false;
    avio_flush(ctx_->pb);
    if (!check(ctx_->pb->error))
        return false;
    out_.markComplete();
    return true;
}

void MkvFile::addChapter(int64_t start, int64_t end, const std::string& title) {
    chapters_.push_back({start, std::max(start, end), title});
}

void MkvFile::freeMuxer() {
    if (pkt_)
        av_packet_free(&pkt_);
    if (ctx_) {
        // The muxer may have replaced the buffer it was given.
        if (ctx_->pb) {
            av_freep(&ctx_->pb->buffer);
            avio_context_free(&ctx_->pb);
        }
        avformat_free_context(ctx_);
        ctx_ = nullptr;
    }
}

bool MkvFile::finish() {
    if (ctx_) {
        // Chapters go in at the end, when the file's length is known; the
        // muxer takes them only there if none were given with the header.
        for (size_t i = 0; i < chapters_.size() && ok(); ++i) {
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
        // Also after a failure: the trailer frees the muxer's state.
        const int r = av_write_trailer(ctx_);
        if (ok())
            check(r);
        freeMuxer();
    }
    if (foreseen_)
        settleHead();
    chapters_.clear();
    const bool closed = out_.isOpen() ? out_.close() : true;
    return closed && !failed_;
}

}  // namespace tarvel
