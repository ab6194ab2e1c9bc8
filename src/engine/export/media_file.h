// One channel's file of the .mkv or the .mp4 output, as their shared sink
// (mkv_sink.h) writes it: pictures, audio and time texts at their times in
// milliseconds from the file's first second, chapters at the end. MkvFile
// stores each picture as recorded; Mp4File encodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/io/file_io.h"

namespace tarvel {

class MediaFile {
  public:
    virtual ~MediaFile() = default;

    // Creates the file under its temporary name.
    virtual bool create(const std::string& path) = 0;
    // Writes the file's header: `date` is the file's first second (its first
    // picture's, or its first audio's where that comes first), `title` the
    // file's title.
    virtual bool start(int32_t date, const std::string& title) = 0;
    // A complete JPEG picture (720x224 coded) recorded in second `time`.
    virtual bool video(int64_t pts, int64_t duration, const uint8_t* data, size_t n,
                       int32_t time) = 0;
    // 8-bit unsigned mono samples at 8 kHz.
    virtual bool audio(int64_t pts, int64_t duration, const uint8_t* data, size_t n) = 0;
    virtual bool text(int64_t pts, int64_t duration, std::string_view text) = 0;
    // Everything handed so far is in the file's next whole unit: a later loss
    // leaves the file cut back to whole units where the kind can be.
    virtual bool endUnit() = 0;
    // Chapters are written at finish(); `end` is not before `start`.
    virtual void addChapter(int64_t start, int64_t end, const std::string& title) = 0;
    // Ends and closes the file (also after a failure, keeping what was
    // written). False when anything written was lost or the library failed.
    virtual bool finish() = 0;

    // Whether nothing has failed so far.
    virtual bool ok() const = 0;
    // Bytes in the file so far, buffered ones included.
    virtual uint64_t position() const = 0;
    virtual const OutputFile& file() const = 0;
    // Whether the file began with the head it will end with and every byte
    // written so far is final (the kinds that can know their head before).
    virtual bool finalAsWritten() const { return false; }
    // Bytes told final were written again (after finish(): the head).
    virtual bool rewritten() const { return false; }
    // The library's error in words when it failed with the file still healthy.
    virtual const std::string& errorText() const = 0;
    // Whether the last picture handed to video() did not decode whole and is
    // shown as a card (the kinds that decode their pictures).
    virtual bool pictureDamaged() const { return false; }
    // The last picture handed to video() was not written: the job was
    // stopped before it (inside the gap it closes).
    virtual bool heldBack() const { return false; }
};

}  // namespace tarvel
