/*
 * Checks how a chosen path becomes a list of recordings in time order. resolveSource turns the
 * path into a root and folder letters, scanSource lists those folders and keeps names that have
 * their l, i and x files, and sortRecordingList orders the result by start time and suffix.
 * needsIndexRepair then looks at the first entry, so it needs the sorted list. The sort is
 * measured against a slow exchange sort kept here, and lookups through held folders against
 * lookups by whole path.
 */
#include "engine/catalogue/volume_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/io/file_io.h"
#include "support/disk_fixture.h"

namespace tarvel {
namespace {

using namespace tarvel::testing;

// A root has to hold all of s, d and e, which is why plain and half are refused. One folder of a
// single letter directly below a root is accepted too, whatever the letter, as long as it exists.
// Other paths below a root give WrongDirectory, and paths with no such root above them give
// WrongDrive.
TEST(ResolveSource, RootsFoldersAndRefusals) {
    TempDir tmp;
    std::string root = makeRoot(tmp);
    tmp.dir("disk/s/sub");
    tmp.dir("disk/x");
    tmp.dir("disk/ss");
    tmp.dir("plain/s");
    writeFile(root + "s/1110164700.l00", textBytes("not an image"));
    tmp.dir("half/s");
    tmp.dir("half/d");
    struct Case {
        std::string chosen;
        SourceStatus status;
        std::string folders;
        char single;
    };
    const Case cases[] = {
        {root, SourceStatus::Ok, "sde", 0},
        {tmp.path() + "/disk", SourceStatus::Ok, "sde", 0},
        {tmp.path() + "/disk//", SourceStatus::Ok, "sde", 0},
        {root + "s", SourceStatus::Ok, "s", 's'},
        {root + "e/", SourceStatus::Ok, "e", 'e'},
        {root + "x", SourceStatus::Ok, "x", 'x'},  // scanned, routes nowhere
        {root + "s/../d", SourceStatus::Ok, "d", 'd'},
        {root + "s/sub", SourceStatus::WrongDirectory, "", 0},
        {root + "ss", SourceStatus::WrongDirectory, "", 0},
        {root + "q", SourceStatus::WrongDirectory, "", 0},                 // no such folder
        {root + "s/1110164700.l00", SourceStatus::WrongDirectory, "", 0},  // a file, not an image
        {tmp.path() + "/plain", SourceStatus::WrongDrive, "", 0},
        {tmp.path() + "/plain/s", SourceStatus::WrongDrive, "", 0},
        {tmp.path() + "/half", SourceStatus::WrongDrive, "", 0},  // no e folder
        {tmp.path() + "/missing", SourceStatus::WrongDrive, "", 0},
        {"", SourceStatus::WrongDrive, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        SourceChoice s = resolveSource(c.chosen);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.folders, c.folders);
        EXPECT_EQ(s.singleFolder, c.single);
        if (c.status == SourceStatus::Ok) {
            // However the path was written, without a slash, with two or through "..", the root
            // comes out in one form with a single slash at its end. The fixed offsets into
            // recording paths count on that.
            EXPECT_EQ(s.root, root);
            EXPECT_TRUE(s.message.empty());
        } else {
            EXPECT_EQ(s.message, c.status == SourceStatus::WrongDirectory
                                     ? "Please choose a correct directory!"
                                     : "Please choose a correct drive!");
        }
    }
}

TEST(ResolveSource, RelativePathBecomesAbsoluteRoot) {
    TempDir tmp;
    std::string root = makeRoot(tmp);
    auto old = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the call,
    // before a check can end the test.
    std::filesystem::current_path(tmp.path());
    SourceChoice s = resolveSource("disk/e");
    std::filesystem::current_path(old);
    EXPECT_EQ(s.status, SourceStatus::Ok);
    EXPECT_EQ(s.root, root);
    // The length includes the trailing slash. It is the R from which the positions inside a
    // recording path are counted.
    EXPECT_EQ(s.rootLength(), root.size());
}

// A name counts as a recording when its l, i and x entries are all there with the same start time
// and suffix. The later recording is made first, so the expected order shows that the names are
// sorted and not taken as the folder yields them.
TEST(ListRecordingFolder, CandidatesSiblingsAndByteOrder) {
    TempDir tmp;
    std::string root = makeRoot(tmp);
    std::string s = root + "s/";
    makeRecording(root, 's', 1110164800, 0);
    makeRecording(root, 's', 1110164700, 1);
    // l and i without x: not a recording.
    writeFile(s + "1110164900.l00", {});
    writeFile(s + "1110164900.i00", {});
    // Neighbours that are never recordings.
    writeFile(s + "Thumbs.db", {});
    writeFile(s + "desktop.ini", {});
    writeFile(s + "1110164950.i00", {});
    // A directory whose name fits counts like a file, siblings too.
    tmp.dir("disk/s/1110165000.l00");
    tmp.dir("disk/s/1110165000.i00");
    writeFile(s + "1110165000.x00", {});

    ScanResult r;
    listRecordingFolder(root + "s", r);
    EXPECT_FALSE(r.folderListError);
    // The neighbours and the incomplete recordings are passed over without being counted. The
    // counter is for l names that have their siblings but cannot be read as a start time and
    // suffix.
    EXPECT_EQ(r.skippedNames, 0u);
    const std::vector<std::string> expected = {s + "1110164700.l01", s + "1110164800.l00",
                                               s + "1110165000.l00"};
    EXPECT_EQ(r.recordings, expected);
}

TEST(ListRecordingFolder, NamesWithoutAStartTimeAreSkippedAndCounted) {
    TempDir tmp;
    std::string root = makeRoot(tmp);
    std::string d = root + "d/";
    // Makes all three files of a name by changing its 12th character, at index 11, to i and x.
    // With the siblings in place, the form of the name is the one thing left that can get it
    // skipped.
    auto triple = [&](const std::string& lName) {
        std::string iName = lName, xName = lName;
        iName[11] = 'i';
        xName[11] = 'x';
        for (const auto& n : {lName, iName, xName})
            writeFile(d + n, {});
    };
    triple("abcdefghij.l00");   // letters where the start digits go
    triple("1110164700.l0");    // 13 characters
    triple("1110164700xl00");   // 12th character 'l', but no full stop
    triple("1110164700.l000");  // 15 characters
    triple("1110164700.lAB");   // suffix not digits
    triple("9999999999.l00");   // beyond 32-bit time
    makeRecording(root, 'd', 1110164700, 3);

    TempDir work;
    SourceChoice src = resolveSource(root + "d");
    ScanResult r = scanSource(src);
    EXPECT_EQ(r.recordings, std::vector<std::string>{d + "1110164700.l03"});
    // Six bad names, each counted once and not once per file, and one message for all of them.
    EXPECT_EQ(r.skippedNames, 6u);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("6"), std::string::npos);
}

// The scan keeps folder order, not time order: s/1000000400 comes before d/1000000200. Putting the
// list in time order is left to sortRecordingList.
TEST(ScanSource, FoldersInOrderUnlistableFlaggedAndLimit) {
    TempDir tmp;
    std::string root = makeRoot(tmp);
    makeRecording(root, 'e', 1000000300);
    makeRecording(root, 'd', 1000000200);
    makeRecording(root, 's', 1000000100);
    makeRecording(root, 's', 1000000400);

    ScanResult all = scanSource(resolveSource(root));
    ASSERT_EQ(all.recordings.size(), 4u);
    EXPECT_EQ(all.recordings[0], root + "s/1000000100.l00");
    EXPECT_EQ(all.recordings[2], root + "d/1000000200.l00");
    EXPECT_EQ(all.recordings[3], root + "e/1000000300.l00");
    EXPECT_TRUE(all.messages.empty());

    // Four recordings against a limit of 3: the list is cut, and both the flag and a message say
    // so, since the three entries alone would look like a whole disk.
    ScanResult cut = scanSource(resolveSource(root), 3);
    EXPECT_EQ(cut.recordings.size(), 3u);
    EXPECT_TRUE(cut.truncated);
    ASSERT_EQ(cut.messages.size(), 1u);

    // A folder that disappeared between the check and the scan.
    SourceChoice src = resolveSource(root);
    // q stands in for the vanished folder, and d is not asked for, so the 3 recordings expected
    // below are two from s and one from e.
    src.folders = "sqe";
    ScanResult r = scanSource(src);
    EXPECT_TRUE(r.folderListError);
    EXPECT_EQ(r.unlistableFolders, std::vector<std::string>{root + "q"});
    EXPECT_EQ(r.recordings.size(), 3u);  // the scan went on
}

// The exchange sort the catalogue always had, with its floating keys (worked
// out once per entry; they travel with their texts).
void referenceSort(std::vector<std::string>& list, size_t count, size_t position) {
    // position counts from 1. Ten digits of start time begin there and two digits of suffix 12
    // characters later, so 1110164700.l02 gets the key 1110164700.02. stold and substr throw on
    // malformed names, so this sort is for well-formed lists.
    std::vector<long double> keys;
    for (const std::string& t : list) {
        keys.push_back(std::stold(t.substr(position - 1, 10)) +
                       0.01L * std::stold(t.substr(position - 1 + 12, 2)));
    }
    for (size_t pass = 0; pass + 1 < count; ++pass) {
        // Just a strictly greater key is moved, so equal keys keep their order. The new sort has
        // to keep that too.
        for (size_t j = 0; j + 1 < count; ++j) {
            if (keys[j] > keys[j + 1]) {
                std::swap(keys[j], keys[j + 1]);
                std::swap(list[j], list[j + 1]);
            }
        }
    }
}

// The scan's and the catalogue's lookups in held folders see what a lookup of
// the whole path sees, whatever stands under the name.
TEST(FolderHandles, SeeWhatTheWholePathSees) {
    TempDir tmp;
    writeFile(tmp.path() + "/f/file.l00", textBytes("abc"));
    tmp.dir("f/folder.i00");
    ASSERT_EQ(::mkfifo((tmp.path() + "/f/fifo.x00").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("gone", (tmp.path() + "/f/dangling.i00").c_str()), 0);
    ASSERT_EQ(::symlink("file.l00", (tmp.path() + "/f/link.l00").c_str()), 0);
    FolderHandles folders;
    // The last three names cover a missing file, a missing folder and a path that is itself a
    // folder. The error has to agree as well as type and size, or callers would see different
    // reasons for the same path.
    for (const char* name : {"f/file.l00", "f/folder.i00", "f/fifo.x00", "f/dangling.i00",
                             "f/link.l00", "f/missing.x00", "nofolder/file.l00", "f"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.path() + "/" + name;
        const SourceStat held = folders.stat(path);
        const SourceStat whole = sourceStat(path);
        EXPECT_EQ(held.type, whole.type);
        EXPECT_EQ(held.size, whole.size);
        EXPECT_EQ(held.error, whole.error);
    }
    InputFile in(4096);
    ASSERT_TRUE(in.open(tmp.path() + "/f/link.l00", folders));
    // 3 is the size of the text "abc", so the link was followed to its target. The target is a
    // relative name, resolved from the folder f and not from the working directory.
    EXPECT_EQ(in.openedSize(), 3u);
    EXPECT_FALSE(in.open(tmp.path() + "/f/fifo.x00", folders));  // never blocks, never reads
    EXPECT_FALSE(in.open(tmp.path() + "/f/missing.x00", folders));
}

TEST(SortRecordingList, OrderExampleAndTable) {
    // Positions count from 1: 13 characters of root and 2 for the folder put the first digit at
    // 16. The root itself contains ".l", so looking for the suffix by text would find the wrong
    // place.
    const std::string r = "/media/a.lib/";  // R = 13, the key starts at R + 3
    std::vector<std::string> list = {r + "s/1110164800.l00", r + "s/1110164700.l02",
                                     r + "e/1110164700.l01"};
    sortRecordingList(list, list.size(), r.size() + 3);
    EXPECT_EQ(list, (std::vector<std::string>{r + "e/1110164700.l01", r + "s/1110164700.l02",
                                              r + "s/1110164800.l00"}));

    // Equal keys keep their order; count limits the sorted part.
    std::vector<std::string> ties = {"/r/d/0000000005.l00", "/r/s/0000000005.l00",
                                     "/r/e/0000000001.l00", "/r/s/0000000000.l00"};
    // The fourth entry has the smallest key of all but lies beyond count = 3, so it stays last.
    sortRecordingList(ties, 3, 6);
    EXPECT_EQ(ties, (std::vector<std::string>{"/r/e/0000000001.l00", "/r/d/0000000005.l00",
                                              "/r/s/0000000005.l00", "/r/s/0000000000.l00"}));

    // Malformed keys go last in their order, never a crash.
    std::vector<std::string> bad = {"/r/s/x", "/r/s/0000000009.l00", "/r/s/00000000AA.l00", "",
                                    "/r/s/0000000001.l00"};
    // A count of 99 for five entries has to be cut down to the size of the list.
    sortRecordingList(bad, 99, 6);
    EXPECT_EQ(bad, (std::vector<std::string>{"/r/s/0000000001.l00", "/r/s/0000000009.l00", "/r/s/x",
                                             "/r/s/00000000AA.l00", ""}));
    sortRecordingList(bad, bad.size(), 0);  // no key position at all: nothing moves
    EXPECT_EQ(bad[0], "/r/s/0000000001.l00");

    // The largest key there is still goes before every malformed one.
    std::vector<std::string> top = {"/r/s/99999999990.l99", "/r/s/9999999999.l99",
                                    "/r/s/9999999999.l98"};
    // Eleven digits push the suffix one place on, so "l9" stands where two digits should be and
    // that entry is malformed. It goes behind 9999999999.l99, the largest key ten and two digits
    // can make.
    sortRecordingList(top, top.size(), 6);
    EXPECT_EQ(top, (std::vector<std::string>{"/r/s/9999999999.l98", "/r/s/9999999999.l99",
                                             "/r/s/99999999990.l99"}));
}

TEST(SortRecordingList, SameResultAsTheExchangeSort) {
    // A fixed seed gives the same lists on each run, so a failing trial can be repeated.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<std::string> list;
        for (int i = 0; i < 300; ++i) {
            char name[64];
            // Few distinct keys, so many duplicates; the folder letter tells
            // duplicates apart.
            std::snprintf(name, sizeof name, "/mnt/%c/%010u.l%02u", "sde"[rng() % 3],
                          1110000000u + static_cast<unsigned>(rng() % 20) * 977u,
                          static_cast<unsigned>(rng() % 4));
            list.push_back(name);
        }
        auto expected = list;
        // "/mnt/s/" has 7 characters, so the key starts at position 8. With 20 start times and 4
        // suffixes there are at most 80 keys for 300 entries, so ties are certain.
        referenceSort(expected, expected.size(), 8);
        sortRecordingList(list, list.size(), 8);
        ASSERT_EQ(list, expected) << "trial " << trial;
    }
}

// Too long a list for the exchange sort, which would need about ten thousand million comparisons,
// so the result is checked by its properties instead. At most 15000 keys for 100000 entries make
// ties certain.
TEST(SortRecordingList, HundredThousandEntriesAscendingAndStable) {
    std::mt19937 rng(11);
    std::vector<std::string> list;
    for (size_t i = 0; i < 100000; ++i) {
        char name[64];
        // The folder name carries the entry's original index.
        std::snprintf(name, sizeof name, "/m/%c%05zu/%010u.l%02u", "sde"[i % 3], i,
                      1000000000u + static_cast<unsigned>(rng() % 5000),
                      static_cast<unsigned>(rng() % 3));
        list.push_back(name);
    }
    sortRecordingList(list, list.size(), 11);
    // The ten characters of "/m/s00000/" put the start time at index 10 and the suffix at 22.
    // Whole numbers avoid rounding: 1000000000.l02 becomes 100000000002.
    auto key = [](const std::string& t) {
        return std::stoll(t.substr(10, 10)) * 100 + std::stoll(t.substr(22, 2));
    };
    auto original = [](const std::string& t) { return std::stoul(t.substr(4, 5)); };
    // Comparing neighbours is enough: if no key falls and the original index rises within each
    // tie, the whole list is ordered and stable.
    for (size_t i = 1; i < list.size(); ++i) {
        auto a = key(list[i - 1]), b = key(list[i]);
        ASSERT_LE(a, b) << i;
        if (a == b) {
            ASSERT_LT(original(list[i - 1]), original(list[i])) << i;
        }
    }
}

// The first entry decides, so a later l01 does not matter. Its last two characters must both be
// digits and not 00: l01 and l90 ask for a repair, lx1 does not. An empty list or a name too short
// gives false.
TEST(NeedsIndexRepair, LastTwoDigitsOfTheOldest) {
    EXPECT_FALSE(needsIndexRepair({}));
    EXPECT_FALSE(needsIndexRepair({"/r/s/1110164700.l00", "/r/s/1110164800.l01"}));
    EXPECT_TRUE(needsIndexRepair({"/r/s/1110164700.l01"}));
    EXPECT_TRUE(needsIndexRepair({"/r/s/1110164700.l90"}));
    EXPECT_FALSE(needsIndexRepair({"/r/s/1110164700.lx1"}));
    EXPECT_FALSE(needsIndexRepair({"1"}));
}

}  // namespace
}  // namespace tarvel
