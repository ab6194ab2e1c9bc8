#include "engine/export/still_sink.h"

#include <algorithm>
#include <cstring>

namespace tarvel {

void StillFiles::take(const Picture& p, std::span<const uint8_t> jpeg, JobReport& report) {
    OutputFile out(1 << 16);
    const std::string name = still_channel_name(saveName_, p.channel);
    if (!out.create(name, CreateMode::Publish)) {
        report.open_failed(out);
        return;
    }
    report.file_opened(name, p.channel);
    out.write(jpeg.data(), jpeg.size());
    const bool ok = out.close();
    if (ok) {
        report.picture_written(p);
        report.count(p.channel - 1, jpeg.size());
    }
    report.file_closed(name, p.channel, ok);
    if (!ok)
        report.output_lost(out);
}

void StillMemory::take(const Picture& p, std::span<const uint8_t> jpeg, JobReport& report) {
    pictures[p.channel - 1] = StillPicture{p.time, {jpeg.begin(), jpeg.end()}};
    report.picture_written(p);
    report.count(p.channel - 1, jpeg.size());
}

StillSink::StillSink(const std::string& save_name, const std::array<bool, 16>& channels,
                     JobReport& report)
    : owned_(std::make_unique<StillFiles>(save_name)),
      destination_(*owned_),
      report_(report),
      wanted_(channels),
      headers_(JpegApp0::Jfif) {}

StillSink::StillSink(StillDestination& destination, const std::array<bool, 16>& channels,
                     JobReport& report)
    : destination_(destination), report_(report), wanted_(channels), headers_(JpegApp0::Jfif) {}

void StillSink::begin() {
    if (report_.observer())
        report_.observer()->on_writing_started(OutputKind::Still);
}

void StillSink::picture(const Picture& p) {
    const int c = p.channel - 1;
    if (!p.inWindow || p.payload.length == 0 || !wanted_[c])
        return;
    const int32_t length = p.payload.length;
    // A picture that cannot be taken is counted; the channel's next one is taken.
    if (length < kMinVideoPayload || length > kMaxVideoPayload || p.qualityLevel >= kJpegLevels) {
        report_.skipped(SkipReason::PayloadUnusable, p.channel, p.time);
        return;
    }
    const auto header = headers_.header(p.qualityLevel);
    buf_.resize(header.size() + static_cast<size_t>(length));
    std::memcpy(buf_.data(), header.data(), header.size());
    if (!p.payload.inside ||
        p.payload.file->read_at(static_cast<uint64_t>(p.payload.offset),
                                buf_.data() + header.size(),
                                static_cast<size_t>(length)) != static_cast<size_t>(length)) {
        report_.skipped(SkipReason::PayloadUnreadable, p.channel, p.time);
        return;
    }
    wanted_[c] = false;
    destination_.take(p, buf_, report_);
    // Nothing more to take: the rest of the run is not read.
    if (std::none_of(wanted_.begin(), wanted_.end(), [](bool w) { return w; }))
        report_.stop();
}

}  // namespace tarvel
