#include "engine/catalogue/index_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "disk_fixture.h"
#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/work_folder.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "engine/io/free_space.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

std::vector<XRecord> read_all(const std::string& path) {
    XFileReader r;
    std::vector<XRecord> out;
    if (!r.open(path))
        return out;
    XRecord rec;
    while (r.next(rec))
        out.push_back(rec);
    return out;
}

TEST(XFileReader, StopsAtTrailerShortReadOrEnd) {
    TempDir tmp;
    const Bytes own = x_own(1110164700);
    const Bytes ev = x_event({0, 5, 0, 0, 0, 0}, 1110164705);
    struct Case {
        const char* what;
        Bytes bytes;
        size_t records;
    };
    Bytes short_tail = concat({own, ev});
    short_tail.resize(short_tail.size() - 1);
    Bytes garbage(50, 0xFF);
    const Case cases[] = {
        {"own, event, trailer", concat({own, ev, x_trailer(1)}), 2},
        {"records after the trailer are never read", concat({own, x_trailer(), ev}), 1},
        {"no trailer", concat({own, ev}), 2},
        {"short last record", short_tail, 1},
        {"empty", {}, 0},
        {"garbage: two records, then a tail", garbage, 2},
        {"trailer first", concat({x_trailer(), own}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(tmp.path() + "/x", c.bytes);
        EXPECT_EQ(read_all(tmp.path() + "/x").size(), c.records);
    }
    XFileReader r;
    EXPECT_FALSE(r.open(tmp.path() + "/missing"));
    XRecord rec;
    EXPECT_FALSE(r.next(rec));
}

TEST(IndexLine, BytesForAThreeCharacterRootAndAnyMaskValue) {
    XRecord rec;
    // Mask bytes equal to newline and comma travel as they are.
    Bytes x = x_record({10, 44, 0, 1, 44, 10}, 1110164705, '1', '0');
    std::copy(x.begin(), x.end(), rec.raw.begin());
    const std::string l = "/m/e/1110164700.l00";  // R = 3
    Bytes line = encode_index_line(l, rec);
    ASSERT_EQ(line.size(), 51u);
    Bytes expected = text_bytes(l + ",1110164700,");
    expected.insert(expected.end(), {10, 44, 0, 1, 44, 10, ','});
    Bytes tail = text_bytes("1110164705,1\n");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(line, expected);

    auto back = decode_index_line(line.data(), line.size(), 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, l);
    EXPECT_EQ(back->file_name, "1110164700.l00");
    EXPECT_EQ(back->start_digits, "1110164700");
    EXPECT_EQ(back->masks, (std::array<uint8_t, 6>{10, 44, 0, 1, 44, 10}));
    EXPECT_EQ(back->event_digits, "1110164705");
    EXPECT_EQ(back->entry_flag, '1');
    EXPECT_FALSE(decode_index_line(line.data(), line.size(), 4));  // wrong length for R
}

TEST(IndexLine, RecordingRecordGetsZeroEventTimeAndFieldsMoveWithTheRoot) {
    XRecord rec;
    Bytes x = x_record({}, 1234567890, '0', '2');
    std::copy(x.begin(), x.end(), rec.raw.begin());
    const std::string root = "/media/user/DISK 1/";  // R = 19
    Bytes line = encode_index_line(root + "s/1110164700.l03", rec);
    ASSERT_EQ(line.size(), index_line_size(root.size()));
    EXPECT_EQ(std::string(line.begin() + 19 + 35, line.begin() + 19 + 45), "0000000000");
    EXPECT_EQ(line[19 + 46], '0');
    EXPECT_EQ(line.back(), '\n');
    auto back = decode_index_line(line.data(), line.size(), root.size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->is_recording());
    EXPECT_EQ(back->file_name, "1110164700.l03");
    EXPECT_TRUE(encode_index_line("short", rec).empty());
}

class CatalogueTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string root = make_root(tmp);
    std::string work = tmp.dir("work");
    size_t R = root.size();

    size_t lines(const char* name) {
        struct stat st {};
        if (::stat((work + "/" + name).c_str(), &st) != 0)
            return SIZE_MAX;
        EXPECT_EQ(st.st_size % index_line_size(R), 0);
        return static_cast<size_t>(st.st_size) / index_line_size(R);
    }
};

TEST_F(CatalogueTest, RoutesByFolderLetterAndLeavesOutKindOne) {
    std::vector<std::string> list = {
        make_recording(root, 's', 1000000100),
        make_recording(root, 'd', 1000000200, 0, {}, 0,
                       concat({x_own(1000000200),
                               x_record({0, 1, 0, 0, 0, 0}, 1000000201, '1', '1'), x_trailer()})),
        make_recording(
            root, 'e', 1000000300, 0, {}, 0,
            concat({x_own(1000000300), x_event({0, 1, 0, 0, 0, 0}, 1000000305), x_trailer(1)})),
        make_recording(root, 'q', 1000000400),  // a folder that routes nowhere
    };
    CatalogueResult r = BuildCatalogue(list, R, work);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(lines("idx_sch"), 3u);    // s own, e own, e event
    EXPECT_EQ(lines("idx_event"), 2u);  // e own, e event
    EXPECT_EQ(lines("idx_dup"), 1u);    // d own; the kind-1 record is left out

    // idx_event gets the e lines first; idx_sch holds the same bytes after s's line.
    Bytes sch = read_file(work + "/idx_sch"), ev = read_file(work + "/idx_event");
    const size_t n = index_line_size(R);
    EXPECT_EQ(Bytes(sch.begin() + n, sch.end()), ev);
    EXPECT_EQ(std::string(ev.begin(), ev.begin() + R + 16), list[2]);
    EXPECT_EQ(ev[2 * n - 2], '1');  // the event line's entry flag
}

TEST_F(CatalogueTest, UnreadableXFileIsReportedAndTheRestCatalogued) {
    std::vector<std::string> list = {make_recording(root, 's', 1000000100),
                                     make_recording(root, 's', 1000000200)};
    std::filesystem::remove(with_kind(list[0], 'x'));
    CatalogueResult r = BuildCatalogue(list, R, work);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.messages, std::vector<std::string>{"src_x open file error"});
    EXPECT_EQ(r.unreadable_x_files, std::vector<std::string>{with_kind(list[0], 'x')});
    EXPECT_EQ(lines("idx_sch"), 1u);
}

