// Exports from disk images, read through The Sleuth Kit without mounting,
// against the same export from the folder the images were made from: a bare
// FAT32 image, an MBR disk holding it and that disk's E01 must give the same
// bytes, and no image may change. Bad images end with a message or with the
// damaged frames counted, never a crash or a hang (each run is bounded by
// timeout(1): a hang shows as status 124).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/sha256.h"
#include "images/image_test_util.h"
#include "sample_disk/sample_disk.h"
#include "sample_disk/sample_image.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using sample::ImageKind;
using test_support::fileBytes;
using test_support::ProcessResult;
using test_support::runProgram;
using test_support::TempFolder;

using image_test::haveTools;
using image_test::sha256Of;

// One folder disk and its images, made once for the program.
struct Images {
    TempFolder dir{"tarvel-images"};
    std::string folder, fat, raw, e01, two;
    std::string home;
};

Images& images() {
    static std::unique_ptr<Images> made;
    if (!made) {
        made = std::make_unique<Images>();
        Images& m = *made;
        m.folder = m.dir / "disk";
        m.home = m.dir / "home";
        fs::create_directories(m.home);
        sample::DiskOptions o;
        o.seconds = 4;
        o.channels = {};
        o.channels[0] = o.channels[1] = true;
        sample::makeDisk(m.folder, o);
        m.fat = m.dir / "disk.img";
        m.raw = m.dir / "disk.dd";
        m.e01 = m.dir / "disk.E01";
        m.two = m.dir / "two.dd";
        sample::writeSampleImage(m.folder, ImageKind::Fat, m.fat);
        sample::writeSampleImage(m.folder, ImageKind::Raw, m.raw);
        sample::writeSampleImage(m.folder, ImageKind::E01, m.e01);
        sample::ImageOptions two;
        two.twoVolumes = true;
        sample::writeSampleImage(m.folder, ImageKind::Raw, m.two, two);
    }
    return *made;
}

ProcessResult runExport(std::vector<std::string> args) {
    return image_test::runExportIn(images().home, std::move(args));
}

std::vector<std::string> outputsOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (!n.ends_with(".manifest.json") && !n.ends_with(".sha256") &&
            !n.ends_with(".report.html"))
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ImageSource : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTools())
            GTEST_SKIP() << "mkfs.fat, mtools or ewfacquire missing (scripts/install-deps.sh)";
    }
};

TEST_F(ImageSource, ExportsEqualTheFolderByteForByteAndLeaveTheImagesAsTheyWere) {
    Images& m = images();
    const std::vector<std::string> sources = {m.fat, m.raw, m.e01};
    std::vector<std::string> before;
    for (const auto& s : sources)
        before.push_back(sha256Of(s));
    for (const char* kind : {"drv", "avi", "mkv"}) {
        TempFolder want("tarvel-want");
        ProcessResult r = runExport({m.folder, want / (std::string("out.") + kind)});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto names = outputsOf(want.path());
        ASSERT_FALSE(names.empty());
        for (const auto& src : sources) {
            TempFolder got("tarvel-got");
            r = runExport({src, got / (std::string("out.") + kind)});
            ASSERT_EQ(r.status, 0) << src << ": " << r.err;
            ASSERT_EQ(outputsOf(got.path()), names) << src;
            for (const auto& n : names)
                EXPECT_EQ(fileBytes(got / n), fileBytes(want / n)) << src << " " << n;
        }
    }
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(sha256Of(sources[i]), before[i]) << sources[i];
}

