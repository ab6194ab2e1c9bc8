// The .avi output: one Motion-JPEG file per checked channel
// ("name_01.avi", ...), each split into parts ("name_01(1).avi", ...) when its
// bytes or its index reach ExportLimits. The audio is one track for all
// channels: its blocks are collected five at a time (one second) and written
// to every channel's file. A part closed with enough audio behind it is timed
// by that audio: its frames share the seconds it holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/export/avi_writer.h"
#include "engine/export/export_sink.h"
#include "engine/formats/jpeg_prefix.h"

namespace tarvel {

class AviSink : public ExportSink {
  public:
    AviSink(const std::string& save_name, const std::array<bool, 16>& channels,
            const ExportLimits& limits, JobReport& report);

    bool wants_audio() const override { return true; }
    void begin() override;
    void picture(const Picture& p) override;
    void audio(const AudioBlock& b) override;
    void finish() override;

  private:
    // Per-channel state.
    struct Channel {
        bool checked = false;
        AviWriter writer;
        int32_t frames = 0;
        int32_t audio = 0;  // bytes of 16-bit samples counted for this part
        // Data end after the last video frame or audio chunk; 0 when the part begins.
        uint64_t chunksEnd = 0;
        uint32_t partSize = 0;
        int part = 0;  // 0 = first file
    };

    void split(int c);
    void reopen(int c);
    void close_timed(int c);
    void audio_to(int c);
    void flush_pending(bool full_second);

    std::string saveName_;
    ExportLimits limits_;
    JobReport& report_;
    std::vector<Channel> channels_;  // [c] is channel c + 1
    JpegPrefixSet prefixes_;
    AviHeader header_;
    std::vector<uint8_t> audioBuf_;  // collected blocks as 16-bit samples
    size_t audioFill_ = 0;
    int audioBlocks_ = 0;  // blocks collected since the last flush
};

}  // namespace tarvel