TEST_F(CatalogueTest, NoRecordingsGiveThreeEmptyFiles) {
    CatalogueResult r = BuildCatalogue({}, R, work);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(lines("idx_sch"), 0u);
    EXPECT_EQ(lines("idx_event"), 0u);
    EXPECT_EQ(lines("idx_dup"), 0u);
}

TEST_F(CatalogueTest, IndexFilesThatCannotBeCreated) {
    std::vector<std::string> list = {make_recording(root, 's', 1000000100)};
    CatalogueResult r = BuildCatalogue(list, R, work + "/missing");
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.messages, (std::vector<std::string>{"open idx_sch error", "open idx_event error",
                                                    "open idx_dup error"}));
    // Only idx_event blocked: the other two are created and stay empty.
    std::filesystem::create_directory(work + "/idx_event");
    r = BuildCatalogue(list, R, work);
    EXPECT_EQ(r.messages, std::vector<std::string>{"open idx_event error"});
    EXPECT_EQ(lines("idx_sch"), 0u);
    EXPECT_EQ(lines("idx_dup"), 0u);
}

TEST_F(CatalogueTest, LostWriteRemovesTheCatalogue) {
    std::vector<std::string> list = {make_recording(root, 's', 1000000100)};
    // A link planted there is replaced, not written through; the disk is full.
    std::filesystem::create_symlink("/dev/full", work + "/idx_sch");
    fault::Scope faults;
    fault::set_disk_budget(0);
    CatalogueResult r = BuildCatalogue(list, R, work);
    fault::clear();
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.messages, std::vector<std::string>{"write idx_sch error"});
    EXPECT_NE(r.write_error.find(work + "/idx_sch: No space"), std::string::npos) << r.write_error;
    EXPECT_EQ(lines("idx_sch"), SIZE_MAX);
    EXPECT_EQ(lines("idx_event"), SIZE_MAX);
    EXPECT_EQ(lines("idx_dup"), SIZE_MAX);
}

