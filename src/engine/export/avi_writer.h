// Motion-JPEG .avi files as the per-channel export writes them: a fixed
// 416-byte header with three streams (MJPG video, 16-bit PCM audio at 8 kHz, a
// text stream with each frame's time), chunks appended in the movi list, and an
// idx1 index kept in memory and appended at close, when the sizes and frame
// counts (and, once the audio is known, the frame timing) are patched.
//
// A part may start with the header it will have at its end, worked out before
// by a writer that only counts (AviWriter::Counting): then every byte is final
// as it is written and the part can be hashed while it grows; the header is
// written again at close only when the part did not end as foreseen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/avi_layout.h"
#include "engine/io/file_io.h"

namespace tarvel {

using AviHeader = std::array<uint8_t, kAviHeaderBytes>;

// The header every part starts with (sizes and counts still open).
AviHeader buildAviHeader();

// The 32-byte text of a time chunk: local time as "%4d/%2d/%02d %02d:%02d:%02d",
// then zero bytes.
std::array<uint8_t, kAviTimeTextBytes> aviTimeText(int32_t frameTime);

// Frame timing written into a closed part once its audio is known.
struct AviTiming {
    uint32_t microsecondsPerFrame = 0;
    uint32_t frames = 0;
};

class AviWriter {
  public:
    // Counting: writes nothing and holds no buffer or index; counts the
    // chunks as a writer would and gives, at close, the header the part ends
    // with (closedHeader()).
    enum class Mode { Writing, Counting };
    explicit AviWriter(Mode mode = Mode::Writing, size_t bufferBytes = 1 << 20);

    // Creates the part under a temporary name (never over an existing file;
    // see CreateMode::Publish) and writes `header`, or the header the part is
    // foreseen to end with when `foreseen` is given.
    bool open(const std::string& path, const AviHeader& header,
              const AviHeader* foreseen = nullptr);
    bool isOpen() const { return counting_ ? countingOpen_ : out_.isOpen(); }
    const std::string& path() const { return counting_ ? countingPath_ : out_.path(); }
    // Whether the part began with its foreseen header and every byte written
    // so far is final.
    bool finalAsWritten() const { return foreseen_; }

    // Video chunk: `prefix` (a 200-byte image of JpegPrefixSet, whose size field
    // is set here) then the payload of `length` bytes at `offset` in `src`, of
    // which the chunk takes (length + 198) rounded down to 4, minus 198. The
    // whole payload must lie inside src (the caller checks); if it still cannot
    // be copied nothing of the chunk stays in the file and false is returned.
    bool videoChunk(uint8_t* prefix, InputFile& src, uint64_t offset, uint32_t length);
    void audioChunk(const uint8_t* data, uint32_t length);
    void timeChunk(int32_t frameTime);

    // Appends idx1, patches the header (and the timing when given) and closes.
    // Returns false when anything written to this part was lost; the part then
    // still ends with its last whole chunk and an index of the chunks kept
    // (when the disk takes that index).
    // A part that began with its foreseen header and ended otherwise gets its
    // header written again here (headerRewritten() tells).
    bool close(std::optional<AviTiming> timing);
    bool headerRewritten() const { return rewritten_; }
    // A counting writer: the header the last closed part ended with.
    const AviHeader& closedHeader() const { return header_; }

    size_t entries() const { return entries_; }
    uint64_t dataEnd() const { return dataEnd_; }  // where the next chunk starts
    uint32_t videoFrames() const { return videoFrames_; }
    uint64_t indexBytes() const {
        return kAviChunkHeaderBytes + entries_ * kAviIndexEntryBytes;
    }  // idx1 chunk size on disk
    bool ok() const { return counting_ || out_.ok(); }
    const OutputFile& file() const { return out_; }

  private:
    void addEntry(const char id[4], uint64_t chunkPos, uint32_t size);
    // Forgets the chunks that do not end by `keep`.
    void dropChunksAfter(uint64_t keep);
    // The header as the part's chunks and `timing` make it.
    void patchHeader(const std::optional<AviTiming>& timing);

    bool counting_ = false;
    bool countingOpen_ = false;
    std::string countingPath_;
    OutputFile out_;
    AviHeader header_{};
    AviHeader begun_{};           // what the part began with, when it was foreseen
    bool foreseen_ = false;       // the part began with its foreseen header
    bool rewritten_ = false;      // close wrote the header again
    std::vector<uint8_t> index_;  // 16-byte idx1 entries
    size_t entries_ = 0;          // idx1 entries of the part
    uint64_t dataEnd_ = kAviHeaderBytes;
    uint32_t videoFrames_ = 0;
    std::optional<int32_t> textTime_;
    std::array<uint8_t, kAviTimeTextBytes> timeText_{};
};

}  // namespace tarvel
