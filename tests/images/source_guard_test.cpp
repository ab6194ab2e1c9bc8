// The source of an export is never harmed and never taken for more than it
// is: no file an image or device source reads is ever an output, under any
// name, with or without --overwrite; a source written into during the job,
// or an E01 whose media do not hash to what was acquired, ends the export
// incomplete (exit 3), told on stderr, in the manifest and in the report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalogue/work_folder.h"
#include "engine/export/output_plan.h"
#include "engine/export/recorded_export.h"
#include "engine/formats/recording_names.h"
#include "engine/io/sha256.h"
#include "engine/selection/job_start.h"
#include "engine/selection/job_summary.h"
#include "engine/selection/session.h"
#include "images/image_test_util.h"
#include "sample_disk/sample_disk.h"
#include "sample_disk/sample_image.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using sample::ImageKind;
using test_support::ProcessResult;
using test_support::runProgram;
using test_support::TempFolder;

using image_test::haveTools;
using image_test::sha256Of;

json jsonOf(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
}

std::string textOf(const std::string& path) {
    const auto b = test_support::fileBytes(path);
    return std::string(b.begin(), b.end());
}

struct Made {
    TempFolder dir{"tarvel-guard"};
    std::string folder, raw, e01, home;
};

Made& made() {
    static std::unique_ptr<Made> m;
    if (!m) {
        m = std::make_unique<Made>();
        m->folder = m->dir / "disk";
        m->home = m->dir / "home";
        fs::create_directories(m->home);
        sample::DiskOptions o;
        o.seconds = 4;
        o.channels = {};
        o.channels[0] = true;
        sample::makeDisk(m->folder, o);
        m->raw = m->dir / "disk.dd";
        m->e01 = m->dir / "disk.E01";
        sample::writeSampleImage(m->folder, ImageKind::Raw, m->raw);
        sample::writeSampleImage(m->folder, ImageKind::E01, m->e01);
    }
    return *m;
}

ProcessResult runExport(std::vector<std::string> args) {
    return image_test::runExportIn(made().home, std::move(args));
}

// A read-only loop device over a file, detached at the end; empty where the
// machine has none (not root, no loop devices).
struct LoopDevice {
    std::string path;
    LoopDevice(const std::string& file, std::vector<std::string> options) {
        if (::geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 ||
            access("/usr/sbin/losetup", X_OK) != 0)
            return;
        options.insert(options.begin(), {"-f", "--show"});
        options.push_back(file);
        const ProcessResult r = runProgram("/usr/sbin/losetup", options);
        if (r.status == 0 && !r.out.empty())
            path = r.out.substr(0, r.out.find('\n'));
    }
    ~LoopDevice() {
        if (!path.empty())
            runProgram("/usr/sbin/losetup", {"-d", path});
    }
};

class SourceGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTools())
            GTEST_SKIP() << "mkfs.fat, mtools or ewfacquire missing (scripts/install-deps.sh)";
    }
};

// An image under the output's own name, a segment of an E01 linked under
// it: refused with and without --overwrite, the image as it was, the link
// still in place.
TEST_F(SourceGuard, NoFileOfAnImageIsEverAnOutput) {
    Made& m = made();
    TempFolder coll("tarvel-coll");
    const std::string named = coll / "x.drv";
    fs::copy_file(m.raw, named);
    const std::string e01Link = coll / "y.drv";
    fs::create_hard_link(m.e01, e01Link);
    const std::string symLink = coll / "z.drv";
    fs::create_symlink(m.e01, symLink);
    const std::string before = sha256Of(named), e01Before = sha256Of(m.e01);
    struct Case {
        std::string source, output;
    };
    for (const Case& c : {Case{named, named}, Case{m.e01, e01Link}, Case{m.e01, symLink}}) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(c.output + (overwrite ? " --overwrite" : ""));
            std::vector<std::string> args = {c.source, c.output};
            if (overwrite)
                args.push_back("--overwrite");
            const ProcessResult r = runExport(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("is the source file"), std::string::npos) << r.err;
            EXPECT_TRUE(fs::exists(fs::symlink_status(c.output)));
        }
    }
    EXPECT_EQ(sha256Of(named), before);
    EXPECT_EQ(sha256Of(m.e01), e01Before);
    for (const auto& e : fs::directory_iterator(coll.path()))
        EXPECT_EQ(e.path().filename().string().find(".tarvel-old-"), std::string::npos) << e.path();
}

