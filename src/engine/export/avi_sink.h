// The .avi output: one Motion-JPEG file per checked channel
// ("name_01.avi", ...), each split into parts ("name_01(1).avi", ...) when its
// bytes or its index reach ExportLimits. The audio is one track for all
// channels: its blocks are collected five at a time (one second) and written
// to every channel's file. A part closed with enough audio behind it is timed
// by that audio: its frames share the seconds it holds.
//
// Before it writes, a counting twin of the sink is walked over the run and
// notes the header every part will end with; each part then starts with it,
// so its bytes are final as written and are told settled as they reach the
// file (the manifest hashes them meanwhile). A part that ends otherwise (a
// payload the second pass could not read, a cancel) gets its header written
// again at close, and is told rewritten.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/export/avi_writer.h"
#include "engine/export/export_sink.h"
#include "engine/formats/channel_set.h"
#include "engine/formats/jpeg_prefix.h"

namespace tarvel {

// The headers a counting twin found: each channel's parts in order.
struct AviForesight {
    std::array<std::vector<AviHeader>, 16> parts;
};

class AviSink : public ExportSink {
  public:
    // With `counting`, the sink writes nothing and notes its parts' headers there.
    AviSink(const std::string& saveName, const ChannelSet& channels, const ExportLimits& limits,
            JobReport& report, AviForesight* counting = nullptr);

    bool wantsAudio() const override { return true; }
    void begin() override;
    void picture(const Picture& p) override;
    void audio(const AudioBlock& b) override;
    void finish() override;
    std::unique_ptr<ExportSink> countingTwin(JobReport& report) override;
    bool countsOnly() const override { return counting_ != nullptr; }

  private:
    // Per-channel state.
    struct Channel {
        explicit Channel(AviWriter::Mode mode) : writer(mode) {}
        bool checked = false;
        AviWriter writer;
        int32_t frames = 0;
        int32_t audioBytes = 0;  // bytes of 16-bit samples counted for this part
        // Data end after the last video frame or audio chunk; 0 when the part begins.
        uint64_t chunksEnd = 0;
        uint32_t partBytes = 0;
        int part = 0;  // 0 = first file
    };

    void split(int c);
    void reopen(int c);
    void closeTimed(int c);
    void audioTo(int c);
    void flushPending(bool fullSecond);
    bool openPart(int c);
    // Tells the watchers how far channel c's part is final.
    void settled(int c) {
        if (channels_[c].writer.finalAsWritten())
            report_.fileSettled(channels_[c].writer.file(), c + 1);
    }

    std::string saveName_;
    ExportLimits limits_;
    JobReport& report_;
    ChannelSet checked_;
    AviForesight* counting_;        // a counting twin's notes
    AviForesight foresight_;        // what the twin noted, for the parts written
    std::deque<Channel> channels_;  // [c] is channel c + 1 (a deque: writers do not move)
    JpegPrefixSet prefixes_;
    AviHeader header_;
    std::vector<uint8_t> audioBuf_;  // collected blocks as 16-bit samples
    size_t audioFill_ = 0;
    int audioBlocks_ = 0;  // blocks collected since the last flush
};

}  // namespace tarvel
