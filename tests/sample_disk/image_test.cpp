// Sample disk images, judged by tools that did not make them: The Sleuth
// Kit's mmls, fls and icat read the partitions, names and bytes back,
// fsck.fat checks the file system and ewfverify the E01.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sample_disk/sample_disk.h"
#include "sample_disk/sample_image.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace tarvel::sample {
namespace {

namespace fs = std::filesystem;
using test_support::fileBytes;
using test_support::runProgram;
using test_support::TempFolder;

// The tool's full path from PATH, or empty.
std::string find_tool(const std::string& name) {
    // getenv returns null when PATH is not set, and a string must not be built from null.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry between two colons stands for the current folder, as it does in a shell's
        // search. The first match wins, so the entries are tried in PATH order.
        const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        if (access(p.c_str(), X_OK) == 0)
            return p.string();
    }
    return {};
}

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so it must expand
// in the test body itself. Use it as the first statement, before any disk is made. The first tool
// that find_tool can't locate ends the test.
#define NEED_TOOLS(...)                    \
    for (const char* tool : {__VA_ARGS__}) \
        if (find_tool(tool).empty())       \
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";

// Every file and folder under root/s, root/d and root/e, by path relative to
// root, with the file's bytes (empty for a folder).
std::map<std::string, std::vector<uint8_t>> folderContent(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> m;
    for (const char* top : {"s", "d", "e"}) {
        // The recursive iterator yields what lies below its starting folder but not that folder,
        // so the top folder is entered by hand. fls lists it as a d/d line, and without this entry
        // the two maps would differ.
        m[top] = {};
        for (const auto& e : fs::recursive_directory_iterator(fs::path(root) / top)) {
            // Keys have the form s/sub, the same as the paths fls prints with -p, which lets the
            // two maps be compared directly.
            const std::string rel = fs::relative(e.path(), root).string();
            m[rel] = e.is_directory() ? std::vector<uint8_t>{} : fileBytes(e.path().string());
        }
    }
    return m;
}

// The same, read out of the image's volume at sector `sector` by fls and icat.
std::map<std::string, std::vector<uint8_t>> volumeContent(const std::string& image,
                                                          uint64_t sector) {
    std::map<std::string, std::vector<uint8_t>> m;
    // fls and icat take -o in sectors, not bytes. A bare file system without a partition table is
    // read with 0.
    const std::string offset = std::to_string(sector);
    const auto listing = runProgram(find_tool("fls"), {"-r", "-p", "-o", offset, image});
    // EXPECT rather than ASSERT, because a fatal assertion returns no value and so can't be used
    // in a function that returns a map. A failed tool still fails the test that called this.
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::stringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        // "r/r 24:\ts/1110164700.i00"; the $ names are the reader's own.
        const size_t tab = line.find('\t'), colon = line.find(':');
        if (tab == std::string::npos || colon == std::string::npos)
            continue;
        const std::string name = line.substr(tab + 1);
        if (name.starts_with("$"))
            continue;
        // Folders get an empty vector, matching what folderContent stores for them.
        if (line.starts_with("d/d")) {
            m[name] = {};
        } else {
            // The type and its blank take four characters. In the sample line above the colon is
            // at index 6, so two characters are taken, giving 24.
            const std::string inode = line.substr(4, colon - 4);
            const auto bytes = runProgram(find_tool("icat"), {"-o", offset, image, inode});
            EXPECT_EQ(bytes.status, 0) << name << ": " << bytes.err;
            m[name] = std::vector<uint8_t>(bytes.out.begin(), bytes.out.end());
        }
    }
    return m;
}

