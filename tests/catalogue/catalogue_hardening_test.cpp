// The catalogue over hostile recordings: nothing with l and i files leaves the
// list without being named, a recording is listed once however often its x
// file repeats its own record, special files cannot feed or block it, and what
// one x file or one load can add is bounded.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "disk_fixture.h"
#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/index_files.h"
#include "engine/catalogue/index_repair.h"
#include "engine/catalogue/work_folder.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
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

// A reload after another run rewrote the shared work folder lists nothing of
// that run's disk.
TEST_F(HostileDisk, LoaderPassesOverAnotherRootsLines) {
    make_recording(root, 's', 1110164700);
    ASSERT_TRUE(CatalogueSource(root, work).ok());
    const Bytes own_lines = read_file(work + "/idx_sch");
    const std::string other_root = root.substr(0, root.size() - 5) + "disq/";
    ASSERT_EQ(other_root.size(), root.size());
    Bytes foreign = own_lines;
    std::copy(other_root.begin(), other_root.end(), foreign.begin());
    write_file(work + "/idx_sch", concat({foreign, own_lines}));
    LoadResult load = LoadIndexFiles(work, RecordingMode::Normal, R, root);
    EXPECT_EQ(load.recordings, std::vector<std::string>{root + "s/1110164700.l00"});
    EXPECT_EQ(load.foreign_lines, 1u);
    EXPECT_EQ(LoadIndexFiles(work, RecordingMode::Normal, R).recordings.size(), 2u);
}

// ------------------------------------------------------------ the work folder

class WorkFolderSafety : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string cache = tmp.path() + "/cache/tarvel-tool";
    std::string victim = tmp.dir("victim");

    std::string refusal(const std::string& folder) {
        std::string why;
        EXPECT_FALSE(PrepareWorkFolder(folder, &why));
        return why;
    }
};

TEST_F(WorkFolderSafety, LevelsOpenToOthersAreRefused) {
    ASSERT_TRUE(PrepareWorkFolder(cache));
    for (const std::string& level : {cache, cache + "/data_base"}) {
        SCOPED_TRACE(level);
        for (mode_t mode : {0755, 0770, 0701}) {
            ::chmod(level.c_str(), mode);
            char text[8];
            std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
            const std::string why = refusal(cache);
            EXPECT_NE(why.find(level + " has mode " + text), std::string::npos) << why;
        }
        ::chmod(level.c_str(), 0700);
        EXPECT_TRUE(PrepareWorkFolder(cache));
    }
}

TEST_F(WorkFolderSafety, LevelsOfAnotherUserAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_TRUE(PrepareWorkFolder(cache));
    for (const std::string& level : {cache, cache + "/data_base"}) {
        ASSERT_EQ(::chown(level.c_str(), 65534, 65534), 0);
        const std::string why = refusal(cache);
        EXPECT_NE(why.find(level + " belongs to another user"), std::string::npos) << why;
        ASSERT_EQ(::chown(level.c_str(), 0, 0), 0);
    }
}

