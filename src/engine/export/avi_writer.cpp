/*
 * Keeps a part's chunks, index and header in step through dataEnd_, entries_ and videoFrames_.
 * open() resets them, the chunk methods write bytes, add an index entry and move dataEnd_ on, and
 * close() appends the index and derives the header's sizes and counts from them. A counting writer
 * takes the same steps without touching a file, so both modes must do the same arithmetic, or a
 * foreseen header will not match the one made at close. Write errors stay in out_ until close(),
 * which cuts the part back to whole chunks and tries again.
 */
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

// Copies exactly four bytes and no terminating zero, so `id` must hold at least four characters.
void putId(uint8_t* p, const char* id) {
    std::memcpy(p, id, 4);
}

// As a scale over a rate of 1000000 this gives 0.033 s a frame, about 30.3 frames per second.
constexpr uint32_t kDefaultMicroseconds = 33000;  // frame time until the audio times a part
constexpr uint32_t kMicrosecondsPerSecond = 1000000;
constexpr uint32_t kKeyFrameFlag = 0x10;  // every chunk of the index is a key frame
constexpr uint32_t kAudioSampleRate = kAudioSamplesPerSecond;
constexpr uint32_t kAudioBytesPerSecond = kAudioSampleRate * 2;  // 16-bit mono
constexpr uint32_t kWidth = kPictureWidth;
constexpr uint32_t kHeight = kPictureHeight;

}  // namespace

