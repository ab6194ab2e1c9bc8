// The .drv output: one container of every picture of the checked channels, in
// record order, split into parts ("name.drv", "name(1).drv", ...) of at most
// ExportLimits::drvPartBytes frame bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/export/export_sink.h"
#include "engine/io/file_io.h"

namespace tarvel {

class DrvSink : public ExportSink {
  public:
    DrvSink(const std::string& saveName, const ExportLimits& limits, JobReport& report);

    bool wantsAudio() const override { return false; }
    void begin() override;
    void picture(const Picture& p) override;
    void finish() override;

  private:
    bool openPart();
    void closePart();

    std::string saveName_;
    uint64_t partLimit_;
    JobReport& report_;
    // The first part is created with the first block, so a run without a
    // frame of the checked channels leaves no file.
    OutputFile out_;
    int part_ = -1;
    uint64_t partSize_ = 0;
    // Repeat guard: a channel's frames only move forward.
    std::array<int32_t, 16> lastTime_{};
    std::array<uint16_t, 16> lastSeq_{};
};

}  // namespace tarvel
