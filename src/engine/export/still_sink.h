// Still pictures: for each checked channel, the first picture at or after the
// window's start, as a complete JPEG (the stored payload untouched behind a
// full header) that any picture viewer opens. Both passes end once every
// checked channel has its picture: no recording after it is read.
//
// The sink picks the pictures; a destination keeps them: NAME_NN.jpg files
// (tarvel-export --still) or memory (a window that shows them).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/export/export_sink.h"
#include "engine/formats/channel_set.h"
#include "engine/formats/exif.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/jobs/job_control.h"
#include "engine/render/picture_view.h"

namespace tarvel {

// The EXIF block of channel's still recorded at `time`: the time in the
// shown zone, with its offset, and "Channel 05, recorded 2005/03/07 ...".
ExifTimes stillExif(int channel, int32_t time);

// The still's view: the picture decoded at 720 x 448 with its time burned in,
// as NAME_NN.png and the preview show it. A picture that does not decode
// whole gets the "Picture cannot be decoded" card (recorded_view.h):
// `whole` false, the reason in `why`. False, with the reason, only when no
// view can be drawn (the font is missing).
bool stillView(std::span<const uint8_t> jpeg, int32_t time, ViewImage& view, std::string& why,
               bool& whole);

// Where a still sink puts each picture it takes.
class StillDestination {
  public:
    virtual ~StillDestination() = default;
    // `jpeg` is the complete picture of p.channel; it lives only during the call.
    // The destination reports what it keeps (or loses) to `report`.
    virtual void take(const Picture& p, std::span<const uint8_t> jpeg, JobReport& report) = 0;
};

// Per channel NAME_NN.jpg, the recorded bytes with an EXIF block of their
// time and channel, and NAME_NN.png, the view with the time burned in.
class StillFiles : public StillDestination {
  public:
    explicit StillFiles(const std::string& saveName) : saveName_(saveName) {}
    void take(const Picture& p, std::span<const uint8_t> jpeg, JobReport& report) override;

  private:
    std::string saveName_;
};

struct StillPicture {
    int32_t time = 0;  // the picture's recorded time
    std::vector<uint8_t> jpeg;
};

// The pictures kept in memory; nothing is written.
class StillMemory : public StillDestination {
  public:
    void take(const Picture& p, std::span<const uint8_t> jpeg, JobReport& report) override;
    std::array<std::optional<StillPicture>, 16> pictures;  // [c] is channel c + 1
};

class StillSink : public ExportSink {
  public:
    // The pictures go to NAME_NN.jpg files of `saveName`.
    StillSink(const std::string& saveName, const ChannelSet& channels, JobReport& report);
    // The pictures go to `destination`, which outlives the sink.
    StillSink(StillDestination& destination, const ChannelSet& channels, JobReport& report);

    bool wantsAudio() const override { return false; }
    bool firstPictureEach() const override { return true; }
    void begin() override;
    void picture(const Picture& p) override;
    void finish() override {}

  private:
    std::unique_ptr<StillDestination> owned_;
    StillDestination& destination_;
    JobReport& report_;
    ChannelSet wanted_;  // checked and still without its picture
    JpegHeaderSet headers_;
    std::vector<uint8_t> buf_;
};

// The request's still pictures taken into memory: the same run, walk, choice
// and skip counting as an OutputKind::Still export of it, but no file is
// written (its output name and kind are not looked at). A cancel through
// `control` ends the walk before its next record.
struct StillTake {
    ExportResult result;
    std::array<std::optional<StillPicture>, 16> pictures;  // [c] is channel c + 1
};
StillTake takeStillPictures(const ExportRequest& request, JobControl& control);

}  // namespace tarvel