// Every field sits at a fixed offset, so the list sizes must chain: a size counts from the byte
// after its own field, and position plus size gives the next list. A field added or widened here
// moves everything behind it and changes the sizes of all lists around it. The array starts
// zeroed, which covers the ranges that are not written.
AviHeader buildAviHeader() {
    AviHeader h{};
    uint8_t* p = h.data();
    putId(p + 0, "RIFF");
    // 408 is the 416-byte header less the 8 bytes of "RIFF" and this field; patchHeader() replaces
    // it with the final size.
    putU32le(p + avi_field::kRiffSize, 408);
    putId(p + 8, "AVI ");
    putId(p + 12, "LIST");
    // Counts from "hdrl" at 20 up to the movi list: 20 + 384 = 404.
    putU32le(p + 16, 384);  // list size
    putId(p + 20, "hdrl");
    // avih
    putId(p + 24, "avih");
    putU32le(p + 28, 56);  // chunk size
    putU32le(p + avi_field::kMicroSecPerFrame, kDefaultMicroseconds);
    putU32le(p + 36, 2000000);  // dwMaxBytesPerSec
    putU32le(p + 40, 0);        // dwPaddingGranularity
    putU32le(p + 44, 0x10);     // dwFlags: has index
    putU32le(p + avi_field::kTotalFrames, 0);
    putU32le(p + 52, 0);        // dwInitialFrames
    putU32le(p + 56, 3);        // dwStreams
    putU32le(p + 60, 0);        // dwSuggestedBufferSize
    putU32le(p + 64, kWidth);   // dwWidth
    putU32le(p + 68, kHeight);  // dwHeight
    putU32le(p + avi_field::kReservedScale, 0);
    putU32le(p + avi_field::kReservedRate, 0);
    // 80..87 reserved, zero
    // Video stream list
    putId(p + 88, "LIST");
    // Counts from "strl" at 96: 96 + 116 = 212, where the audio stream list starts.
    putU32le(p + 92, 116);  // list size
    putId(p + 96, "strl");
    putId(p + 100, "strh");
    putU32le(p + 104, 56);   // chunk size
    putId(p + 108, "vids");  // fccType
    putId(p + 112, "MJPG");  // fccHandler
    putU32le(p + 116, 0);    // dwFlags
    putU16le(p + 120, 0);    // wPriority
    putU16le(p + 122, 0);    // wLanguage
    putU32le(p + 124, 0);    // dwInitialFrames
    putU32le(p + avi_field::kVideoScale, kDefaultMicroseconds);
    putU32le(p + avi_field::kVideoRate, kMicrosecondsPerSecond);
    putU32le(p + 136, 0);  // dwStart
    putU32le(p + avi_field::kVideoLength, 0);
    putU32le(p + 144, 0);            // dwSuggestedBufferSize
    // All bits set is -1, which in a stream header asks for the default quality.
    putU32le(p + 148, 0xFFFFFFFFu);  // dwQuality
    putU32le(p + 152, 0);            // dwSampleSize
    // 156..163 rcFrame 0,0,0,0
    putId(p + 164, "strf");
    putU32le(p + 168, 40);                    // chunk size
    putU32le(p + 172, 40);                    // biSize
    putU32le(p + 176, kWidth);                // biWidth
    putU32le(p + 180, kHeight);               // biHeight
    putU16le(p + 184, 1);                     // biPlanes
    putU16le(p + 186, 24);                    // biBitCount
    putId(p + 188, "MJPG");                   // biCompression
    // Three bytes per pixel, matching the 24 bits given in biBitCount.
    putU32le(p + 192, kWidth * kHeight * 3);  // biSizeImage
    // 196..211 biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant: 0
    // Audio stream list
    putId(p + 212, "LIST");
    // 220 + 96 = 316, the start of the text stream list.
    putU32le(p + 216, 96);  // list size
    putId(p + 220, "strl");
    putId(p + 224, "strh");
    putU32le(p + 228, 56);   // chunk size
    putId(p + 232, "auds");  // fccType
    putId(p + 236, "    ");  // fccHandler
    putU32le(p + 240, 0);    // dwFlags
    putU16le(p + 244, 0);    // wPriority
    putU16le(p + 246, 0);    // wLanguage
    putU32le(p + 248, 0);    // dwInitialFrames
    putU32le(p + 252, 1);    // dwScale
    putU32le(p + avi_field::kAudioRate, kAudioSampleRate);
    putU32le(p + 260, 0);  // dwStart
    putU32le(p + 264, 0);  // dwLength
    putU32le(p + 268, 0);  // dwSuggestedBufferSize
    putU32le(p + 272, 0);  // dwQuality
    putU32le(p + 276, 1);  // dwSampleSize
    // 280..287 rcFrame 0,0,0,0
    putId(p + 288, "strf");
    putU32le(p + 292, 20);  // chunk size
    putU16le(p + 296, 1);   // wFormatTag: PCM
    putU16le(p + 298, 1);   // nChannels
    putU32le(p + avi_field::kSamplesPerSec, kAudioSampleRate);
    putU32le(p + avi_field::kAvgBytesPerSec, kAudioBytesPerSecond);
    putU16le(p + 308, 2);   // nBlockAlign
    putU16le(p + 310, 16);  // wBitsPerSample
    putU16le(p + 312, 0);   // cbSize
    putU16le(p + 314, 0);   // padding
    // Text stream list
    putId(p + 316, "LIST");
    // 324 + 80 = 404, so this list ends exactly where the enclosing hdrl list does.
    putU32le(p + 320, 80);  // list size
    putId(p + 324, "strl");
    putId(p + 328, "strh");
    putU32le(p + 332, 56);   // chunk size
    putId(p + 336, "txts");  // fccType
    putId(p + 340, "draw");  // fccHandler
    putU32le(p + 344, 0);    // dwFlags
    putU16le(p + 348, 0);    // wPriority
    putU16le(p + 350, 0);    // wLanguage
    putU32le(p + 352, 0);    // dwInitialFrames
    putU32le(p + avi_field::kTextScale, kDefaultMicroseconds);
    putU32le(p + avi_field::kTextRate, kMicrosecondsPerSecond);
    putU32le(p + 364, 0);       // dwStart
    putU32le(p + 368, 0);       // dwLength
    putU32le(p + 372, 0);       // dwSuggestedBufferSize
    putU32le(p + 376, 0);       // dwQuality
    putU32le(p + 380, 0);       // dwSampleSize
    putU16le(p + 384, 0);       // rcFrame.left
    // Together with rcFrame.bottom this places the text in a band 20 lines high across the full
    // width.
    putU16le(p + 386, 224);     // rcFrame.top
    putU16le(p + 388, kWidth);  // rcFrame.right
    putU16le(p + 390, 244);     // rcFrame.bottom
    putId(p + 392, "strf");
    putU32le(p + 396, 4);  // chunk size
    putU32le(p + 400, 0);  // text stream format
    // movi list
    putId(p + 404, "LIST");
    // An empty movi list still counts its own identifier, hence 4 and not 0.
    putU32le(p + avi_field::kMoviSize, 4);
    // Index offsets are counted from this identifier, so the first chunk, right behind it, is
    // entered with offset 4.
    putId(p + kAviIndexBase, "movi");
    return h;
}

