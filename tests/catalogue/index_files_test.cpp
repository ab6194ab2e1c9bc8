/*
 * Checks the catalogue from the bottom up: x file records are read, encoded as index lines and
 * routed by buildCatalogue into idx_sch, idx_event and idx_dup. The length of a line depends on
 * the length R of the root, so encoding, decoding and buildCatalogue have to agree on R. The
 * catalogue tests make small recordings under a temporary root and judge a run mostly by how many
 * whole lines each index file holds. The last tests cover the work folder those files live in, and
 * catalogueSource, which runs scan, repair and catalogue in one call.
 */
#include "engine/catalogue/index_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/work_folder.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "engine/io/free_space.h"
#include "support/disk_fixture.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

// A file that cannot be opened and a file without records both come back as an empty list, so a
// missing file needs its own check on open.
std::vector<XRecord> readAll(const std::string& path) {
    XFileReader r;
    std::vector<XRecord> out;
    if (!r.open(path))
        return out;
    XRecord rec;
    while (r.next(rec))
        out.push_back(rec);
    return out;
}

// Reading ends at whichever comes first: a trailer, a record cut short or the end of the file. The
// expected count is the number of whole records before that point.
TEST(XFileReader, StopsAtTrailerShortReadOrEnd) {
    TempDir tmp;
    const Bytes own = xOwn(1110164700);
    const Bytes ev = xEvent({0, 5, 0, 0, 0, 0}, 1110164705);
    struct Case {
        const char* what;
        Bytes bytes;
        size_t records;
    };
    // One byte less makes the event record incomplete, so just the own record before it counts.
    Bytes shortTail = concat({own, ev});
    shortTail.resize(shortTail.size() - 1);
    // A record takes 22 bytes, so 50 bytes are two records and a tail of 6. Bytes of 0xFF are no
    // trailer, and the reader does not judge them otherwise.
    Bytes garbage(50, 0xFF);
    const Case cases[] = {
        {"own, event, trailer", concat({own, ev, xTrailer(1)}), 2},
        {"records after the trailer are never read", concat({own, xTrailer(), ev}), 1},
        {"no trailer", concat({own, ev}), 2},
        {"short last record", shortTail, 1},
        {"empty", {}, 0},
        {"garbage: two records, then a tail", garbage, 2},
        {"trailer first", concat({xTrailer(), own}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(tmp.path() + "/x", c.bytes);
        EXPECT_EQ(readAll(tmp.path() + "/x").size(), c.records);
    }
    // After a failed open, next has to answer false as it does at the end of a file.
    XFileReader r;
    EXPECT_FALSE(r.open(tmp.path() + "/missing"));
    XRecord rec;
    EXPECT_FALSE(r.next(rec));
}

// With R = 3 a line is 51 bytes, that is R + 48: path 19, comma, start time 10, comma, masks 6,
// comma, event time 10, comma, entry flag, newline. A mask byte may be 44 or 10, so fields and
// line ends have to be found by offset, not by looking for separators.
TEST(IndexLine, BytesForAThreeCharacterRootAndAnyMaskValue) {
    XRecord rec;
    // Mask bytes equal to newline and comma travel as they are.
    Bytes x = xRecord({10, 44, 0, 1, 44, 10}, 1110164705, '1', '0');
    std::copy(x.begin(), x.end(), rec.raw.begin());
    const std::string l = "/m/e/1110164700.l00";  // R = 3
    Bytes line = encodeIndexLine(l, rec);
    ASSERT_EQ(line.size(), 51u);
    // The two times have different sources: 1110164700 is taken from the file name, 1110164705
    // from the record.
    Bytes expected = textBytes(l + ",1110164700,");
    expected.insert(expected.end(), {10, 44, 0, 1, 44, 10, ','});
    Bytes tail = textBytes("1110164705,1\n");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(line, expected);

    auto back = decodeIndexLine(line.data(), line.size(), 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, l);
    EXPECT_EQ(back->fileName, "1110164700.l00");
    EXPECT_EQ(back->startDigits, "1110164700");
    EXPECT_EQ(back->masks, (std::array<uint8_t, 6>{10, 44, 0, 1, 44, 10}));
    EXPECT_EQ(back->eventDigits, "1110164705");
    EXPECT_EQ(back->entryFlag, '1');
    // 51 bytes fit R = 3. For R = 4 a line has 52, so decoding refuses it instead of reading the
    // fields one byte off.
    EXPECT_FALSE(decodeIndexLine(line.data(), line.size(), 4));  // wrong length for R
}

// The record of the recording itself loses its time on the way into the index: 1234567890 goes in,
// ten zeros come out. The start time is still in the line, taken from the file name.
TEST(IndexLine, RecordingRecordGetsZeroEventTimeAndFieldsMoveWithTheRoot) {
    XRecord rec;
    Bytes x = xRecord({}, 1234567890, '0', '2');
    std::copy(x.begin(), x.end(), rec.raw.begin());
    const std::string root = "/media/user/DISK 1/";  // R = 19
    Bytes line = encodeIndexLine(root + "s/1110164700.l03", rec);
    ASSERT_EQ(line.size(), indexLineSize(root.size()));
    // Counted from the line start, the event time fills R + 35 to R + 44, the entry flag is at R +
    // 46 and the newline at R + 47.
    EXPECT_EQ(std::string(line.begin() + 19 + 35, line.begin() + 19 + 45), "0000000000");
    EXPECT_EQ(line[19 + 46], '0');
    EXPECT_EQ(line.back(), '\n');
    auto back = decodeIndexLine(line.data(), line.size(), root.size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isRecording());
    EXPECT_EQ(back->fileName, "1110164700.l03");
    // Five characters cannot hold a folder letter, a slash and the 14 characters of a file name,
    // so no line is made.
    EXPECT_TRUE(encodeIndexLine("short", rec).empty());
}

// Members are initialised in the order they stand here: root_ and work_ need tmp_, and r_ needs
// root_, so this order has to stay.
class CatalogueTest : public ::testing::Test {
  protected:
    TempDir tmp_;
    std::string root_ = makeRoot(tmp_);
    std::string work_ = tmp_.dir("work");
    size_t r_ = root_.size();

    // Counts lines by file size. SIZE_MAX means the file is missing, which keeps it apart from an
    // empty file with 0 lines. A size that is no multiple of the line length fails the test.
    size_t lines(const char* name) {
        struct stat st {};
        if (::stat((work_ + "/" + name).c_str(), &st) != 0)
            return SIZE_MAX;
        EXPECT_EQ(st.st_size % indexLineSize(r_), 0);
        return static_cast<size_t>(st.st_size) / indexLineSize(r_);
    }
};

// The folder letter picks the targets: s goes to idx_sch, e to both idx_event and idx_sch, d to
// idx_dup. The kind-1 record carries a mask and a time like an event but adds no line, and the q
// recording adds none either, without a message.
TEST_F(CatalogueTest, RoutesByFolderLetterAndLeavesOutKindOne) {
    std::vector<std::string> list = {
        makeRecording(root_, 's', 1000000100),
        makeRecording(root_, 'd', 1000000200, 0, {}, 0,
                      concat({xOwn(1000000200), xRecord({0, 1, 0, 0, 0, 0}, 1000000201, '1', '1'),
                              xTrailer()})),
        makeRecording(
            root_, 'e', 1000000300, 0, {}, 0,
            concat({xOwn(1000000300), xEvent({0, 1, 0, 0, 0, 0}, 1000000305), xTrailer(1)})),
        makeRecording(root_, 'q', 1000000400),  // a folder that routes nowhere
    };
    CatalogueResult r = buildCatalogue(list, r_, work_);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(lines("idx_sch"), 3u);    // s own, e own, e event
    EXPECT_EQ(lines("idx_event"), 2u);  // e own, e event
    EXPECT_EQ(lines("idx_dup"), 1u);    // d own; the kind-1 record is left out

    // idx_event gets the e lines first; idx_sch holds the same bytes after s's line.
    Bytes sch = readFile(work_ + "/idx_sch"), ev = readFile(work_ + "/idx_event");
    const size_t n = indexLineSize(r_);
    // The d recording stands between s and e in the list but goes to idx_dup, so all that follows
    // the first line of idx_sch equals idx_event.
    EXPECT_EQ(Bytes(sch.begin() + n, sch.end()), ev);
    EXPECT_EQ(std::string(ev.begin(), ev.begin() + r_ + 16), list[2]);
    EXPECT_EQ(ev[2 * n - 2], '1');  // the event line's entry flag
}

// An x file that cannot be opened costs just the lines of its own recording. The run still counts
// as complete, and the path is handed back so that the caller can name it.
TEST_F(CatalogueTest, UnreadableXFileIsReportedAndTheRestCatalogued) {
    std::vector<std::string> list = {makeRecording(root_, 's', 1000000100),
                                     makeRecording(root_, 's', 1000000200)};
    std::filesystem::remove(withKind(list[0], 'x'));
    CatalogueResult r = buildCatalogue(list, r_, work_);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.messages, std::vector<std::string>{"src_x open file error"});
    EXPECT_EQ(r.unreadableXFiles, std::vector<std::string>{withKind(list[0], 'x')});
    EXPECT_EQ(lines("idx_sch"), 1u);
}

// The expected 0 is not SIZE_MAX: the three files are created even when there is nothing to put in
// them.
TEST_F(CatalogueTest, NoRecordingsGiveThreeEmptyFiles) {
    CatalogueResult r = buildCatalogue({}, r_, work_);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(lines("idx_sch"), 0u);
    EXPECT_EQ(lines("idx_event"), 0u);
    EXPECT_EQ(lines("idx_dup"), 0u);
}

TEST_F(CatalogueTest, IndexFilesThatCannotBeCreated) {
    std::vector<std::string> list = {makeRecording(root_, 's', 1000000100)};
    CatalogueResult r = buildCatalogue(list, r_, work_ + "/missing");
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.messages, (std::vector<std::string>{"open idx_sch error", "open idx_event error",
                                                    "open idx_dup error"}));
    // Only idx_event blocked: the other two are created and stay empty.
    std::filesystem::create_directory(work_ + "/idx_event");
    r = buildCatalogue(list, r_, work_);
    EXPECT_EQ(r.messages, std::vector<std::string>{"open idx_event error"});
    // The s recording would give idx_sch one line. 0 shows that no recording is catalogued once
    // one of the three files cannot be opened.
    EXPECT_EQ(lines("idx_sch"), 0u);
    EXPECT_EQ(lines("idx_dup"), 0u);
}

