// The catalogue over hostile recordings: nothing with l and i files leaves the
// list without being named, a recording is listed once however often its x
// file repeats its own record, special files cannot feed or block it, and what
// one x file or one load can add is bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "disk_fixture.h"
#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/index_files.h"
#include "engine/catalogue/recording_names.h"
#include "engine/common/file_io.h"
#include "engine/selection/event_list.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

class HostileDisk : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string root = make_root(tmp);
    std::string work = tmp.dir("work");
    size_t R = root.size();

    size_t lines(const std::string& name) {
        return read_file(work + "/" + name).size() / index_line_size(R);
    }
};

// Each bad recording sits next to a good one in s: the good one is listed, the
// bad one is named with its reason, never dropped in silence.
TEST_F(HostileDisk, RecordingsLeftOutAreNamedWithTheirReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string& l)> spoil;
        LeftOutReason reason;
    };
    auto x_of = [](const std::string& l) { return with_kind(l, 'x'); };
    const Case cases[] = {
        {"x missing", [&](const std::string& l) { ::unlink(x_of(l).c_str()); },
         LeftOutReason::XFileMissing},
        {"x empty", [&](const std::string& l) { write_file(x_of(l), {}); },
         LeftOutReason::NoRecordingRecord},
        {"x random", [&](const std::string& l) { write_file(x_of(l), Bytes(22 * 7 + 3, 0xA5)); },
         LeftOutReason::NoRecordingRecord},
        {"x events only",
         [&](const std::string& l) {
             write_file(x_of(l), concat({x_event({0, 1, 0, 0, 0, 0}, 1110164801), x_trailer(1)}));
         },
         LeftOutReason::NoRecordingRecord},
        {"x unreadable",
         [&](const std::string& l) {
             fault::add_open_fault({x_of(l), EACCES});
         },
         LeftOutReason::XFileUnreadable},
        {"x read error",
         [&](const std::string& l) {
             fault::add_read_fault({x_of(l), 0});
         },
         LeftOutReason::XFileUnreadable},
        {"x link to /dev/zero",
         [&](const std::string& l) {
             ::unlink(x_of(l).c_str());
             ASSERT_EQ(::symlink("/dev/zero", x_of(l).c_str()), 0);
         },
         LeftOutReason::NotRegularFile},
        {"x FIFO",
         [&](const std::string& l) {
             ::unlink(x_of(l).c_str());
             ASSERT_EQ(::mkfifo(x_of(l).c_str(), 0600), 0);
         },
         LeftOutReason::NotRegularFile},
        {"x folder",
         [&](const std::string& l) {
             ::unlink(x_of(l).c_str());
             ASSERT_EQ(::mkdir(x_of(l).c_str(), 0700), 0);
         },
         LeftOutReason::NotRegularFile},
        {"l folder",
         [&](const std::string& l) {
             ::unlink(l.c_str());
             ASSERT_EQ(::mkdir(l.c_str(), 0700), 0);
         },
         LeftOutReason::NotRegularFile},
        {"i FIFO",
         [&](const std::string& l) {
             const std::string i = with_kind(l, 'i');
             ::unlink(i.c_str());
             ASSERT_EQ(::mkfifo(i.c_str(), 0600), 0);
         },
         LeftOutReason::NotRegularFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fault::Scope faults;
        std::filesystem::remove_all(root + "s");
        tmp.dir("disk/s");
        const std::string good = make_recording(root, 's', 1110164700);
        const std::string bad = make_recording(root, 's', 1110164800);
        c.spoil(bad);

        CatalogueRun run = CatalogueSource(root + "s", work);
        ASSERT_EQ(run.left_out.size(), 1u);
        EXPECT_EQ(run.left_out[0].path, bad);
        EXPECT_EQ(run.left_out[0].reason, c.reason);
        EXPECT_TRUE(run.incomplete());
        const auto text = LeftOutLines(run.left_out);
        ASSERT_EQ(text.size(), 2u);
        EXPECT_EQ(text[0], "1 recording(s) were left out of the list!");
        EXPECT_EQ(text[1].rfind(bad + ": ", 0), 0u) << text[1];

        LoadResult load = LoadIndexFiles(work, RecordingMode::Normal, R);
        EXPECT_EQ(load.recordings, std::vector<std::string>{good});
    }
}

TEST_F(HostileDisk, ACleanDiskLeavesNothingOut) {
    make_recording(root, 's', 1110164700);
    make_recording(
        root, 'd', 1110164800, 0, {}, 0,
        concat({x_own(1110164800), x_event({0, 1, 0, 0, 0, 0}, 1110164801), x_trailer(1)}));
    make_recording(root, 'e', 1110164900);
    // l and i of something that is no recording name: not a recording at all.
    write_file(root + "s/notes.l00.txt", {});
    CatalogueRun run = CatalogueSource(root, work);
    EXPECT_TRUE(run.left_out.empty());
    EXPECT_FALSE(run.incomplete());
    EXPECT_TRUE(LeftOutLines(run.left_out).empty());
}

