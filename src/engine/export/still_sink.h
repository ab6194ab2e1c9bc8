// Still pictures: for each checked channel, the first picture at or after the
// window's start is written as NAME_NN.jpg, a complete JPEG (the stored
// payload untouched behind a full header) that any picture viewer opens. The
// walk ends once every checked channel has its picture.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/export/export_sink.h"
#include "engine/formats/jpeg_picture.h"

namespace tarvel {

class StillSink : public ExportSink {
  public:
    StillSink(const std::string& save_name, const std::array<bool, 16>& channels,
              JobReport& report);

    bool wants_audio() const override { return false; }
    void begin() override;
    void picture(const Picture& p) override;
    void finish() override {}

  private:
    std::string saveName_;
    JobReport& report_;
    std::array<bool, 16> wanted_{};  // checked and still without its picture
    JpegHeaderSet headers_;
    std::vector<uint8_t> buf_;
};

}  // namespace tarvel