// mmls rows of the partitions: start sector and description.
std::vector<std::pair<uint64_t, std::string>> partitions(const std::string& image) {
    const auto r = runProgram(find_tool("mmls"), {image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<uint64_t, std::string>> v;
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // "002:  000:000   0000002048   0000075775   0000073728   Win95 FAT32 (0x0c)"
        std::stringstream f(line);
        // Words are split on blanks, so the column widths of mmls don't matter. The description
        // may hold blanks itself and is therefore read as the rest of the line.
        std::string slot, kind, start, end, length;
        f >> slot >> kind >> start >> end >> length;
        // Only a row whose second word looks like 000:000 is a partition. Headings and the rows
        // for tables and unallocated space fail here; a word of seven dashes has the right length
        // but no colon at index 3.
        if (kind.size() != 7 || kind[3] != ':')
            continue;
        std::string description;
        std::getline(f, description);
        description.erase(0, description.find_first_not_of(' '));
        // stoull reads base 10 here despite the leading zeros, so 0000002048 becomes 2048.
        v.emplace_back(std::stoull(start), description);
    }
    return v;
}

// A disk with a subfolder and loose files beside the recordings, so the image
// must carry more than recordings.
struct SmallDisk {
    // Must stay declared before root, whose initializer uses it.
    TempFolder dir{"tarvel-image"};
    std::string root = dir / "disk";
    SmallDisk(int seconds = 2) {
        DiskOptions o;
        o.recordings = {2, 1, 1};
        o.seconds = seconds;
        o.junk = true;
        // Has to run before notes.txt is written, since an ofstream does not create folders.
        // volumeContent keeps every listed name that doesn't begin with $, while folderContent
        // walks only s, d and e, so a notes.txt that got into an image would make the maps differ.
        makeDisk(root, o);
        // Not the image's business: only s, d and e go in.
        std::ofstream(root + "/notes.txt") << "left out\n";
    }
};

// Writes the same disk as a bare volume and as a partitioned image, compares both with the folder,
// then writes both again to show that the output is repeatable.
TEST(SampleImage, FatAndRawHoldTheFolderByteForByte) {
    NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "fsck.fat", "fls", "icat", "mmls");
    SmallDisk disk;
    const auto expected = folderContent(disk.root);
    // Makes sure that the disk really has a nested folder; otherwise the comparisons below would
    // pass without testing one.
    ASSERT_TRUE(expected.count("s/sub"));

    // The images go beside the disk folder, not into it, so they can't become part of their own
    // source.
    const std::string fat = disk.dir / "disk.fat", raw = disk.dir / "disk.raw";
    writeSampleImage(disk.root, ImageKind::Fat, fat);
    writeSampleImage(disk.root, ImageKind::Raw, raw);

    // With -n fsck.fat only reports and doesn't write, which keeps the file as writeSampleImage
    // left it for the byte comparison below.
    const auto check = runProgram(find_tool("fsck.fat"), {"-n", fat});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(volumeContent(fat, 0), expected);

    const auto parts = partitions(raw);
    // ASSERT, because parts[0] is read next.
    ASSERT_EQ(parts.size(), 1u);
    // The constant is in bytes and mmls counts 512-byte sectors: a start of 2048 would be byte
    // 1048576.
    EXPECT_EQ(parts[0].first, kFirstPartitionOffset / 512);
    EXPECT_NE(parts[0].second.find("FAT32 (0x0c)"), std::string::npos) << parts[0].second;
    EXPECT_EQ(volumeContent(raw, parts[0].first), expected);

    // The bare volume is the partition's content, and both come out the same
    // every time.
    const auto fatBytes = fileBytes(fat), rawBytes = fileBytes(raw);
    // Only sizes are compared here: the raw image must have room for the space ahead of the
    // partition plus the whole volume.
    ASSERT_GE(rawBytes.size(), kFirstPartitionOffset + fatBytes.size());
    EXPECT_GE(fatBytes.size(), 33u << 20);
    // The first images are already in memory, so the second run can write to the same paths.
    writeSampleImage(disk.root, ImageKind::Fat, fat);
    writeSampleImage(disk.root, ImageKind::Raw, raw);
    EXPECT_TRUE(fileBytes(fat) == fatBytes);
    EXPECT_TRUE(fileBytes(raw) == rawBytes);
}