TEST_F(ImageSource, ManifestNamesTheImageTheVolumeAndTheStoredHashesThatVerify) {
    Images& m = images();
    TempFolder out("tarvel-out");
    const ProcessResult r = runExport({m.e01, out / "out.drv", "--hash-sources"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(out / "out.drv.manifest.json");
    const auto j = nlohmann::json::parse(in);
    const auto& src = j["source"];
    EXPECT_EQ(src["image"]["path"], m.e01);
    EXPECT_EQ(src["image"]["format"], "ewf");
    EXPECT_EQ(src["image"]["files"][0]["sha256"], sha256Of(m.e01));
    EXPECT_EQ(src["image"]["acquisitionHashes"]["verified"], true);
    EXPECT_EQ(src["image"]["acquisitionHashes"]["md5"].get<std::string>().size(), 32u);
    EXPECT_EQ(src["volume"]["number"], 1);
    EXPECT_EQ(src["volume"]["offset"], sample::kFirstPartitionOffset);
    EXPECT_EQ(src["volume"]["partitionTable"], "dos");
    EXPECT_EQ(src["volume"]["fileSystem"], "fat32");
    ASSERT_FALSE(src["files"].empty());
    for (const auto& f : src["files"]) {
        const std::string inVolume = f["pathInVolume"];
        ASSERT_EQ(inVolume.size(), 17u) << inVolume;  // "/s/1110164700.l00"
        // The recording's own bytes, hashed through the image.
        EXPECT_EQ(f["sha256"], sha256Of(m.folder + inVolume)) << inVolume;
    }
}

TEST_F(ImageSource, VolumesAreSearchedListedAndChosen) {
    Images& m = images();
    ProcessResult r = runExport({m.two, "--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("volumes\t2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2: offset"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("holds s, d and e (read)"), std::string::npos) << r.out;
    r = runExport({m.two, "--list", "--volume", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runExport({m.two, "--list", "--volume", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not hold the folders s, d and e"), std::string::npos) << r.err;
    r = runExport({m.two, "--list", "--volume", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has no volume 3"), std::string::npos) << r.err;
    r = runExport({m.folder, "--list", "--volume", "1"});
    EXPECT_EQ(r.status, 2);
}

// The list as data reads the same figures out of an image as out of the
// folder it was made from: the spans and the l and i files' sizes (the sizes
// were once looked up as paths of this machine, and came out empty).
TEST_F(ImageSource, TheListAsDataOfAnImageIsTheFolders) {
    Images& m = images();
    // Every line with its path column (the fourth) left out.
    auto withoutPaths = [](const std::string& csv) {
        std::string out;
        std::istringstream lines(csv);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string f; std::getline(cells, f, ',');)
                fields.push_back(f);
            if (fields.size() > 3)
                fields.erase(fields.begin() + 3);
            for (const std::string& f : fields)
                out += f + ",";
            out += "\n";
        }
        return out;
    };
    const ProcessResult folder = runExport({m.folder, "--list", "--as", "csv"});
    ASSERT_EQ(folder.status, 0) << folder.err;
    for (const std::string& image : {m.fat, m.e01}) {
        const ProcessResult r = runExport({image, "--list", "--as", "csv"});
        ASSERT_EQ(r.status, 0) << image << ": " << r.err;
        EXPECT_EQ(withoutPaths(r.out), withoutPaths(folder.out)) << image;
    }
}

// Each bad image: exit 1 with the words given, or exit 3 (frames counted).
TEST_F(ImageSource, BadImagesEndWithAMessageOrCountedFramesNeverACrashOrHang) {
    Images& m = images();
    TempFolder bad("tarvel-bad");
    auto copy = [&](const std::string& from, const std::string& name) {
        fs::copy_file(from, bad / name);
        return bad / name;
    };
    auto overwrite = [](const std::string& path, uint64_t at, const std::vector<uint8_t>& bytes) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    };
    // Cut short inside the FAT: the file system cannot be opened.
    const std::string cut = copy(m.raw, "cut.dd");
    fs::resize_file(cut, sample::kFirstPartitionOffset + 4096);
    // Random bytes.
    const std::string noise = bad / "noise.img";
    {
        std::mt19937 rng(7);
        std::vector<uint8_t> b(4 << 20);
        for (auto& x : b)
            x = static_cast<uint8_t>(rng());
        std::ofstream(noise, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // An E01 in 1 MiB segments with its second segment gone.
    // (uncompressed, so that the recordings span several segments)
    const ProcessResult acq =
        runProgram("/usr/bin/ewfacquire",
                   {"-u", "-q", "-t", bad / "split", "-c", "none", "-S", "1048576", m.raw});
    ASSERT_EQ(acq.status, 0) << acq.err;
    const std::string split = bad / "split.E01";
    ASSERT_TRUE(fs::exists(bad / "split.E03"));
    fs::remove(bad / "split.E02");
    // An E01 with a damaged chunk: zeros in the middle of its compressed
    // chunks, which hold the recordings (the file system's tables come first).
    const std::string damaged = copy(m.e01, "damaged.E01");
    overwrite(damaged, fs::file_size(damaged) / 2, std::vector<uint8_t>(256, 0));

    struct Case {
        std::string image;
        int status;
        std::string words;  // in the messages, for status 1
    };
    const std::vector<Case> cases = {
        {cut, 1, "ends inside volume 1: cut short?"},
        {noise, 1, "No file system found in"},
        {split, 1, "reading it failed"},
        {damaged, 3, "could not be read"},
    };
    for (const Case& c : cases) {
        TempFolder out("tarvel-out");
        const ProcessResult r = runExport({c.image, out / "out.avi"});
        EXPECT_NE(r.status, 124) << c.image << " hung";
        EXPECT_EQ(r.status, c.status) << c.image << ": " << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << c.image << ": " << r.err;
    }
}

// A directory entry that claims more bytes than the file system holds: the
// file system shows no such file. Its recording is named all the same, in
// the list, the manifest and the report, and the export ends with 3.
TEST_F(ImageSource, ARecordingWhoseFileTheFileSystemHidesIsNamed) {
    Images& m = images();
    TempFolder bad("tarvel-hidden");
    const std::string image = bad / "hidden.img";
    fs::copy_file(m.fat, image);
    const std::string name = "1110164700.i00";
    const uint64_t iBytes = fs::file_size(m.folder + "/s/" + name);
    // Its short entry: extension I00, a file, the i file's size.
    std::vector<uint8_t> bytes = fileBytes(image);
    size_t entry = 0;
    for (size_t at = 0; at + 32 <= bytes.size() && !entry; at += 32) {
        const uint8_t* e = bytes.data() + at;
        const uint32_t size = e[28] | e[29] << 8 | e[30] << 16 | static_cast<uint32_t>(e[31]) << 24;
        if (std::memcmp(e + 8, "I00", 3) == 0 && (e[11] & 0x18) == 0 && size == iBytes)
            entry = at;
    }
    ASSERT_NE(entry, 0u);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(entry + 28));
        const char huge[4] = {'\xf0', '\xff', '\xff', '\x7f'};
        f.write(huge, 4);
    }
    const std::string lPath = image + "/1/s/1110164700.l00";
    const std::string words = lPath + ": the i file is missing (the image's file system shows";

    ProcessResult r = runExport({image, "--list"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\t" + lPath + "\ti-file-missing\t"), std::string::npos) << r.out;

    TempFolder out("tarvel-out");
    r = runExport({image, out / "out.drv"});
    EXPECT_EQ(r.status, 3) << r.err;
    const auto j = nlohmann::json::parse(std::ifstream(out / "out.drv.manifest.json"));
    EXPECT_EQ(j["complete"], false);
    bool named = false;
    for (const auto& line : j["leftOut"]["recordingsNotListed"])
        named = named || line.get<std::string>().rfind(words, 0) == 0;
    EXPECT_TRUE(named) << j["leftOut"].dump();
    std::ifstream report(out / "out.drv.report.html");
    const std::string html{std::istreambuf_iterator<char>(report), {}};
    EXPECT_NE(html.find(lPath), std::string::npos);
}

TEST_F(ImageSource, AFileSystemWithoutTheRecorderFoldersIsRefused) {
    TempFolder f("tarvel-plain");
    const std::string bare = f / "bare.img";
    const ProcessResult mk = runProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", bare, "40960"});
    ASSERT_EQ(mk.status, 0) << mk.err;
    const ProcessResult r = runExport({bare, "--list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No volume of " + bare + " holds the folders s, d and e"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("1: offset 0, 40 MiB, fat32\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarvel
