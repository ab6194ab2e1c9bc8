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

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/index_files.h"
#include "engine/catalogue/index_repair.h"
#include "engine/catalogue/work_folder.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "engine/selection/event_list.h"
#include "support/disk_fixture.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

// A disk root and a separate work folder, both under one temporary folder. The order of the
// members matters: root_ is built from tmp_, and r_ is the length of root_, which the loader and
// the line size depend on.
class HostileDisk : public ::testing::Test {
  protected:
    TempDir tmp_;
    std::string root_ = makeRoot(tmp_);
    std::string work_ = tmp_.dir("work");
    size_t r_ = root_.size();

    // Counts index lines by size alone: for one root length the lines have a fixed width, so the
    // file size divided by it is their number.
    size_t lines(const std::string& name) {
        return readFile(work_ + "/" + name).size() / indexLineSize(r_);
    }
};

// Each bad recording sits next to a good one in s: the good one is listed, the
// bad one is named with its reason (by its l path, where that file would be),
// never dropped in silence.
TEST_F(HostileDisk, RecordingsLeftOutAreNamedWithTheirReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string& l)> spoil;
        // If several files are gone, one reason is given: a missing l file goes before a missing i
        // file, and that before a missing x file. The cases with two files removed pin this order.
        LeftOutReason reason;
    };
    // A recording is handed around by its l path; the paths of its x and i files are derived from
    // it.
    auto xOf = [](const std::string& l) { return withKind(l, 'x'); };
    const Case cases[] = {
        {"x missing", [&](const std::string& l) { ::unlink(xOf(l).c_str()); },
         LeftOutReason::XFileMissing},
        {"x empty", [&](const std::string& l) { writeFile(xOf(l), {}); },
         LeftOutReason::NoRecordingRecord},
        {"x random", [&](const std::string& l) { writeFile(xOf(l), Bytes(22 * 7 + 3, 0xA5)); },
         LeftOutReason::NoRecordingRecord},
        {"x events only",
         [&](const std::string& l) {
             // An event and a trailer are well formed, but without the recording's own record they
             // do not make it listable.
             writeFile(xOf(l), concat({xEvent({0, 1, 0, 0, 0, 0}, 1110164801), xTrailer(1)}));
         },
         LeftOutReason::NoRecordingRecord},
        {"x unreadable",
         [&](const std::string& l) {
             // The error is injected and not made with chmod, because file modes do not stop root
             // and the case would then fail for a root user.
             fault::addOpenFault({xOf(l), EACCES});
         },
         LeftOutReason::XFileUnreadable},
        {"x read error",
         [&](const std::string& l) {
             // Here the file opens and the reading fails. It ends in the same reason as a failed
             // open.
             fault::addReadFault({xOf(l), 0});
         },
         LeftOutReason::XFileUnreadable},
        {"x link to /dev/zero",
         [&](const std::string& l) {
             ::unlink(xOf(l).c_str());
             // Reading /dev/zero never reaches an end, so the file type has to be settled before
             // its content is read.
             ASSERT_EQ(::symlink("/dev/zero", xOf(l).c_str()), 0);
         },
         LeftOutReason::NotRegularFile},
        {"x FIFO",
         [&](const std::string& l) {
             ::unlink(xOf(l).c_str());
             // Opening a FIFO for reading normally blocks until a writer comes. No one writes
             // here, so a plain open would hang the test.
             ASSERT_EQ(::mkfifo(xOf(l).c_str(), 0600), 0);
         },
         LeftOutReason::NotRegularFile},
        {"x folder",
         [&](const std::string& l) {
             ::unlink(xOf(l).c_str());
             ASSERT_EQ(::mkdir(xOf(l).c_str(), 0700), 0);
         },
         LeftOutReason::NotRegularFile},
        {"l folder",
         [&](const std::string& l) {
             ::unlink(l.c_str());
             // The name is still taken, but by a folder, so the reason is the file type and not a
             // missing l file.
             ASSERT_EQ(::mkdir(l.c_str(), 0700), 0);
         },
         LeftOutReason::NotRegularFile},
        {"i FIFO",
         [&](const std::string& l) {
             const std::string i = withKind(l, 'i');
             ::unlink(i.c_str());
             // The same trap as for the x file, now on the file that only has to be present beside
             // the l file.
             ASSERT_EQ(::mkfifo(i.c_str(), 0600), 0);
         },
         LeftOutReason::NotRegularFile},
        // A link is no regular file to the folder's listing: it is looked up.
        {"i link to /dev/zero",
         [&](const std::string& l) {
             const std::string i = withKind(l, 'i');
             ::unlink(i.c_str());
             ASSERT_EQ(::symlink("/dev/zero", i.c_str()), 0);
         },
         LeftOutReason::NotRegularFile},
        // Found in part: one or two of its three files, named all the same.
        {"i missing", [&](const std::string& l) { ::unlink(withKind(l, 'i').c_str()); },
         LeftOutReason::IFileMissing},
        {"i a link to nothing",
         [&](const std::string& l) {
             const std::string i = withKind(l, 'i');
             ::unlink(i.c_str());
             // The link itself exists but its target does not, so it counts as missing. The link
             // to /dev/zero above has a target and is judged by its type.
             ASSERT_EQ(::symlink((l + ".gone").c_str(), i.c_str()), 0);
         },
         LeftOutReason::IFileMissing},
        {"i and x missing",
         [&](const std::string& l) {
             ::unlink(withKind(l, 'i').c_str());
             ::unlink(xOf(l).c_str());
         },
         LeftOutReason::IFileMissing},
        {"l missing", [&](const std::string& l) { ::unlink(l.c_str()); },
         LeftOutReason::LFileMissing},
        {"only the x file",
         [&](const std::string& l) {
             ::unlink(l.c_str());
             ::unlink(withKind(l, 'i').c_str());
         },
         LeftOutReason::LFileMissing},
        {"only the i file",
         [&](const std::string& l) {
             ::unlink(l.c_str());
             ::unlink(xOf(l).c_str());
         },
         LeftOutReason::LFileMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two recordings have the same paths in each case, so a fault left over from one case
        // would spoil the next.
        fault::Scope faults;
        // The case before may have left a link, a FIFO or a folder under these names, so s is
        // removed whole and made anew.
        std::filesystem::remove_all(root_ + "s");
        tmp_.dir("disk/s");
        const std::string good = makeRecording(root_, 's', 1110164700);
        const std::string bad = makeRecording(root_, 's', 1110164800);
        // Runs after both recordings are complete, so the damage is the only difference between
        // them.
        c.spoil(bad);

        CatalogueRun run = catalogueSource(root_ + "s", work_);
        // An assertion that stops the test, since the next lines index into the list.
        ASSERT_EQ(run.leftOut.size(), 1u);
        // The l path names the recording even in the cases where the l file itself is gone.
        EXPECT_EQ(run.leftOut[0].path, bad);
        EXPECT_EQ(run.leftOut[0].reason, c.reason);
        EXPECT_TRUE(run.incomplete());
        const auto text = leftOutLines(run.leftOut);
        ASSERT_EQ(text.size(), 2u);
        EXPECT_EQ(text[0], "1 recording(s) were left out of the list!");
        // rfind from position 0 tests for a prefix: the line has to begin with the path and a
        // colon. The wording of the reason is left open here.
        EXPECT_EQ(text[1].rfind(bad + ": ", 0), 0u) << text[1];

        // The scan began at the folder s, yet the loader still gets the length of the whole disk
        // root.
        LoadResult load = loadIndexFiles(work_, RecordingMode::Normal, r_);
        EXPECT_EQ(load.recordings, std::vector<std::string>{good});
    }
}

// Several recordings found in part in one folder: each named once, in the
// order of their names, whichever of their files the scan found them by.
TEST_F(HostileDisk, RecordingsFoundInPartAreNamedInNameOrder) {
    // The times rise from one recording to the next, so the order of their names is the order of
    // these four lines.
    const std::string good = makeRecording(root_, 's', 1110164700);
    const std::string noL = makeRecording(root_, 's', 1110164800);
    const std::string noI = makeRecording(root_, 's', 1110164900);
    const std::string onlyX = makeRecording(root_, 's', 1110165000);
    ::unlink(noL.c_str());
    ::unlink(withKind(noI, 'i').c_str());
    ::unlink(onlyX.c_str());
    ::unlink(withKind(onlyX, 'i').c_str());
    CatalogueRun run = catalogueSource(root_, work_);
    // The third field is an extra detail. It is empty where two of the three files remain and
    // filled where a single one does.
    const std::vector<LeftOutRecording> want = {
        {noL, LeftOutReason::LFileMissing, {}},
        {noI, LeftOutReason::IFileMissing, {}},
        {onlyX, LeftOutReason::LFileMissing, "only the x file is there"},
    };
    EXPECT_EQ(run.leftOut, want);
    EXPECT_EQ(leftOutLines(run.leftOut)[0], "3 recording(s) were left out of the list!");
    EXPECT_EQ(leftOutLines(run.leftOut)[3],
              onlyX + ": the l file is missing (only the x file is there)");
    EXPECT_EQ(loadIndexFiles(work_, RecordingMode::Normal, r_).recordings,
              std::vector<std::string>{good});
}

TEST_F(HostileDisk, ACleanDiskLeavesNothingOut) {
    makeRecording(root_, 's', 1110164700);
    // This x file has events after its own record, so the check also covers a recording with more
    // than the bare minimum.
    makeRecording(root_, 'd', 1110164800, 0, {}, 0,
                  concat({xOwn(1110164800), xEvent({0, 1, 0, 0, 0, 0}, 1110164801), xTrailer(1)}));
    makeRecording(root_, 'e', 1110164900);
    // l and i of something that is no recording name: not a recording at all.
    writeFile(root_ + "s/notes.l00.txt", {});
    CatalogueRun run = catalogueSource(root_, work_);
    EXPECT_TRUE(run.leftOut.empty());
    EXPECT_FALSE(run.incomplete());
    // With nothing left out there is no text at all, not even a headline with a count of 0.
    EXPECT_TRUE(leftOutLines(run.leftOut).empty());
}

TEST(ListRecordingFolder, AFolderThatCannotBeListedIsNamed) {
    TempDir tmp;
    ScanResult r;
    // No folder e was made in the temporary folder, so listing it fails. The folder's own path
    // then stands where a recording's l path would.
    listRecordingFolder(tmp.path() + "/e", r);
    EXPECT_TRUE(r.folderListError);
    ASSERT_EQ(r.leftOut.size(), 1u);
    EXPECT_EQ(r.leftOut[0].path, tmp.path() + "/e");
    EXPECT_EQ(r.leftOut[0].reason, LeftOutReason::FolderUnlistable);
    const auto text = leftOutLines(r.leftOut);
    // Folders have a headline of their own and are not counted as recordings, since it is unknown
    // how many they hold.
    EXPECT_EQ(text[0], "1 recording folder(s) could not be listed!");
}

// An x file that repeats its own record lists the recording once; its
// distinct events all stay.
TEST_F(HostileDisk, RepeatedRecordingRecordIsListedOnce) {
    const Bytes own = xOwn(1110164700);
    const Bytes ev1 = xEvent({0, 1, 0, 0, 0, 0}, 1110164701);
    const Bytes ev2 = xEvent({0, 2, 0, 0, 0, 0}, 1110164702);
    // Six records precede the trailer: the own record three times, another record for the same
    // time, and two events. The four for the recording itself fold into one line.
    makeRecording(
        root_, 'e', 1110164700, 0, {}, 0,
        concat({own, ev1, own, own, ev2, xRecord({}, 1110164700, '1', '2'), xTrailer(2)}));
    CatalogueRun run = catalogueSource(root_, work_);
    ASSERT_TRUE(run.ok());
    // One line for the recording and one for each event, 1 + 2 = 3. Both index files have to hold
    // the same number.
    EXPECT_EQ(lines("idx_event"), 3u);
    EXPECT_EQ(lines("idx_sch"), 3u);
    // The mode picks the index file to load, and both have to give one recording and the two
    // events in the order of the x file.
    for (RecordingMode mode : {RecordingMode::Normal, RecordingMode::Event}) {
        LoadResult load = loadIndexFiles(work_, mode, r_);
        EXPECT_EQ(load.recordings.size(), 1u);
        ASSERT_EQ(load.rows.size(), 2u);
        EXPECT_EQ(load.rows[0].eventTime, 1110164701);
        EXPECT_EQ(load.rows[1].eventTime, 1110164702);
    }
}

// One x file adds at most kMaxXRecords lines, and says so when cut.
TEST_F(HostileDisk, OneXFileIsCappedAndTheCutIsReported) {
    // Exactly at the limit nothing may be cut; five records more must be. A comparison off by one
    // fails on the first size.
    for (size_t records : {kMaxXRecords, kMaxXRecords + 5}) {
        SCOPED_TRACE(records);
        Bytes x = xOwn(1110164700);
        const Bytes ev = xEvent({0, 1, 0, 0, 0, 0}, 1110164701);
        x.reserve(records * kXRecordSize + 22);
        // Starts at 1 because x already holds the own record, so the total is `records`. The
        // events are identical and still count one line each; only the recording's own record is
        // folded.
        for (size_t k = 1; k < records; ++k)
            x.insert(x.end(), ev.begin(), ev.end());
        x = concat({x, xTrailer()});
        std::filesystem::remove_all(root_ + "s");
        const std::string l = makeRecording(root_, 's', 1110164700, 0, {}, 0, x);
        CatalogueRun run = catalogueSource(root_, work_);
        const bool cut = records > kMaxXRecords;
        EXPECT_EQ(run.catalogue.linesWritten, kMaxXRecords);
        EXPECT_EQ(run.catalogue.cappedXFiles.size(), cut ? 1u : 0u);
        // A cut x file makes the run incomplete although leftOut stays empty: the recording is
        // listed, but some of its events are not.
        EXPECT_EQ(run.incomplete(), cut);
        // Counts equal messages, so the cut has to be reported exactly once and with the path of
        // the x file.
        EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(),
                             tooManyXRecordsMessage(withKind(l, 'x'))),
                  cut ? 1 : 0);
        EXPECT_TRUE(run.leftOut.empty());
    }
}

// However many event lines the index files hold, a load keeps at most
// kMaxEventRows rows (and says so); recordings are all there.
TEST_F(HostileDisk, EventRowsAreCapped) {
    // Only a path is built; no recording is made on the disk. The index file is written by hand,
    // so the loader alone is tested.
    const std::string l = root_ + "e/" + recordingName(1110164700, 'l', 0);
    XRecord own, ev;
    const Bytes o = xOwn(1110164700), e = xEvent({0, 1, 0, 0, 0, 0}, 1110164701);
    std::copy(o.begin(), o.end(), own.raw.begin());
    std::copy(e.begin(), e.end(), ev.raw.begin());
    const Bytes ownLine = encodeIndexLine(l, own), evLine = encodeIndexLine(l, ev);
    Bytes file = ownLine;
    // Ten more than the limit, so a load that keeps them all shows in the row count.
    const size_t events = kMaxEventRows + 10;
    file.reserve((events + 1) * evLine.size());
    for (size_t k = 0; k < events; ++k)
        file.insert(file.end(), evLine.begin(), evLine.end());
    writeFile(work_ + "/idx_event", file);
    LoadResult load = loadIndexFiles(work_, RecordingMode::Event, r_);
    EXPECT_EQ(load.recordings.size(), 1u);
    EXPECT_EQ(load.rows.size(), kMaxEventRows);
    EXPECT_TRUE(load.rowsTruncated);
    // The own line counts too, so this is kMaxEventRows + 11. The loader reads on to the end of
    // the file after it has stopped keeping rows.
    EXPECT_EQ(load.linesRead, events + 1);
}

// A reload after another run rewrote the shared work folder lists nothing of
// that run's disk.
TEST_F(HostileDisk, LoaderPassesOverAnotherRootsLines) {
    makeRecording(root_, 's', 1110164700);
    ASSERT_TRUE(catalogueSource(root_, work_).ok());
    const Bytes ownLines = readFile(work_ + "/idx_sch");
    // Swaps the last five characters, "disk/", for "disq/". The length has to stay the same,
    // because the width of an index line depends on it.
    const std::string otherRoot = root_.substr(0, root_.size() - 5) + "disq/";
    ASSERT_EQ(otherRoot.size(), root_.size());
    Bytes foreign = ownLines;
    // A line begins with the recording's path, so overwriting its first bytes moves the recording
    // to the other root and leaves the rest alone.
    std::copy(otherRoot.begin(), otherRoot.end(), foreign.begin());
    // The foreign line comes first, so the loader has to skip it and go on, not stop at it.
    writeFile(work_ + "/idx_sch", concat({foreign, ownLines}));
    LoadResult load = loadIndexFiles(work_, RecordingMode::Normal, r_, root_);
    EXPECT_EQ(load.recordings, std::vector<std::string>{root_ + "s/1110164700.l00"});
    EXPECT_EQ(load.foreignLines, 1u);
    // The same file without the root argument gives both recordings. This shows that the argument
    // does the filtering and that the foreign line is otherwise valid.
    EXPECT_EQ(loadIndexFiles(work_, RecordingMode::Normal, r_).recordings.size(), 2u);
}

// ------------------------------------------------------------ the work folder

class WorkFolderSafety : public ::testing::Test {
  protected:
    TempDir tmp_;
    // Neither this folder nor its parent exists at the start. A test makes them through
    // prepareWorkFolder or by hand, depending on what it wants to plant.
    std::string cache_ = tmp_.path() + "/cache/tarvel-tool";
    std::string victim_ = tmp_.dir("victim");

    // Expects a refusal and returns its reason. If the folder is accepted after all, the failure
    // is recorded and the test goes on.
    std::string refusal(const std::string& folder) {
        std::string why;
        EXPECT_FALSE(prepareWorkFolder(folder, &why));
        return why;
    }
};

TEST_F(WorkFolderSafety, LevelsOpenToOthersAreRefused) {
    ASSERT_TRUE(prepareWorkFolder(cache_));
    for (const std::string& level : {cache_, cache_ + "/data_base"}) {
        SCOPED_TRACE(level);
        // Readable by all, open to the group, and a single execute bit for others: any one bit
        // beyond the owner's is enough for a refusal.
        for (mode_t mode : {0755, 0770, 0701}) {
            ::chmod(level.c_str(), mode);
            char text[8];
            std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
            const std::string why = refusal(cache_);
            EXPECT_NE(why.find(level + " has mode " + text), std::string::npos) << why;
        }
        ::chmod(level.c_str(), 0700);
        // With the mode put back the folder is accepted again. The next level is then tested with
        // this one in order, so the message can only be about that level.
        EXPECT_TRUE(prepareWorkFolder(cache_));
    }
}

TEST_F(WorkFolderSafety, LevelsOfAnotherUserAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_TRUE(prepareWorkFolder(cache_));
    for (const std::string& level : {cache_, cache_ + "/data_base"}) {
        // The test runs as root, who could write to the folder anyway. The refusal therefore has
        // to come from comparing the owner, not from a failed write.
        ASSERT_EQ(::chown(level.c_str(), 65534, 65534), 0);
        const std::string why = refusal(cache_);
        EXPECT_NE(why.find(level + " belongs to another user"), std::string::npos) << why;
        // Handed back before the next round, or the outer level would be refused first and hide
        // the message about data_base.
        ASSERT_EQ(::chown(level.c_str(), 0, 0), 0);
    }
}

// Neither level may be a link: the link's target keeps its files.
TEST_F(WorkFolderSafety, LinkedLevelsAreRefusedAndTheirTargetsKept) {
    ::chmod(victim_.c_str(), 0700);
    writeFile(victim_ + "/idx_sch", {'k', 'e', 'e', 'p'});
    // data_base a link
    std::filesystem::create_directories(cache_);
    ::chmod(cache_.c_str(), 0700);
    ASSERT_EQ(::symlink(victim_.c_str(), (cache_ + "/data_base").c_str()), 0);
    std::string why = refusal(cache_);
    EXPECT_NE(why.find(cache_ + "/data_base is a symbolic link"), std::string::npos) << why;
    // tarvel-tool a link
    const std::string other = tmp_.path() + "/other/tarvel-tool";
    std::filesystem::create_directories(tmp_.path() + "/other");
    ASSERT_EQ(::symlink(victim_.c_str(), other.c_str()), 0);
    // The target gets a data_base folder with mode 0700, so the link at the upper level is the
    // only thing left to object to.
    std::filesystem::create_directories(victim_ + "/data_base");
    ::chmod((victim_ + "/data_base").c_str(), 0700);
    writeFile(victim_ + "/data_base/idx_sch", {'k'});
    why = refusal(other);
    EXPECT_NE(why.find(other + " is a symbolic link"), std::string::npos) << why;
    // Prepare removes the index files of a free work folder. If it had followed either link, these
    // two files would be gone.
    EXPECT_EQ(readFile(victim_ + "/idx_sch"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(readFile(victim_ + "/data_base/idx_sch"), Bytes{'k'});
}

// Files planted in the work folder (links to files elsewhere) are replaced,
// never written through: the index files and the repair file.
TEST_F(WorkFolderSafety, PlantedLinksAreReplacedNotFollowed) {
    auto work = prepareWorkFolder(cache_);
    ASSERT_TRUE(work);
    const std::string root = makeRoot(tmp_);
    // This recording leads to a repair, whose file 1110164700.x01 is the fourth name planted
    // below.
    const std::string l = makeRecording(root, 's', 1110164700, 1, framesBytes({{1110164700}}));
    const std::string target = victim_ + "/precious";
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    writeFile(target, precious);
    // The links are planted after Prepare, which would have removed index files lying there
    // before, so the run itself has to deal with them.
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "1110164700.x01"})
        ASSERT_EQ(::symlink(target.c_str(), (*work + "/" + name).c_str()), 0) << name;

    CatalogueRun run = catalogueSource(root, *work);
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(run.repaired);
    EXPECT_TRUE(run.repair.usable);
    EXPECT_EQ(readFile(target), precious);
    for (const char* name : {"idx_sch", "idx_event", "idx_dup", "1110164700.x01"}) {
        struct stat st {};
        // lstat looks at the name itself. stat would follow a link that was still there and report
        // the regular file behind it.
        ASSERT_EQ(::lstat((*work + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // The new files have to be usable too: the recording is listed from the index that took the
    // place of a link.
    EXPECT_EQ(loadIndexFiles(*work, RecordingMode::Normal, root.size()).recordings,
              std::vector<std::string>{l});
}

// Without XDG_CACHE_HOME and HOME the account's home is used, never "/.cache".
TEST(WorkFolder, WithoutHomeUsesTheAccountsHome) {
    const char* oldXdg = std::getenv("XDG_CACHE_HOME");
    const char* oldHome = std::getenv("HOME");
    // The values are copied at once, because the pointers from getenv may no longer be valid after
    // unsetenv.
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    const std::string folder = toolCacheFolder();
    // Put back before the first assertion, so a failure cannot leave later tests without a home. A
    // variable that was unset stays unset.
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    if (oldXdg)
        ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    std::string home = pw->pw_dir;
    // "/home/u/" becomes "/home/u", but a home of "/" keeps its one character.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    EXPECT_EQ(folder, home + "/.cache/tarvel-tool");
    EXPECT_NE(folder, "/.cache/tarvel-tool");
}

// A run that holds the folder keeps its index files: another run's Prepare
// leaves them, and its lock waits.
TEST_F(WorkFolderSafety, AHeldFolderKeepsItsIndexFiles) {
    auto work = prepareWorkFolder(cache_);
    ASSERT_TRUE(work);
    auto held = WorkFolderLock::acquire(*work);
    ASSERT_TRUE(held && held->held());
    writeFile(*work + "/idx_sch", {1});
    // Prepare succeeds while the folder is held; it just skips the removal of the index files.
    EXPECT_TRUE(prepareWorkFolder(cache_));
    EXPECT_TRUE(std::filesystem::exists(*work + "/idx_sch"));
    // The second attempt comes from the same process and is refused as well, so the lock does not
    // count per process.
    EXPECT_FALSE(WorkFolderLock::tryAcquire(*work));
    held->release();
    // The lock gained here is a temporary and is given up at the end of the statement. The Prepare
    // below finds the folder free and removes idx_sch.
    EXPECT_TRUE(WorkFolderLock::tryAcquire(*work));
    EXPECT_TRUE(prepareWorkFolder(cache_));
    EXPECT_FALSE(std::filesystem::exists(*work + "/idx_sch"));
}

// A lock file that cannot be taken is refused with the reason; a run that
// must wait learns who holds the folder.
TEST_F(WorkFolderSafety, ALockRefusalSaysWhyAndAWaitNamesTheHolder) {
    auto work = prepareWorkFolder(cache_);
    ASSERT_TRUE(work);
    const std::string lockPath = *work + "/" + kLockFile;

    std::filesystem::remove(lockPath);
    // The link's target does not exist. An open that follows links and creates files would make it
    // in the other folder, which the check further down rules out.
    ASSERT_EQ(::symlink((victim_ + "/planted").c_str(), lockPath.c_str()), 0);
    std::string why;
    EXPECT_FALSE(WorkFolderLock::acquire(*work, {}, &why));
    EXPECT_NE(why.find(lockPath + " is a symbolic link"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(victim_ + "/planted"));
    // Removes the link itself, so the next part starts without a lock file.
    std::filesystem::remove(lockPath);

    // Only root can give a file away. The part is left out for other users without skipping the
    // test, so the check of the holder still runs.
    if (::geteuid() == 0) {
        writeFile(lockPath, {});
        ASSERT_EQ(::chown(lockPath.c_str(), 65534, 65534), 0);
        why.clear();
        EXPECT_FALSE(WorkFolderLock::acquire(*work, {}, &why));
        EXPECT_NE(why.find(lockPath + " belongs to another user (uid 65534)"), std::string::npos)
            << why;
        std::filesystem::remove(lockPath);
    }

    // The holder leaves its process ID for a run that must wait (which names
    // it: CliTest.ASecondRunWaitsForTheWorkFolder).
    auto held = WorkFolderLock::acquire(*work);
    ASSERT_TRUE(held);
    // Read while the lock is still held, since a waiting run needs the ID at that time. The file
    // holds the number and a line end, nothing else.
    const auto text = readFile(lockPath);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::to_string(::getpid()) + "\n");
}

}  // namespace
}  // namespace tarvel