TEST_F(CatalogueTest, LostWriteRemovesTheCatalogue) {
    std::vector<std::string> list = {makeRecording(root_, 's', 1000000100)};
    // A link planted there is replaced, not written through; the disk is full.
    std::filesystem::create_symlink("/dev/full", work_ + "/idx_sch");
    fault::Scope faults;
    // Set after the recording is made and cleared before the checks, so that the full disk meets
    // just the buildCatalogue call.
    fault::setDiskBudget(0);
    CatalogueResult r = buildCatalogue(list, r_, work_);
    fault::clear();
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.messages, std::vector<std::string>{"write idx_sch error"});
    EXPECT_NE(r.writeError.find(work_ + "/idx_sch: No space"), std::string::npos) << r.writeError;
    // One lost write takes away all three files, so a partial catalogue is not left to be read as
    // a whole one. The stat in lines follows links: a link to /dev/full left in place would give 0
    // here, not SIZE_MAX.
    EXPECT_EQ(lines("idx_sch"), SIZE_MAX);
    EXPECT_EQ(lines("idx_event"), SIZE_MAX);
    EXPECT_EQ(lines("idx_dup"), SIZE_MAX);
}

TEST_F(CatalogueTest, OverrideStandsInForTheFirstXFile) {
    std::vector<std::string> list = {makeRecording(root_, 'e', 1000000100, 1),
                                     makeRecording(root_, 'e', 1000000200)};
    writeFile(work_ + "/replacement",
              concat({xOwn(1000000100), xEvent({0, 1, 0, 0, 0, 0}, 1000000100), xTrailer(1)}));
    CatalogueResult r = buildCatalogue(list, r_, work_, work_ + "/replacement");
    EXPECT_TRUE(r.complete);
    // Two lines come from the replacement, own and event, and one from the second recording's own
    // x file. Without the replacement there would be 2.
    EXPECT_EQ(lines("idx_event"), 3u);
}

