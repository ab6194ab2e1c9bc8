// Reads a .drv container back block by block. Every length is checked against
// the file, so a damaged or hostile file ends the reading with an error instead
// of a read past the data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/frame_record.h"
#include "engine/io/file_io.h"

namespace tarvel {

struct DrvBlock {
    std::array<uint8_t, kFrameRecordSize> record{};  // as stored, check byte included
    FrameRecord fields;                              // decoded from record
    bool hasPayload = false;  // false: the block carries only its length field
    uint32_t lengthField = 0;
    uint64_t payloadOffset = 0;    // position of the payload in the .drv file
    std::vector<uint8_t> payload;  // filled when readPayloads is on
};

class DrvReader {
  public:
    explicit DrvReader(bool readPayloads = true) : readPayloads_(readPayloads) {}

    // Opens the file and checks its 875-byte header.
    bool open(const std::string& path);
    // The next block; false at the clean end of the file or on an error.
    bool next(DrvBlock& block);
    // Set when the file is not a well-formed container (or cannot be read).
    const std::string& error() const { return error_; }
    bool atEnd() const { return atEnd_; }

  private:
    bool fail(const std::string& why);
    bool readAt(uint64_t pos, void* dst, size_t n);

    InputFile file_{1 << 16};
    bool readPayloads_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    bool atEnd_ = false;
    std::string error_;
};

}  // namespace tarvel
