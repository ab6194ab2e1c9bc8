#include "engine/formats/frame_record.h"

#include <algorithm>

#include "engine/formats/endian.h"

namespace tarvel {

namespace {
// Decodes the fields from r.raw, which already holds the stored bytes.
void decode_fields(FrameRecord& r) {
    namespace f = frame_field;
    const uint8_t* b = r.raw.data();
    r.frameTime = get_i32le(b + f::frameTime);
    r.frameSeq = get_u16le(b + f::frameSeq);
    r.channelTag = b[f::channelTag];
    r.checkByte = b[f::checkByte];
    r.eventMaskA = {b[f::eventMaskA], b[f::eventMaskA + 1]};
    r.eventMaskV = {b[f::eventMaskV], b[f::eventMaskV + 1]};
    r.qualityLevel = b[f::qualityLevel];
    r.eventMaskM = {b[f::eventMaskM], b[f::eventMaskM + 1]};
    r.frameKind = b[f::frameKind];
    r.dataOffset = get_i32le(b + f::dataOffset);
    r.dataLength = get_i32le(b + f::dataLength);
}
}  // namespace

FrameRecord decode_frame_record(const uint8_t* b) {
    FrameRecord r;
    std::copy(b, b + kFrameRecordSize, r.raw.begin());
    decode_fields(r);
    return r;
}

std::array<uint8_t, kFrameRecordSize> encode_frame_record(const FrameRecord& r) {
    namespace f = frame_field;
    auto b = r.raw;
    put_i32le(&b[f::frameTime], r.frameTime);
    put_u16le(&b[f::frameSeq], r.frameSeq);
    b[f::channelTag] = r.channelTag;
    b[f::checkByte] = r.checkByte;
    b[f::eventMaskA] = r.eventMaskA[0];
    b[f::eventMaskA + 1] = r.eventMaskA[1];
    b[f::eventMaskV] = r.eventMaskV[0];
    b[f::eventMaskV + 1] = r.eventMaskV[1];
    b[f::qualityLevel] = r.qualityLevel;
    b[f::eventMaskM] = r.eventMaskM[0];
    b[f::eventMaskM + 1] = r.eventMaskM[1];
    b[f::frameKind] = r.frameKind;
    put_i32le(&b[f::dataOffset], r.dataOffset);
    put_i32le(&b[f::dataLength], r.dataLength);
    return b;
}

uint8_t record_xor(const uint8_t* bytes) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrameRecordSize; ++i)
        x ^= bytes[i];
    return x;
}

bool LFileReader::next(FrameRecord& out) {
    // Straight into the caller's record: a scan makes no copies beyond this one.
    if (!file_.read_exact(out.raw.data(), kFrameRecordSize))
        return false;
    decode_fields(out);
    return true;
}

std::optional<uint64_t> LFileReader::record_count() const {
    auto size = file_.size();
    if (!size)
        return std::nullopt;
    return *size / kFrameRecordSize;
}

std::optional<int32_t> first_frame_time(const std::string& l_path) {
    InputFile f(4096);
    if (!f.open(l_path))
        return std::nullopt;
    uint8_t b[kFrameRecordSize];
    if (!f.read_exact(b, sizeof b))
        return std::nullopt;
    return get_i32le(b);
}

std::optional<int32_t> last_frame_time(const std::string& l_path) {
    InputFile f(4096);
    if (!f.open(l_path))
        return std::nullopt;
    auto size = f.size();
    if (!size || *size < kFrameRecordSize)
        return std::nullopt;
    uint64_t last = (*size / kFrameRecordSize - 1) * kFrameRecordSize;
    uint8_t b[kFrameRecordSize];
    if (f.read_at(last, b, sizeof b) != sizeof b)
        return std::nullopt;
    return get_i32le(b);
}

}  // namespace tarvel