TEST_F(CatalogueTest, OverrideStandsInForTheFirstXFile) {
    std::vector<std::string> list = {make_recording(root, 'e', 1000000100, 1),
                                     make_recording(root, 'e', 1000000200)};
    write_file(work + "/replacement",
               concat({x_own(1000000100), x_event({0, 1, 0, 0, 0, 0}, 1000000100), x_trailer(1)}));
    CatalogueResult r = BuildCatalogue(list, R, work, work + "/replacement");
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(lines("idx_event"), 3u);
}

TEST(WorkFolder, CreatesPrivateFoldersAndDeletesOnlyIndexFiles) {
    TempDir tmp;
    std::string cache = tmp.path() + "/cache/tarvel-tool";
    auto work = PrepareWorkFolder(cache);
    ASSERT_TRUE(work);
    EXPECT_EQ(*work, cache + "/data_base");
    for (const std::string& p : {cache, *work}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "1110164700.x01", "other"})
        write_file(*work + "/" + name, {1});
    ASSERT_EQ(PrepareWorkFolder(cache), work);
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_sch"));
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_event"));
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_dup"));
    EXPECT_TRUE(std::filesystem::exists(*work + "/1110164700.x01"));
    EXPECT_TRUE(std::filesystem::exists(*work + "/other"));

    write_file(tmp.path() + "/file", {1});
    EXPECT_FALSE(PrepareWorkFolder(tmp.path() + "/file"));
    EXPECT_TRUE(free_space_bytes(*work).has_value());
    EXPECT_FALSE(free_space_bytes(tmp.path() + "/missing").has_value());
}

TEST(WorkFolder, FollowsXdgCacheHome) {
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    std::string saved_xdg = old_xdg ? old_xdg : "";
    const char* old_home = std::getenv("HOME");
    std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CACHE_HOME", "/var/cache/me/", 1);
    EXPECT_EQ(work_folder_path(), "/var/cache/me/tarvel-tool/data_base");
    ::setenv("XDG_CACHE_HOME", "", 1);
    EXPECT_EQ(tool_cache_folder(), "/home/someone/.cache/tarvel-tool");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    EXPECT_EQ(tool_cache_folder(), "/home/someone/.cache/tarvel-tool");
    ::setenv("HOME", saved_home.c_str(), 1);
    if (old_xdg)
        ::setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST(CatalogueSource, WholeDiskWithRepairedOldestRecording) {
    TempDir tmp;
    std::string root = make_root(tmp);
    // The oldest recording ends in 01: its x file is rebuilt from its first
    // video frame (M mask channels 1 and 3) and read instead of the recorder's.
    Bytes l = frames_bytes({{1000000100, 1}, {1000000100, 0, {}, {}, {0, 5}}});
    make_recording(root, 'e', 1000000100, 1, l, 10, Bytes{});
    make_recording(root, 's', 1000000200);
    make_recording(root, 'd', 1000000150);
    std::string work = tmp.dir("work");

    CatalogueRun run = CatalogueSource(root, work);
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(run.messages.empty());
    ASSERT_EQ(run.recordings.size(), 3u);
    EXPECT_EQ(run.recordings[0], root + "e/1000000100.l01");
    EXPECT_EQ(run.recordings[1], root + "d/1000000150.l00");
    EXPECT_TRUE(run.repaired);
    EXPECT_TRUE(run.repair.usable);
    EXPECT_EQ(run.repair.path, work + "/1000000100.x01");
    EXPECT_EQ(run.repair.event_slots, 2);
    // e: own + 2 events into idx_event and idx_sch; s: one line; d: one line.
    const size_t n = index_line_size(root.size());
    EXPECT_EQ(read_file(work + "/idx_event").size(), 3 * n);
    EXPECT_EQ(read_file(work + "/idx_sch").size(), 4 * n);
    EXPECT_EQ(read_file(work + "/idx_dup").size(), 1 * n);

    CatalogueRun refused = CatalogueSource(root + "s/deeper", work);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.messages, std::vector<std::string>{"Please choose a correct directory!"});
}

}  // namespace
}  // namespace tarvel
