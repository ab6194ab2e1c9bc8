// Sample disk images through mkfs.fat, mtools and ewfacquire, run without a
// shell: every argument goes to the tool as it is, and every exit status is
// checked.
#include "sample_disk/sample_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "engine/formats/endian.h"

extern char** environ;

namespace tarvel::sample {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSector = 512;
// The disk's first recording starts then (2005/3/7 3:5:0 UTC); every file and
// folder in the volume is stamped with it.
constexpr const char* kTimestamp = "1110164700";
constexpr const char* kVolumeId = "54415256";
constexpr uint32_t kDiskSignature = 0x54415256;
constexpr int kFilesPerCopy = 200;  // keeps each mcopy's argument vector small

struct Tool {
    const char* name;
    const char* package;
};
constexpr Tool kMkfs{"mkfs.fat", "dosfstools"};
constexpr Tool kMmd{"mmd", "mtools"};
constexpr Tool kMcopy{"mcopy", "mtools"};
constexpr Tool kEwfacquire{"ewfacquire", "ewf-tools"};

// Runs a tool with stdin and stdout on /dev/null (so a question can never wait
// for an answer, and its chatter stays out of ours); its stderr is ours.
void run(const Tool& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argvText{tool.name};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // mtools stamps files and folders with SOURCE_DATE_EPOCH and writes FAT's
    // local times in TZ; the check of the image's geometry is for floppies.
    std::vector<std::string> envText{"MTOOLS_SKIP_CHECK=1",
                                     std::string("SOURCE_DATE_EPOCH=") + kTimestamp, "TZ=UTC",
                                     "LC_ALL=C"};
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("MTOOLS_SKIP_CHECK=") && !v.starts_with("SOURCE_DATE_EPOCH=") &&
            !v.starts_with("TZ=") && !v.starts_with("LC_ALL="))
            envText.emplace_back(v);
    }
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, tool.name, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT)
        throw std::runtime_error(std::string(tool.name) + " not found; install the package " +
                                 tool.package);
    if (rc != 0)
        throw std::runtime_error(std::string("cannot run ") + tool.name + ": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error(std::string("lost ") + tool.name + ": " +
                                     std::strerror(errno));
    if (WIFSIGNALED(status))
        throw std::runtime_error(std::string(tool.name) + " was ended by signal " +
                                 std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(tool.name) + " failed (exit status " +
                                 std::to_string(WEXITSTATUS(status)) + ")");
}

// What goes into the volume, in the order it is added: folders before what
// they hold, names sorted, so that directory entries and clusters always come
// out in the same places.
struct Content {
    std::vector<std::string> folders;                                     // relative: "s", "s/sub"
    std::vector<std::pair<std::string, std::vector<std::string>>> files;  // folder, its files
    uint64_t clusters512 = 0;  // clusters needed at 512 bytes each
    uint64_t clusters4k = 0;   // at 4096
};

void addFolder(Content& c, const fs::path& root, const std::string& rel) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root / rel, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec)
        throw std::runtime_error("cannot list " + (root / rel).string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    c.folders.push_back(rel);
    std::vector<std::string> files, subfolders;
    // A long name takes up to three 32-byte entries; "." and ".." two more.
    uint64_t dirBytes = 64 + 96 * entries.size();
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink(ec) || !(e.is_regular_file(ec) || e.is_directory(ec)))
            throw std::runtime_error("neither file nor folder: " + e.path().string());
        if (e.is_directory(ec)) {
            subfolders.push_back(rel + "/" + name);
            continue;
        }
        files.push_back(e.path().string());
        const uint64_t size = e.file_size(ec);
        if (ec)
            throw std::runtime_error("cannot read the size of " + e.path().string());
        c.clusters512 += (size + 511) / 512;
        c.clusters4k += (size + 4095) / 4096;
    }
    c.clusters512 += (dirBytes + 511) / 512;
    c.clusters4k += (dirBytes + 4095) / 4096;
    c.files.emplace_back(rel, std::move(files));
    for (const std::string& sub : subfolders)
        addFolder(c, root, sub);
}

Content gather(const std::string& folder) {
    Content c;
    // Absolute, so that no file name can look like one of mcopy's options.
    const fs::path root = fs::absolute(folder);
    for (const char* name : {"s", "d", "e"}) {
        std::error_code ec;
        if (!fs::is_directory(root / name, ec))
            throw std::invalid_argument(folder + " holds no folder " + name);
        addFolder(c, root, name);
    }
    return c;
}

// A FAT32 volume's size and cluster size for the content, with room to spare.
// FAT32 wants at least 65525 clusters: small volumes take 512-byte clusters
// (about 34 MB at least), large ones 4 KiB.
struct Geometry {
    uint64_t bytes;
    int sectorsPerCluster;
};

Geometry geometryFor(const Content& c) {
    constexpr uint64_t kMinClusters = 65525 + 1024;
    const bool small = c.clusters512 < 192 * 2048;
    const int spc = small ? 1 : 8;
    const uint64_t used = small ? c.clusters512 : c.clusters4k;
    const uint64_t clusters = std::max(kMinClusters, used + used / 16 + 2048);
    const uint64_t fatSectors = ((clusters + 2) * 4 + kSector - 1) / kSector;
    const uint64_t sectors = 32 + 2 * fatSectors + clusters * spc;
    const uint64_t mib = 2048;  // sectors
    return {(sectors + mib - 1) / mib * mib * kSector, spc};
}

// Makes a FAT32 file system of geom.bytes in path at byte offset (an existing
// file of the right size when offset > 0) and fills it with the content.
void makeVolume(const std::string& path, uint64_t offset, const Geometry& geom,
                const Content* content) {
    std::vector<std::string> mkfs{
        "-F", "32", "-s", std::to_string(geom.sectorsPerCluster), "-i", kVolumeId, "--invariant"};
    if (offset == 0) {
        mkfs.insert(mkfs.begin(), "-C");
    } else {
        // The boot sector's hidden sectors name where the partition starts.
        const std::string start = std::to_string(offset / kSector);
        for (const std::string& a : {std::string("--offset=") + start, std::string("-h"), start})
            mkfs.push_back(a);
    }
    mkfs.push_back(path);
    mkfs.push_back(std::to_string(geom.bytes / 1024));
    run(kMkfs, mkfs);
    if (!content)
        return;

    const std::string image = offset == 0 ? path : path + "@@" + std::to_string(offset);
    std::vector<std::string> mmd{"-i", image};
    for (const std::string& f : content->folders)
        mmd.push_back("::/" + f);
    run(kMmd, mmd);
    for (const auto& [rel, files] : content->files)
        for (size_t k = 0; k < files.size(); k += kFilesPerCopy) {
            std::vector<std::string> args{"-i", image};
            const size_t end = std::min(files.size(), k + kFilesPerCopy);
            args.insert(args.end(), files.begin() + static_cast<std::ptrdiff_t>(k),
                        files.begin() + static_cast<std::ptrdiff_t>(end));
            args.push_back("::/" + rel + "/");
            run(kMcopy, args);
        }
}

// One partition entry of an MBR: CHS as 255 heads and 63 sectors a track, the
// largest CHS for what lies past it (readers go by the LBA fields).
void putChs(uint8_t* p, uint64_t lba) {
    uint64_t c = lba / (255 * 63), h = (lba / 63) % 255, s = lba % 63 + 1;
    if (c > 1023) {
        c = 1023;
        h = 254;
        s = 63;
    }
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(c & 0xFF);
}

void putPartition(uint8_t* mbr, int index, uint64_t start, uint64_t bytes) {
    const uint64_t first = start / kSector, count = bytes / kSector;
    if (first + count > 0xFFFFFFFFull)
        throw std::invalid_argument("disk too large for an MBR");
    uint8_t* e = mbr + 446 + 16 * index;
    e[0] = 0x00;  // not bootable
    putChs(e + 1, first);
    e[4] = 0x0C;  // FAT32, LBA
    putChs(e + 5, first + count - 1);
    putU32le(e + 8, static_cast<uint32_t>(first));
    putU32le(e + 12, static_cast<uint32_t>(count));
}

