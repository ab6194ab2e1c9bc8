#include "engine/export/avi_writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/formats/avi_layout.h"
#include "engine/formats/endian.h"
#include "engine/formats/jpeg_prefix.h"
#include "engine/formats/recorder_signal.h"

namespace tarvel {

namespace {

void put_id(uint8_t* p, const char* id) {
    std::memcpy(p, id, 4);
}

constexpr uint32_t kDefaultMicroseconds = 33000;  // frame time until the audio times a part
constexpr uint32_t kMicrosecondsPerSecond = 1000000;
constexpr uint32_t kKeyFrameFlag = 0x10;  // every chunk of the index is a key frame
constexpr uint32_t kAudioSampleRate = kAudioSamplesPerSecond;
constexpr uint32_t kAudioBytesPerSecond = kAudioSampleRate * 2;  // 16-bit mono
constexpr uint32_t kWidth = kPictureWidth;
constexpr uint32_t kHeight = kPictureHeight;

}  // namespace

AviHeader build_avi_header() {
    AviHeader h{};
    uint8_t* p = h.data();
    put_id(p + 0, "RIFF");
    put_u32le(p + avi_field::riffSize, 408);
    put_id(p + 8, "AVI ");
    put_id(p + 12, "LIST");
    put_u32le(p + 16, 384);  // list size
    put_id(p + 20, "hdrl");
    // avih
    put_id(p + 24, "avih");
    put_u32le(p + 28, 56);  // chunk size
    put_u32le(p + avi_field::microSecPerFrame, kDefaultMicroseconds);
    put_u32le(p + 36, 2000000);  // dwMaxBytesPerSec
    put_u32le(p + 40, 0);        // dwPaddingGranularity
    put_u32le(p + 44, 0x10);     // dwFlags: has index
    put_u32le(p + avi_field::totalFrames, 0);
    put_u32le(p + 52, 0);        // dwInitialFrames
    put_u32le(p + 56, 3);        // dwStreams
    put_u32le(p + 60, 0);        // dwSuggestedBufferSize
    put_u32le(p + 64, kWidth);   // dwWidth
    put_u32le(p + 68, kHeight);  // dwHeight
    put_u32le(p + avi_field::reservedScale, 0);
    put_u32le(p + avi_field::reservedRate, 0);
    // 80..87 reserved, zero
    // Video stream list
    put_id(p + 88, "LIST");
    put_u32le(p + 92, 116);  // list size
    put_id(p + 96, "strl");
    put_id(p + 100, "strh");
    put_u32le(p + 104, 56);   // chunk size
    put_id(p + 108, "vids");  // fccType
    put_id(p + 112, "MJPG");  // fccHandler
    put_u32le(p + 116, 0);    // dwFlags
    put_u16le(p + 120, 0);    // wPriority
    put_u16le(p + 122, 0);    // wLanguage
    put_u32le(p + 124, 0);    // dwInitialFrames
    put_u32le(p + avi_field::videoScale, kDefaultMicroseconds);
    put_u32le(p + avi_field::videoRate, kMicrosecondsPerSecond);
    put_u32le(p + 136, 0);  // dwStart
    put_u32le(p + avi_field::videoLength, 0);
    put_u32le(p + 144, 0);            // dwSuggestedBufferSize
    put_u32le(p + 148, 0xFFFFFFFFu);  // dwQuality
    put_u32le(p + 152, 0);            // dwSampleSize
    // 156..163 rcFrame 0,0,0,0
    put_id(p + 164, "strf");
    put_u32le(p + 168, 40);                    // chunk size
    put_u32le(p + 172, 40);                    // biSize
    put_u32le(p + 176, kWidth);                // biWidth
    put_u32le(p + 180, kHeight);               // biHeight
    put_u16le(p + 184, 1);                     // biPlanes
    put_u16le(p + 186, 24);                    // biBitCount
    put_id(p + 188, "MJPG");                   // biCompression
    put_u32le(p + 192, kWidth * kHeight * 3);  // biSizeImage
    // 196..211 biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant: 0
    // Audio stream list
    put_id(p + 212, "LIST");
    put_u32le(p + 216, 96);  // list size
    put_id(p + 220, "strl");
    put_id(p + 224, "strh");
    put_u32le(p + 228, 56);   // chunk size
    put_id(p + 232, "auds");  // fccType
    put_id(p + 236, "    ");  // fccHandler
    put_u32le(p + 240, 0);    // dwFlags
    put_u16le(p + 244, 0);    // wPriority
    put_u16le(p + 246, 0);    // wLanguage
    put_u32le(p + 248, 0);    // dwInitialFrames
    put_u32le(p + 252, 1);    // dwScale
    put_u32le(p + avi_field::audioRate, kAudioSampleRate);
    put_u32le(p + 260, 0);  // dwStart
    put_u32le(p + 264, 0);  // dwLength
    put_u32le(p + 268, 0);  // dwSuggestedBufferSize
    put_u32le(p + 272, 0);  // dwQuality
    put_u32le(p + 276, 1);  // dwSampleSize
    // 280..287 rcFrame 0,0,0,0
    put_id(p + 288, "strf");
    put_u32le(p + 292, 20);  // chunk size
    put_u16le(p + 296, 1);   // wFormatTag: PCM
    put_u16le(p + 298, 1);   // nChannels
    put_u32le(p + avi_field::samplesPerSec, kAudioSampleRate);
    put_u32le(p + avi_field::avgBytesPerSec, kAudioBytesPerSecond);
    put_u16le(p + 308, 2);   // nBlockAlign
    put_u16le(p + 310, 16);  // wBitsPerSample
    put_u16le(p + 312, 0);   // cbSize
    put_u16le(p + 314, 0);   // padding
    // Text stream list
    put_id(p + 316, "LIST");
    put_u32le(p + 320, 80);  // list size
    put_id(p + 324, "strl");
    put_id(p + 328, "strh");
    put_u32le(p + 332, 56);   // chunk size
    put_id(p + 336, "txts");  // fccType
    put_id(p + 340, "draw");  // fccHandler
    put_u32le(p + 344, 0);    // dwFlags
    put_u16le(p + 348, 0);    // wPriority
    put_u16le(p + 350, 0);    // wLanguage
    put_u32le(p + 352, 0);    // dwInitialFrames
    put_u32le(p + avi_field::textScale, kDefaultMicroseconds);
    put_u32le(p + avi_field::textRate, kMicrosecondsPerSecond);
    put_u32le(p + 364, 0);    // dwStart
    put_u32le(p + 368, 0);    // dwLength
    put_u32le(p + 372, 0);    // dwSuggestedBufferSize
    put_u32le(p + 376, 0);    // dwQuality
    put_u32le(p + 380, 0);    // dwSampleSize
    put_u16le(p + 384, 0);    // rcFrame.left
    put_u16le(p + 386, 224);  // rcFrame.top
    put_u16le(p + 388, 720);  // rcFrame.right
    put_u16le(p + 390, 244);  // rcFrame.bottom
    put_id(p + 392, "strf");
    put_u32le(p + 396, 4);  // chunk size
    put_u32le(p + 400, 0);  // text stream format
    // movi list
    put_id(p + 404, "LIST");
    put_u32le(p + avi_field::moviSize, 4);
    put_id(p + kAviIndexBase, "movi");
    return h;
}

std::array<uint8_t, kAviTimeTextBytes> avi_time_text(int32_t frame_time) {
    std::array<uint8_t, kAviTimeTextBytes> text{};
    time_t t = frame_time;
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr)
        return text;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%4d/%2d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n > 0)
        std::memcpy(text.data(), buf, std::min<size_t>(static_cast<size_t>(n), 31));
    return text;
}

