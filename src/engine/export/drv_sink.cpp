#include "engine/export/drv_sink.h"

#include <cstring>

#include "engine/export/picture_rules.h"
#include "engine/formats/drv_format.h"
#include "engine/formats/endian.h"
#include "engine/formats/frame_record.h"

namespace tarvel {

namespace {
constexpr size_t kOutputBufferBytes = 1 << 20;
constexpr uint8_t kBlockSignature[kDrvSignatureBytes] = {'@', 'D'};
}  // namespace

DrvSink::DrvSink(const std::string& saveName, const ExportLimits& limits, JobReport& report)
    : saveName_(saveName),
      partLimit_(limits.drvPartBytes),
      report_(report),
      out_(kOutputBufferBytes) {}

void DrvSink::begin() {
    if (report_.observer())
        report_.observer()->onWritingStarted(OutputKind::Drv);
}

// Creates part part_ with its header.
bool DrvSink::openPart() {
    const std::string name = drvPartName(saveName_, part_);
    if (!out_.create(name, CreateMode::Publish)) {
        report_.openFailed(out_);
        report_.stop();
        return false;
    }
    report_.fileOpened(name, 0);
    const DrvHeader header = buildDrvHeader();
    out_.write(header.data(), header.size());
    out_.markComplete();
    return true;
}

void DrvSink::closePart() {
    const std::string name = out_.path();
    const bool ok = out_.close();
    report_.fileClosed(name, 0, ok);
    if (!ok)
        report_.outputLost(out_);
}

void DrvSink::picture(const Picture& p) {
    const int c = p.channel - 1;
    if (const auto refused = orderRefusal(p, lastTime_[c], lastSeq_[c])) {
        report_.leftOut(*refused, p.channel, p.time);
        return;
    }
    lastTime_[c] = p.time;
    lastSeq_[c] = p.seq;
    // The record is already in memory, so the check byte needs no second read.
    uint8_t rec[kFrameRecordSize];
    std::memcpy(rec, p.record, kFrameRecordSize);
    rec[frame_field::kCheckByte] = recordXor(rec);

    // Only a payload that lies wholly in the i file is copied; a length that
    // cannot be true (negative, past the file) adds nothing to the part.
    const PayloadRef& payload = p.payload;
    const uint64_t block =
        kDrvBlockOverhead + (payload.inside ? static_cast<uint64_t>(payload.length) : 0);
    if (part_ < 0) {
        part_ = 0;
        if (!openPart())
            return;
        report_.count(0, kDrvHeaderBytes);
    }
    report_.count(0, block);
    partSize_ += block;
    if (partSize_ > partLimit_) {
        partSize_ = block;
        closePart();
        if (report_.stopped())
            return;
        ++part_;
        if (!openPart())
            return;
    }
    out_.write(kBlockSignature, sizeof kBlockSignature);
    out_.write(rec, kFrameRecordSize);  // frame record, check byte recomputed
    // The payload goes through unchanged, whatever its length; a payload that is
    // not wholly in the i file is left out (the length field still follows).
    bool fetched = payload.inside;
    if (fetched && payload.length > 0)
        fetched = out_.copyExact(*payload.file, static_cast<uint64_t>(payload.offset),
                                 static_cast<uint64_t>(payload.length));
    uint8_t lenField[kDrvLengthFieldBytes];
    putU32le(lenField, static_cast<uint32_t>(payload.length));  // payload length
    out_.write(lenField, sizeof lenField);
    out_.markComplete();  // a lost write leaves the part cut back to whole blocks
    // A part is only ever appended to, so what reached it can be hashed now.
    report_.fileSettled(out_, 0);
    // A length no picture can have counts as invalid, as in every kind;
    // one that runs past the i file, or a failed read, as unreadable.
    if (fetched)
        report_.pictureWritten(p);
    else if (payload.length < 0 || payload.length > kMaxVideoPayload)
        report_.skipped(SkipReason::PayloadUnusable, p.channel, p.time);
    else
        report_.skipped(SkipReason::PayloadUnreadable, p.channel, p.time);
    if (!out_.ok())
        report_.outputLost(out_);
}

void DrvSink::finish() {
    if (out_.isOpen())
        closePart();
}

}  // namespace tarvel
