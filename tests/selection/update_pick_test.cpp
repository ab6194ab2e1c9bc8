/*
 * Checks the figures computed for a list of recordings and for a picked event, against small files
 * made in a temporary root. The lists hold l-file paths; sizes come from the i files beside them
 * and frame times from the 64-byte records of the l files. The event test joins these parts: it
 * sorts the list, matches the row's file name, and expects size and span over the matched run but
 * channels from the row's masks.
 */
#include <gtest/gtest.h>

#include "engine/catalogue/volume_scan.h"
#include "engine/selection/event_pick.h"
#include "engine/selection/update.h"
#include "support/disk_fixture.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

class SpanTest : public ::testing::Test {
  protected:
    // Declared first, because root_ and work_ are initialised from it in declaration order.
    TempDir tmp_;
    std::string root_ = makeRoot(tmp_);
    std::string work_ = tmp_.dir("work");
};

TEST_F(SpanTest, SizesAndMBTexts) {
    std::vector<std::string> list = {makeRecording(root_, 's', 1000000100, 0, {}, 1048576),
                                     makeRecording(root_, 's', 1000000200, 0, {}, 1048576),
                                     makeRecording(root_, 's', 1000000300, 0, {}, 524288),
                                     makeRecording(root_, 's', 1000000400, 0, {}, 999)};
    std::filesystem::remove(root_ + "s/1000000400.i00");  // listed, adds 0
    UpdateFigures f = computeUpdateFigures(list, work_);
    EXPECT_EQ(f.totalDataBytes, 2621440);
    EXPECT_TRUE(f.freeBytes);
    // The numbers are a start index and a count: entries 1 and 2 give 1048576 + 524288. A range
    // reaching past the list is no error.
    EXPECT_EQ(sumDataFileBytes(list, 1, 2), 1572864);
    EXPECT_EQ(sumDataFileBytes(list, 3, 99), 0);
    EXPECT_EQ(sumDataFileBytes(list, 9, 1), 0);
    // Just over one MB below zero stays -1 and is not floored to -2.
    EXPECT_EQ(mbText(-1048577), "-1 MB ");
    EXPECT_EQ(mbText(25165823, 16777216), "1 MB ");
}