AviWriter::AviWriter(Mode mode, size_t buffer_bytes)
    : counting_(mode == Mode::Counting), out_(counting_ ? 1 : buffer_bytes) {
    if (!counting_)
        index_.reserve(kAviIndexEntryBytes * 8192);
}

bool AviWriter::open(const std::string& path, const AviHeader& header, const AviHeader* foreseen) {
    index_.clear();
    entries_ = 0;
    data_end_ = kAviHeaderBytes;
    video_frames_ = 0;
    header_ = header;
    foreseen_ = false;
    rewritten_ = false;
    if (counting_) {
        countingPath_ = path;
        countingOpen_ = true;
        return true;
    }
    if (!out_.create(path, CreateMode::Publish))
        return false;
    foreseen_ = foreseen != nullptr;
    if (foreseen_)
        begun_ = *foreseen;
    out_.write(foreseen_ ? begun_.data() : header_.data(), header_.size());
    return true;
}

void AviWriter::add_entry(const char id[4], uint64_t chunk_pos, uint32_t size) {
    ++entries_;
    if (counting_)
        return;
    size_t at = index_.size();
    index_.resize(at + kAviIndexEntryBytes);
    uint8_t* e = index_.data() + at;
    namespace f = avi_index_field;
    put_id(e + f::id, id);
    put_u32le(e + f::flags, kKeyFrameFlag);
    put_u32le(e + f::chunkOffset, static_cast<uint32_t>(chunk_pos - kAviIndexBase));
    put_u32le(e + f::chunkLength, size);
}

