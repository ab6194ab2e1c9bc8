/*
 * Converts between the stored 64-byte record and FrameRecord, and reads such records from l files.
 * Decoding keeps the stored bytes in raw, and encoding starts from them, so the two functions
 * together preserve bytes that have no field. LFileReader::next decodes records in sequence, while
 * firstFrameTime and lastFrameTime open the file themselves and read one record each.
 */
#include "engine/formats/frame_record.h"

#include <algorithm>

#include "engine/formats/endian.h"

namespace tarvel {

namespace {
// Decodes the fields from r.raw, which already holds the stored bytes.
void decodeFields(FrameRecord& r) {
    namespace f = frame_field;
    const uint8_t* b = r.raw.data();
    r.frameTime = getI32le(b + f::kFrameTime);
    r.frameSeq = getU16le(b + f::kFrameSeq);
    r.channelTag = b[f::kChannelTag];
    r.checkByte = b[f::kCheckByte];
    r.eventMaskA = {b[f::kEventMaskA], b[f::kEventMaskA + 1]};
    r.eventMaskV = {b[f::kEventMaskV], b[f::kEventMaskV + 1]};
    r.qualityLevel = b[f::kQualityLevel];
    r.eventMaskM = {b[f::kEventMaskM], b[f::kEventMaskM + 1]};
    r.frameKind = b[f::kFrameKind];
    r.dataOffset = getI32le(b + f::kDataOffset);
    r.dataLength = getI32le(b + f::kDataLength);
}
}  // namespace

FrameRecord decodeFrameRecord(const uint8_t* b) {
    FrameRecord r;
    std::copy(b, b + kFrameRecordSize, r.raw.begin());
    decodeFields(r);
    return r;
}

std::array<uint8_t, kFrameRecordSize> encodeFrameRecord(const FrameRecord& r) {
    namespace f = frame_field;
    // A copy, so r stays unchanged. The check byte is written below as the field holds it;
    // changing another field does not update it.
    auto b = r.raw;
    putI32le(&b[f::kFrameTime], r.frameTime);
    putU16le(&b[f::kFrameSeq], r.frameSeq);
    b[f::kChannelTag] = r.channelTag;
    b[f::kCheckByte] = r.checkByte;
    b[f::kEventMaskA] = r.eventMaskA[0];
    b[f::kEventMaskA + 1] = r.eventMaskA[1];
    b[f::kEventMaskV] = r.eventMaskV[0];
    b[f::kEventMaskV + 1] = r.eventMaskV[1];
    b[f::kQualityLevel] = r.qualityLevel;
    b[f::kEventMaskM] = r.eventMaskM[0];
    b[f::kEventMaskM + 1] = r.eventMaskM[1];
    b[f::kFrameKind] = r.frameKind;
    putI32le(&b[f::kDataOffset], r.dataOffset);
    putI32le(&b[f::kDataLength], r.dataLength);
    return b;
}

// Comes to 0 exactly when the stored check byte equals the exclusive-or of the other 63 bytes.
uint8_t recordXor(const uint8_t* bytes) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrameRecordSize; ++i)
        x ^= bytes[i];
    return x;
}

bool LFileReader::next(FrameRecord& out) {
    // Straight into the caller's record: a scan makes no copies beyond this one.
    if (!file_.readExact(out.raw.data(), kFrameRecordSize))
        return false;
    // Reached only after a full read; when next returns false, the decoded fields of out keep
    // their previous values.
    decodeFields(out);
    return true;
}

std::optional<uint64_t> LFileReader::recordCount() const {
    auto size = file_.size();
    if (!size)
        return std::nullopt;
    // The division drops a trailing partial record: 200 bytes hold 3 records.
    return *size / kFrameRecordSize;
}

std::optional<int32_t> firstFrameTime(const std::string& lPath) {
    InputFile f(4096);
    if (!f.open(lPath))
        return std::nullopt;
    uint8_t b[kFrameRecordSize];
    if (!f.readExact(b, sizeof b))
        return std::nullopt;
    // frameTime sits at offset 0 of the record, so the other fields need no decoding.
    return getI32le(b);
}

std::optional<int32_t> lastFrameTime(const std::string& lPath) {
    InputFile f(4096);
    if (!f.open(lPath))
        return std::nullopt;
    auto size = f.size();
    // With less than one whole record, the subtraction below would wrap in unsigned arithmetic.
    if (!size || *size < kFrameRecordSize)
        return std::nullopt;
    // For 200 bytes this is (3 - 1) * 64 = 128, the start of the third record.
    uint64_t last = (*size / kFrameRecordSize - 1) * kFrameRecordSize;
    uint8_t b[kFrameRecordSize];
    if (f.readAt(last, b, sizeof b) != sizeof b)
        return std::nullopt;
    return getI32le(b);
}

}  // namespace tarvel
