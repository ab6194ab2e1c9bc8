// A job and the earlier export of its save name: nothing of the earlier export
// goes before the new one holds a picture, a job refused or one that wrote
// nothing gives it back whole, --overwrite replaces every channel's files of
// it, and what a job loses on its way (a source that shrank, unusable
// pictures) is counted and written in the manifest.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/export/export_job.h"
#include "engine/export/manifest.h"
#include "engine/export/output_plan.h"
#include "engine/export/recorded_export.h"
#include "sample_disk/sample_disk.h"
#include "support/export_test_util.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A small disk: two recordings in s, 4 s each, channels 1-4 at 2 fps with
// audio; `quality` 11 gives pictures of a level no header exists for.
struct Disk {
    TempDir dir;
    std::string root;
    std::vector<std::string> recordings;
    sample::DiskOptions options;
    explicit Disk(int quality = -1) {
        options.recordings = {2, 0, 0};
        options.seconds = 4;
        options.gapSeconds = 1;
        options.width = 64;
        options.height = 32;
        options.quality = quality;
        options.channels.fill(false);
        for (int c = 0; c < 4; ++c)
            options.channels[c] = true;
        root = dir / "disk";
        recordings = sample::makeDisk(root, options);
    }
    ExportRequest request(OutputKind kind, const std::string& name,
                          ChannelSet channels = test::channelsOf({1, 2, 3, 4})) const {
        ExportRequest r;
        r.recordings = recordings;
        r.windowStart = options.startTime;
        r.windowEnd = options.startTime + 1000;
        r.channels = channels;
        r.outputName = name;
        r.kind = kind;
        return r;
    }
};

// Every name in `folder` with its bytes.
std::map<std::string, std::vector<uint8_t>> folderBytes(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> m;
    for (const auto& e : fs::directory_iterator(folder))
        m[e.path().filename().string()] =
            fs::is_regular_file(e.path()) ? test::fileBytes(e.path()) : std::vector<uint8_t>{};
    return m;
}

RecordedExport recorded(const ExportRequest& req, ExportObserver* observer = nullptr,
                        const ManifestContext& context = {}) {
    JobControl control;
    return runRecordedExport(req, context, control, observer);
}

nlohmann::json manifestOf(const ExportRequest& req) {
    std::ifstream in(manifestPathOf(req.outputName, req.kind));
    return nlohmann::json::parse(in, nullptr, false);
}

// A job that writes no picture (every picture at an impossible level, or no
// picture of the chosen channel in the range) removes nothing of the earlier
// export, leaves no file of its own, and counts why.
TEST(EarlierExport, AJobThatWritesNothingKeepsItAndSaysWhy) {
    const Disk good;
    const Disk unusable(11);
    for (OutputKind kind : {OutputKind::Avi, OutputKind::Drv, OutputKind::Mkv}) {
        SCOPED_TRACE(outputExtension(kind));
        TempDir out;
        const std::string name = out / "o";
        ASSERT_EQ(recorded(good.request(kind, name)).result.outcome, ExportOutcome::Done);
        const auto before = folderBytes(out.path());

        // A .drv copies pictures of any level as they are.
        if (kind != OutputKind::Drv) {
            ExportRequest again = unusable.request(kind, name);
            again.overwrite = true;
            const RecordedExport r = recorded(again);
            EXPECT_EQ(r.result.outcome, ExportOutcome::NothingToWrite);
            EXPECT_TRUE(r.result.files.empty());
            EXPECT_FALSE(r.manifest);
            EXPECT_GT(r.result.framesUnusable, 0);
            EXPECT_EQ(r.result.framesUnusable, r.result.framesSkipped);
            EXPECT_EQ(folderBytes(out.path()), before);

            // Into an empty folder: not a file without a picture is left.
            TempDir empty;
            ExportRequest fresh = unusable.request(kind, empty / "o");
            EXPECT_EQ(recorded(fresh).result.outcome, ExportOutcome::NothingToWrite);
            EXPECT_TRUE(fs::is_empty(empty.path()));
        }

        // A channel without pictures in the range: only audio would be written.
        ExportRequest none = good.request(kind, name, test::channelsOf({9}));
        none.overwrite = true;
        EXPECT_EQ(recorded(none).result.outcome, ExportOutcome::NothingToWrite);
        EXPECT_EQ(folderBytes(out.path()), before);
    }
}

// A job cancelled before its first picture, or refused by a file it cannot
// move aside, gives the earlier export back as it was.
TEST(EarlierExport, ARefusedOrCancelledJobGivesItBackWhole) {
    const Disk disk;
    TempDir out;
    const std::string name = out / "o.avi";
    ASSERT_EQ(recorded(disk.request(OutputKind::Avi, name)).result.outcome, ExportOutcome::Done);
    const auto before = folderBytes(out.path());

    struct CancelAtStart : ExportObserver {
        JobControl* control = nullptr;
        void onWritingStarted(OutputKind) override { control->requestCancel(); }
    } cancel;
    ExportRequest req = disk.request(OutputKind::Avi, name);
    req.overwrite = true;
    JobControl control;
    cancel.control = &control;
    const RecordedExport r = runRecordedExport(req, {}, control, &cancel);
    EXPECT_EQ(r.result.outcome, ExportOutcome::Cancelled);
    EXPECT_EQ(folderBytes(out.path()), before);

    // The last file cannot be moved: every other one stays under its name.
    const std::string last = aviChannelName(name, 4, 0);
    if (std::system(("chattr +i '" + last + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system takes no immutable flag";
    const RecordedExport refused = recorded(req);
    std::system(("chattr -i '" + last + "'").c_str());
    EXPECT_EQ(refused.result.outcome, ExportOutcome::Failed);
    EXPECT_NE(refused.result.errorMessage.find(last), std::string::npos)
        << refused.result.errorMessage;
    EXPECT_EQ(folderBytes(out.path()), before);
}

// --overwrite replaces the earlier export of every channel, not only those
// the new job writes; a folder under one of its names stops the job before
// anything moves.
TEST(EarlierExport, OverwriteReplacesEveryChannelAndNeverAFolder) {
    const Disk disk;
    TempDir out;
    const std::string name = out / "o.avi";
    ASSERT_EQ(recorded(disk.request(OutputKind::Avi, name)).result.outcome, ExportOutcome::Done);
    ExportRequest one = disk.request(OutputKind::Avi, name, test::channelsOf({1}));
    EXPECT_EQ(planOutputs(one).existing.size(), 7u);  // four channels, manifest, sums, report

    fs::create_directory(aviChannelName(name, 4, 0) + kTemporaryMark + "ABCDEF");
    const auto before = folderBytes(out.path());
    one.overwrite = true;
    const OutputPlan plan = planOutputs(one);
    EXPECT_EQ(plan.verdict, OutputVerdict::IsFolder);
    EXPECT_NE(describe(plan).find("ABCDEF"), std::string::npos) << describe(plan);
    EXPECT_EQ(recorded(one).result.outcome, ExportOutcome::Failed);
    EXPECT_EQ(folderBytes(out.path()), before);

    fs::remove(aviChannelName(name, 4, 0) + kTemporaryMark + "ABCDEF");
    const RecordedExport r = recorded(one);
    ASSERT_EQ(r.result.outcome, ExportOutcome::Done);
    std::set<std::string> names;
    for (const auto& [n, bytes] : folderBytes(out.path()))
        names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{"o_01.avi", "o.avi.manifest.json", "o.avi.sha256",
                                            "o.avi.report.html"}));
}

// Frames lost to an l file that shrank during the job are counted, and the
// manifest of a job that left anything out is not complete.
TEST(EarlierExport, ASourceThatShrinksIsCountedAndTheManifestIsNotComplete) {
    const Disk disk;
    TempDir out;
    ASSERT_EQ(disk.recordings.size(), 2u);
    struct ShrinkSecond : ExportObserver {
        std::string lPath;
        bool done = false;
        void onProgress(int, int64_t, int64_t) override {
            if (!done)
                fs::resize_file(lPath, fs::file_size(lPath) / 2 / 64 * 64);
            done = true;
        }
    } shrink;
    shrink.lPath = disk.recordings[1];
    const ExportRequest req = disk.request(OutputKind::Avi, out / "o.avi");
    const RecordedExport r = recorded(req, &shrink);
    EXPECT_EQ(r.result.outcome, ExportOutcome::DoneWithWarnings);
    EXPECT_GT(r.result.recordsCutOff, 0);
    const auto j = manifestOf(req);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["leftOut"]["recordsCutOff"], r.result.recordsCutOff);
    EXPECT_EQ(j["complete"], false);
    EXPECT_EQ(j["outcome"], "done-with-warnings");

    // A clean job from a list that left a recording out is not complete either.
    ManifestContext context;
    context.listIncomplete = true;
    context.listLeftOut = {"1 recording(s) were left out of the list!", "X: the x file is empty"};
    ExportRequest again = disk.request(OutputKind::Avi, out / "p.avi");
    again.recordings.resize(1);
    ASSERT_EQ(recorded(again, nullptr, context).result.outcome, ExportOutcome::Done);
    const auto k = manifestOf(again);
    EXPECT_EQ(k["complete"], false);
    EXPECT_EQ(k["outcome"], "done-with-warnings");
    EXPECT_EQ(k["leftOut"]["recordingsNotListed"].size(), 2u);
    EXPECT_EQ(k["leftOut"]["listIncomplete"], true);
}

// The output folder is judged by device and inode: a symbolic link to the
// source disk or a bind mount of it is still the source disk.
TEST(EarlierExport, TheSourceDiskUnderAnotherPathIsStillTheSourceDisk) {
    const Disk disk;
    const std::string link = disk.dir / "link";
    fs::create_directory_symlink(disk.root, link);
    ExportRequest req = disk.request(OutputKind::Drv, link + "/s/b.drv");
    EXPECT_EQ(planOutputs(req).verdict, OutputVerdict::InsideSource);

    const std::string bind = disk.dir / "bind";
    fs::create_directory(bind);
    if (::mount(disk.root.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    req.outputName = bind + "/s/b.drv";
    const OutputVerdict bound = planOutputs(req).verdict;
    JobControl control;
    const ExportResult r = runExport(req, control);
    ::umount(bind.c_str());
    EXPECT_EQ(bound, OutputVerdict::InsideSource);
    EXPECT_EQ(r.outcome, ExportOutcome::Failed);
    EXPECT_FALSE(fs::exists(disk.root + "/s/b.drv"));
}

}  // namespace
}  // namespace tarvel
