// Select and Update on a disk of 10,000 recordings, end to end through the
// windows. A measurement, not a check: run it by hand with
//   QT_QPA_PLATFORM=offscreen build-gui/gui_tests --gtest_also_run_disabled_tests
//       --gtest_filter='*LargeDisk*'
#include <chrono>
#include <cstdio>

#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

using LargeDiskBench = GuiTest;

TEST_F(LargeDiskBench, DISABLED_SelectAndUpdateTenThousandRecordings) {
    // Writing the recordings comes before the first clock reading, so the figures leave out the
    // cost of making the disk.
    test_support::TempFolder dir;
    const std::string root = dir.path() + "/disk";
    for (const char* f : {"/s", "/d", "/e"})
        fs::create_directories(root + f);
    // With s entered twice, i % 4 puts 5,000 recordings in s and 2,500 each in d and e.
    const char folders[] = {'s', 's', 'd', 'e'};
    // The time grows by 10 with each recording, so no two share one; the last gets 1110164700 +
    // 9999 * 10 = 1110264690.
    int32_t t = 1110164700;
    for (int i = 0; i < 10000; ++i, t += 10) {
        sample::RecordingWriter w(root + "/" + folders[i % 4], t, 0);
        FrameRecord rec;
        rec.frameTime = t;
        rec.channelTag = channel_tag(1);
        w.add_record(rec, std::vector<uint8_t>(16, 1));
        sample::XEvent e;
        e.maskA = sample::mask_of({1, 3});
        e.time = t + 1;
        // Adding the same event twice gives two per recording, so the 5,000 recordings outside s
        // hold the 10,000 rows named in the printed line.
        w.add_event(e);
        w.add_event(e);
        w.finish();
    }
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const auto t0 = Clock::now();
    Select(root);
    const auto t1 = Clock::now();
    window->eventPanelClicked();
    const auto t2 = Clock::now();
    window->normalPanelClicked();
    const auto t3 = Clock::now();
    // The only expectation: a message would mean a step was refused or cut short. The times are
    // printed and never compared with a limit.
    EXPECT_TRUE(messages.empty());
    std::printf("Select (scan, catalogue, Update) of 10,000 recordings: %lld ms\n",
                static_cast<long long>(ms(t1 - t0)));
    std::printf("Switch to Event mode (5,000 recordings, 10,000 event rows): %lld ms\n",
                static_cast<long long>(ms(t2 - t1)));
    std::printf("Switch back to Normal mode: %lld ms\n", static_cast<long long>(ms(t3 - t2)));
}

}  // namespace
}  // namespace tarvel::testing
