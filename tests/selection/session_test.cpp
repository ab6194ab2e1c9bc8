/*
 * Drives a SelectionSession through its steps: set a source and work folder, catalogue, load a
 * mode, pick an event or set channels and range, then build or estimate an export. The catalogue
 * comes before load, because load lists from the index files in the work folder and finds nothing
 * without them; select does both in one call. The fixture shares one generated disk and its plan
 * between tests, and each test has a work folder of its own. Expected lists, times and sizes come
 * largely from that plan and from the files, and two tests build small disks of their own.
 */
#include "engine/selection/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/catalogue/index_files.h"
#include "engine/catalogue/work_folder.h"
#include "engine/export/export_job.h"
#include "sample_disk/sample_disk.h"
#include "support/disk_fixture.h"
#include "support/shared_disks.h"

namespace tarvel {
namespace {

using testing::TempDir;

// An empty list gives the empty set, which the tests use for "no channel chosen".
ChannelSet channelSet(std::initializer_list<int> channels) {
    ChannelSet set;
    for (int c : channels)
        set.setChannel(c);
    return set;
}

// A file that stat cannot find counts as 0 bytes, so a sum over several files goes on.
int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The path is taken by value and changed in place. Its third character from the end is the kind
// letter, so ".l00" becomes ".i00"; a path shorter than three characters is not allowed.
std::string iPath(std::string lPath) {
    lPath[lPath.size() - 3] = 'i';
    return lPath;
}

// A small generated disk (s: 2, d: 1, e: 2 recordings of 4 seconds) and a
// fresh work folder per session.
class SessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The plan is worked out from the same root and options as the shared disk, so its paths
        // and start times describe the files that are really there.
        const test_support::SharedDiskInfo& disk =
            test_support::sharedDisk(test_support::SharedDisk::SelectionSession);
        options_ = disk.options;
        root_ = disk.root + "/";
        plan_ = sample::planDisk(root_, options_);
    }

    // A session on `folder` (relative to the disk root), catalogued.
    SelectionSession selected(const std::string& folder = "") {
        // The index files lie in the fixture's work_, so a session returned from here must not be
        // loaded after the test has ended. Asking for "work" again gives a second session in the
        // same test the same folder name.
        SelectionSession s;
        s.setSource(root_ + folder, work_.dir("work"));
        const CatalogueRun run = s.catalogue();
        EXPECT_EQ(run.source.status, SourceStatus::Ok);
        return s;
    }

    // The planned recordings of the given folders, in start-time order.
    static std::vector<sample::DiskRecording> plannedRecordings(const std::string& folders) {
        // The argument is a set of folder letters, so "se" takes the recordings of s and of e. The
        // order of plan_ is kept, and the callers' use of front() and back() as first and last
        // depends on it.
        std::vector<sample::DiskRecording> out;
        for (const auto& r : plan_)
            if (folders.find(r.folder) != std::string::npos)
                out.push_back(r);
        return out;
    }

    static inline sample::DiskOptions options_;
    static inline std::string root_;
    static inline std::vector<sample::DiskRecording> plan_;
    TempDir work_;
};

TEST_F(SessionTest, LoadListsTheModesRecordingsInStartOrderWithTheirSpanAndSize) {
    struct Case {
        const char* chosen;  // folder chosen under the root
        RecordingMode sourceMode;
        RecordingMode mode;
        const char* listedFolders;
    };
    // With the whole disk chosen, Normal lists s and e, and Event lists d and e. When e itself is
    // chosen, both modes list the same recordings, although the session takes its source for an
    // Event one.
    const Case cases[] = {
        {"", RecordingMode::Normal, RecordingMode::Normal, "se"},
        {"", RecordingMode::Normal, RecordingMode::Event, "de"},
        {"s", RecordingMode::Normal, RecordingMode::Normal, "s"},
        {"d", RecordingMode::Event, RecordingMode::Event, "d"},
        {"e", RecordingMode::Event, RecordingMode::Event, "e"},
        {"e", RecordingMode::Event, RecordingMode::Normal, "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("chosen '") + c.chosen + "'");
        SelectionSession s = selected(c.chosen);
        EXPECT_EQ(s.modeOfSource(), c.sourceMode);
        const LoadOutcome load = s.load(c.mode);
        ASSERT_TRUE(load.listed);
        EXPECT_FALSE(load.workFolderListError || load.rowsTruncated || load.foreignCatalogue);
        EXPECT_FALSE(s.incomplete());

        const auto planned = plannedRecordings(c.listedFolders);
        std::vector<std::string> want;
        int64_t bytes = 0;
        // The list holds the paths of the l files, but the bytes are counted from the i files
        // beside them.
        for (const auto& r : planned) {
            want.push_back(r.lPath);
            bytes += fileSize(iPath(r.lPath));
        }
        EXPECT_EQ(s.recordings(), want);
        EXPECT_EQ(s.totalDataBytes(), bytes);
        // Integer division drops the part megabyte.
        EXPECT_EQ(s.estimateMb(), bytes / 1048576);
        EXPECT_EQ(s.firstFrameTime(), planned.front().startTime);
        // A recording of 4 seconds that starts at T has its last frame in second T + 3, hence the
        // minus 1.
        EXPECT_EQ(s.lastFrameTime(), planned.back().startTime + options_.seconds - 1);
        // Loading also sets the choice: the range is the whole span and all 16 channels are on,
        // until the caller changes them.
        EXPECT_EQ(s.start(), s.firstFrameTime());
        EXPECT_EQ(s.end(), s.lastFrameTime());
        EXPECT_EQ(s.channels(),
                  channelSet({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
        // Every listed event belongs to a listed recording.
        for (const EventRow& row : s.rows())
            EXPECT_NE(std::find(want.begin(), want.end(), row.path), want.end()) << row.path;
    }
}

// Select as one step: the work folder held from the catalogue until the list
// is read, and how the step ended, for each way it can end.
TEST_F(SessionTest, SelectHoldsTheWorkFolderUntilTheListIsReadAndSaysHowItEnded) {
    const std::string notADisk = work_.dir("not-a-disk");
    struct Case {
        const char* name;
        std::string chosen;
        bool plantedLock;  // the lock file is a link: the work folder cannot be held
        bool stop;         // the hooks ask to stop from the start
        SelectEnd end;
    };
    const Case cases[] = {
        {"read", root_, false, false, SelectEnd::Read},
        {"refused work folder", root_, true, false, SelectEnd::WorkFolderRefused},
        {"refused source", notADisk, false, false, SelectEnd::SourceRefused},
        {"stopped", root_, false, true, SelectEnd::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own work folder, so index files left by the "read" case cannot be
        // taken for those of another.
        const std::string work = work_.dir(std::string("work-") + c.name);
        const std::string lockPath = work + "/" + kLockFile;
        if (c.plantedLock) {
            // The link points to a file that does not exist. If the lock were opened through the
            // link, that file would be created, and the check for "elsewhere" below would find it.
            ASSERT_EQ(::symlink((work + "/elsewhere").c_str(), lockPath.c_str()), 0);
        }
        JobControl control;
        // The stop is asked for before select starts, so the case does not depend on timing.
        if (c.stop)
            control.requestCancel();
        CatalogueHooks hooks;
        hooks.control = &control;
        SelectionSession s;
        s.setSource(c.chosen, work);
        const SelectOutcome out = s.select(RecordingMode::Normal, hooks);
        EXPECT_EQ(out.end, c.end);
        EXPECT_EQ(out.load.listed, c.end == SelectEnd::Read);
        EXPECT_EQ(s.recordings().size(),
                  c.end == SelectEnd::Read ? plannedRecordings("se").size() : 0u);
        // Only a run that read its list leaves index files.
        EXPECT_EQ(std::filesystem::exists(work + "/" + kIdxSch), c.end == SelectEnd::Read);
        // This is the one end that gives a reason in why. The loop moves on here because the
        // planted link is still in place and the final check could not take the lock either.
        if (c.end == SelectEnd::WorkFolderRefused) {
            EXPECT_NE(out.why.find(lockPath + " is a symbolic link"), std::string::npos) << out.why;
            EXPECT_FALSE(std::filesystem::exists(work + "/elsewhere"));
            continue;
        }
        EXPECT_TRUE(out.why.empty());
        // A refused source is explained by the catalogue run's messages, not by why.
        EXPECT_EQ(out.run.messages.empty(), c.end != SelectEnd::SourceRefused);
        // Taking the lock succeeds just when select has let go of it, here after a read, a refused
        // source and a stop.
        EXPECT_TRUE(WorkFolderLock::tryAcquire(work)) << "the work folder stays held";
    }
}

// Another run holding the work folder is named, and Select waits for it
// before it touches the folder.
TEST_F(SessionTest, SelectWaitsForARunThatHoldsTheWorkFolder) {
    const std::string work = work_.dir("work");
    // The test plays the other run: it takes the lock in this same process, which is why the
    // holder reported below is its own pid.
    auto held = WorkFolderLock::acquire(work);
    ASSERT_TRUE(held);
    // The text marks the index file. If select wrote there before it held the lock, the text would
    // be gone.
    std::ofstream(work + "/" + kIdxSch, std::ios::binary) << "mine";

    // The mutex guards holder, which the callback sets and the test's thread waits for.
    std::mutex mutex;
    std::condition_variable told;
    std::optional<long> holder;
    SelectionSession s;
    s.setSource(root_, work);
    // The other thread writes this and the test reads it, so it must not be looked at before the
    // join.
    SelectOutcome out;
    std::thread select([&] {
        out = s.select(RecordingMode::Normal, {}, [&](long pid) {
            std::lock_guard lock(mutex);
            holder = pid;
            told.notify_all();
        });
    });
    {
        std::unique_lock lock(mutex);
        // The condition is checked before waiting, so a callback that came first is not missed.
        told.wait(lock, [&] { return holder.has_value(); });
    }
    EXPECT_EQ(*holder, static_cast<long>(::getpid()));
    std::ifstream mine(work + "/" + kIdxSch, std::ios::binary);
    // This is read while the lock is still held, so select has had no right to change the file
    // yet.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
    // The release must come before the join: select is waiting for this lock, and joining first
    // would wait forever.
    held->release();
    select.join();
    EXPECT_EQ(out.end, SelectEnd::Read);
    EXPECT_TRUE(out.load.listed);
    EXPECT_EQ(s.recordings().size(), plannedRecordings("se").size());
}

TEST_F(SessionTest, AFolderWithoutIndexFilesListsNothing) {
    SelectionSession s;
    s.setSource(root_, work_.dir("work"));  // never catalogued
    for (RecordingMode mode : {RecordingMode::Normal, RecordingMode::Event}) {
        // A load that finds no index files reports it through listed and leaves an empty choice.
        // The session can still be asked again, here for the other mode.
        const LoadOutcome load = s.load(mode);
        EXPECT_FALSE(load.listed);
        EXPECT_EQ(load.linesRead, 0u);
        EXPECT_TRUE(s.recordings().empty());
        EXPECT_EQ(s.estimateMb(), 0);
    }
}

TEST_F(SessionTest, AnEventPickTakesTheRowsMasksAndItsRecordingsSpan) {
    SelectionSession s = selected();
    ASSERT_TRUE(s.load(RecordingMode::Event).listed);
    ASSERT_FALSE(s.rows().empty());
    for (size_t r = 0; r < s.rows().size(); ++r) {
        SCOPED_TRACE(r);
        // The row is copied because pickEvent changes the session that holds it.
        const EventRow row = s.rows()[r];
        const PickResult pick = s.pickEvent(r);
        ASSERT_EQ(pick.outcome, PickOutcome::Picked);
        EXPECT_EQ(pick.channels, eventChannels(row.masks));
        EXPECT_EQ(s.channels(), pick.channels);
        // Each generated recording has its own start: the pick is that recording.
        const auto planned = plannedRecordings("de");
        const auto it = std::find_if(planned.begin(), planned.end(),
                                     [&](const auto& p) { return p.lPath == row.path; });
        ASSERT_NE(it, planned.end());
        const int64_t bytes = fileSize(iPath(row.path));
        EXPECT_EQ(s.totalDataBytes(), bytes);
        // After a pick the figure is a sixteenth of the recording's megabytes, rounded down once:
        // an i file of 40 MB gives 2.
        EXPECT_EQ(s.estimateMb(), bytes / (16 * 1048576));
        EXPECT_EQ(s.firstFrameTime(), it->startTime);
        EXPECT_EQ(s.lastFrameTime(), it->startTime + options_.seconds - 1);
        EXPECT_EQ(s.start(), it->startTime);
        // A pick takes no baseline of its own; that is left to the next checkRange.
        EXPECT_FALSE(s.estimateState().baseTaken);
    }
    // The index just past the last row is refused, and no channels come back.
    const PickResult past = s.pickEvent(s.rows().size());
    EXPECT_EQ(past.outcome, PickOutcome::NoSuchRow);
    EXPECT_EQ(past.channels, channelSet({}));
}

TEST_F(SessionTest, NormalModeTakesAnEventsChannelsOnly) {
    SelectionSession s = selected();
    ASSERT_TRUE(s.load(RecordingMode::Normal).listed);
    ASSERT_FALSE(s.rows().empty());
    // Kept from before the pick, to show that in Normal mode the span and the bytes stay those of
    // the whole list. The event's channels are still returned for the caller to use.
    const int64_t first = s.firstFrameTime(), bytes = s.totalDataBytes();
    const PickResult pick = s.pickEvent(0);
    EXPECT_EQ(pick.outcome, PickOutcome::NotEventMode);
    EXPECT_EQ(pick.channels, eventChannels(s.rows()[0].masks));
    EXPECT_EQ(s.firstFrameTime(), first);
    EXPECT_EQ(s.totalDataBytes(), bytes);
}

TEST_F(SessionTest, TheRangeCheckStartsFromTheLoadedEstimateAndWarnsOnceInEight) {
    SelectionSession s = selected();
    ASSERT_TRUE(s.load(RecordingMode::Normal).listed);
    const int64_t loadedMb = s.estimateMb(), first = s.start(), last = s.end();
    // The first check after a load stores the loaded estimate as the base and goes no further.
    // Later checks scale from that base, so it has to be taken before the channels or the range
    // are changed.
    EXPECT_TRUE(s.checkRange().baselineTaken);
    EXPECT_EQ(s.estimateState().baseSizeMb, loadedMb);
    EXPECT_EQ(s.estimateMb(), loadedMb);  // a baseline check changes nothing

    // Four of 16 channels over the full span leave a quarter of the base.
    s.setChannels(channelSet({1, 2, 3, 4}));
    EstimateCheck check = s.checkRange();
    EXPECT_EQ(check.problem, RangeProblem::None);
    EXPECT_EQ(s.estimateMb(), loadedMb / 4);

    // One second before the first frame is enough to be out of range.
    s.setRange(first - 1, last);
    std::vector<int> warned;
    // Nine checks are one more than a full round of eight: the first warns, the next seven stay
    // quiet, and the ninth warns again. The problem itself is reported every time.
    for (int n = 1; n <= 9; ++n) {
        check = s.checkRange();
        EXPECT_EQ(check.problem, RangeProblem::OutOfRange);
        EXPECT_EQ(s.estimateMb(), 0);
        if (check.warn)
            warned.push_back(n);
    }
    EXPECT_EQ(warned, (std::vector<int>{1, 9}));
    // Both times lie within the recorded span, so the order is all that is wrong.
    s.setRange(last, first);
    EXPECT_EQ(s.checkRange().problem, RangeProblem::EndBeforeStart);

    // A new load takes a new baseline from its own figure, not from the 0 shown.
    ASSERT_TRUE(s.load(RecordingMode::Normal).listed);
    EXPECT_TRUE(s.checkRange().baselineTaken);
    // The estimate had dropped to 0 while the range was wrong. The base must be the figure of the
    // new load, or later estimates would be scaled from 0.
    EXPECT_EQ(s.estimateState().baseSizeMb, loadedMb);
}

TEST_F(SessionTest, TheRequestHoldsTheChoiceOrSaysWhatIsMissing) {
    SelectionSession s = selected();
    ASSERT_TRUE(s.load(RecordingMode::Normal).listed);
    struct Case {
        const char* what;
        std::string name;
        ChannelSet channels;
        int64_t start, end;
        RequestOutcome outcome;
        int32_t windowStart, windowEnd;
    };
    const int64_t first = s.start(), last = s.end();
    // The second case lacks both a name and a channel, and the missing name is the one reported.
    // The last has times of 2^40 seconds either side of zero, which do not fit the request's
    // 32-bit window and are held at its limits instead of wrapping round.
    const Case cases[] = {
        {"the loaded span", "out.drv", channelSet({1, 12}), first, last, RequestOutcome::Ready,
         static_cast<int32_t>(first), static_cast<int32_t>(last)},
        {"no name comes first", "", channelSet({}), first, last, RequestOutcome::NoFileName,
         static_cast<int32_t>(first), static_cast<int32_t>(last)},
        {"no channel", "out.drv", channelSet({}), first, last, RequestOutcome::NoChannel,
         static_cast<int32_t>(first), static_cast<int32_t>(last)},
        {"held in 32 bits", "out", channelSet({16}), -(int64_t{1} << 40), int64_t{1} << 40,
         RequestOutcome::Ready, INT32_MIN, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.setChannels(c.channels);
        s.setRange(c.start, c.end);
        ExportRequest request;
        // This is set to true first so that the check at the end proves buildRequest clears it:
        // leave to replace files has to be given anew for each request.
        request.overwrite = true;
        EXPECT_EQ(s.buildRequest(c.name, OutputKind::Avi, request), c.outcome);
        // The request is filled in even when the outcome is NoFileName or NoChannel, so a caller
        // must go by the outcome and not by the contents.
        EXPECT_EQ(request.recordings, s.recordings());
        EXPECT_EQ(request.windowStart, c.windowStart);
        EXPECT_EQ(request.windowEnd, c.windowEnd);
        EXPECT_EQ(request.channels, c.channels);
        EXPECT_EQ(request.outputName, c.name);
        EXPECT_EQ(request.kind, OutputKind::Avi);
        EXPECT_FALSE(request.overwrite);
    }
}

TEST(SessionPick, ARowOfARecordingNotListedSelectsNothing) {
    using namespace testing;
    TempDir tmp;
    const std::string root = makeRoot(tmp);
    const std::string work = tmp.dir("work");
    const std::string listed =
        makeRecording(root, 'e', 1110186300, 0, framesBytes({{1110186300}, {1110186305}}), 3000000);
    // Just the name is built; no such recording is made, so the index line written below refers to
    // a file that is not there.
    const std::string other = root + "e/" + recordingName(1110186400, 'l', 0);
    // Puts the record's bytes into the raw form and encodes them as one line of the index. The
    // bytes must not be more than raw can hold, since std::copy does not check.
    auto line = [](const std::string& lPath, const Bytes& x) {
        XRecord rec;
        std::copy(x.begin(), x.end(), rec.raw.begin());
        return encodeIndexLine(lPath, rec);
    };
    // The index file is written by hand and no catalogue is run, so load meets exactly these two
    // lines. The first gives the listed recording and no event row; the second is the one row, for
    // the recording that is not listed.
    writeFile(work + "/" + kIdxEvent,
              concat({line(listed, xOwn(1110186300)),
                      line(other, xEvent({0, 0x05, 0, 0, 0, 0}, 1110186401))}));

    SelectionSession s;
    s.setSource(root, work);
    ASSERT_TRUE(s.load(RecordingMode::Event).listed);
    ASSERT_EQ(s.rows().size(), 1u);
    const PickResult pick = s.pickEvent(0);
    EXPECT_EQ(pick.outcome, PickOutcome::NotListed);
    // The mask byte 0x05 has bits 0 and 2 set, which are channels 1 and 3. They are returned
    // although the pick is refused.
    EXPECT_EQ(pick.channels, channelSet({1, 3}));
    // The loaded choice stands.
    EXPECT_EQ(s.totalDataBytes(), 3000000);
    EXPECT_EQ(s.firstFrameTime(), 1110186300);
    EXPECT_EQ(s.lastFrameTime(), 1110186305);
    // 3000000 / 1048576 is 2.86, so 2. The figure after a load is not divided by 16, as it would
    // be after a successful pick.
    EXPECT_EQ(s.estimateMb(), 2);
}

// The figure a front shows for a choice is the bound the export's free-space
// check computes for the chosen kind: every .avi and .mkv file carries its own
// copy of the audio, so 8 channels of a disk where the audio weighs as much as
// the pictures write far more than their share of the recorded bytes (the
// shown share was half of what an 8-channel .avi wrote). Never below what the
// job writes, and the free space of the output folder beside it.
TEST(SessionEstimate, TheFigureIsTheBoundTheJobIsCheckedAgainst) {
    TempDir dir;
    sample::DiskOptions o;
    o.recordings = {2, 0, 0};
    o.seconds = 5;
    o.fps = 2;
    o.width = 64;
    o.height = 32;
    const std::string root = dir.path() + "/disk/";
    sample::makeDisk(root, o);
    SelectionSession s;
    s.setSource(root, dir.dir("work"));
    ASSERT_EQ(s.catalogue().source.status, SourceStatus::Ok);
    ASSERT_TRUE(s.load(RecordingMode::Normal).listed);
    // Half of the 16 channels, which is why the range check's share is taken as totalDataBytes() /
    // 2 further down.
    s.setChannels(channelSet({1, 2, 3, 4, 5, 6, 7, 8}));
    const std::string out = dir.dir("out");
    int n = 0;
    for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi, OutputKind::Mkv, OutputKind::Still}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Each kind gets its own output name. buildRequest leaves overwrite off, so a file left by
        // an earlier round could otherwise stand in the way.
        const std::string name = out + "/o" + std::to_string(n++);
        JobControl control;
        // The estimate is asked for before the job runs, while no file of this round exists yet.
        const SpaceCheck shown = s.estimateExport(name, kind, control);
        ASSERT_TRUE(shown.checked);
        ASSERT_TRUE(shown.availableBytes.has_value());
        EXPECT_EQ(shown.folder, out);
        ExportRequest req;
        ASSERT_EQ(s.buildRequest(name, kind, req), RequestOutcome::Ready);
        const ExportResult r = runExport(req, control);
        // The small pictures do not fill the 720x224 field their header
        // states: each still's view is the "cannot be decoded" card.
        const bool still = kind == OutputKind::Still;
        ASSERT_EQ(r.outcome, still ? ExportOutcome::DoneWithWarnings : ExportOutcome::Done)
            << r.errorMessage;
        EXPECT_EQ(r.picturesDamaged, still ? 8 : 0);
        // The two figures must be equal, not just close: the number shown beforehand is the one
        // the job itself checks the free space against.
        EXPECT_EQ(shown.neededBytes, r.space.neededBytes);
        uint64_t written = 0;
        for (const auto& f : r.files)
            written += static_cast<uint64_t>(fileSize(f));
        // The files may come out smaller than the bound but not larger, or a job that passed the
        // space check could still fill the disk.
        EXPECT_LE(written, shown.neededBytes);
        if (kind == OutputKind::Avi) {
            // The share of the recorded bytes the range check shows falls short.
            EXPECT_LT(static_cast<uint64_t>(s.totalDataBytes()) / 2, written);
        }
    }
    // Before an output is chosen: the bound, no folder to ask.
    JobControl control;
    // An empty name still gives a size, so a figure can be shown early, but there is no folder
    // whose free space could be read.
    const SpaceCheck early = s.estimateExport("", OutputKind::Avi, control);
    EXPECT_TRUE(early.checked);
    EXPECT_GT(early.neededBytes, 0u);
    EXPECT_FALSE(early.availableBytes.has_value());
    // Nothing in the range: nothing to show.
    s.setRange(0, 1000);
    // The range 0 to 1000 lies long before any recording on this disk. The estimate is then marked
    // as not checked even though an output name is given.
    EXPECT_FALSE(s.estimateExport(out + "/none", OutputKind::Avi, control).checked);
}

TEST(OutputKindOf, TheChosenKindElseTheNamesEnding) {
    struct Case {
        const char* name;
        std::optional<OutputKind> chosen;
        OutputKind kind;
    };
    // A chosen kind wins over the name. Without one, the name must end in ".avi" exactly, dot and
    // small letters included, to give Avi; "a.AVI", "avi" and a name without an ending all give
    // Drv.
    const Case cases[] = {
        {"a.avi", std::nullopt, OutputKind::Avi},    {"a.drv", std::nullopt, OutputKind::Drv},
        {"a", std::nullopt, OutputKind::Drv},        {"a.AVI", std::nullopt, OutputKind::Drv},
        {".avi", std::nullopt, OutputKind::Avi},     {"avi", std::nullopt, OutputKind::Drv},
        {"a.avi", OutputKind::Drv, OutputKind::Drv}, {"a.drv", OutputKind::Avi, OutputKind::Avi},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputKindOf(c.name, c.chosen), c.kind) << c.name;
}

}  // namespace
}  // namespace tarvel
