/*
 * Checks writeReplacementXFile, which builds an x file from the first video frame of an l file.
 * The output is a row of 22-byte slots: one for the recording, one for each set bit of the chosen
 * mask, then a trailer with the number of event slots. The tests write an l file, run the repair
 * into the work folder and compare the bytes found there. The result keeps apart a usable file, a
 * source without a video frame, and a failed create or write.
 */
#include "engine/catalogue/index_repair.h"

#include <gtest/gtest.h>

#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "support/disk_fixture.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

// A tail of three characters gives 16 bytes: comma, ten digits, comma, tail, newline. The six mask
// bytes put in front by slot make it 22.
std::string slotText(int32_t t, const char* tail) {
    char s[32];
    std::snprintf(s, sizeof s, ",%010d,%s\n", t, tail);
    return s;
}

Bytes slot(std::array<uint8_t, 6> masks, int32_t t, const char* tail) {
    Bytes b(masks.begin(), masks.end());
    std::string text = slotText(t, tail);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

class RepairTest : public ::testing::Test {
  protected:
    TempDir tmp_;
    std::string root_ = makeRoot(tmp_);
    std::string work_ = tmp_.dir("work");
    const int32_t t_ = 1110164700;

    // Suffix 1 is why the output ends in x01. Name and time stay the same from call to call, so
    // output reads the result of the latest repair.
    RepairResult repair(const Bytes& l) {
        std::string path = makeRecording(root_, 's', t_, 1, l);
        return writeReplacementXFile(path, work_);
    }
    Bytes output() { return readFile(work_ + "/1110164700.x01"); }
};

TEST_F(RepairTest, WorkedExampleMaskMBitsZeroAndTwo) {
    // Audio first: passed over. Then a video frame with A zero, M = 0x00 0x05.
    RepairResult r =
        repair(framesBytes({{t_ - 1, 1, {0xFF, 0xFF}}, {t_, 0, {}, {0x00, 0x00}, {0x00, 0x05}}}));
    EXPECT_TRUE(r.usable);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.eventSlots, 2);
    EXPECT_EQ(r.path, work_ + "/1110164700.x01");
    // 0x05 has bits 0 and 2 set, which gives one slot with 1 and one with 4. A slot holds A, M and
    // V in two bytes each, so the second M byte is the fourth mask byte. The audio frame's 0xFF
    // 0xFF adds no slot.
    Bytes expected =
        concat({slot({}, t_, "0,2"), slot({0, 0, 0, 1, 0, 0}, t_, "1,0"),
                slot({0, 0, 0, 4, 0, 0}, t_, "1,0"), textBytes(std::string(19, '0') + "02\n")});
    EXPECT_EQ(output(), expected);
}

// One mask is used, not a mix: with A = 0x02 0x01 and all of M set, 2 slots come out, not 18. Note
// the two orders: a Frame lists A, V, M, while a slot holds A, M, V, so V lands in column 4.
TEST_F(RepairTest, MaskChoiceAndCounts) {
    struct Case {
        const char* what;
        Frame frame;
        int slots;
        int column;  // byte offset of the first event slot's set byte
        uint8_t value;
    };
    const Case cases[] = {
        {"all masks zero", {t_}, 0, -1, 0},
        {"A wins over M", {t_, 0, {0x02, 0x01}, {}, {0xFF, 0xFF}}, 2, 0, 2},
        {"V alone, first byte", {t_, 0, {}, {0x80, 0x00}, {}}, 1, 4, 0x80},
        {"sixteen bits", {t_, 0, {}, {}, {0xFF, 0xFF}}, 16, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepairResult r = repair(framesBytes({c.frame}));
        EXPECT_TRUE(r.usable);
        EXPECT_EQ(r.eventSlots, c.slots);
        Bytes out = output();
        // The recording's slot and the trailer come on top of the events: 16 events make 18 slots,
        // or 396 bytes.
        ASSERT_EQ(out.size(), 22u * (c.slots + 2));
        char count[3];
        std::snprintf(count, sizeof count, "%02d", c.slots);
        EXPECT_EQ(std::string(out.end() - 22, out.end()),
                  std::string("0000000000000000000") + count + "\n");
        // Without an event slot the bytes from 22 on belong to the trailer, so there is no mask to
        // compare.
        if (c.column >= 0) {
            Bytes first(out.begin() + 22, out.begin() + 28);
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(first[i], i == c.column ? c.value : 0) << i;
        }
    }
    // Sixteen bits: one channel per slot, first byte of the pair first.
    Bytes out = output();
    EXPECT_EQ(out[22 + 2], 0x01);
    EXPECT_EQ(out[22 * 8 + 2], 0x80);
    EXPECT_EQ(out[22 * 9 + 3], 0x01);
    EXPECT_EQ(out[22 * 16 + 3], 0x80);
}

// Audio frames alone give nothing to build from. The output file is still created, but empty, and
// usable is what tells the caller, as no message is given.
TEST_F(RepairTest, NothingUsableLeavesAnEmptyFile) {
    RepairResult r = repair(framesBytes({{t_, 1}, {t_, 1}}));
    EXPECT_FALSE(r.usable);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(output().empty());

    r = writeReplacementXFile(root_ + "s/1110164800.l02", work_);  // l file missing
    EXPECT_FALSE(r.usable);
    EXPECT_TRUE(readFile(work_ + "/1110164800.x02").empty());
    EXPECT_TRUE(std::filesystem::exists(work_ + "/1110164800.x02"));
}

TEST_F(RepairTest, TimesBelowTenDigitsKeepTheSlotSize) {
    std::string path = makeRecording(root_, 's', t_, 1, framesBytes({{12345, 0, {0, 1}}}));
    RepairResult r = writeReplacementXFile(path, work_);
    Bytes out = output();
    ASSERT_EQ(out.size(), 66u);
    // The time comes from the frame, not from the file name, and is padded to ten digits: 12345
    // becomes 0000012345.
    EXPECT_EQ(std::string(out.begin() + 6, out.begin() + 22), ",0000012345,0,2\n");
}

TEST_F(RepairTest, CreateAndWriteFailures) {
    std::string path = makeRecording(root_, 's', t_, 1, framesBytes({{t_, 0, {0, 1}}}));
    RepairResult r = writeReplacementXFile(path, work_ + "/missing");
    EXPECT_FALSE(r.usable);
    EXPECT_EQ(r.messages, std::vector<std::string>{"open rb_xfile error!"});

    // A link planted there is replaced, not written through; the disk is full.
    std::filesystem::create_symlink("/dev/full", work_ + "/1110164700.x01");
    fault::Scope faults;
    fault::setDiskBudget(0);
    r = writeReplacementXFile(path, work_);
    fault::clear();
    EXPECT_FALSE(r.usable);
    EXPECT_EQ(r.messages, std::vector<std::string>{"write rb_xfile error!"});
    // symlink_status looks at the name itself, so a leftover link would be noticed whatever it
    // points to.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(work_ + "/1110164700.x01")));
}

}  // namespace
}  // namespace tarvel
