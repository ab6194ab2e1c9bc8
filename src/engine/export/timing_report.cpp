/*
 * Gathers timing figures per channel: onPicture groups successive pictures of equal time into a
 * second, closeSecond folds each finished group into the rates, and report closes the last one.
 */
#include "engine/export/timing_report.h"

#include <algorithm>

namespace tarvel {

void TimingWatcher::closeSecond(State& s) {
    if (s.inSecond == 0)
        return;
    // The first closed second sets the minimum outright, so the field's initial value never
    // competes.
    s.t.leastPerSecond = s.seconds == 0 ? s.inSecond : std::min(s.t.leastPerSecond, s.inSecond);
    s.t.mostPerSecond = std::max(s.t.mostPerSecond, s.inSecond);
    ++s.seconds;
    s.inSecond = 0;
}

void TimingWatcher::onPicture(const Picture& p) {
    if (p.channel < 1 || p.channel > 16)
        return;
    State& s = ch_[static_cast<size_t>(p.channel - 1)];
    if (s.any) {
        if (p.time == s.lastTime && p.seq == s.lastSeq)
            ++s.t.repeated;
        // Measured against the latest time so far, not the previous picture: times 100, 90, 95
        // count two backwards.
        if (p.time < s.latest)
            ++s.t.backwards;
        else if (static_cast<int64_t>(p.time) - s.latest > kLongGapSeconds)
            s.t.gaps.push_back({s.latest, p.time});
        // A step back closes the second too, so 10, 11, 10 makes three seconds.
        if (p.time != s.lastTime)
            closeSecond(s);
    }
    if (!s.any || p.time > s.latest)
        s.latest = p.time;
    s.any = true;
    s.lastTime = p.time;
    s.lastSeq = p.seq;
    ++s.inSecond;
    ++s.t.pictures;
}

void TimingWatcher::onSkip(SkipReason reason, int channel, int32_t) {
    if (channel < 1 || channel > 16)
        return;
    State& s = ch_[static_cast<size_t>(channel - 1)];
    if (reason == SkipReason::Repeated)
        ++s.t.repeated;
    else if (reason == SkipReason::OutOfOrder)
        ++s.t.backwards;
}

std::array<ChannelTiming, 16> TimingWatcher::report() const {
    std::array<ChannelTiming, 16> out;
    for (size_t c = 0; c < 16; ++c) {
        // Closing the open second on a copy leaves the watcher free to take more pictures.
        State s = ch_[c];
        closeSecond(s);
        if (s.seconds > 0)
            s.t.meanPerSecond = static_cast<double>(s.t.pictures) / static_cast<double>(s.seconds);
        out[c] = std::move(s.t);
    }
    return out;
}

}  // namespace tarvel
