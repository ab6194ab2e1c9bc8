/*
 * Checks how index files in a work folder become a list of recordings and a list of event rows,
 * and how the channel masks of a row are turned into text. The loader tests write lines built by
 * the real encoder into idx_ files, then load them with a mode and the length of the root path. A
 * recording's own line adds to the recordings, an event line adds a row, and the mode decides
 * which files are read.
 */
#include "engine/selection/event_list.h"

#include <gtest/gtest.h>

#include "engine/catalogue/index_files.h"
#include "support/disk_fixture.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

Bytes line(const std::string& lPath, const Bytes& x) {
    XRecord rec;
    // std::copy checks no bounds, so x must not be longer than rec.raw.
    std::copy(x.begin(), x.end(), rec.raw.begin());
    return encodeIndexLine(lPath, rec);
}

TEST(MaskTexts, PresenceAndChannels) {
    struct Case {
        std::array<uint8_t, 6> masks;
        const char* presence;
        const char* channels;
    };
    // The six bytes are three pairs, high byte first. In 0x00 0x05 bits 0 and 2 of the low byte
    // give channels 01 and 03; in 0x80 0x01 the top bit gives 16. For 10, 44 the low byte 44 gives
    // 03, 04 and 06, and the high byte 10 gives 10 and 12.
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
        EXPECT_EQ(maskPresenceText(c.masks), c.presence);
        EXPECT_EQ(maskChannelsText(c.masks), c.channels);
    }
}

class LoaderTest : public ::testing::Test {
  protected:
    // Declaration order matters: work_ is initialized from tmp_, and r_ from root_.
    TempDir tmp_;
    std::string work_ = tmp_.dir("work");
    std::string root_ = "/media/rec/DISK/";  // R = 16
    size_t r_ = root_.size();

    // Builds a path such as /media/rec/DISK/e/1110186300.l00.
    std::string l(char letter, int32_t start, int suffix = 0) {
        return root_ + letter + "/" + recordingName(start, 'l', suffix);
    }
};

TEST_F(LoaderTest, EventModeReadsDupThenEventWithColumns) {
    writeFile(work_ + "/idx_event",
              concat({line(l('e', 1110186300), xOwn(1110186300)),
                      line(l('e', 1110186300), xEvent({0x00, 0x05, 0, 0, 0, 0}, 1110186301)),
                      line(l('e', 1110186400), xOwn(1110186400)),
                      line(l('e', 1110186400), xEvent({0x80, 0x01, 0, 0, 0x00, 0x10}, 1110186401)),
                      line(l('e', 1110186400), xEvent({0, 0, 0, 0x02, 0, 0}, 1110186402))}));
    writeFile(work_ + "/idx_dup", line(l('d', 1110186200, 2), xOwn(1110186200)));
    writeFile(work_ + "/idx_sch", line(l('s', 1110186000), xOwn(1110186000)));

    LoadResult r = loadIndexFiles(work_, RecordingMode::Event, r_);
    EXPECT_FALSE(r.workFolderListError);
    // Five lines from idx_event and one from idx_dup; idx_sch is not read in event mode.
    EXPECT_EQ(r.linesRead, 6u);
    // idx_dup comes first in byte order.
    EXPECT_EQ(r.recordings, (std::vector<std::string>{l('d', 1110186200, 2), l('e', 1110186300),
                                                      l('e', 1110186400)}));
    // Each event line yields a row, so the recording at 1110186400 has two rows but appears once
    // in the list above.
    ASSERT_EQ(r.rows.size(), 3u);
    const std::array<std::string, 5> first = {"1110186300.l00", "2005/3/7 9:5:0", "Y / N / N",
                                              "2005/3/7 9:5:1", "0103 / N / N"};
    EXPECT_EQ(eventRowCells(r.rows[0]), first);
    EXPECT_EQ(eventRowCells(r.rows[1])[2], "Y / N / Y");
    // The third pair is 0x00 0x10: bit 4 of the low byte is channel 05.
    EXPECT_EQ(eventRowCells(r.rows[1])[4], "0116 / N / 05");
    EXPECT_EQ(eventRowCells(r.rows[2])[4], "N / 02 / N");
    EXPECT_EQ(r.rows[2].path, l('e', 1110186400));
    EXPECT_EQ(r.rows[2].eventTime, 1110186402);

    // The same folder in normal mode gives only what idx_sch holds.
    LoadResult normal = loadIndexFiles(work_, RecordingMode::Normal, r_);
    EXPECT_EQ(normal.recordings, std::vector<std::string>{l('s', 1110186000)});
    EXPECT_TRUE(normal.rows.empty());
}

TEST_F(LoaderTest, EntryFlagPositionFollowsTheRootLength) {
    // The same bytes read with a wrong R are not taken for recording lines.
    Bytes own = line(l('s', 1110186000), xOwn(1110186000));
    Bytes ev = line(l('s', 1110186000), xEvent({0, 1, 0, 0, 0, 0}, 1110186001));
    Bytes tail(30, '0');  // a short last line is ignored
    writeFile(work_ + "/idx_sch", concat({own, ev, own, tail}));
    LoadResult r = loadIndexFiles(work_, RecordingMode::Normal, r_);
    // The own line occurs twice and counts twice: repeated lines are not merged. The event line
    // between them adds a row but no recording.
    EXPECT_EQ(r.recordings.size(), 2u);
    EXPECT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.linesRead, 3u);

    // A three-character root: 51-byte lines, flag at byte 49.
    Bytes shortRoot = line("/m/s/1110186000.l00", xOwn(1110186000));
    // The path takes 3 + 16 = 19 characters, which leaves 32 bytes after it. The flag is the
    // second to last byte of the line.
    ASSERT_EQ(shortRoot.size(), 51u);
    EXPECT_EQ(shortRoot[49], '0');
    writeFile(work_ + "/idx_sch", concat({shortRoot, shortRoot}));
    EXPECT_EQ(loadIndexFiles(work_, RecordingMode::Normal, 3).recordings.size(), 2u);
}

TEST_F(LoaderTest, MissingFilesAndUnlistableFolder) {
    // Index files that don't exist are no error and simply give an empty result; only a folder
    // that can't be listed sets the flag.
    LoadResult r = loadIndexFiles(work_, RecordingMode::Event, r_);
    EXPECT_FALSE(r.workFolderListError);
    EXPECT_TRUE(r.recordings.empty());
    EXPECT_EQ(r.linesRead, 0u);

    r = loadIndexFiles(work_ + "/missing", RecordingMode::Normal, r_);
    EXPECT_TRUE(r.workFolderListError);
}

TEST_F(LoaderTest, NoSixteenBitLimit) {
    Bytes one = line(l('s', 1110186000), xEvent({0, 1, 0, 0, 0, 0}, 1110186001));
    Bytes own = line(l('s', 1110186000), xOwn(1110186000));
    Bytes all;
    // 40000 is beyond a signed 16-bit count, and the 80000 lines together are beyond an unsigned
    // one.
    for (int i = 0; i < 40000; ++i)
        all.insert(all.end(), one.begin(), one.end());
    for (int i = 0; i < 40000; ++i)
        all.insert(all.end(), own.begin(), own.end());
    writeFile(work_ + "/idx_sch", all);
    LoadResult r = loadIndexFiles(work_, RecordingMode::Normal, r_);
    EXPECT_EQ(r.rows.size(), 40000u);
    EXPECT_EQ(r.recordings.size(), 40000u);
}

}  // namespace
}  // namespace tarvel