bool AviWriter::video_chunk(uint8_t* prefix, InputFile& src, uint64_t offset, uint32_t length) {
    const uint32_t chunk = (length + static_cast<uint32_t>(kJpegPrefixBytes)) & ~3u;
    const uint32_t take = chunk - static_cast<uint32_t>(kJpegPrefixBytes);
    if (counting_) {
        add_entry("00dc", data_end_, chunk - kAviChunkHeaderBytes);
        data_end_ += chunk;
        video_frames_ += 1;
        return true;
    }
    put_u32le(prefix + 4, chunk - kAviChunkHeaderBytes);  // chunk size
    const uint64_t mark = out_.position();
    out_.write(prefix, kJpegPrefixBytes);
    if (!out_.copy_exact(src, offset, take)) {
        if (out_.ok())
            out_.truncate_to(mark);
        return false;
    }
    add_entry("00dc", data_end_, chunk - kAviChunkHeaderBytes);
    data_end_ += chunk;
    video_frames_ += 1;
    out_.mark_complete();
    return true;
}

void AviWriter::audio_chunk(const uint8_t* data, uint32_t length) {
    if (counting_) {
        add_entry("01wb", data_end_, length);
        data_end_ += uint64_t{length} + kAviChunkHeaderBytes;
        return;
    }
    uint8_t head[8];
    put_id(head, "01wb");
    put_u32le(head + 4, length);  // chunk size
    out_.write(head, sizeof head);
    out_.write(data, length);
    add_entry("01wb", data_end_, length);
    data_end_ += uint64_t{length} + kAviChunkHeaderBytes;
    out_.mark_complete();
}

void AviWriter::time_chunk(int32_t frame_time) {
    if (counting_) {
        add_entry("02dc", data_end_, kAviTimeTextBytes);
        data_end_ += kAviChunkHeaderBytes + kAviTimeTextBytes;
        return;
    }
    uint8_t head[8];
    put_id(head, "02dc");
    put_u32le(head + 4, kAviTimeTextBytes);  // chunk size
    out_.write(head, sizeof head);
    // Frames of the same second share their text; the conversion is the costly part.
    if (!text_time_ || *text_time_ != frame_time) {
        time_text_ = avi_time_text(frame_time);
        text_time_ = frame_time;
    }
    out_.write(time_text_.data(), time_text_.size());
    add_entry("02dc", data_end_, kAviTimeTextBytes);
    data_end_ += kAviChunkHeaderBytes + kAviTimeTextBytes;
    out_.mark_complete();
}

