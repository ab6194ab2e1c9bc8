#include "engine/export/still_sink.h"

#include <algorithm>
#include <cstring>

#include "engine/export/picture_rules.h"
#include "engine/formats/exif.h"
#include "engine/render/recorded_view.h"
#include "engine/render/shown_time.h"
#include "engine/render/time_burn.h"

namespace tarvel {

namespace {

// One file of a still, written whole under its name; false when it was not.
bool writeStillFile(const std::string& name, int channel, std::span<const uint8_t> bytes,
                    JobReport& report) {
    // A picture cut short is no picture: it gets its name only whole.
    OutputFile out(1 << 16);
    if (!out.create(name, CreateMode::PublishWhole)) {
        report.openFailed(out);
        return false;
    }
    report.fileOpened(name, channel);
    out.write(bytes.data(), bytes.size());
    const bool ok = out.close();
    if (ok)
        report.count(channel - 1, bytes.size());
    report.fileClosed(name, channel, ok);
    if (!ok)
        report.outputLost(out);
    return ok;
}

}  // namespace

ExifTimes stillExif(int channel, int32_t time) {
    ExifTimes t;
    t.dateTimeOriginal = exifDateTime(time);
    t.offsetTimeOriginal = exifOffset(time);
    t.imageDescription = std::string("Channel ") + (channel < 10 ? "0" : "") +
                         std::to_string(channel) + ", recorded " + shownTime(time);
    return t;
}

bool stillView(std::span<const uint8_t> jpeg, int32_t time, ViewImage& view, std::string& why,
               bool& whole) {
    whole = false;
    TimeBurner burner;
    if (!burner.ok()) {
        why = burner.error();
        return false;
    }
    PictureDecoder decoder(ViewFormat::Rgb24);
    whole = recordedView(decoder, burner, jpeg, time, view);
    if (!whole)
        why = decoder.error();
    return true;
}

// The recorded bytes with the time and channel in an EXIF block, then the
// 720 x 448 view with the time burned in beside them.
void StillFiles::take(const Picture& p, std::span<const uint8_t> jpeg, JobReport& report) {
    const auto tagged = jpegWithExif(jpeg, stillExif(p.channel, p.time));
    if (!writeStillFile(stillChannelName(saveName_, p.channel), p.channel, tagged, report))
        return;
    report.pictureWritten(p);
    ViewImage view;
    std::string why;
    bool whole = false;
    std::vector<uint8_t> png;
    if (stillView(jpeg, p.time, view, why, whole))
        png = pngBytes(view);
    const std::string name = stillViewName(saveName_, p.channel);
    if (png.empty()) {
        report.outputFailed(name, why.empty() ? "the view could not be encoded" : why);
        return;
    }
    // The .png of a picture that does not decode whole is the card; the .jpg
    // keeps the recorded bytes.
    if (writeStillFile(name, p.channel, png, report) && !whole)
        report.pictureDamaged(p.channel, p.time);
}

void StillMemory::take(const Picture& p, std::span<const uint8_t> jpeg, JobReport& report) {
    pictures[p.channel - 1] = StillPicture{p.time, {jpeg.begin(), jpeg.end()}};
    report.pictureWritten(p);
    report.count(p.channel - 1, jpeg.size());
}

StillSink::StillSink(const std::string& saveName, const ChannelSet& channels, JobReport& report)
    : owned_(std::make_unique<StillFiles>(saveName)),
      destination_(*owned_),
      report_(report),
      wanted_(channels),
      headers_(JpegApp0::Jfif) {}

StillSink::StillSink(StillDestination& destination, const ChannelSet& channels, JobReport& report)
    : destination_(destination), report_(report), wanted_(channels), headers_(JpegApp0::Jfif) {}

void StillSink::begin() {
    if (report_.observer())
        report_.observer()->onWritingStarted(OutputKind::Still);
}

void StillSink::picture(const Picture& p) {
    if (!p.inWindow || p.payload.length == 0 || !wanted_.hasChannel(p.channel))
        return;
    const int32_t length = p.payload.length;
    // A picture that cannot be taken is counted; the channel's next one is taken.
    if (const auto refused = payloadRefusal(p)) {
        report_.skipped(*refused, p.channel, p.time);
        return;
    }
    const auto header = headers_.header(p.qualityLevel);
    buf_.resize(header.size() + static_cast<size_t>(length));
    std::memcpy(buf_.data(), header.data(), header.size());
    if (p.payload.file->readAt(static_cast<uint64_t>(p.payload.offset), buf_.data() + header.size(),
                               static_cast<size_t>(length)) != static_cast<size_t>(length)) {
        report_.skipped(SkipReason::PayloadUnreadable, p.channel, p.time);
        return;
    }
    wanted_.setChannel(p.channel, false);
    report_.result().stillTimes[static_cast<size_t>(p.channel - 1)] = p.time;
    destination_.take(p, buf_, report_);
    // Nothing more to take: the rest of the run is not read.
    if (wanted_.none())
        report_.stop();
}

}  // namespace tarvel