// Neither level may be a link: the link's target keeps its files.
TEST_F(WorkFolderSafety, LinkedLevelsAreRefusedAndTheirTargetsKept) {
    ::chmod(victim.c_str(), 0700);
    write_file(victim + "/idx_sch", {'k', 'e', 'e', 'p'});
    // data_base a link
    std::filesystem::create_directories(cache);
    ::chmod(cache.c_str(), 0700);
    ASSERT_EQ(::symlink(victim.c_str(), (cache + "/data_base").c_str()), 0);
    std::string why = refusal(cache);
    EXPECT_NE(why.find(cache + "/data_base is a symbolic link"), std::string::npos) << why;
    // tarvel-tool a link
    const std::string other = tmp.path() + "/other/tarvel-tool";
    std::filesystem::create_directories(tmp.path() + "/other");
    ASSERT_EQ(::symlink(victim.c_str(), other.c_str()), 0);
    std::filesystem::create_directories(victim + "/data_base");
    ::chmod((victim + "/data_base").c_str(), 0700);
    write_file(victim + "/data_base/idx_sch", {'k'});
    why = refusal(other);
    EXPECT_NE(why.find(other + " is a symbolic link"), std::string::npos) << why;
    EXPECT_EQ(read_file(victim + "/idx_sch"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(read_file(victim + "/data_base/idx_sch"), Bytes{'k'});
}

// Files planted in the work folder (links to files elsewhere) are replaced,
// never written through: the index files and the repair file.
TEST_F(WorkFolderSafety, PlantedLinksAreReplacedNotFollowed) {
    auto work = PrepareWorkFolder(cache);
    ASSERT_TRUE(work);
    const std::string root = make_root(tmp);
    const std::string l = make_recording(root, 's', 1110164700, 1, frames_bytes({{1110164700}}));
    const std::string target = victim + "/precious";
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    write_file(target, precious);
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "1110164700.x01"})
        ASSERT_EQ(::symlink(target.c_str(), (*work + "/" + name).c_str()), 0) << name;

    CatalogueRun run = CatalogueSource(root, *work);
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(run.repaired);
    EXPECT_TRUE(run.repair.usable);
    EXPECT_EQ(read_file(target), precious);
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "1110164700.x01"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((*work + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(LoadIndexFiles(*work, RecordingMode::Normal, root.size()).recordings,
              std::vector<std::string>{l});
}

// Without XDG_CACHE_HOME and HOME the account's home is used, never "/.cache".
TEST(WorkFolder, WithoutHomeUsesTheAccountsHome) {
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    const char* old_home = std::getenv("HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    const std::string folder = tool_cache_folder();
    if (old_home)
        ::setenv("HOME", saved_home.c_str(), 1);
    if (old_xdg)
        ::setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    std::string home = pw->pw_dir;
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    EXPECT_EQ(folder, home + "/.cache/tarvel-tool");
    EXPECT_NE(folder, "/.cache/tarvel-tool");
}

// A run that holds the folder keeps its index files: another run's Prepare
// leaves them, and its lock waits.
TEST_F(WorkFolderSafety, AHeldFolderKeepsItsIndexFiles) {
    auto work = PrepareWorkFolder(cache);
    ASSERT_TRUE(work);
    auto held = WorkFolderLock::Acquire(*work);
    ASSERT_TRUE(held && held->held());
    write_file(*work + "/idx_sch", {1});
    EXPECT_TRUE(PrepareWorkFolder(cache));
    EXPECT_TRUE(std::filesystem::exists(*work + "/idx_sch"));
    EXPECT_FALSE(WorkFolderLock::TryAcquire(*work));
    held->release();
    EXPECT_TRUE(WorkFolderLock::TryAcquire(*work));
    EXPECT_TRUE(PrepareWorkFolder(cache));
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_sch"));
}

// A lock file that cannot be taken is refused with the reason; a run that
// must wait learns who holds the folder.
TEST_F(WorkFolderSafety, ALockRefusalSaysWhyAndAWaitNamesTheHolder) {
    auto work = PrepareWorkFolder(cache);
    ASSERT_TRUE(work);
    const std::string lock_path = *work + "/" + kLockFile;

    std::filesystem::remove(lock_path);
    ASSERT_EQ(::symlink((victim + "/planted").c_str(), lock_path.c_str()), 0);
    std::string why;
    EXPECT_FALSE(WorkFolderLock::Acquire(*work, {}, &why));
    EXPECT_NE(why.find(lock_path + " is a symbolic link"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(victim + "/planted"));
    std::filesystem::remove(lock_path);

    if (::geteuid() == 0) {
        write_file(lock_path, {});
        ASSERT_EQ(::chown(lock_path.c_str(), 65534, 65534), 0);
        why.clear();
        EXPECT_FALSE(WorkFolderLock::Acquire(*work, {}, &why));
        EXPECT_NE(why.find(lock_path + " belongs to another user (uid 65534)"), std::string::npos)
            << why;
        std::filesystem::remove(lock_path);
    }

    // The holder leaves its process ID for a run that must wait (which names
    // it: CliTest.ASecondRunWaitsForTheWorkFolder).
    auto held = WorkFolderLock::Acquire(*work);
    ASSERT_TRUE(held);
    const auto text = read_file(lock_path);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::to_string(::getpid()) + "\n");
}

}  // namespace
}  // namespace tarvel