// Both folders get mode 0700, which shuts out other users. A second call on the same folder
// removes the three index files by name and keeps the rest, such as a rebuilt x file.
TEST(WorkFolder, CreatesPrivateFoldersAndDeletesOnlyIndexFiles) {
    TempDir tmp;
    std::string cache = tmp.path() + "/cache/tarvel-tool";
    auto work = prepareWorkFolder(cache);
    ASSERT_TRUE(work);
    EXPECT_EQ(*work, cache + "/data_base");
    for (const std::string& p : {cache, *work}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "1110164700.x01", "other"})
        writeFile(*work + "/" + name, {1});
    ASSERT_EQ(prepareWorkFolder(cache), work);
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_sch"));
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_event"));
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_dup"));
    EXPECT_TRUE(std::filesystem::exists(*work + "/1110164700.x01"));
    EXPECT_TRUE(std::filesystem::exists(*work + "/other"));

    // A plain file stands where the cache folder should be, so no work folder can be made below it
    // and the result is empty.
    writeFile(tmp.path() + "/file", {1});
    EXPECT_FALSE(prepareWorkFolder(tmp.path() + "/file"));
    EXPECT_TRUE(freeSpaceBytes(*work).has_value());
    EXPECT_FALSE(freeSpaceBytes(tmp.path() + "/missing").has_value());
}

