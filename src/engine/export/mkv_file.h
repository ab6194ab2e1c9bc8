// One Matroska file of the .mkv output: a Motion-JPEG picture track, the
// recording's audio and a text track of the recorder's time, with chapters.
// Written through the muxing library over an OutputFile, so every byte goes
// through the file layer's checks and the file has its name only when closed.
// Only this file's source includes the library: nothing is decoded or encoded,
// packets go in as they are.
//
// Times are milliseconds from the file's first second, which is also the
// file's date. Packets of each track come in time order.
//
// The muxer writes the file's head (sizes, the index's place, the duration)
// with placeholders and fills them in at its end. A file that only counts
// (Mode::Counting) writes nothing and keeps its head as it ends (head()); a
// file created with that head foreseen writes it in place of the muxer's
// placeholders, so every byte is final as written, and keeps the muxer's own
// head in memory: only when the two differ at the end is the head written
// again (rewritten()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/media_file.h"
#include "engine/io/file_io.h"

struct AVFormatContext;
struct AVPacket;

namespace tarvel {

class MkvFile : public MediaFile {
  public:
    enum class Mode { Writing, Counting };
    explicit MkvFile(Mode mode = Mode::Writing);
    ~MkvFile() override;
    MkvFile(const MkvFile&) = delete;
    MkvFile& operator=(const MkvFile&) = delete;

    // Creates the file under its temporary name; with `foreseen`, the head
    // a counting file ended with (kept by the caller until finish()).
    bool create(const std::string& path, const std::vector<uint8_t>* foreseen);
    bool create(const std::string& path) override { return create(path, nullptr); }
    // Writes the file's header: `date` is the file's first second, `title`
    // the segment's title.
    bool start(int32_t date, const std::string& title) override;
    bool started() const { return ctx_ != nullptr; }

    // A complete JPEG picture, 720x224 coded, shown at the proportions of 720x448.
    bool video(int64_t pts, int64_t duration, const uint8_t* data, size_t n, int32_t time) override;
    bool audio(int64_t pts, int64_t duration, const uint8_t* data, size_t n) override;
    bool text(int64_t pts, int64_t duration, std::string_view text) override;
    // Ends the cluster being written and marks the file whole up to here: a
    // later loss leaves the file cut back to whole clusters.
    bool endUnit() override;
    // Chapters are written at finish(); `end` is not before `start`.
    void addChapter(int64_t start, int64_t end, const std::string& title) override;

    // Writes the chapters and the index, frees the muxer and closes the file
    // (also after a failure, keeping what was written). False when anything
    // written was lost or the muxer failed.
    bool finish() override;

    // Whether nothing has failed so far.
    bool ok() const override { return !failed_ && (counting_ || out_.ok()); }
    // Bytes in the file so far, buffered ones included.
    uint64_t position() const override { return counting_ ? end_ : out_.position(); }
    bool finalAsWritten() const override { return foreseen_ != nullptr && !rewritten_; }
    bool rewritten() const override { return rewritten_; }
    // A counting file, after finish(): its head as it ended.
    const std::vector<uint8_t>& head() const { return muxed_; }
    const OutputFile& file() const override { return out_; }
    // The muxer's error in words when it failed with the file still healthy.
    const std::string& errorText() const override { return error_; }

  private:
    struct Chapter {
        int64_t start, end;
        std::string title;
    };
    bool write(int stream, int64_t pts, int64_t duration, const uint8_t* data, size_t n, bool key);
    bool check(int result);
    void freeMuxer();
    static int writeCb(void* opaque, uint8_t* data, int n);
    static int64_t seekCb(void* opaque, int64_t offset, int whence);

    // A write of the muxer's into the foreseen head: memory, and the
    // foreseen bytes to the file where they are new.
    void writeHead(uint64_t at, const uint8_t* data, size_t n);
    // At the end: the head written again when the muxer's differs.
    void settleHead();

    bool counting_ = false;
    OutputFile out_;
    uint64_t at_ = 0;                // where the muxer writes next
    uint64_t end_ = 0;               // a counting file's size
    uint64_t headEnd_ = UINT64_MAX;  // a counting file: where its head ends
    const std::vector<uint8_t>* foreseen_ = nullptr;
    std::vector<uint8_t> muxed_;  // the muxer's head: foreseen or being counted
    uint64_t muxedEnd_ = 0;       // bytes of it the muxer has written
    bool rewritten_ = false;
    AVFormatContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    bool failed_ = false;
    std::string error_;
    std::vector<Chapter> chapters_;
};

}  // namespace tarvel
