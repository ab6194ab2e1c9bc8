// The manifest an export leaves: sums `sha256sum -c` accepts, only complete
// files after a cancel, what verify finds after files change, and the timing
// report of pictures with gaps, repeats and times that go backwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/export/manifest.h"
#include "engine/export/manifest_verify.h"
#include "engine/export/output_plan.h"
#include "engine/export/recorded_export.h"
#include "engine/formats/outside_text.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "fixture.h"

namespace tarvel {
namespace {

using nlohmann::json;
using test::Fixture;
using test::kT0;
using test::pattern;
using test::videoRecord;

struct Job {
    ExportResult result;
    ManifestWritten written;
    json manifest;
};

Job exportWithManifest(const ExportRequest& req, const ExportLimits& limits,
                       ExportWatcher* extra = nullptr, JobControl* control = nullptr,
                       uint64_t followStep = ManifestWatcher::kFollowStep) {
    ManifestWatcher manifest(followStep);
    TimingWatcher timing;
    std::vector<ExportWatcher*> watchers = {&manifest, &timing};
    if (extra)
        watchers.push_back(extra);
    JobControl own;
    Job job;
    job.result = runExport(req, control ? *control : own, nullptr, nullptr, limits, watchers);
    const ManifestContext ctx{.program = "tarvel-export",
                              .version = "test",
                              .sourceRoot = "/disk",
                              .mode = "normal",
                              .hashSources = true};
    job.written = writeManifest(req, job.result, ctx, manifest, timing);
    std::ifstream in(job.written.manifestPath);
    job.manifest = json::parse(in, nullptr, false);
    return job;
}

// Twelve pictures of two channels and five audio blocks, enough to split
// into parts under small limits.
void fill(Fixture& f) {
    for (int k = 0; k < 6; ++k) {
        f.rec->addRecord(videoRecord(1, kT0, static_cast<uint16_t>(k + 1)),
                         pattern(300, static_cast<uint8_t>(k)));
        f.rec->addRecord(videoRecord(2, kT0, static_cast<uint16_t>(k + 1)),
                         pattern(300, static_cast<uint8_t>(k + 9)));
    }
    for (int k = 0; k < 5; ++k)
        f.rec->addRecord(test::audioRecord(static_cast<uint8_t>(k + 1), kT0 + 1),
                         pattern(1600, static_cast<uint8_t>(k)));
}

ExportLimits smallParts() {
    ExportLimits limits;
    limits.drvPartBytes = 4 * (70 + 300);
    limits.aviPartBytes = 3 * (198 + 300);
    return limits;
}

int sha256sumCheck(const std::string& dir, const std::string& sums) {
    int status = -1;
    test::runCommand("cd '" + dir + "' && sha256sum --quiet -c '" + sums + "' 2>&1", &status);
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
            f.request(kind, kind == OutputKind::Drv ? "w.drv" : "w.avi", test::channelsOf({1, 2}));
        const Job job = exportWithManifest(req, smallParts());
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
        EXPECT_EQ(sha256sumCheck(f.dir.path(), base(job.written.sumsPath)), 0);
        VerifyResult v = verifyManifest(job.written.manifestPath);
        EXPECT_TRUE(v.allMatch()) << v.error;
        EXPECT_EQ(v.outputFiles(), job.result.files.size());
        ASSERT_EQ(v.files.size(), job.result.files.size() + 1);
        EXPECT_TRUE(v.files.back().isReport);
        EXPECT_EQ(v.files.back().path, base(job.written.reportPath));

        // One byte changed in the second file, the last file removed.
        const std::string changed = job.result.files[1];
        {
            std::fstream io(changed, std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(20);
            io.put('\x7f' ^ static_cast<char>(test::fileBytes(changed)[20]));
        }
        std::filesystem::remove(job.result.files.back());
        EXPECT_NE(sha256sumCheck(f.dir.path(), base(job.written.sumsPath)), 0);
        v = verifyManifest(job.written.manifestPath);
        ASSERT_TRUE(v.readable) << v.error;
        EXPECT_FALSE(v.allMatch());
        ASSERT_EQ(v.outputFiles(), job.result.files.size());
        for (size_t i = 0; i < v.files.size(); ++i) {
            const FileVerdict want = i == 1                     ? FileVerdict::Changed
                                     : i + 1 == v.outputFiles() ? FileVerdict::Missing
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
                f.rec->addRecord(videoRecord(ch, kT0 + k / 4, static_cast<uint16_t>(k + 1)),
                                 pattern(10000, static_cast<uint8_t>(k + ch)));
        const auto req = f.request(OutputKind::Drv, "h.drv", test::channelsOf({1, 2}));
        ExportLimits limits;
        if (c.partBytes)
            limits.drvPartBytes = c.partBytes;
        fault::Scope scope;
        if (c.writeLimit)
            fault::addWriteFault({f.dir / "h.drv", c.writeLimit, ENOSPC});
        const Job job = exportWithManifest(req, limits, nullptr, nullptr, c.followStep);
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
        EXPECT_EQ(sha256sumCheck(f.dir.path(), "h.drv.sha256"), 0);
    }
}

// What the writers tell of files hashed as they are written.
struct SeesSettling : ExportWatcher {
    std::map<std::string, int> settled;  // by final name
    std::set<std::string> rewritten;
    void onFileSettled(const std::string& path, const std::string&, int, uint64_t) override {
        ++settled[path];
    }
    void onFileRewritten(const std::string& path, int) override { rewritten.insert(path); }
};

// Cancels the job at its 150th picture written.
struct CancelAtPicture : ExportWatcher {
    JobControl& control;
    int pictures = 0;
    explicit CancelAtPicture(JobControl& c) : control(c) {}
    void onPicture(const Picture&) override {
        if (++pictures == 150)
            control.requestCancel();
    }
};

// An .avi part or .mkv file begins with the head it will end with, so it is
// hashed as it is written. When the second pass meets what the first could
// not know (a payload it cannot read, a cancel), the head is written again
// at close and the file is hashed again whole: its sum is still that of its
// bytes on disk.
TEST(Manifest, FilesWithForeseenHeadsHashedAsWrittenMatchTheirBytes) {
    struct Case {
        const char* name;
        OutputKind kind;
        uint32_t partBytes;  // .avi; 0: one part a channel
        bool unreadable;     // the second half of the i file cannot be read
        bool cancel;
        bool rewrittenExpected;
    };
    const Case cases[] = {
        {".avi as foreseen, one part", OutputKind::Avi, 0, false, false, false},
        {".avi as foreseen, parts", OutputKind::Avi, 700 << 10, false, false, false},
        {".avi, payloads unreadable in the second pass", OutputKind::Avi, 0, true, false, true},
        {".avi cancelled", OutputKind::Avi, 700 << 10, false, true, true},
        {".mkv as foreseen", OutputKind::Mkv, 0, false, false, false},
        {".mkv, payloads unreadable in the second pass", OutputKind::Mkv, 0, true, false, true},
        {".mkv cancelled", OutputKind::Mkv, 0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool avi = c.kind == OutputKind::Avi;
        Fixture f;
        // Two channels of 10 KB pictures, audio every second: 4 MB, several
        // flushes of each part's buffer.
        for (int k = 0; k < 200; ++k) {
            for (int ch = 1; ch <= 2; ++ch)
                f.rec->addRecord(videoRecord(ch, kT0 + k / 4, static_cast<uint16_t>(k + 1)),
                                 pattern(10000, static_cast<uint8_t>(k + ch)));
            if (k % 4 == 3)
                for (int b = 0; b < 5; ++b)
                    f.rec->addRecord(
                        test::audioRecord(static_cast<uint8_t>((k * 5 + b) % 250 + 1), kT0 + k / 4),
                        pattern(1600, static_cast<uint8_t>(k + b)));
        }
        const std::string iPath = withKind(f.list[0], 'i');
        const auto req = f.request(c.kind, avi ? "h.avi" : "h.mkv", test::channelsOf({1, 2}));
        ExportLimits limits;
        if (c.partBytes)
            limits.aviPartBytes = c.partBytes;
        fault::Scope scope;
        if (c.unreadable)
            fault::addReadFault({iPath, std::filesystem::file_size(iPath) / 2});
        SeesSettling seen;
        JobControl control;
        CancelAtPicture cancel(control);
        ManifestWatcher manifest(1);
        TimingWatcher timing;
        std::vector<ExportWatcher*> watchers = {&manifest, &timing, &seen};
        if (c.cancel)
            watchers.push_back(&cancel);
        const ExportResult result = runExport(req, control, nullptr, nullptr, limits, watchers);
        const ManifestContext ctx{
            .program = "tarvel-export", .version = "test", .sourceRoot = "/disk", .mode = "normal"};
        const ManifestWritten written = writeManifest(req, result, ctx, manifest, timing);
        ASSERT_TRUE(written.ok) << written.error;
        std::ifstream in(written.manifestPath);
        const json m = json::parse(in, nullptr, false);
        ASSERT_FALSE(m.is_discarded());

        EXPECT_EQ(result.outcome, c.cancel       ? ExportOutcome::Cancelled
                                  : c.unreadable ? ExportOutcome::DoneWithWarnings
                                                 : ExportOutcome::Done);
        if (c.unreadable) {
            EXPECT_GT(result.framesSkipped, 0);
        }
        if (c.partBytes && !c.cancel) {
            EXPECT_GT(result.files.size(), 2u);
        }
        // Every part was told settled while written; some were told
        // rewritten exactly when the second pass went otherwise.
        for (const auto& file : result.files)
            EXPECT_GT(seen.settled[file], 0) << file;
        EXPECT_EQ(!seen.rewritten.empty(), c.rewrittenExpected);
        ASSERT_FALSE(m["files"].empty());
        EXPECT_EQ(m["files"].size(), result.files.size());
        for (const auto& e : m["files"]) {
            const FileDigest d = FileHasher().hash(f.dir / e["path"].get<std::string>());
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(e["sha256"], d.sha256) << e["path"];
            EXPECT_EQ(e["size"], d.size) << e["path"];
        }
        EXPECT_EQ(sha256sumCheck(f.dir.path(), avi ? "h.avi.sha256" : "h.mkv.sha256"), 0);
    }
}

// A manifest lists only files beside it; verify follows no name that leads
// out of its folder, even to a file whose sum it would match.
TEST(Manifest, VerifyFollowsNoNameOutOfItsFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "m");
    { std::ofstream(dir / "outside") << "x"; }
    const std::string shaOfX = FileHasher().hash(dir / "outside").sha256;
    for (const std::string& name :
         std::vector<std::string>{"../outside", dir / "outside", "sub/outside", "..", ""}) {
        SCOPED_TRACE(name);
        json m = {{"format", kManifestFormat},
                  {"version", kManifestVersion},
                  {"files", {{{"path", name}, {"size", 1}, {"sha256", shaOfX}}}}};
        std::ofstream(dir / "m/x.manifest.json") << m.dump();
        const VerifyResult v = verifyManifest(dir / "m/x.manifest.json");
        EXPECT_FALSE(v.readable);
        EXPECT_FALSE(v.allMatch());
        EXPECT_NE(v.error.find("outside its folder"), std::string::npos) << v.error;
    }
}

// Verify reads only the regular files it lists, never through a link and no
// more than the listed size and one byte: a FIFO, a link to a device, a link
// to a copy of the very bytes listed and a folder under a listed name are each
// NOT A FILE, a file that grew by a byte is CHANGED, and nothing blocks. A
// FIFO or a device given as the manifest is refused at once.
TEST(Manifest, VerifyReadsOnlyTheRegularFilesItLists) {
    Fixture f;
    fill(f);
    const auto req = f.request(OutputKind::Drv, "v.drv", test::channelsOf({1, 2}));
    ExportLimits limits;
    limits.drvPartBytes = 2 * (70 + 300);
    const Job job = exportWithManifest(req, limits);
    ASSERT_TRUE(job.written.ok) << job.written.error;
    const auto& files = job.result.files;
    ASSERT_GE(files.size(), 5u);
    test::TempDir elsewhere;
    std::filesystem::copy_file(files[1], elsewhere / "copy");
    for (size_t i = 0; i < 4; ++i)
        std::filesystem::remove(files[i]);
    ASSERT_EQ(::mkfifo(files[0].c_str(), 0600), 0);
    std::filesystem::create_symlink(elsewhere / "copy", files[1]);
    std::filesystem::create_symlink("/dev/zero", files[2]);
    std::filesystem::create_directory(files[3]);
    std::ofstream(files[4], std::ios::app | std::ios::binary) << 'x';

    const VerifyResult v = verifyManifest(job.written.manifestPath);
    ASSERT_TRUE(v.readable) << v.error;
    ASSERT_EQ(v.outputFiles(), files.size());
    for (size_t i = 0; i < v.files.size(); ++i) {
        const FileVerdict want = i < 4    ? FileVerdict::NotAFile
                                 : i == 4 ? FileVerdict::Changed
                                          : FileVerdict::Ok;
        EXPECT_EQ(v.files[i].verdict, want) << v.files[i].path;
    }
    EXPECT_EQ(v.proof(), VerifyProof::NotProven);

    const std::string fifo = f.dir / "fifo.manifest.json";
    const std::string device = f.dir / "zero.manifest.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", device);
    for (const std::string& m : {fifo, device}) {
        const VerifyResult r = verifyManifest(m);
        EXPECT_FALSE(r.readable) << m;
        EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
    }
}

// A manifest proves only what it records: its files match and its export was
// done. One edited to another outcome, or to list no file, proves nothing
// (or, for an export that left something out, proves the files with their
// losses); one that lists a file twice, too many files, or is larger than a
// manifest can be is refused without hashing anything.
TEST(Manifest, VerifyProvesOnlyADoneExportThatListsFiles) {
    Fixture f;
    fill(f);
    const auto req = f.request(OutputKind::Drv, "p.drv", test::channelsOf({1, 2}));
    const Job job = exportWithManifest(req, smallParts());
    ASSERT_TRUE(job.written.ok) << job.written.error;
    const std::string path = job.written.manifestPath;
    const json written = job.manifest;
    auto verifyEdited = [&](const std::function<void(json&)>& edit) {
        json m = written;
        edit(m);
        std::ofstream(path, std::ios::trunc) << m.dump(2);
        return verifyManifest(path);
    };
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        VerifyProof proof;
    };
    const Case cases[] = {
        {"as written", [](json&) {}, VerifyProof::Proven},
        {"done with warnings", [](json& m) { m["outcome"] = "done-with-warnings"; },
         VerifyProof::ProvenWithLosses},
        {"cancelled", [](json& m) { m["outcome"] = "cancelled"; }, VerifyProof::NotProven},
        {"failed", [](json& m) { m["outcome"] = "failed"; }, VerifyProof::NotProven},
        {"no outcome", [](json& m) { m.erase("outcome"); }, VerifyProof::NotProven},
        {"no file", [](json& m) { m["files"] = json::array(); }, VerifyProof::NotProven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VerifyResult v = verifyEdited(c.edit);
        ASSERT_TRUE(v.readable) << v.error;
        EXPECT_EQ(v.proof(), c.proof);
    }
    VerifyResult v = verifyEdited([](json& m) { m["files"].push_back(m["files"][0]); });
    EXPECT_FALSE(v.readable);
    EXPECT_NE(v.error.find("twice"), std::string::npos) << v.error;
    {
        std::ofstream out(path, std::ios::trunc);
        out << R"({"format": "tarvel-export-manifest", "version": 1, "files": [)";
        for (size_t k = 0; k <= kManifestMostFiles; ++k)
            out << (k ? "," : "") << R"({"path": "f)" << k << R"(", "size": 1, "sha256": "00"})";
        out << "]}";
    }
    v = verifyManifest(path);
    EXPECT_FALSE(v.readable);
    EXPECT_TRUE(v.files.empty());
    EXPECT_NE(v.error.find("more than"), std::string::npos) << v.error;
    // A sparse file: refused by its size, never read.
    std::filesystem::resize_file(path, kManifestMostBytes + 1);
    v = verifyManifest(path);
    EXPECT_FALSE(v.readable);
    EXPECT_NE(v.error.find("larger than a manifest"), std::string::npos) << v.error;
}

// Sources hashed after the job are taken as the job found them: one swapped
// for a FIFO or a link to a device, one that grew or shrank, is named as
// changed, and its hashing neither blocks nor reads past the size seen at the
// start. A cancel during the hashing stops it, and the manifest says so.
TEST(Manifest, SourcesThatChangedDuringTheJobAreNamed) {
    struct Case {
        const char* name;
        std::function<void(const std::string& data)> change;  // on the i file
        bool cancel;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, false},
        {"a FIFO",
         [](const std::string& p) { std::filesystem::remove(p), ::mkfifo(p.c_str(), 0600); },
         false},
        {"a link to a device",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink("/dev/zero", p);
         },
         false},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, false},
        {"shrunk",
         [](const std::string& p) {
             std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
         },
         false},
        {"cancelled", [](const std::string&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        fill(f);
        const auto req = f.request(OutputKind::Drv, "s.drv", test::channelsOf({1, 2}));
        const std::string l = req.recordings.at(0);
        const std::string i = withKind(l, 'i');
        const auto sizeAtStart = std::filesystem::file_size(i);
        ManifestWatcher manifest;
        TimingWatcher timing;
        std::vector<ExportWatcher*> watchers = {&manifest, &timing};
        manifest.noteSources(req.recordings);
        JobControl control;
        const ExportResult result =
            runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
        ASSERT_EQ(result.outcome, ExportOutcome::Done);
        c.change(i);
        if (c.cancel)
            control.requestCancel();
        const ManifestContext ctx{.program = "tarvel-export",
                                  .version = "test",
                                  .sourceRoot = "/disk",
                                  .mode = "normal",
                                  .hashSources = true};
        const ManifestWritten w = writeManifest(req, result, ctx, manifest, timing, &control);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.cancelled, c.cancel);
        std::ifstream in(w.manifestPath);
        const json m = json::parse(in, nullptr, false);
        ASSERT_FALSE(m.is_discarded());
        const bool changedFile = !c.cancel && std::string(c.name) != "untouched";
        // A source that changed costs the export its plain "done".
        EXPECT_EQ(m["outcome"], c.cancel      ? "cancelled"
                                : changedFile ? "done-with-warnings"
                                              : "done");
        EXPECT_EQ(m["complete"], !c.cancel && !changedFile);
        const json& src = m["source"]["files"];
        ASSERT_EQ(src.size(), 2u);
        EXPECT_EQ(src[0]["path"], l);
        EXPECT_EQ(src[1]["path"], i);
        EXPECT_EQ(src[1]["size"], sizeAtStart);
        const bool changed = !c.cancel && std::string(c.name) != "untouched";
        EXPECT_EQ(src[1].value("changed", false), changed);
        EXPECT_FALSE(src[0].contains("changed"));
        EXPECT_EQ(w.sourcesChanged,
                  changed ? std::vector<std::string>{i} : std::vector<std::string>{});
        if (c.cancel) {
            EXPECT_EQ(src[0]["error"], "not hashed: cancelled");
            EXPECT_EQ(src[1]["error"], "not hashed: cancelled");
        } else {
            EXPECT_TRUE(src[0].contains("sha256"));
            // A file that grew is hashed as far as the job could read it.
            EXPECT_EQ(src[1].contains("sha256"),
                      std::string(c.name) == "untouched" || std::string(c.name) == "grown");
        }
    }
}

// A pause while the sources are hashed rests there, between two reads, and
// the record is written once the job is resumed: the window's Pause holds
// the whole job, not only its pictures.
TEST(Manifest, APauseWhileTheSourcesAreHashedRestsUntilResumed) {
    Fixture f;
    fill(f);
    const auto req = f.request(OutputKind::Drv, "p.drv", test::channelsOf({1, 2}));
    ManifestWatcher manifest;
    TimingWatcher timing;
    std::vector<ExportWatcher*> watchers = {&manifest, &timing};
    manifest.noteSources(req.recordings);
    JobControl control;
    const ExportResult result = runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
    ASSERT_EQ(result.outcome, ExportOutcome::Done);
    const ManifestContext ctx{.program = "tarvel-export",
                              .version = "test",
                              .sourceRoot = "/disk",
                              .mode = "normal",
                              .hashSources = true};
    control.pause();
    ManifestWritten w;
    std::thread record([&] { w = writeManifest(req, result, ctx, manifest, timing, &control); });
    // A watchdog only: the hashing reaches the gate at its first read.
    for (int waited = 0; !control.resting() && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool rested = control.resting();
    const bool writtenWhilePaused =
        std::filesystem::exists(manifestPathOf(req.outputName, req.kind));
    control.resume();
    record.join();
    EXPECT_TRUE(rested);
    EXPECT_FALSE(writtenWhilePaused);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_FALSE(w.cancelled);
    std::ifstream in(w.manifestPath);
    const json m = json::parse(in, nullptr, false);
    ASSERT_FALSE(m.is_discarded());
    EXPECT_EQ(m["outcome"], "done");
    for (const json& e : m["source"]["files"])
        EXPECT_TRUE(e.contains("sha256")) << e.dump();
}

// The report, the sums and the manifest are one record, all or nothing: a
// disk that fills while any of them is written leaves none of them, neither
// under its name nor a temporary one, and says so.
TEST(Manifest, ADiskFullLeavesNoPartOfTheRecord) {
    enum Fails { Report, Sums, Manifest };
    for (const Fails fails : {Report, Sums, Manifest}) {
        SCOPED_TRACE(fails);
        Fixture f;
        fill(f);
        const auto req = f.request(OutputKind::Avi, "d.avi", test::channelsOf({1, 2}));
        fault::Scope scope;
        const std::string path = fails == Report ? reportPathOf(req.outputName, req.kind)
                                 : fails == Sums ? sumsPathOf(req.outputName, req.kind)
                                                 : manifestPathOf(req.outputName, req.kind);
        // Each piece is written under a temporary name of its own name; the
        // disk fills there, below a page, so what it takes is cut off.
        fault::setObserver([path](const fault::Event& e) {
            if (e.kind == fault::Event::Create && e.path.starts_with(path + kTemporaryMark))
                fault::addWriteFault({e.path, 10, ENOSPC});
        });
        const Job job = exportWithManifest(req, smallParts());
        EXPECT_FALSE(job.written.ok);
        EXPECT_NE(job.written.error.find("No space"), std::string::npos) << job.written.error;
        EXPECT_FALSE(job.written.reportWritten);
        EXPECT_FALSE(job.written.sumsWritten);
        EXPECT_FALSE(std::filesystem::exists(job.written.manifestPath));
        EXPECT_FALSE(std::filesystem::exists(job.written.reportPath));
        EXPECT_FALSE(std::filesystem::exists(job.written.sumsPath));
        for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tarvel-tmp-"), std::string::npos)
                << e.path();
    }
}

// An error nothing foresaw, met while the record is written, ends the job
// failed in words (never an exception out of the job, whichever front runs
// it) and leaves no part of the record.
TEST(Manifest, AnUnforeseenErrorEndsTheJobFailedWithoutARecord) {
    Fixture f;
    fill(f);
    const auto req = f.request(OutputKind::Mkv, "u.mkv", test::channelsOf({1, 2}));
    const std::string manifest = manifestPathOf(req.outputName, req.kind);
    fault::Scope scope;
    fault::setObserver([manifest](const fault::Event& e) {
        if (e.kind == fault::Event::Create && e.path.starts_with(manifest + kTemporaryMark))
            throw std::runtime_error("thrown by the test");
    });
    JobControl control;
    const RecordedExport job = runRecordedExport(req, ManifestContext{}, control);
    EXPECT_EQ(job.result.outcome, ExportOutcome::Failed);
    EXPECT_NE(job.result.errorMessage.find("thrown by the test"), std::string::npos);
    EXPECT_TRUE(job.manifestLost());
    for (const std::string& p :
         {manifest, reportPathOf(req.outputName, req.kind), sumsPathOf(req.outputName, req.kind)})
        EXPECT_FALSE(std::filesystem::exists(p)) << p;
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tarvel-tmp-"), std::string::npos) << e.path();
}

// Outside texts that are not UTF-8 (the case, the source, the output name)
// reach a whole record through the engine both fronts share: the manifest is
// JSON, each such text marked and giving its bytes back, and verify finds
// every file by its bytes.
TEST(Manifest, TextThatIsNotUtf8IsKeptEscaped) {
    Fixture f;
    fill(f);
    const std::string bad = "M\xfcller";
    const auto req = f.request(OutputKind::Avi, bad + ".avi", test::channelsOf({1, 2}));
    ManifestContext ctx;
    ctx.sourceRoot = "/media/" + bad;
    ctx.caseDetails = {bad, bad, bad, bad};
    JobControl control;
    const RecordedExport job = runRecordedExport(req, ctx, control);
    ASSERT_EQ(job.result.outcome, ExportOutcome::Done) << job.result.errorMessage;
    ASSERT_TRUE(job.manifest && job.manifest->ok) << (job.manifest ? job.manifest->error : "");
    std::ifstream in(job.manifest->manifestPath);
    const json m = json::parse(in, nullptr, false);
    ASSERT_FALSE(m.is_discarded());
    EXPECT_EQ(m["case"]["examiner"], "M\\xfcller");
    EXPECT_EQ(m["case"]["examinerEscaped"], true);
    EXPECT_EQ(rawTextOf(m["source"]["root"].get<std::string>()), ctx.sourceRoot);
    EXPECT_EQ(rawTextOf(m["files"][0]["path"].get<std::string>()), base(job.result.files[0]));
    EXPECT_EQ(m["files"][0]["pathEscaped"], true);
    const VerifyResult v = verifyManifest(job.manifest->manifestPath);
    EXPECT_EQ(v.proof(), VerifyProof::Proven) << v.error;
    EXPECT_EQ(v.files.size(), job.result.files.size() + 1);
}

// A job cancelled before it created a file leaves no record at all: no
// report, as no manifest.
TEST(Manifest, ACancelBeforeAnyFileLeavesNoReport) {
    Fixture f;
    fill(f);
    const auto req = f.request(OutputKind::Mkv, "c.mkv", test::channelsOf({1, 2}));
    JobControl control;
    control.requestCancel();
    ManifestContext ctx;
    const RecordedExport job = runRecordedExport(req, ctx, control);
    EXPECT_EQ(job.result.outcome, ExportOutcome::Cancelled);
    EXPECT_FALSE(job.manifest);
    EXPECT_FALSE(std::filesystem::exists(reportPathOf(req.outputName, req.kind)));
    EXPECT_FALSE(std::filesystem::exists(manifestPathOf(req.outputName, req.kind)));
}

// Names with a backslash, a newline or a carriage return are written in the
// sums file as sha256sum writes them, and sha256sum -c reads them back.
TEST(Manifest, SumsOfNamesWithEscapesPassSha256sum) {
    Fixture f;
    fill(f);
    for (const std::string name : {"back\\slash.avi", "new\nline.avi", "car\rriage.avi"}) {
        SCOPED_TRACE(name);
        const auto req = f.request(OutputKind::Avi, name, test::channelsOf({1, 2}));
        const Job job = exportWithManifest(req, smallParts());
        ASSERT_TRUE(job.written.ok) << job.written.error;
        const auto bytes = test::fileBytes(job.written.sumsPath);
        const std::string sums(bytes.begin(), bytes.end());
        EXPECT_EQ(sums.front(), '\\');
        EXPECT_EQ(sha256sumCheck(f.dir.path(), base(job.written.sumsPath)), 0) << sums;
        int status = -1;
        const std::string check = test::runCommand(
            "cd '" + f.dir.path() + "' && sha256sum -c '" + base(job.written.sumsPath) + "' 2>&1",
            &status);
        // Every file and the report.
        EXPECT_EQ(std::count(check.begin(), check.end(), '\n'), job.result.files.size() + 1)
            << check;
    }
    EXPECT_EQ(sumsLine("ab", "plain"), "ab  plain\n");
    EXPECT_EQ(sumsLine("ab", "a\\b\nc\rd"), "\\ab  a\\\\b\\nc\\rd\n");
}

// Cancels the job once its first file is closed.
struct CancelAfterFirstFile : ExportWatcher {
    JobControl& control;
    explicit CancelAfterFirstFile(JobControl& c) : control(c) {}
    void onFileClosed(const std::string&, int, bool) override { control.requestCancel(); }
};

// A cancelled job's manifest says so and lists only the files it completed.
TEST(Manifest, CancelledJobListsOnlyCompleteFiles) {
    Fixture f;
    fill(f);
    const auto req = f.request(OutputKind::Drv, "c.drv", test::channelsOf({1, 2}));
    JobControl control;
    CancelAfterFirstFile cancel(control);
    const Job job = exportWithManifest(req, smallParts(), &cancel, &control);
    ASSERT_EQ(job.result.outcome, ExportOutcome::Cancelled);
    ASSERT_TRUE(job.written.ok) << job.written.error;
    EXPECT_EQ(job.manifest["outcome"], "cancelled");
    EXPECT_EQ(job.manifest["complete"], false);
    ASSERT_GE(job.manifest["files"].size(), 1u);
    EXPECT_LE(job.manifest["files"].size(), job.result.files.size());
    EXPECT_EQ(job.manifest["files"][0]["path"], "c.drv");
    EXPECT_EQ(sha256sumCheck(f.dir.path(), "c.drv.sha256"), 0);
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
            f.rec->addRecord(videoRecord(1, t, s), pattern(200, static_cast<uint8_t>(s)));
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
        const auto req = f.request(kind, "t", test::channelsOf({1}));
        const Job job = exportWithManifest(req, ExportLimits{});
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
        auto req = f.request(kind, "s", test::channelsOf({1}));
        for (const std::string& stale :
             {manifestPathOf(req.outputName, kind), sumsPathOf(req.outputName, kind)}) {
            SCOPED_TRACE(stale);
            std::ofstream(stale) << "stale";
            req.overwrite = false;
            OutputPlan plan = planOutputs(req);
            EXPECT_EQ(plan.verdict, OutputVerdict::Exists);
            EXPECT_EQ(plan.existing, std::vector<std::string>{stale});
            std::string why;
            req.overwrite = true;
            EarlierExport earlier;
            EXPECT_TRUE(prepareOutputs(req, earlier, why)) << why;
            EXPECT_FALSE(std::filesystem::exists(stale));
            earlier.discard();
        }
    }
    // A save name just short enough for its parts' temporary names, not for
    // the manifest's (".avi.manifest.json" is longer than "_16(9999).avi").
    const std::string base(255 - std::string("_16(9999).avi.tarvel-tmp-xxxxxx").size(), 'n');
    const OutputPlan plan = checkOutputNames("/tmp/" + base + ".avi", OutputKind::Avi);
    EXPECT_EQ(plan.verdict, OutputVerdict::NameTooLong);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

Picture shownPicture(int channel, int32_t time, const std::vector<uint8_t>& jpeg) {
    Picture p;
    p.channel = channel;
    p.time = time;
    p.inWindow = true;
    p.complete = jpeg;
    return p;
}

// The report's coverage: seconds with pictures joined while no more than two
// seconds lie between them, whatever order they come in; an event's picture
// is the first of one of its channels within its minute.
TEST(Report, CoverageSpansAndEventPictures) {
    const std::vector<uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xd9};
    ReportWatcher w;
    EventMark ev;
    ev.time = kT0 + 20;
    ev.masks = {0, 0, 0, 0x02, 0, 0};  // M mask: channel 2
    EventMark late;
    late.time = kT0 + 500;  // no picture within its minute
    w.addEvents({ev, late, ev}, kT0, kT0 + 1000);
    for (int32_t t : {0, 1, 3, 10, 11, 12, 2, 25})
        w.onPicture(shownPicture(1, kT0 + t, jpeg));
    w.onPicture(shownPicture(2, kT0 + 21, jpeg));
    w.onPicture(shownPicture(2, kT0 + 700, jpeg));
    Picture outside = shownPicture(3, kT0, jpeg);
    outside.inWindow = false;
    w.onPicture(outside);

    const auto c = w.coverage();
    ASSERT_EQ(c[0].size(), 3u);
    EXPECT_EQ(c[0][0].start, kT0);
    EXPECT_EQ(c[0][0].end, kT0 + 3);
    EXPECT_EQ(c[0][1].start, kT0 + 10);
    EXPECT_EQ(c[0][1].end, kT0 + 12);
    EXPECT_EQ(c[0][2].start, kT0 + 25);
    EXPECT_EQ(c[1].size(), 2u);
    EXPECT_TRUE(c[2].empty());
    EXPECT_EQ(w.events().size(), 2u);  // the repeated event once

    const auto shots = w.shots();
    ASSERT_EQ(shots.size(), 3u);  // channel 1 and 2 first, the event's
    EXPECT_TRUE(shots[2].event);
    EXPECT_EQ(shots[2].channel, 2);  // not channel 1's picture at +25: the event names 2
    EXPECT_EQ(shots[2].time, kT0 + 21);
    EXPECT_EQ(shots[2].jpeg, jpeg);
}

}  // namespace
}  // namespace tarvel