std::array<uint8_t, kAviTimeTextBytes> aviTimeText(int32_t frameTime) {
    std::array<uint8_t, kAviTimeTextBytes> text{};
    time_t t = frameTime;
    struct tm tm {};
    // A time that cannot be converted gives 32 zero bytes, so the chunk keeps its fixed size.
    if (localtime_r(&t, &tm) == nullptr)
        return text;
    char buf[64];
    // Month and day are padded differently: 5 March 2024 gives "2024/ 3/05 07:08:09", 19
    // characters.
    int n = std::snprintf(buf, sizeof buf, "%4d/%2d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // snprintf returns the length the full text needs; the cap of 31 keeps the copy inside the
    // array and leaves at least one zero byte at the end.
    if (n > 0)
        std::memcpy(text.data(), buf, std::min<size_t>(static_cast<size_t>(n), 31));
    return text;
}

// counting_ has to stay declared before out_ in the class, because the buffer size chosen for out_
// reads it.
AviWriter::AviWriter(Mode mode, size_t bufferBytes)
    : counting_(mode == Mode::Counting), out_(counting_ ? 1 : bufferBytes) {
    if (!counting_)
        index_.reserve(kAviIndexEntryBytes * 8192);
}

// One writer serves many parts in turn, so all per-part state is reset before anything can fail. A
// counting writer ignores `foreseen`, since it is the one that works such headers out.
bool AviWriter::open(const std::string& path, const AviHeader& header, const AviHeader* foreseen) {
    index_.clear();
    entries_ = 0;
    dataEnd_ = kAviHeaderBytes;
    videoFrames_ = 0;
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
    // Set only once the file exists, so finalAsWritten() is false after a failed create.
    foreseen_ = foreseen != nullptr;
    if (foreseen_)
        begun_ = *foreseen;
    // header_ keeps the plain header even when the foreseen one is written. close() patches
    // header_ and compares it with begun_, which shows whether the part ended as foreseen.
    out_.write(foreseen_ ? begun_.data() : header_.data(), header_.size());
    return true;
}

// Must be called with the chunk's start, before dataEnd_ moves on. Counting mode raises only
// entries_, which is all indexBytes() needs.
void AviWriter::addEntry(const char id[4], uint64_t chunkPos, uint32_t size) {
    ++entries_;
    if (counting_)
        return;
    size_t at = index_.size();
    index_.resize(at + kAviIndexEntryBytes);
    uint8_t* e = index_.data() + at;
    namespace f = avi_index_field;
    putId(e + f::kId, id);
    putU32le(e + f::kFlags, kKeyFrameFlag);
    // Stored relative to the "movi" identifier in 32 bits, so a part has to stay below 4 GiB for
    // the offset to hold.
    putU32le(e + f::kChunkOffset, static_cast<uint32_t>(chunkPos - kAviIndexBase));
    putU32le(e + f::kChunkLength, size);
}

bool AviWriter::videoChunk(uint8_t* prefix, InputFile& src, uint64_t offset, uint32_t length) {
    // Rounding down keeps chunks on 4-byte boundaries at the cost of up to three payload bytes.
    // With a 198-byte prefix and a length of 1001, 1199 becomes a chunk of 1196, `take` is 998 and
    // the size field says 1188.
    const uint32_t chunk = (length + static_cast<uint32_t>(kJpegPrefixBytes)) & ~3u;
    const uint32_t take = chunk - static_cast<uint32_t>(kJpegPrefixBytes);
    // The source is not read here, so a payload that fails only when copied makes the written part
    // differ from the counted one.
    if (counting_) {
        addEntry("00dc", dataEnd_, chunk - kAviChunkHeaderBytes);
        dataEnd_ += chunk;
        videoFrames_ += 1;
        return true;
    }
    putU32le(prefix + 4, chunk - kAviChunkHeaderBytes);  // chunk size
    // The prefix goes out before the payload is known to be readable; this is the point to return
    // to if the copy fails.
    const uint64_t mark = out_.position();
    out_.write(prefix, kJpegPrefixBytes);
    if (!out_.copyExact(src, offset, take)) {
        // With out_ still good, the source failed and cutting back to the mark is enough. If out_
        // itself failed, the repair is left to close().
        if (out_.ok())
            out_.truncateTo(mark);
        return false;
    }
    // Entered only after the copy succeeded, so a failed chunk leaves the index, dataEnd_ and the
    // frame count as they were.
    addEntry("00dc", dataEnd_, chunk - kAviChunkHeaderBytes);
    dataEnd_ += chunk;
    videoFrames_ += 1;
    // Comes last, so a chunk counts as whole only when its prefix and payload have both been
    // handed over.
    out_.markComplete();
    return true;
}

void AviWriter::audioChunk(const uint8_t* data, uint32_t length) {
    if (counting_) {
        addEntry("01wb", dataEnd_, length);
        dataEnd_ += uint64_t{length} + kAviChunkHeaderBytes;
        return;
    }
    uint8_t head[8];
    putId(head, "01wb");
    putU32le(head + 4, length);  // chunk size
    out_.write(head, sizeof head);
    out_.write(data, length);
    // Entered even if the writes above failed; close() drops the entries of chunks that did not
    // reach the disk.
    addEntry("01wb", dataEnd_, length);
    dataEnd_ += uint64_t{length} + kAviChunkHeaderBytes;
    out_.markComplete();
}

void AviWriter::timeChunk(int32_t frameTime) {
    if (counting_) {
        addEntry("02dc", dataEnd_, kAviTimeTextBytes);
        dataEnd_ += kAviChunkHeaderBytes + kAviTimeTextBytes;
        return;
    }
    uint8_t head[8];
    putId(head, "02dc");
    putU32le(head + 4, kAviTimeTextBytes);  // chunk size
    out_.write(head, sizeof head);
    // Frames of the same second share their text; the conversion is the costly part.
    if (!textTime_ || *textTime_ != frameTime) {
        // textTime_ starts empty, so a first frame time of 0 is converted too. open() leaves the
        // pair alone, as the text does not depend on the part.
        timeText_ = aviTimeText(frameTime);
        textTime_ = frameTime;
    }
    out_.write(timeText_.data(), timeText_.size());
    addEntry("02dc", dataEnd_, kAviTimeTextBytes);
    dataEnd_ += kAviChunkHeaderBytes + kAviTimeTextBytes;
    out_.markComplete();
}

// `keep` must be a chunk boundary, as it becomes dataEnd_. Entries are in file order, so the walk
// goes backwards and stops at the first chunk that fits. With chunks ending at 1612 and 1652 and a
// `keep` of 1612, the last entry goes and the other stays.
void AviWriter::dropChunksAfter(uint64_t keep) {
    while (!index_.empty()) {
        const uint8_t* e = index_.data() + index_.size() - kAviIndexEntryBytes;
        const uint64_t end = kAviIndexBase + uint64_t{getU32le(e + avi_index_field::kChunkOffset)} +
                             kAviChunkHeaderBytes + getU32le(e + avi_index_field::kChunkLength);
        if (end <= keep)
            break;
        index_.resize(index_.size() - kAviIndexEntryBytes);
    }
    entries_ = index_.size() / kAviIndexEntryBytes;
    dataEnd_ = keep;
    // The dropped entries were of mixed kinds, so the video frames are counted afresh from those
    // left.
    videoFrames_ = 0;
    for (size_t at = 0; at < index_.size(); at += kAviIndexEntryBytes)
        if (std::memcmp(index_.data() + at, "00dc", 4) == 0)
            ++videoFrames_;
}

// Works from counts alone, so both modes get the same result. One 1196-byte video chunk and one
// 40-byte time chunk put dataEnd_ at 1652 and make the index 40 bytes, giving a RIFF size of 1684
// and a movi size of 1240.
void AviWriter::patchHeader(const std::optional<AviTiming>& timing) {
    uint8_t* p = header_.data();
    putU32le(p + avi_field::kRiffSize,
             static_cast<uint32_t>(indexBytes() + dataEnd_ - kAviChunkHeaderBytes));
    // The movi list counts its "movi" identifier and its chunks.
    putU32le(p + avi_field::kMoviSize, static_cast<uint32_t>(dataEnd_ - kAviHeaderBytes + 4));
    putU32le(p + avi_field::kTotalFrames, videoFrames_);
    putU32le(p + avi_field::kVideoLength, videoFrames_);
    if (timing) {
        const uint32_t us = timing->microsecondsPerFrame;
        putU32le(p + avi_field::kMicroSecPerFrame, us);
        // Replaces the count set above, while the video stream's length stays at the chunks really
        // in the part.
        putU32le(p + avi_field::kTotalFrames, timing->frames);
        putU32le(p + avi_field::kReservedScale, us);
        putU32le(p + avi_field::kReservedRate, kMicrosecondsPerSecond);
        // Scale over rate is the frame time: 40000 over 1000000 gives 25 frames per second. The
        // text stream gets the same pair so that it runs in step with the video.
        putU32le(p + avi_field::kVideoScale, us);
        putU32le(p + avi_field::kVideoRate, kMicrosecondsPerSecond);
        putU32le(p + avi_field::kAudioRate, kAudioSampleRate);
        putU32le(p + avi_field::kSamplesPerSec, kAudioSampleRate);
        putU32le(p + avi_field::kAvgBytesPerSec, kAudioBytesPerSecond);
        putU32le(p + avi_field::kTextScale, us);
        putU32le(p + avi_field::kTextRate, kMicrosecondsPerSecond);
    }
}

bool AviWriter::close(std::optional<AviTiming> timing) {
    if (counting_) {
        // Only an open part is patched, so closing again leaves closedHeader() as it was.
        if (countingOpen_)
            patchHeader(timing);
        countingOpen_ = false;
        return true;
    }
    if (!out_.isOpen())
        return out_.ok();
    bool lost = false;
    // Each round writes the index and settles the header for the chunks still kept; a write error
    // sends it round again with a shorter part.
    for (;;) {
        if (!out_.ok()) {
            // Keep what the disk took up to its last whole chunk (dropping one
            // more chunk each time the index does not fit) and close that as a
            // part of its own.
            lost = true;
            uint64_t keep = out_.durableMark();
            // The cap lets equality with dataEnd_ mean that every chunk arrived and only what
            // follows them failed.
            if (keep > dataEnd_)
                keep = dataEnd_;
            // Moves `keep` to the start of the last chunk, which frees that chunk and its 16-byte
            // entry. With dataEnd_ at 1652 and a last offset of 1200, `keep` becomes 1612.
            if (keep == dataEnd_ && !index_.empty())  // the index itself did not fit
                keep =
                    kAviIndexBase + getU32le(index_.data() + index_.size() - kAviIndexEntryBytes +
                                             avi_index_field::kChunkOffset);
            // Without a whole header on disk, or when the file cannot be cut back, there is no
            // part to rescue.
            if (keep < kAviHeaderBytes || !out_.recoverTo(keep)) {
                out_.close();
                return false;
            }
            dropChunksAfter(keep);
            timing.reset();  // the counted frames and audio no longer describe the part
        }
        // The index follows the last chunk directly and is not marked complete, so it never counts
        // as chunk data to keep.
        uint8_t head[8];
        putId(head, "idx1");
        putU32le(head + 4, static_cast<uint32_t>(index_.size()));  // chunk size
        out_.write(head, sizeof head);
        out_.write(index_.data(), index_.size());

        // Has to run in every round, after any chunks were dropped, because the sizes and counts
        // change with them.
        patchHeader(timing);
        // A part that ended as foreseen keeps the header it began with; its
        // index still has to reach the file before the part counts as whole.
        if (foreseen_ && !lost && header_ == begun_) {
            if (out_.flushBuffered())
                break;
            // The recovery at the top then sets `lost`, so later rounds write the header anew and
            // do not come back here.
            continue;
        }
        rewritten_ = foreseen_;
        // Cleared before the write below, since bytes at the start of the file are about to change
        // and finalAsWritten() must no longer hold.
        foreseen_ = false;
        out_.writeAt(0, header_.data(), header_.size());
        if (out_.ok())
            break;
    }
    const bool closed = out_.close();
    // A shortened part can close without error, so `lost` is what still reports the missing chunks
    // to the caller.
    return closed && !lost && !out_.lostError();
}

}  // namespace tarvel
