/*
 * Walks a .drv container front to back, one block per next() call, with pos_ as the cursor. open()
 * must succeed first: it sets size_, which bounds the later reads, and puts pos_ behind the
 * header. The first failure stays in error_ and stops next() until open() runs again.
 */
#include "engine/formats/drv_reader.h"

#include <cstring>

#include "engine/formats/drv_format.h"
#include "engine/formats/endian.h"

namespace tarvel {

bool DrvReader::fail(const std::string& why) {
    if (error_.empty())
        error_ = why;
    return false;
}

bool DrvReader::readAt(uint64_t pos, void* dst, size_t n) {
    // pos is compared first so that size_ - pos cannot wrap; a short read counts as a failure.
    return pos <= size_ && n <= size_ - pos && file_.readAt(pos, dst, n) == n;
}

bool DrvReader::open(const std::string& path) {
    error_.clear();
    atEnd_ = false;
    if (!file_.open(path))
        return fail("cannot open " + path);
    size_ = file_.size().value_or(0);
    DrvHeader want = buildDrvHeader();
    DrvHeader got{};
    if (!readAt(0, got.data(), got.size()))
        return fail("short header");
    if (got != want)
        return fail("header differs");
    pos_ = kDrvHeaderBytes;
    return true;
}

bool DrvReader::next(DrvBlock& block) {
    if (!error_.empty() || !file_.isOpen())
        return false;
    // Only a block that ends exactly at size_ gives a clean end; a single leftover byte is
    // reported as a truncated block.
    if (pos_ == size_) {
        atEnd_ = true;
        return false;
    }
    uint8_t mark[2];
    if (!readAt(pos_, mark, 2))
        return fail("truncated block at " + std::to_string(pos_));
    if (mark[0] != '@' || mark[1] != 'D')
        return fail("no block mark at " + std::to_string(pos_));
    if (!readAt(pos_ + 2, block.record.data(), kFrameRecordSize))
        return fail("truncated record at " + std::to_string(pos_));
    block.fields = decodeFrameRecord(block.record.data());
    const uint32_t length = static_cast<uint32_t>(block.fields.dataLength);
    const uint64_t body = pos_ + 2 + kFrameRecordSize;
    uint8_t tail[4];
    // A block with its payload: the length field follows the payload and the
    // next block (or the end) follows that. Otherwise the length field follows
    // the record directly.
    auto nextIsBlock = [&](uint64_t at) {
        if (at == size_)
            return true;
        uint8_t m[2];
        return readAt(at, m, 2) && m[0] == '@' && m[1] == 'D';
    };
    // A block at 875 with length 100 has its body at 941. With the payload, the length field is at
    // 1041 and the next block at 1045; without it, they are at 941 and 945. For length 0 the two
    // layouts coincide and hasPayload comes out true.
    bool withPayload = readAt(body + length, tail, 4) && getU32le(tail) == length &&
                       nextIsBlock(body + length + 4);
    if (!withPayload) {
        if (!readAt(body, tail, 4) || getU32le(tail) != length || !nextIsBlock(body + 4))
            return fail("block length does not match at " + std::to_string(pos_));
    }
    block.hasPayload = withPayload;
    block.lengthField = length;
    block.payloadOffset = body;
    block.payload.clear();
    if (withPayload && readPayloads_) {
        block.payload.resize(length);
        if (length && !readAt(body, block.payload.data(), length))
            return fail("short payload at " + std::to_string(pos_));
    }
    pos_ = withPayload ? body + length + 4 : body + 4;
    return true;
}

}  // namespace tarvel