TEST_F(SpanTest, FirstAndLastFrameWithFallbacks) {
    Bytes many;
    for (int i = 1; i <= 1000; ++i) {
        Bytes f = frameBytes({1000000300 + i});
        many.insert(many.end(), f.begin(), f.end());
    }
    many.resize(many.size() + 30, 0x55);  // a 30-byte tail is not a record
    std::string first =
        makeRecording(root_, 's', 1000000100, 0, framesBytes({{1000000101}, {1000000150}}));
    std::string empty1 = makeRecording(root_, 's', 1000000200);
    // makeRecording puts one frame into an empty l, so the file is emptied afterwards.
    writeFile(empty1, {});
    std::string last = makeRecording(root_, 's', 1000000300, 0, many);
    std::string empty2 = makeRecording(root_, 's', 1000000400);
    // One byte short of a record, so it counts as holding no frame.
    writeFile(empty2, Bytes(63, 1));
    const std::string missing = root_ + "s/1000000500.l00";

    struct Case {
        const char* what;
        std::vector<std::string> list;
        std::optional<int32_t> first, last;
    };
    // An empty file falls back to another frame, while one that cannot be opened leaves its end
    // unset. For {first, empty2} the last time is the list's first frame, 1000000101, not
    // 1000000150.
    const Case cases[] = {
        {"last file of 1000 records and a tail", {first, last}, 1000000101, 1000001300},
        {"empty last file: the first frame's time", {first, empty2}, 1000000101, 1000000101},
        {"empty first file: the next recorded frame", {empty1, last}, 1000000301, 1000001300},
        {"all empty", {empty1, empty2}, std::nullopt, std::nullopt},
        {"first cannot be opened: kept", {missing, last}, std::nullopt, 1000001300},
        {"last cannot be opened: kept", {first, missing}, 1000000101, std::nullopt},
        {"one recording", {first}, 1000000101, 1000000150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameSpan s = readFrameSpan(c.list, 0, c.list.size());
        EXPECT_EQ(s.firstFrameTime, c.first);
        EXPECT_EQ(s.lastFrameTime, c.last);
    }
    EXPECT_FALSE(readFrameSpan({}, 0, 0).firstFrameTime);
}

TEST(EventChannels, UnionOfTheThreeMasks) {
    auto set = [](std::initializer_list<int> chs) {
        ChannelSet c;
        for (int ch : chs)
            c.setChannel(ch);
        return c;
    };
    // Masks A, M, V, two bytes each: channels 9-16, then 1-8.
    EXPECT_EQ(eventChannels({0x08, 0x05, 0, 0, 0x08, 0}), set({1, 3, 12}));
    // 0x80 in M's first byte is channel 16, 0x10 in its second is channel 5.
    EXPECT_EQ(eventChannels({0, 0, 0x80, 0x10, 0, 0}), set({5, 16}));
    EXPECT_EQ(eventChannels({0, 1, 0, 1, 0, 3}), set({1, 2}));
    EXPECT_EQ(eventChannels({0, 0, 0, 0, 0, 0}), set({}));
    EXPECT_EQ(eventChannels({0xff, 0xff, 0, 0, 0, 0}),
              set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST_F(SpanTest, EventPickMatchesThePickedAndLaterNumbers) {
    std::vector<std::string> list;
    // Made out of order so that the sort has work to do. Suffix n holds frames at 1000000200 + 10n
    // and five seconds later.
    for (int n : {4, 0, 3, 1, 2}) {
        Bytes l = framesBytes({{1000000200 + 10 * n}, {1000000205 + 10 * n}});
        size_t iBytes = n == 2 ? 16777216 : (n == 3 ? 8388608 : 0);
        list.push_back(makeRecording(root_, 'e', 1000000200, n, l, iBytes));
    }
    list.push_back(makeRecording(root_, 'e', 1000000100));
    list.push_back(makeRecording(root_, 'd', 1000000300));

    sortRecordingList(list, list.size(), root_.size() + 3);
    EventRow row;
    row.fileName = "1000000200.l02";
    row.masks = {0x08, 0x05, 0, 0, 0, 0};  // 01, 03 and 12
    EventPick p = computeEventPick(list, row, work_);
    EXPECT_EQ(list[0], root_ + "e/1000000100.l00");
    ASSERT_TRUE(p.matched);
    // 1000000100 and suffixes 00 and 01 come before the pick, so it starts at index 3. Suffixes 02
    // to 04 make the three; 1000000300 is not counted.
    EXPECT_EQ(p.match.first, 3u);
    EXPECT_EQ(p.match.count, 3u);
    EXPECT_EQ(list[3], root_ + "e/1000000200.l02");
    EXPECT_EQ(list[5], root_ + "e/1000000200.l04");
    // 16777216 for suffix 02 plus 8388608 for 03.
    EXPECT_EQ(p.totalDataBytes, 25165824 + 0);
    EXPECT_TRUE(p.freeBytes);
    EXPECT_EQ(p.span.firstFrameTime, 1000000220);
    EXPECT_EQ(p.span.lastFrameTime, 1000000245);
    EXPECT_TRUE(p.channels.hasChannel(1) && p.channels.hasChannel(3) && p.channels.hasChannel(12));

    EXPECT_EQ(matchPickedRecording(list, "1000000200.l00")->count, 5u);
    EXPECT_FALSE(matchPickedRecording(list, "1000000200.l05"));
    EXPECT_FALSE(matchPickedRecording(list, "1000000999.l00"));
    EXPECT_FALSE(matchPickedRecording(list, "garbage"));
    EXPECT_FALSE(matchPickedRecording(list, "10000002x0.l00"));

    // Without a match the channels still come from the row's masks, while the span stays empty.
    row.fileName = "1000000999.l00";
    row.masks = {0, 0, 0, 0x10, 0, 0};  // 05
    EventPick none = computeEventPick(list, row, work_);
    EXPECT_FALSE(none.matched);
    EXPECT_TRUE(none.channels.hasChannel(5));
    EXPECT_FALSE(none.span.firstFrameTime);
}

}  // namespace
}  // namespace tarvel