TEST(ListRecordingFolder, AFolderThatCannotBeListedIsNamed) {
    TempDir tmp;
    ScanResult r;
    ListRecordingFolder(tmp.path() + "/e", r);
    EXPECT_TRUE(r.folder_list_error);
    ASSERT_EQ(r.left_out.size(), 1u);
    EXPECT_EQ(r.left_out[0].path, tmp.path() + "/e");
    EXPECT_EQ(r.left_out[0].reason, LeftOutReason::FolderUnlistable);
    const auto text = LeftOutLines(r.left_out);
    EXPECT_EQ(text[0], "1 recording folder(s) could not be listed!");
}

// An x file that repeats its own record lists the recording once; its
// distinct events all stay.
TEST_F(HostileDisk, RepeatedRecordingRecordIsListedOnce) {
    const Bytes own = x_own(1110164700);
    const Bytes ev1 = x_event({0, 1, 0, 0, 0, 0}, 1110164701);
    const Bytes ev2 = x_event({0, 2, 0, 0, 0, 0}, 1110164702);
    make_recording(
        root, 'e', 1110164700, 0, {}, 0,
        concat({own, ev1, own, own, ev2, x_record({}, 1110164700, '1', '2'), x_trailer(2)}));
    CatalogueRun run = CatalogueSource(root, work);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(lines("idx_event"), 3u);
    EXPECT_EQ(lines("idx_sch"), 3u);
    for (RecordingMode mode : {RecordingMode::Normal, RecordingMode::Event}) {
        LoadResult load = LoadIndexFiles(work, mode, R);
        EXPECT_EQ(load.recordings.size(), 1u);
        ASSERT_EQ(load.rows.size(), 2u);
        EXPECT_EQ(load.rows[0].event_time, 1110164701);
        EXPECT_EQ(load.rows[1].event_time, 1110164702);
    }
}

// One x file adds at most kMaxXRecords lines, and says so when cut.
TEST_F(HostileDisk, OneXFileIsCappedAndTheCutIsReported) {
    for (size_t records : {kMaxXRecords, kMaxXRecords + 5}) {
        SCOPED_TRACE(records);
        Bytes x = x_own(1110164700);
        const Bytes ev = x_event({0, 1, 0, 0, 0, 0}, 1110164701);
        x.reserve(records * kXRecordSize + 22);
        for (size_t k = 1; k < records; ++k)
            x.insert(x.end(), ev.begin(), ev.end());
        x = concat({x, x_trailer()});
        std::filesystem::remove_all(root + "s");
        const std::string l = make_recording(root, 's', 1110164700, 0, {}, 0, x);
        CatalogueRun run = CatalogueSource(root, work);
        const bool cut = records > kMaxXRecords;
        EXPECT_EQ(run.catalogue.lines_written, kMaxXRecords);
        EXPECT_EQ(run.catalogue.capped_x_files.size(), cut ? 1u : 0u);
        EXPECT_EQ(run.incomplete(), cut);
        EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(),
                             TooManyXRecordsMessage(with_kind(l, 'x'))),
                  cut ? 1 : 0);
        EXPECT_TRUE(run.left_out.empty());
    }
}

// However many event lines the index files hold, a load keeps at most
// kMaxEventRows rows (and says so); recordings are all there.
TEST_F(HostileDisk, EventRowsAreCapped) {
    const std::string l = root + "e/" + recording_name(1110164700, 'l', 0);
    XRecord own, ev;
    const Bytes o = x_own(1110164700), e = x_event({0, 1, 0, 0, 0, 0}, 1110164701);
    std::copy(o.begin(), o.end(), own.raw.begin());
    std::copy(e.begin(), e.end(), ev.raw.begin());
    const Bytes own_line = encode_index_line(l, own), ev_line = encode_index_line(l, ev);
    Bytes file = own_line;
    const size_t events = kMaxEventRows + 10;
    file.reserve((events + 1) * ev_line.size());
    for (size_t k = 0; k < events; ++k)
        file.insert(file.end(), ev_line.begin(), ev_line.end());
    write_file(work + "/idx_event", file);
    LoadResult load = LoadIndexFiles(work, RecordingMode::Event, R);
    EXPECT_EQ(load.recordings.size(), 1u);
    EXPECT_EQ(load.rows.size(), kMaxEventRows);
    EXPECT_TRUE(load.rows_truncated);
    EXPECT_EQ(load.lines_read, events + 1);
}

}  // namespace
}  // namespace tarvel