// What --overwrite sets aside is checked again as it goes: a plan that names
// a source file among the earlier export's moves nothing.
TEST_F(SourceGuard, TheEarlierExportSetAsideNeverHoldsASourceFile) {
    Made& m = made();
    TempFolder coll("tarvel-coll");
    const std::string image = coll / "a.drv", other = coll / "a(2).drv";
    fs::copy_file(m.raw, image);
    std::ofstream(other) << "earlier";
    OutputPlan plan;
    plan.verdict = OutputVerdict::Exists;
    plan.existing = {other, image};
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    plan.sourceFiles = {
        {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0, image}};
    EarlierExport earlier;
    std::string why;
    EXPECT_FALSE(earlier.setAside(plan, why));
    EXPECT_NE(why.find("is the source file"), std::string::npos) << why;
    EXPECT_FALSE(earlier.holding());
    EXPECT_TRUE(fs::exists(image));
    EXPECT_TRUE(fs::exists(other));
}

// A block device (a read-only loop device over the raw image): a name that
// is a link to it is never an output; the manifest gives its true size and
// its hash.
TEST_F(SourceGuard, ABlockDeviceIsNeverAnOutputAndIsRecordedWithItsSize) {
    Made& m = made();
    LoopDevice loop(m.raw, {"-r"});
    if (loop.path.empty())
        GTEST_SKIP() << "no read-only loop device (needs root and /dev/loop-control)";
    TempFolder out("tarvel-out");
    const std::string link = out / "dev.drv";
    fs::create_symlink(loop.path, link);
    for (const bool overwrite : {false, true}) {
        std::vector<std::string> args = {loop.path, link};
        if (overwrite)
            args.push_back("--overwrite");
        const ProcessResult r = runExport(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("is the source file"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
    }
    const ProcessResult r = runExport({loop.path, out / "ok.drv", "--hash-sources"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = jsonOf(out / "ok.drv.manifest.json");
    const json& file = j["source"]["image"]["files"][0];
    EXPECT_EQ(file["path"], loop.path);
    EXPECT_EQ(file["size"], fs::file_size(m.raw));
    EXPECT_EQ(file["sha256"], sha256Of(m.raw));
}

// An output folder on a file system kept in the source image (here an ext2
// volume behind the recorder's partition, mounted through a loop device over
// the image's file): writing there would change the image.
TEST_F(SourceGuard, AnOutputFolderOnAFileSystemInsideTheSourceIsRefused) {
    Made& m = made();
    if (::geteuid() != 0 || access("/usr/sbin/mkfs.ext2", X_OK) != 0)
        GTEST_SKIP() << "needs root and mkfs.ext2";
    TempFolder coll("tarvel-coll");
    const std::string image = coll / "tail.dd";
    fs::copy_file(m.raw, image);
    const uint64_t tail = fs::file_size(image);
    fs::resize_file(image, tail + (8 << 20));
    LoopDevice loop(image, {"-o", std::to_string(tail)});
    if (loop.path.empty())
        GTEST_SKIP() << "no loop device";
    ASSERT_EQ(runProgram("/usr/sbin/mkfs.ext2", {"-q", loop.path}).status, 0);
    const std::string mount = coll / "mnt";
    fs::create_directories(mount);
    if (runProgram("/usr/bin/mount", {loop.path, mount}).status != 0)
        GTEST_SKIP() << "cannot mount ext2 here";
    const ProcessResult r = runExport({image, mount + "/out.drv"});
    const bool written = fs::exists(mount + "/out.drv");
    runProgram("/usr/bin/umount", {mount});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("is on the source disk " + image), std::string::npos) << r.err;
    EXPECT_FALSE(written);
}

// The stored MD5 of an E01 patched: the media no longer hash to it. The
// check fails aloud: stderr, exit 3, the manifest and the report.
TEST_F(SourceGuard, AnE01WhoseStoredHashIsWrongEndsIncomplete) {
    Made& m = made();
    TempFolder work("tarvel-e01");
    const std::string bad = work / "bad.E01";
    fs::copy_file(m.e01, bad);
    // The stored MD5, from a manifest of the good image.
    ProcessResult r = runExport({m.e01, work / "good.drv", "--hash-sources"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string md5Text =
        jsonOf(work / "good.drv.manifest.json")["source"]["image"]["acquisitionHashes"]["md5"];
    ASSERT_EQ(md5Text.size(), 32u);
    std::string md5;
    for (size_t k = 0; k < 32; k += 2)
        md5 += static_cast<char>(std::stoi(md5Text.substr(k, 2), nullptr, 16));
    // Every copy of it in the image changed: the hash section (the MD5 and
    // 16 bytes, then their Adler-32) and the digest section (MD5, SHA-1 and
    // 40 bytes, then theirs), each after its 76-byte section header.
    auto adler32 = [](const std::string& b, size_t at, size_t n) {
        uint32_t a = 1, c = 0;
        for (size_t k = 0; k < n; ++k) {
            a = (a + static_cast<uint8_t>(b[at + k])) % 65521;
            c = (c + a) % 65521;
        }
        return (c << 16) | a;
    };
    std::string bytes = textOf(bad);
    size_t patched = 0;
    for (size_t at = bytes.find(md5); at != std::string::npos; at = bytes.find(md5, at + 1)) {
        if (at < 76)
            continue;
        const std::string type = bytes.substr(at - 76, 8);
        const size_t data = type.starts_with("hash") ? 32 : type.starts_with("digest") ? 76 : 0;
        if (data == 0 || at + data + 4 > bytes.size())
            continue;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        const uint32_t sum = adler32(bytes, at, data);
        for (int k = 0; k < 4; ++k)
            bytes[at + data + static_cast<size_t>(k)] = static_cast<char>(sum >> (8 * k));
        ++patched;
    }
    ASSERT_GT(patched, 0u);
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << bytes;

    r = runExport({bad, work / "bad.drv", "--hash-sources"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("do not match the hashes stored at acquisition"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the source is not proven"), std::string::npos) << r.err;
    const json j = jsonOf(work / "bad.drv.manifest.json");
    EXPECT_EQ(j["source"]["image"]["acquisitionHashes"]["verified"], false) << j.dump(1);
    EXPECT_EQ(j["complete"], false);
    EXPECT_EQ(j["outcome"], "done-with-warnings");
    const std::string report = textOf(work / "bad.drv.report.html");
    EXPECT_NE(report.find("the media do not match them"), std::string::npos);
    EXPECT_NE(report.find("(not complete)"), std::string::npos);
}

// Changes the first file of the source once the job has started writing.
struct ChangeWhenWriting : ExportObserver {
    std::string path;
    bool done = false;
    void onWritingStarted(OutputKind) override {
        if (done)
            return;
        done = true;
        // One byte of its last sector written with what it holds: only the
        // file's time tells the write.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        const off_t end = ::lseek(fd, 0, SEEK_END);
        char byte = 0;
        if (end > 0 && ::pread(fd, &byte, 1, end - 1) == 1) {
            ::usleep(20000);  // past the time stamp's granularity
            (void)!::pwrite(fd, &byte, 1, end - 1);
        }
        ::close(fd);
    }
};

// A folder disk whose recording, or a raw image that, is written into during
// the job: done with warnings (exit 3), complete false, the file named as
// changed in the manifest, the report and the job's words.
TEST_F(SourceGuard, ASourceWrittenIntoDuringTheJobEndsIncomplete) {
    Made& m = made();
    struct Case {
        const char* name;
        bool image;
    };
    for (const Case& c : {Case{"folder", false}, Case{"raw image", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder work("tarvel-changed");
        std::string source = work / "disk";
        if (c.image) {
            source = work / "disk.dd";
            fs::copy_file(m.raw, source);
        } else {
            fs::copy(m.folder, source, fs::copy_options::recursive);
        }
        const auto cache = prepareWorkFolder(work / "cache");
        ASSERT_TRUE(cache);
        SelectionSession session;
        session.setSource(source, *cache);
        const SelectOutcome selected = session.select(session.modeOfSource());
        ASSERT_EQ(selected.end, SelectEnd::Read);
        ExportRequest request;
        ASSERT_EQ(session.buildRequest(work / "out.drv", OutputKind::Drv, request),
                  RequestOutcome::Ready);
        ASSERT_FALSE(request.recordings.empty());
        const ManifestContext context = jobContext(session, "test", "0", true, {});
        ChangeWhenWriting change;
        change.path = c.image ? source : withKind(request.recordings[0], 'i');
        JobControl control;
        const RecordedExport job = runRecordedExport(request, context, control, &change);
        EXPECT_TRUE(change.done);
        EXPECT_EQ(job.result.outcome, ExportOutcome::DoneWithWarnings);
        ASSERT_TRUE(job.manifest && job.manifest->ok);
        EXPECT_EQ(job.manifest->sourcesChanged, std::vector<std::string>{change.path});
        const json j = jsonOf(job.manifest->manifestPath);
        EXPECT_EQ(j["complete"], false);
        EXPECT_EQ(j["outcome"], "done-with-warnings");
        const json& files = c.image ? j["source"]["image"]["files"] : j["source"]["files"];
        bool named = false;
        for (const auto& f : files)
            named = named || (f["path"] == change.path && f.value("changed", false));
        EXPECT_TRUE(named) << j["source"].dump(1);
        EXPECT_NE(textOf(job.manifest->reportPath).find("changed during the export"),
                  std::string::npos);
        const JobSummary summary = summarizeJob(request, job);
        bool told = false;
        for (const auto& line : summary.record)
            told = told || line.find("changed during the export") != std::string::npos;
        EXPECT_TRUE(told);
    }
}

// A split flat VMDK made of the raw image: its descriptor names two extents,
// the second under a name an export would take.
struct SplitVmdk {
    std::string descriptor, first, second;
    SplitVmdk(const std::string& raw, const std::string& folder) {
        descriptor = folder + "/disk.vmdk";
        first = folder + "/disk-f001.vmdk";
        second = folder + "/x.drv";
        const std::string bytes = textOf(raw);
        const size_t half = bytes.size() / 1024 * 512;
        std::ofstream(first, std::ios::binary) << bytes.substr(0, half);
        std::ofstream(second, std::ios::binary) << bytes.substr(half);
        std::ofstream(descriptor)
            << "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
               "createType=\"twoGbMaxExtentFlat\"\n\n# Extent description\nRW "
            << half / 512 << " FLAT \"disk-f001.vmdk\" 0\nRW " << (bytes.size() - half) / 512
            << " FLAT \"x.drv\" 0\n\n# The Disk Data Base\n#DDB\nddb.virtualHWVersion = \"4\"\n";
    }
};

// Every file a split VMDK reads is hashed with --hash-sources, and none of
// them is an output: the extent named as the output is refused.
TEST_F(SourceGuard, ASplitVmdkIsHashedAndGuardedWholeNotOnlyItsDescriptor) {
    Made& m = made();
    TempFolder coll("tarvel-vmdk");
    const SplitVmdk vmdk(m.raw, coll.path());
    ProcessResult r = runExport({vmdk.descriptor, coll / "out.drv", "--hash-sources"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = jsonOf(coll / "out.drv.manifest.json");
    const json& files = j["source"]["image"]["files"];
    ASSERT_EQ(files.size(), 3u) << files.dump(1);
    for (const std::string& f : {vmdk.descriptor, vmdk.first, vmdk.second}) {
        bool hashed = false;
        for (const auto& e : files)
            hashed = hashed || (e["path"] == f && e["sha256"] == sha256Of(f));
        EXPECT_TRUE(hashed) << f << "\n" << files.dump(1);
    }
    const std::string before = sha256Of(vmdk.second);
    r = runExport({vmdk.descriptor, vmdk.second, "--overwrite"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("is the source file"), std::string::npos) << r.err;
    EXPECT_EQ(sha256Of(vmdk.second), before);
}

// A DOS partition table with one entry that starts past the image's end
// (first or second): the whole partition is still found and exported.
TEST_F(SourceGuard, AnEntryPastTheImagesEndHidesNoPartition) {
    Made& m = made();
    const std::string raw = textOf(m.raw);
    const std::string whole = raw.substr(446, 16);
    std::string past = whole;
    past[8] = past[9] = 0, past[10] = 0, past[11] = 0x7f;  // sector 0x7f000000
    for (const int badSlot : {0, 1}) {
        SCOPED_TRACE(badSlot);
        TempFolder work("tarvel-mbr");
        std::string bytes = raw;
        bytes.replace(446 + 16 * static_cast<size_t>(badSlot), 16, past);
        bytes.replace(446 + 16 * static_cast<size_t>(1 - badSlot), 16, whole);
        const std::string image = work / "mbr.dd";
        std::ofstream(image, std::ios::binary) << bytes;
        const ProcessResult r = runExport({image, work / "out.drv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("No file system found"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(work / "out.drv"));
    }
}

}  // namespace
}  // namespace tarvel