// Written by hand rather than by sfdisk: four fields, and a fixed disk
// signature without a script fed through a pipe.
void makeRaw(const std::string& path, const Content& content, const ImageOptions& o) {
    const Geometry data = geometryFor(content);
    const Geometry empty = geometryFor(Content{});
    std::vector<std::pair<uint64_t, Geometry>> parts;
    uint64_t at = kFirstPartitionOffset;
    if (o.twoVolumes) {
        parts.emplace_back(at, empty);
        at += empty.bytes;
    }
    parts.emplace_back(at, data);

    std::array<uint8_t, 512> mbr{};
    putU32le(mbr.data() + 440, kDiskSignature);
    for (size_t k = 0; k < parts.size(); ++k)
        putPartition(mbr.data(), static_cast<int>(k), parts[k].first, parts[k].second.bytes);
    putU16le(mbr.data() + 510, 0xAA55);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const bool ok = ::write(fd, mbr.data(), mbr.size()) == static_cast<ssize_t>(mbr.size());
    const int err = errno;
    if (::close(fd) != 0 || !ok)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(ok ? errno : err));
    // The file grows one partition at a time: mkfs.fat takes the room after the
    // offset for its volume and warns when the file holds more.
    for (size_t k = 0; k < parts.size(); ++k) {
        std::error_code ec;
        fs::resize_file(path, parts[k].first + parts[k].second.bytes, ec);
        if (ec)
            throw std::runtime_error("cannot write " + path + ": " + ec.message());
        makeVolume(path, parts[k].first, parts[k].second,
                   k + 1 == parts.size() ? &content : nullptr);
    }
}

bool endsWithE01(const std::string& path) {
    if (path.size() < 5)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& ch : tail)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".e01";
}

// The segment files ewfacquire writes after base.E01: E02..E99, then EAA...
void removeSegments(const std::string& base) {
    std::error_code ec;
    fs::remove(base + ".E01", ec);
    for (int k = 2; k <= 99; ++k) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".E%02d", k);
        if (!fs::remove(base + ext, ec))
            return;
    }
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'Z'; ++b)
            if (!fs::remove(base + ".E" + a + b, ec))
                return;
}

void makeE01(const std::string& path, const Content& content, const ImageOptions& o) {
    const std::string base = path.substr(0, path.size() - 4);
    const std::string raw = base + ".raw-partial";
    removeSegments(base);
    try {
        makeRaw(raw, content, o);
        std::vector<std::string> args{"-u", "-q",
                                      "-t", base,
                                      "-f", "encase6",
                                      "-c", "fast",
                                      "-d", "sha256",
                                      "-C", "sample",
                                      "-D", "sample recorder disk",
                                      "-e", "make-sample-disk",
                                      "-E", "1",
                                      "-N", "made by make-sample-disk"};
        if (o.segmentBytes > 0) {
            args.push_back("-S");
            args.push_back(std::to_string(o.segmentBytes));
        }
        args.push_back(raw);
        run(kEwfacquire, args);
    } catch (...) {
        std::error_code ec;
        fs::remove(raw, ec);
        removeSegments(base);
        throw;
    }
    std::error_code ec;
    fs::remove(raw, ec);
    // ewfacquire names the first segment base.E01 whatever case path used.
    if (path != base + ".E01")
        fs::rename(base + ".E01", path, ec);
    if (ec)
        throw std::runtime_error("cannot name " + path + ": " + ec.message());
}

}  // namespace

std::optional<ImageKind> parseImageKind(std::string_view text) {
    if (text == "fat")
        return ImageKind::Fat;
    if (text == "raw")
        return ImageKind::Raw;
    if (text == "e01")
        return ImageKind::E01;
    return std::nullopt;
}

void writeSampleImage(const std::string& folder, ImageKind kind, const std::string& path,
                      const ImageOptions& options) {
    if (path.empty())
        throw std::invalid_argument("no image file given");
    if (kind == ImageKind::E01 && !endsWithE01(path))
        throw std::invalid_argument("an E01 image's name ends in .E01: " + path);
    if (kind == ImageKind::E01 && options.segmentBytes > 0 && options.segmentBytes < (1u << 20))
        throw std::invalid_argument("E01 segments hold at least 1 MiB");
    if (kind == ImageKind::Fat && options.twoVolumes)
        throw std::invalid_argument("two volumes need a partitioned image (raw or e01)");
    const Content content = gather(folder);
    if (kind == ImageKind::E01) {
        makeE01(path, content, options);
        return;
    }
    std::error_code ec;
    fs::remove(path, ec);
    try {
        if (kind == ImageKind::Fat)
            makeVolume(path, 0, geometryFor(content), &content);
        else
            makeRaw(path, content, options);
    } catch (...) {
        fs::remove(path, ec);
        throw;
    }
}

}  // namespace tarvel::sample