// An absolute XDG_CACHE_HOME is used, its trailing slash not doubled. An empty or relative one is
// passed over for .cache under HOME.
TEST(WorkFolder, FollowsXdgCacheHome) {
    const char* oldXdg = std::getenv("XDG_CACHE_HOME");
    // Copied into a string at once, since the setenv calls below may invalidate what getenv
    // pointed to.
    std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CACHE_HOME", "/var/cache/me/", 1);
    EXPECT_EQ(workFolderPath(), "/var/cache/me/tarvel-tool/data_base");
    ::setenv("XDG_CACHE_HOME", "", 1);
    EXPECT_EQ(toolCacheFolder(), "/home/someone/.cache/tarvel-tool");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    EXPECT_EQ(toolCacheFolder(), "/home/someone/.cache/tarvel-tool");
    ::setenv("HOME", savedHome.c_str(), 1);
    // Unset and empty are different states of a variable, so one that was not set before is
    // removed again.
    if (oldXdg)
        ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST(CatalogueSource, WholeDiskWithRepairedOldestRecording) {
    TempDir tmp;
    std::string root = makeRoot(tmp);
    // The oldest recording ends in 01: its x file is rebuilt from its first
    // video frame (M mask channels 1 and 3) and read instead of the recorder's.
    Bytes l = framesBytes({{1000000100, 1}, {1000000100, 0, {}, {}, {0, 5}}});
    // The last argument leaves the recorder's x file empty, so the three e lines counted below can
    // come just from the rebuilt one.
    makeRecording(root, 'e', 1000000100, 1, l, 10, Bytes{});
    makeRecording(root, 's', 1000000200);
    makeRecording(root, 'd', 1000000150);
    std::string work = tmp.dir("work");

    CatalogueRun run = catalogueSource(root, work);
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(run.messages.empty());
    ASSERT_EQ(run.recordings.size(), 3u);
    // The list is in time order across the folders, e then d then s, although the scan visits s,
    // d, e. That puts the recording to repair first.
    EXPECT_EQ(run.recordings[0], root + "e/1000000100.l01");
    EXPECT_EQ(run.recordings[1], root + "d/1000000150.l00");
    EXPECT_TRUE(run.repaired);
    EXPECT_TRUE(run.repair.usable);
    EXPECT_EQ(run.repair.path, work + "/1000000100.x01");
    EXPECT_EQ(run.repair.eventSlots, 2);
    // e: own + 2 events into idx_event and idx_sch; s: one line; d: one line.
    const size_t n = indexLineSize(root.size());
    EXPECT_EQ(readFile(work + "/idx_event").size(), 3 * n);
    EXPECT_EQ(readFile(work + "/idx_sch").size(), 4 * n);
    EXPECT_EQ(readFile(work + "/idx_dup").size(), 1 * n);

    CatalogueRun refused = catalogueSource(root + "s/deeper", work);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.messages, std::vector<std::string>{"Please choose a correct directory!"});
}

}  // namespace
}  // namespace tarvel