TEST(SampleImage, E01InSeveralSegmentsVerifiesAndHoldsTheDisk) {
    NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "ewfacquire", "ewfverify", "fls", "icat", "mmls");
    // Six seconds instead of the default two give more data to spread over the 1 MiB segments set
    // below; the test relies on at least two segments being filled.
    SmallDisk disk(6);
    const std::string e01 = disk.dir / "disk.E01";
    ImageOptions o;
    o.segmentBytes = 1 << 20;
    writeSampleImage(disk.root, ImageKind::E01, e01, o);
    EXPECT_TRUE(fs::exists(disk.dir / "disk.E02"));
    // No raw intermediate may be left beside the finished E01.
    EXPECT_FALSE(fs::exists(disk.dir / "disk.raw-partial"));

    // ewfverify recomputes the hash of the stored media and compares it with the one kept in the
    // E01. Only the first segment is named; the tools find the following ones by their extension.
    const auto verify = runProgram(find_tool("ewfverify"), {"-q", e01});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    const auto parts = partitions(e01);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(volumeContent(e01, parts[0].first), folderContent(disk.root));
}

TEST(SampleImage, TwoVolumesOnlyTheSecondHoldsTheDisk) {
    NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "fls", "icat", "mmls");
    SmallDisk disk;
    const std::string raw = disk.dir / "two.raw";
    ImageOptions o;
    o.twoVolumes = true;
    writeSampleImage(disk.root, ImageKind::Raw, raw, o);
    const auto parts = partitions(raw);
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& p : parts)
        EXPECT_NE(p.second.find("FAT32 (0x0c)"), std::string::npos) << p.second;
    EXPECT_EQ(parts[0].first, kFirstPartitionOffset / 512);
    // An unreadable volume can't pass for an empty one, since volumeContent also expects fls to
    // exit with 0.
    EXPECT_TRUE(volumeContent(raw, parts[0].first).empty());
    EXPECT_EQ(volumeContent(raw, parts[1].first), folderContent(disk.root));
}

// There is no NEED_TOOLS here: the first cases are refused for their arguments, and the last one
// wants the tools to be missing.
TEST(SampleImage, RefusalsAndMissingTools) {
    const std::string prog = std::string(TARVEL_BINARY_DIR) + "/make-sample-disk";
    if (!fs::exists(prog))
        GTEST_SKIP() << "make-sample-disk not built";
    TempFolder dir("tarvel-image");
    const std::string root = dir / "disk", image = dir / "disk.img";
    const std::vector<std::string> small{root, "--recordings", "1,0,0", "--seconds",
                                         "1",  "--force"};
    // Works on a copy, so the options of one case don't carry over into the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = small;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        // Needs at least two entries, because the failure message below prints the first two.
        std::vector<std::string> extra;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {{"--image", "raw"}, "--image needs --image-file"},
             {{"--image-file", image}, "--image-file needs --image"},
             {{"--image", "vhd", "--image-file", image}, "expected fat, raw or e01"},
             {{"--image", "e01", "--image-file", image}, "ends in .E01"},
             {{"--image", "fat", "--image-file", image, "--two-volumes"}, "raw or e01"},
             {{"--image", "raw", "--image-file", image, "--segment-mb", "2"}, "e01"},
         }) {
        const auto r = runProgram(prog, with(c.extra));
        // Exit status 2 stands for wrong arguments, as opposed to 1 for the missing tool further
        // down.
        EXPECT_EQ(r.status, 2) << c.extra[0] << " " << c.extra[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(image));
    }

    // Without the tools on PATH: a clear message, exit 1, no image left.
    const std::string empty = dir / "no-tools";
    // The folder exists but holds nothing, so no tool can be found through PATH. The program
    // itself is started by its full path and doesn't depend on it.
    fs::create_directories(empty);
    test_support::ProcessOptions noTools;
    noTools.environment = {{"PATH", empty}};
    const auto r = runProgram(prog, with({"--image", "fat", "--image-file", image}), noTools);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mkfs.fat not found; install the package dosfstools"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(image));
    EXPECT_TRUE(fs::exists(root + "/s/1110164700.l00"));  // the folder is still written
}

}  // namespace
}  // namespace tarvel::sample
