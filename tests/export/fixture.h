// Small hand-made recordings for the writer tests: records built field by
// field, payloads that show where their bytes end up.
#pragma once

#include "engine/export/export_job.h"
#include "engine/formats/frame_record.h"
#include "sample_disk/sample_disk.h"
#include "support/export_test_util.h"

namespace tarvel::test {

// Builds records and payloads whose bytes are computed from sequence number or seed, so a test can
// work out what an output file should hold. A test adds them through a fixture's writer, then asks
// for a request, which closes the recording first. Times are set relative to one base second,
// which lies inside the default window.
inline constexpr int32_t kT0 = 1111715707;  // 2005/3/25 1:55:7 UTC

inline FrameRecord videoRecord(int channel, int32_t t, uint16_t seq, uint8_t quality = 8) {
    FrameRecord r;
    r.frameTime = t;
    r.frameSeq = seq;
    r.channelTag = channelTag(channel);
    r.frameKind = kFrameKindVideo;
    r.qualityLevel = quality;
    // Byte 12 of sequence 1 becomes 12 * 3 + 1 = 37, so neighbouring records differ here too.
    for (size_t k = 12; k < 44; ++k)
        r.raw[k] = static_cast<uint8_t>(k * 3 + seq);  // travels unchanged
    r.checkByte = 0x5A;
    return r;
}

inline FrameRecord audioRecord(uint8_t tag, int32_t t) {
    FrameRecord r;
    r.frameTime = t;
    r.channelTag = tag;
    r.frameKind = kFrameKindAudio;
    return r;
}

// Seed 3 gives 3, 16, 29; values repeat only after 256 bytes, so a shifted copy shows.
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t k = 0; k < n; ++k)
        p[k] = static_cast<uint8_t>(seed + k * 13);
    return p;
}

// One recording in <dir>/disk/s, written through the sample RecordingWriter.
struct Fixture {
    // Declared before the writer, so the folder outlives it.
    TempDir dir;
    std::unique_ptr<sample::RecordingWriter> rec;
    std::vector<std::string> list;
    explicit Fixture(int32_t start = kT0 - 100) {
        rec = std::make_unique<sample::RecordingWriter>(dir / "disk/s", start, 0);
        list.push_back(rec->lPath());
    }
    // A second call does nothing; afterwards rec is null and takes no more records.
    void finish() {
        if (rec)
            rec->finish();
        rec.reset();
    }
    ExportRequest request(OutputKind kind, const std::string& name, ChannelSet channels,
                          int32_t from = kT0 - 50, int32_t to = kT0 + 50) {
        finish();
        ExportRequest r;
        r.recordings = list;
        r.windowStart = from;
        r.windowEnd = to;
        r.channels = channels;
        r.outputName = dir / name;
        r.kind = kind;
        return r;
    }
};

}  // namespace tarvel::test
