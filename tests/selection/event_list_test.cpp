#include "engine/selection/event_list.h"

#include <gtest/gtest.h>

#include "engine/catalogue/index_files.h"
#include "support/disk_fixture.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

Bytes line(const std::string& l_path, const Bytes& x) {
    XRecord rec;
    std::copy(x.begin(), x.end(), rec.raw.begin());
    return encode_index_line(l_path, rec);
}

TEST(MaskTexts, PresenceAndChannels) {
    struct Case {
        std::array<uint8_t, 6> masks;
        const char* presence;
        const char* channels;
    };
    const Case cases[] = {
        {{0x00, 0x05, 0, 0, 0, 0}, "Y / N / N", "0103 / N / N"},
        {{0x80, 0x01, 0, 0, 0, 0}, "Y / N / N", "0116 / N / N"},
        {{0, 0, 0x08, 0x00, 0, 0}, "N / Y / N", "N / 12 / N"},
        {{0, 0, 0, 0, 0xFF, 0xFF}, "N / N / Y", "N / N / 01020304050607080910111213141516"},
        // Mask bytes that equal a newline and a comma are plain channel bits.
        {{10, 44, 0, 0, 0, 0}, "Y / N / N", "0304061012 / N / N"},
        {{}, "N / N / N", "N / N / N"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskPresenceText(c.masks), c.presence);
        EXPECT_EQ(MaskChannelsText(c.masks), c.channels);
    }
}

class LoaderTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string work = tmp.dir("work");
    std::string root = "/media/rec/DISK/";  // R = 16
    size_t R = root.size();

    std::string l(char letter, int32_t start, int suffix = 0) {
        return root + letter + "/" + recording_name(start, 'l', suffix);
    }
};

TEST_F(LoaderTest, EventModeReadsDupThenEventWithColumns) {
    write_file(
        work + "/idx_event",
        concat({line(l('e', 1110186300), x_own(1110186300)),
                line(l('e', 1110186300), x_event({0x00, 0x05, 0, 0, 0, 0}, 1110186301)),
                line(l('e', 1110186400), x_own(1110186400)),
                line(l('e', 1110186400), x_event({0x80, 0x01, 0, 0, 0x00, 0x10}, 1110186401)),
                line(l('e', 1110186400), x_event({0, 0, 0, 0x02, 0, 0}, 1110186402))}));
    write_file(work + "/idx_dup", line(l('d', 1110186200, 2), x_own(1110186200)));
    write_file(work + "/idx_sch", line(l('s', 1110186000), x_own(1110186000)));

    LoadResult r = LoadIndexFiles(work, RecordingMode::Event, R);
    EXPECT_FALSE(r.work_folder_list_error);
    EXPECT_EQ(r.lines_read, 6u);
    // idx_dup comes first in byte order.
    EXPECT_EQ(r.recordings, (std::vector<std::string>{l('d', 1110186200, 2), l('e', 1110186300),
                                                      l('e', 1110186400)}));
    ASSERT_EQ(r.rows.size(), 3u);
    const std::array<std::string, 5> first = {"1110186300.l00", "2005/3/7 9:5:0", "Y / N / N",
                                              "2005/3/7 9:5:1", "0103 / N / N"};
    EXPECT_EQ(EventRowCells(r.rows[0]), first);
    EXPECT_EQ(EventRowCells(r.rows[1])[2], "Y / N / Y");
    EXPECT_EQ(EventRowCells(r.rows[1])[4], "0116 / N / 05");
    EXPECT_EQ(EventRowCells(r.rows[2])[4], "N / 02 / N");
    EXPECT_EQ(r.rows[2].path, l('e', 1110186400));
    EXPECT_EQ(r.rows[2].event_time, 1110186402);

    LoadResult normal = LoadIndexFiles(work, RecordingMode::Normal, R);
    EXPECT_EQ(normal.recordings, std::vector<std::string>{l('s', 1110186000)});
    EXPECT_TRUE(normal.rows.empty());
}

TEST_F(LoaderTest, EntryFlagPositionFollowsTheRootLength) {
    // The same bytes read with a wrong R are not taken for recording lines.
    Bytes own = line(l('s', 1110186000), x_own(1110186000));
    Bytes ev = line(l('s', 1110186000), x_event({0, 1, 0, 0, 0, 0}, 1110186001));
    Bytes tail(30, '0');  // a short last line is ignored
    write_file(work + "/idx_sch", concat({own, ev, own, tail}));
    LoadResult r = LoadIndexFiles(work, RecordingMode::Normal, R);
    EXPECT_EQ(r.recordings.size(), 2u);
    EXPECT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.lines_read, 3u);

    // A three-character root: 51-byte lines, flag at byte 49.
    Bytes short_root = line("/m/s/1110186000.l00", x_own(1110186000));
    ASSERT_EQ(short_root.size(), 51u);
    EXPECT_EQ(short_root[49], '0');
    write_file(work + "/idx_sch", concat({short_root, short_root}));
    EXPECT_EQ(LoadIndexFiles(work, RecordingMode::Normal, 3).recordings.size(), 2u);
}

TEST_F(LoaderTest, MissingFilesAndUnlistableFolder) {
    LoadResult r = LoadIndexFiles(work, RecordingMode::Event, R);
    EXPECT_FALSE(r.work_folder_list_error);
    EXPECT_TRUE(r.recordings.empty());
    EXPECT_EQ(r.lines_read, 0u);

    r = LoadIndexFiles(work + "/missing", RecordingMode::Normal, R);
    EXPECT_TRUE(r.work_folder_list_error);
}

TEST_F(LoaderTest, NoSixteenBitLimit) {
    Bytes one = line(l('s', 1110186000), x_event({0, 1, 0, 0, 0, 0}, 1110186001));
    Bytes own = line(l('s', 1110186000), x_own(1110186000));
    Bytes all;
    for (int i = 0; i < 40000; ++i)
        all.insert(all.end(), one.begin(), one.end());
    for (int i = 0; i < 40000; ++i)
        all.insert(all.end(), own.begin(), own.end());
    write_file(work + "/idx_sch", all);
    LoadResult r = LoadIndexFiles(work, RecordingMode::Normal, R);
    EXPECT_EQ(r.rows.size(), 40000u);
    EXPECT_EQ(r.recordings.size(), 40000u);
}

}  // namespace
}  // namespace tarvel
