#include "engine/export/still_sink.h"

#include <algorithm>
#include <cstring>

namespace tarvel {

StillSink::StillSink(const std::string& save_name, const std::array<bool, 16>& channels,
                     JobReport& report)
    : saveName_(save_name), report_(report), wanted_(channels), headers_(JpegApp0::Jfif) {}

void StillSink::begin() {
    if (report_.observer())
        report_.observer()->on_writing_started(OutputKind::Still);
}

void StillSink::picture(const Picture& p) {
    const int c = p.channel - 1;
    if (!p.inWindow || p.payload.length == 0 || !wanted_[c])
        return;
    const int32_t length = p.payload.length;
    // A picture that cannot be written is counted; the channel's next one is taken.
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
    OutputFile out(1 << 16);
    const std::string name = still_channel_name(saveName_, p.channel);
    if (!out.create(name, CreateMode::Publish)) {
        report_.open_failed(out);
    } else {
        report_.file_opened(name, p.channel);
        out.write(buf_.data(), buf_.size());
        const bool ok = out.close();
        if (ok) {
            report_.picture_written(p);
            report_.count(c, buf_.size());
        }
        report_.file_closed(name, p.channel, ok);
        if (!ok)
            report_.output_lost(out);
    }
    // Nothing more to take: the rest of the run is not read.
    if (std::none_of(wanted_.begin(), wanted_.end(), [](bool w) { return w; }))
        report_.stop();
}

}  // namespace tarvel
