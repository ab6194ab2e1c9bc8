#include <gtest/gtest.h>

#include "../catalogue/disk_fixture.h"
#include "engine/selection/event_pick.h"
#include "engine/selection/update.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

class SpanTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string root = make_root(tmp);
    std::string work = tmp.dir("work");
};

TEST_F(SpanTest, SizesAndMBTexts) {
    std::vector<std::string> list = {make_recording(root, 's', 1000000100, 0, {}, 1048576),
                                     make_recording(root, 's', 1000000200, 0, {}, 1048576),
                                     make_recording(root, 's', 1000000300, 0, {}, 524288),
                                     make_recording(root, 's', 1000000400, 0, {}, 999)};
    std::filesystem::remove(root + "s/1000000400.i00");  // listed, adds 0
    UpdateFigures f = ComputeUpdateFigures(list, work);
    EXPECT_EQ(f.total_data_bytes, 2621440);
    EXPECT_EQ(f.data_mb_text, "2 MB ");
    EXPECT_FALSE(f.free_mb_text.empty());
    EXPECT_EQ(f.free_mb_text.substr(f.free_mb_text.size() - 4), " MB ");
    EXPECT_EQ(SumDataFileBytes(list, 1, 2), 1572864);
    EXPECT_EQ(SumDataFileBytes(list, 3, 99), 0);
    EXPECT_EQ(SumDataFileBytes(list, 9, 1), 0);
    EXPECT_EQ(MBText(-1048577), "-1 MB ");
    EXPECT_EQ(MBText(25165823, 16777216), "1 MB ");
}

TEST_F(SpanTest, FirstAndLastFrameWithFallbacks) {
    Bytes many;
    for (int i = 1; i <= 1000; ++i) {
        Bytes f = frame_bytes({1000000300 + i});
        many.insert(many.end(), f.begin(), f.end());
    }
    many.resize(many.size() + 30, 0x55);  // a 30-byte tail is not a record
    std::string first =
        make_recording(root, 's', 1000000100, 0, frames_bytes({{1000000101}, {1000000150}}));
    std::string empty1 = make_recording(root, 's', 1000000200);
    write_file(empty1, {});
    std::string last = make_recording(root, 's', 1000000300, 0, many);
    std::string empty2 = make_recording(root, 's', 1000000400);
    write_file(empty2, Bytes(63, 1));
    const std::string missing = root + "s/1000000500.l00";

    struct Case {
        const char* what;
        std::vector<std::string> list;
        std::optional<int32_t> first, last;
    };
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
        FrameSpan s = ReadFrameSpan(c.list, 0, c.list.size());
        EXPECT_EQ(s.first_frame_time, c.first);
        EXPECT_EQ(s.last_frame_time, c.last);
    }
    EXPECT_FALSE(ReadFrameSpan({}, 0, 0).first_frame_time);
}

TEST(ParseChannelCell, CellsAndJunk) {
    auto set = [](std::initializer_list<int> chs) {
        std::array<bool, 16> c{};
        for (int ch : chs)
            c[ch - 1] = true;
        return c;
    };
    EXPECT_EQ(ParseChannelCell("0103 / N / 12"), set({1, 3, 12}));
    EXPECT_EQ(ParseChannelCell("N / 0516 / N"), set({5, 16}));
    EXPECT_EQ(ParseChannelCell("01 / 01 / 0102"), set({1, 2}));
    EXPECT_EQ(ParseChannelCell("N / N / N"), set({}));
    EXPECT_EQ(ParseChannelCell(""), set({}));
    EXPECT_EQ(ParseChannelCell("0017990x / 1 / 16"), set({16}));
    EXPECT_EQ(ParseChannelCell("0100 / 0317 / 02"), set({2}));
    EXPECT_EQ(ParseChannelCell("FileName"), set({}));
    EXPECT_EQ(ParseChannelCell("04/N/05"), set({}));  // no " / " separator: one junk part
}

TEST_F(SpanTest, EventPickMatchesThePickedAndLaterNumbers) {
    std::vector<std::string> list;
    for (int n : {4, 0, 3, 1, 2}) {
        Bytes l = frames_bytes({{1000000200 + 10 * n}, {1000000205 + 10 * n}});
        size_t i_bytes = n == 2 ? 16777216 : (n == 3 ? 8388608 : 0);
        list.push_back(make_recording(root, 'e', 1000000200, n, l, i_bytes));
    }
    list.push_back(make_recording(root, 'e', 1000000100));
    list.push_back(make_recording(root, 'd', 1000000300));

    EventPick p = ComputeEventPick(list, root.size(), "1000000200.l02", "0103 / N / 12", work);
    EXPECT_EQ(list[0], root + "e/1000000100.l00");  // the list is left sorted
    ASSERT_TRUE(p.matched);
    EXPECT_EQ(p.match.first, 3u);
    EXPECT_EQ(p.match.count, 3u);
    EXPECT_EQ(list[3], root + "e/1000000200.l02");
    EXPECT_EQ(list[5], root + "e/1000000200.l04");
    EXPECT_EQ(p.total_data_bytes, 25165824 + 0);
    EXPECT_EQ(p.data_mb_text, "24 MB ");
    EXPECT_EQ(p.estimate_mb_text, "1 MB ");
    EXPECT_EQ(p.span.first_frame_time, 1000000220);
    EXPECT_EQ(p.span.last_frame_time, 1000000245);
    EXPECT_TRUE(p.channels[0] && p.channels[2] && p.channels[11]);

    EXPECT_EQ(MatchPickedRecording(list, "1000000200.l00")->count, 5u);
    EXPECT_FALSE(MatchPickedRecording(list, "1000000200.l05"));
    EXPECT_FALSE(MatchPickedRecording(list, "1000000999.l00"));
    EXPECT_FALSE(MatchPickedRecording(list, "garbage"));
    EXPECT_FALSE(MatchPickedRecording(list, "10000002x0.l00"));

    EventPick none = ComputeEventPick(list, root.size(), "1000000999.l00", "N / 05 / N", work);
    EXPECT_FALSE(none.matched);
    EXPECT_TRUE(none.channels[4]);
    EXPECT_FALSE(none.span.first_frame_time);
}

}  // namespace
}  // namespace tarvel
