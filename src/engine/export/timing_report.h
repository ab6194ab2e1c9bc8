// What the picture times of an export say about the recording: per channel
// the gaps longer than two seconds, repeated pictures, times that go
// backwards, and pictures per second. Watches the pictures as written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/export/export_sink.h"

namespace tarvel {

struct TimeGap {
    int32_t start = 0;  // the last picture before the gap
    int32_t end = 0;    // the first picture after it
};

struct ChannelTiming {
    int64_t pictures = 0;
    // Longer than kLongGapSeconds, measured from the latest time so far, so a
    // picture stamped too early makes no gap of its own.
    std::vector<TimeGap> gaps;
    int64_t repeated = 0;   // same time and sequence number as the picture before
    int64_t backwards = 0;  // earlier than the latest time so far
    // Pictures per second over the seconds that hold pictures (a second is a
    // run of pictures with the same time).
    int64_t leastPerSecond = 0;
    int64_t mostPerSecond = 0;
    double meanPerSecond = 0;
};

inline constexpr int32_t kLongGapSeconds = 2;

class TimingWatcher : public ExportWatcher {
  public:
    void onPicture(const Picture& p) override;
    // A kind that keeps pictures in order (.drv) leaves repeats and earlier
    // times out; they still count here.
    void onSkip(SkipReason reason, int channel, int32_t time) override;
    // The report; call once the job has ended.
    std::array<ChannelTiming, 16> report() const;

  private:
    struct State {
        ChannelTiming t;
        bool any = false;
        int32_t lastTime = 0;
        int32_t latest = 0;
        uint16_t lastSeq = 0;
        int64_t inSecond = 0;  // pictures of the current second
        int64_t seconds = 0;   // seconds closed so far
    };
    static void closeSecond(State& s);
    std::array<State, 16> ch_;
};

}  // namespace tarvel