void AviWriter::drop_chunks_after(uint64_t keep) {
    while (!index_.empty()) {
        const uint8_t* e = index_.data() + index_.size() - kAviIndexEntryBytes;
        const uint64_t end = kAviIndexBase + uint64_t{get_u32le(e + avi_index_field::chunkOffset)} +
                             kAviChunkHeaderBytes + get_u32le(e + avi_index_field::chunkLength);
        if (end <= keep)
            break;
        index_.resize(index_.size() - kAviIndexEntryBytes);
    }
    entries_ = index_.size() / kAviIndexEntryBytes;
    data_end_ = keep;
    video_frames_ = 0;
    for (size_t at = 0; at < index_.size(); at += kAviIndexEntryBytes)
        if (std::memcmp(index_.data() + at, "00dc", 4) == 0)
            ++video_frames_;
}

void AviWriter::patch_header(const std::optional<AviTiming>& timing) {
    uint8_t* p = header_.data();
    put_u32le(p + avi_field::riffSize,
              static_cast<uint32_t>(index_bytes() + data_end_ - kAviChunkHeaderBytes));
    // The movi list counts its "movi" identifier and its chunks.
    put_u32le(p + avi_field::moviSize, static_cast<uint32_t>(data_end_ - kAviHeaderBytes + 4));
    put_u32le(p + avi_field::totalFrames, video_frames_);
    put_u32le(p + avi_field::videoLength, video_frames_);
    if (timing) {
        const uint32_t us = timing->microsecondsPerFrame;
        put_u32le(p + avi_field::microSecPerFrame, us);
        put_u32le(p + avi_field::totalFrames, timing->frames);
        put_u32le(p + avi_field::reservedScale, us);
        put_u32le(p + avi_field::reservedRate, kMicrosecondsPerSecond);
        put_u32le(p + avi_field::videoScale, us);
        put_u32le(p + avi_field::videoRate, kMicrosecondsPerSecond);
        put_u32le(p + avi_field::audioRate, kAudioSampleRate);
        put_u32le(p + avi_field::samplesPerSec, kAudioSampleRate);
        put_u32le(p + avi_field::avgBytesPerSec, kAudioBytesPerSecond);
        put_u32le(p + avi_field::textScale, us);
        put_u32le(p + avi_field::textRate, kMicrosecondsPerSecond);
    }
}

bool AviWriter::close(std::optional<AviTiming> timing) {
    if (counting_) {
        if (countingOpen_)
            patch_header(timing);
        countingOpen_ = false;
        return true;
    }
    if (!out_.is_open())
        return out_.ok();
    bool lost = false;
    for (;;) {
        if (!out_.ok()) {
            // Keep what the disk took up to its last whole chunk (dropping one
            // more chunk each time the index does not fit) and close that as a
            // part of its own.
            lost = true;
            uint64_t keep = out_.durable_mark();
            if (keep > data_end_)
                keep = data_end_;
            if (keep == data_end_ && !index_.empty())  // the index itself did not fit
                keep =
                    kAviIndexBase + get_u32le(index_.data() + index_.size() - kAviIndexEntryBytes +
                                              avi_index_field::chunkOffset);
            if (keep < kAviHeaderBytes || !out_.recover_to(keep)) {
                out_.close();
                return false;
            }
            drop_chunks_after(keep);
            timing.reset();  // the counted frames and audio no longer describe the part
        }
        uint8_t head[8];
        put_id(head, "idx1");
        put_u32le(head + 4, static_cast<uint32_t>(index_.size()));  // chunk size
        out_.write(head, sizeof head);
        out_.write(index_.data(), index_.size());

        patch_header(timing);
        // A part that ended as foreseen keeps the header it began with; its
        // index still has to reach the file before the part counts as whole.
        if (foreseen_ && !lost && header_ == begun_) {
            if (out_.flush_buffered())
                break;
            continue;
        }
        rewritten_ = foreseen_;
        foreseen_ = false;
        out_.write_at(0, header_.data(), header_.size());
        if (out_.ok())
            break;
    }
    const bool closed = out_.close();
    return closed && !lost && !out_.lost_error();
}

}  // namespace tarvel
