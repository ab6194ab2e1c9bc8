// The manifest an export leaves: sums `sha256sum -c` accepts, only complete
// files after a cancel, what verify finds after files change, and the timing
// report of pictures with gaps, repeats and times that go backwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/export/manifest.h"
#include "engine/export/output_plan.h"
#include "fixture.h"

namespace tarvel {
namespace {

using nlohmann::json;
using test::Fixture;
using test::kT0;
using test::pattern;
using test::video_record;

struct Job {
    ExportResult result;
    ManifestWritten written;
    json manifest;
};

Job export_with_manifest(const ExportRequest& req, const ExportLimits& limits,
                         ExportWatcher* extra = nullptr, JobControl* control = nullptr,
                         uint64_t follow_step = ManifestWatcher::kFollowStep) {
    ManifestWatcher manifest(follow_step);
    TimingWatcher timing;
    std::vector<ExportWatcher*> watchers = {&manifest, &timing};
    if (extra)
        watchers.push_back(extra);
    JobControl own;
    Job job;
    job.result = run_export(req, control ? *control : own, nullptr, nullptr, limits, watchers);
    ManifestContext ctx{"tarvel-export", "test", "/disk", "normal", std::nullopt, true, false, {}};
    job.written = write_manifest(req, job.result, ctx, manifest, timing);
    std::ifstream in(job.written.manifestPath);
    job.manifest = json::parse(in, nullptr, false);
    return job;
}

// Twelve pictures of two channels and five audio blocks, enough to split
// into parts under small limits.
void fill(Fixture& f) {
    for (int k = 0; k < 6; ++k) {
        f.rec->add_record(video_record(1, kT0, static_cast<uint16_t>(k + 1)),
                          pattern(300, static_cast<uint8_t>(k)));
        f.rec->add_record(video_record(2, kT0, static_cast<uint16_t>(k + 1)),
                          pattern(300, static_cast<uint8_t>(k + 9)));
    }
    for (int k = 0; k < 5; ++k)
        f.rec->add_record(test::audio_record(static_cast<uint8_t>(k + 1), kT0 + 1),
                          pattern(1600, static_cast<uint8_t>(k)));
}

ExportLimits small_parts() {
    ExportLimits limits;
    limits.drvPartBytes = 4 * (70 + 300);
    limits.aviPartBytes = 3 * (198 + 300);
    return limits;
}

int sha256sum_check(const std::string& dir, const std::string& sums) {
    int status = -1;
    test::run_command("cd '" + dir + "' && sha256sum --quiet -c '" + sums + "' 2>&1", &status);
    return status;
}

std::string base(const std::string& p) {
    return std::filesystem::path(p).filename().string();
}

// Every file of a finished export, parts included, is in the sums and the
// manifest; sha256sum -c and verify accept them, and both catch one changed
// byte and a removed file.
TEST(Manifest, SumsAndVerifyJudgeEveryFileOfBothKinds) {
    for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind == OutputKind::Drv ? "drv" : "avi");
        Fixture f;
        fill(f);
        const auto req =
            f.request(kind, kind == OutputKind::Drv ? "w.drv" : "w.avi", test::channels_of({1, 2}));
        const Job job = export_with_manifest(req, small_parts());
        ASSERT_TRUE(job.written.ok) << job.written.error;
        EXPECT_EQ(
            job.written.manifestPath,
            f.dir / (kind == OutputKind::Drv ? "w.drv.manifest.json" : "w.avi.manifest.json"));
        EXPECT_EQ(job.written.sumsPath,
                  f.dir / (kind == OutputKind::Drv ? "w.drv.sha256" : "w.avi.sha256"));
        ASSERT_GT(job.result.files.size(), kind == OutputKind::Drv ? 1u : 2u);
        ASSERT_FALSE(job.manifest.is_discarded());
        EXPECT_EQ(job.manifest["format"], kManifestFormat);
        EXPECT_EQ(job.manifest["version"], kManifestVersion);
        EXPECT_EQ(job.manifest["outcome"], "done");
        EXPECT_EQ(job.manifest["complete"], true);
        ASSERT_EQ(job.manifest["files"].size(), job.result.files.size());
        for (size_t i = 0; i < job.result.files.size(); ++i) {
            EXPECT_EQ(job.manifest["files"][i]["path"], base(job.result.files[i]));
            EXPECT_EQ(job.manifest["files"][i]["size"],
                      std::filesystem::file_size(job.result.files[i]));
        }
        EXPECT_EQ(job.manifest["channels"][0]["pictures"], 6);
        EXPECT_EQ(job.manifest["channels"][1]["pictures"], 6);
        EXPECT_EQ(job.manifest["source"]["files"].size(), 2u);  // the l and the i file
        EXPECT_TRUE(job.manifest["source"]["files"][0].contains("sha256"));
        EXPECT_EQ(sha256sum_check(f.dir.path(), base(job.written.sumsPath)), 0);
        VerifyResult v = verify_manifest(job.written.manifestPath);
        EXPECT_TRUE(v.allMatch()) << v.error;
        EXPECT_EQ(v.files.size(), job.result.files.size());

        // One byte changed in the second file, the last file removed.
        const std::string changed = job.result.files[1];
        {
            std::fstream io(changed, std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(20);
            io.put('\x7f' ^ static_cast<char>(test::file_bytes(changed)[20]));
        }
        std::filesystem::remove(job.result.files.back());
        EXPECT_NE(sha256sum_check(f.dir.path(), base(job.written.sumsPath)), 0);
        v = verify_manifest(job.written.manifestPath);
        ASSERT_TRUE(v.readable) << v.error;
        EXPECT_FALSE(v.allMatch());
        ASSERT_EQ(v.files.size(), job.result.files.size());
        for (size_t i = 0; i < v.files.size(); ++i) {
            const FileVerdict want = i == 1                    ? FileVerdict::Changed
                                     : i + 1 == v.files.size() ? FileVerdict::Missing
                                                               : FileVerdict::Ok;
            EXPECT_EQ(v.files[i].verdict, want) << v.files[i].path;
        }
    }
}

// A .drv is hashed while it is written. Its sums equal the bytes on disk
// whether the hashing keeps up or falls behind, across parts, and a file that
// loses a write is not listed.
TEST(Manifest, FilesHashedWhileWrittenMatchTheirBytes) {
    struct Case {
        const char* name;
        uint64_t followStep;
        uint32_t partBytes;   // 0: one part
        uint64_t writeLimit;  // 0: none
    };
    const Case cases[] = {
        {"every flush, one part", 1, 0, 0},
        {"every flush, parts", 1, 1500 << 10, 0},
        {"every second flush", 2 << 20, 0, 0},
        {"a write lost after the hashing began", 1, 0, 2500 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Two channels of 10 KB pictures: 4 MB, several flushes of the output buffer.
        for (int k = 0; k < 200; ++k)
            for (int ch = 1; ch <= 2; ++ch)
                f.rec->add_record(video_record(ch, kT0 + k / 4, static_cast<uint16_t>(k + 1)),
                                  pattern(10000, static_cast<uint8_t>(k + ch)));
        const auto req = f.request(OutputKind::Drv, "h.drv", test::channels_of({1, 2}));
        ExportLimits limits;
        if (c.partBytes)
            limits.drvPartBytes = c.partBytes;
        fault::Scope scope;
        if (c.writeLimit)
            fault::add_write_fault({f.dir / "h.drv", c.writeLimit, ENOSPC});
        const Job job = export_with_manifest(req, limits, nullptr, nullptr, c.followStep);
        ASSERT_TRUE(job.written.ok) << job.written.error;
        if (c.writeLimit) {
            EXPECT_EQ(job.result.outcome, ExportOutcome::Failed);
            EXPECT_TRUE(job.manifest["files"].empty());
            continue;
        }
        ASSERT_EQ(job.result.outcome, ExportOutcome::Done);
        ASSERT_EQ(job.manifest["files"].size(), job.result.files.size());
        for (size_t i = 0; i < job.result.files.size(); ++i) {
            const FileDigest d = FileHasher().hash(job.result.files[i]);
            EXPECT_EQ(job.manifest["files"][i]["sha256"], d.sha256) << job.result.files[i];
            EXPECT_EQ(job.manifest["files"][i]["size"], d.size);
        }
        EXPECT_EQ(sha256sum_check(f.dir.path(), "h.drv.sha256"), 0);
    }
}

// A manifest lists only files beside it; verify follows no name that leads
// out of its folder, even to a file whose sum it would match.
TEST(Manifest, VerifyFollowsNoNameOutOfItsFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "m");
    { std::ofstream(dir / "outside") << "x"; }
    const std::string sha_of_x = FileHasher().hash(dir / "outside").sha256;
    for (const std::string& name :
         std::vector<std::string>{"../outside", dir / "outside", "sub/outside", "..", ""}) {
        SCOPED_TRACE(name);
        json m = {{"format", kManifestFormat},
                  {"version", kManifestVersion},
                  {"files", {{{"path", name}, {"size", 1}, {"sha256", sha_of_x}}}}};
        std::ofstream(dir / "m/x.manifest.json") << m.dump();
        const VerifyResult v = verify_manifest(dir / "m/x.manifest.json");
        EXPECT_FALSE(v.readable);
        EXPECT_FALSE(v.allMatch());
        EXPECT_NE(v.error.find("outside its folder"), std::string::npos) << v.error;
    }
}

// Cancels the job once its first file is closed.
struct CancelAfterFirstFile : ExportWatcher {
    JobControl& control;
    explicit CancelAfterFirstFile(JobControl& c) : control(c) {}
    void on_file_closed(const std::string&, int, bool) override { control.request_cancel(); }
};

// A cancelled job's manifest says so and lists only the files it completed.
TEST(Manifest, CancelledJobListsOnlyCompleteFiles) {
    Fixture f;
    fill(f);
    const auto req = f.request(OutputKind::Drv, "c.drv", test::channels_of({1, 2}));
    JobControl control;
    CancelAfterFirstFile cancel(control);
    const Job job = export_with_manifest(req, small_parts(), &cancel, &control);
    ASSERT_EQ(job.result.outcome, ExportOutcome::Cancelled);
    ASSERT_TRUE(job.written.ok) << job.written.error;
    EXPECT_EQ(job.manifest["outcome"], "cancelled");
    EXPECT_EQ(job.manifest["complete"], false);
    ASSERT_GE(job.manifest["files"].size(), 1u);
    EXPECT_LE(job.manifest["files"].size(), job.result.files.size());
    EXPECT_EQ(job.manifest["files"][0]["path"], "c.drv");
    EXPECT_EQ(sha256sum_check(f.dir.path(), "c.drv.sha256"), 0);
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tarvel-tmp-"), std::string::npos) << e.path();
}

// Channel 1: three pictures in one second, one in the next, a four-second
// gap, a picture repeated (same time and sequence number), and one stamped
// earlier than the one before it.
TEST(Manifest, TimingReportFindsGapsRepeatsAndBackwardTimes) {
    for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind == OutputKind::Drv ? "drv" : "avi");
        Fixture f;
        uint16_t seq = 1;
        auto add = [&](int32_t t, uint16_t s) {
            f.rec->add_record(video_record(1, t, s), pattern(200, static_cast<uint8_t>(s)));
        };
        add(kT0, seq++);
        add(kT0, seq++);
        add(kT0, seq++);
        add(kT0 + 1, seq++);
        add(kT0 + 5, seq);
        add(kT0 + 5, seq++);  // repeated
        add(kT0 + 3, seq++);  // backwards
        add(kT0 + 6, seq++);
        const bool drv = kind == OutputKind::Drv;  // keeps each channel in order, once each
        const auto req = f.request(kind, "t", test::channels_of({1}));
        const Job job = export_with_manifest(req, ExportLimits{});
        ASSERT_TRUE(job.written.ok) << job.written.error;
        ASSERT_EQ(job.manifest["channels"].size(), 1u);
        const json& c = job.manifest["channels"][0];
        EXPECT_EQ(c["pictures"], drv ? 6 : 8);
        EXPECT_EQ(c["leftOut"]["repeated"], drv ? 1 : 0);
        EXPECT_EQ(c["leftOut"]["outOfOrder"], drv ? 1 : 0);
        EXPECT_EQ(c["first"], "2005-03-25T01:55:07Z");
        EXPECT_EQ(c["last"], "2005-03-25T01:55:13Z");
        const json& t = c["timing"];
        ASSERT_EQ(t["gaps"].size(), 1u);
        EXPECT_EQ(t["gaps"][0]["start"], "2005-03-25T01:55:08Z");
        EXPECT_EQ(t["gaps"][0]["end"], "2005-03-25T01:55:12Z");
        EXPECT_EQ(t["repeated"], 1);
        EXPECT_EQ(t["backwards"], 1);
        // Seconds written: kT0 (3), +1 (1), +5 (2, or 1 in a .drv), +3 (none in
        // a .drv), +6 (1).
        EXPECT_EQ(t["picturesPerSecond"]["least"], 1);
        EXPECT_EQ(t["picturesPerSecond"]["most"], 3);
        EXPECT_DOUBLE_EQ(t["picturesPerSecond"]["mean"].get<double>(), drv ? 6.0 / 4 : 8.0 / 5);
    }
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// The manifest and sums belong to the export of their name: a stale one makes
// a new export of the name refuse, --overwrite removes it with the rest, and
// the name check leaves room for the manifest's temporary name too.
TEST(Manifest, BelongsToTheOutputsOfItsName) {
    for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind == OutputKind::Drv ? "drv" : "avi");
        Fixture f;
        fill(f);
        auto req = f.request(kind, "s", test::channels_of({1}));
        for (const std::string& stale :
             {manifest_path_of(req.outputName, kind), sums_path_of(req.outputName, kind)}) {
            SCOPED_TRACE(stale);
            std::ofstream(stale) << "stale";
            req.overwrite = false;
            OutputPlan plan = plan_outputs(req);
            EXPECT_EQ(plan.verdict, OutputVerdict::Exists);
            EXPECT_EQ(plan.existing, std::vector<std::string>{stale});
            std::string why;
            req.overwrite = true;
            EarlierExport earlier;
            EXPECT_TRUE(prepare_outputs(req, earlier, why)) << why;
            EXPECT_FALSE(std::filesystem::exists(stale));
            earlier.discard();
        }
    }
    // A save name just short enough for its parts' temporary names, not for
    // the manifest's (".avi.manifest.json" is longer than "_16(9999).avi").
    const std::string base(255 - std::string("_16(9999).avi.tarvel-tmp-xxxxxx").size(), 'n');
    const OutputPlan plan = check_output_names("/tmp/" + base + ".avi", OutputKind::Avi);
    EXPECT_EQ(plan.verdict, OutputVerdict::NameTooLong);
}

}  // namespace
}  // namespace tarvel
