#include "engine/export/output_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "engine/export/avi_writer.h"
#include "engine/export/manifest.h"
#include "engine/export/output_kind_table.h"
#include "engine/formats/endian.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"
#include "engine/io/source_volume.h"

namespace tarvel {

namespace {

// "dir/" of "dir/name" (with its slash), empty for a bare name.
std::string folderPrefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> p(::realpath(path.c_str(), nullptr), &std::free);
    if (!p)
        return std::nullopt;
    return std::string(p.get());
}

// Whether the folder `path` (resolved) is `root` or lies below it, told by
// device and inode rather than by name: a bind mount shows the source disk's
// folders under another path, with their own device and inode numbers.
bool inside(const std::string& path, const struct stat& root) {
    std::string at = path;
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino)
            return true;
        if (at == "/" || at.empty())
            return false;
        const size_t slash = at.rfind('/');
        at = slash == 0 || slash == std::string::npos ? std::string("/") : at.substr(0, slash);
    }
}

// Part names "<head>(<n>)<tail>" for n >= 1, as the writers number them.
struct PartPattern {
    std::string head;  // up to and including "("
    std::string tail;  // from ")"
    bool matches(const std::string& name) const {
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            return false;
        const std::string digits =
            name.substr(head.size(), name.size() - head.size() - tail.size());
        return digits.size() <= 9 && digits[0] != '0' &&
               digits.find_first_not_of("0123456789") == std::string::npos;
    }
};

PartPattern partPattern(const std::string& partOne) {
    // partOne ends with "(1)" and a four-character extension.
    const std::string base = baseOf(partOne);
    return {base.substr(0, base.size() - 6), base.substr(base.size() - 5)};
}

// An .mkv, an .mp4 or a still is never split: every "part" of it is its one file.
std::string partName(const std::string& saveName, OutputKind kind, int channel, int part) {
    switch (kind) {
        case OutputKind::Drv:
            return drvPartName(saveName, part);
        case OutputKind::Avi:
            return aviChannelName(saveName, channel, part);
        case OutputKind::Mkv:
            return mkvChannelName(saveName, channel);
        case OutputKind::Still:
            return stillChannelName(saveName, channel);
        case OutputKind::Mp4:
            return mp4ChannelName(saveName, channel);
    }
    return drvPartName(saveName, part);
}

// A Matroska file's pictures and audio lie in clusters after its header and
// track list.
constexpr uint8_t kClusterId[4] = {0x1F, 0x43, 0xB6, 0x75};
constexpr size_t kMkvHeadBytes = 8192;

bool mkvHasCluster(const std::string& path) {
    InputFile in(4096);
    if (!in.open(path))
        return false;
    std::vector<uint8_t> head(kMkvHeadBytes);
    const size_t n = in.read(head.data(), head.size());
    return std::search(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n),
                       std::begin(kClusterId),
                       std::end(kClusterId)) != head.begin() + static_cast<std::ptrdiff_t>(n);
}

// An MP4 file is whole once its index ("moov") is written, which happens at
// its end; its pictures lie in an "mdat" box. One without its index plays
// nowhere.
bool mp4IsWhole(const std::string& path) {
    InputFile in(4096);
    if (!in.open(path))
        return false;
    const auto size = in.size();
    if (!size)
        return false;
    bool index = false, data = false;
    uint64_t at = 0;
    for (int boxes = 0; boxes < 64 && at + 8 <= *size; ++boxes) {
        uint8_t head[16];
        if (in.readAt(at, head, 8) != 8)
            return false;
        uint64_t length = getU32be(head);
        if (length == 1) {  // a 64-bit length follows the type
            if (in.readAt(at + 8, head + 8, 8) != 8)
                return false;
            length = (uint64_t{getU32be(head + 8)} << 32) | getU32be(head + 12);
        } else if (length == 0) {
            length = *size - at;  // runs to the end
        }
        if (length < 8 || length > *size - at)
            return false;
        index = index || std::memcmp(head + 4, "moov", 4) == 0;
        data = data || (std::memcmp(head + 4, "mdat", 4) == 0 && length > 16);
        at += length;
    }
    return index && data;
}

// A small text file of the kernel's (sysfs), without its trailing newline;
// empty when it cannot be read.
std::string kernelText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    char buf[PATH_MAX + 2];
    ssize_t got;
    do {
        got = ::read(fd, buf, sizeof buf - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return {};
    std::string text(buf, static_cast<size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// What the file system on `dev` is kept on: the device itself, the disk of a
// partition, what a mapped device lies on, and the file behind a loop
// device. A file system on any of them changes the source when written.
struct Storage {
    std::vector<uint64_t> devices;
    std::vector<std::string> loopFiles;
};

Storage storageOf(dev_t dev) {
    Storage s;
    std::vector<std::string> toSee = {std::to_string(major(dev)) + ":" +
                                      std::to_string(minor(dev))};
    std::set<std::string> seen;
    // A stack of mapped devices is a handful deep; the bound keeps a strange
    // sysfs from holding the check up.
    while (!toSee.empty() && seen.size() < 64) {
        const std::string id = toSee.back();
        toSee.pop_back();
        if (!seen.insert(id).second)
            continue;
        unsigned maj = 0, min = 0;
        if (std::sscanf(id.c_str(), "%u:%u", &maj, &min) != 2)
            continue;
        const auto at = realPath("/sys/dev/block/" + id);
        if (!at)
            continue;
        s.devices.push_back(static_cast<uint64_t>(makedev(maj, min)));
        if (const std::string file = kernelText(*at + "/loop/backing_file"); !file.empty())
            s.loopFiles.push_back(file);
        struct stat partition {};
        if (::stat((*at + "/partition").c_str(), &partition) == 0) {
            if (const std::string disk = kernelText(folderOf(*at) + "/dev"); !disk.empty())
                toSee.push_back(disk);
        }
        if (DIR* d = ::opendir((*at + "/slaves").c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    if (const std::string below = kernelText(*at + "/slaves/" + e->d_name + "/dev");
                        !below.empty())
                        toSee.push_back(below);
            ::closedir(d);
        }
    }
    return s;
}

bool sameFile(const struct stat& st, const SourceIdentity& s) {
    return (static_cast<uint64_t>(st.st_dev) == s.device &&
            static_cast<uint64_t>(st.st_ino) == s.inode) ||
           (S_ISBLK(st.st_mode) && s.blockDevice != 0 &&
            static_cast<uint64_t>(st.st_rdev) == s.blockDevice);
}

}  // namespace

namespace {

// With `recordings` false only the files of image sources: a look per
// recording is only taken once a name of the export exists.
std::vector<SourceIdentity> sourceFilesOf(const ExportRequest& request, bool recordings) {
    std::vector<std::string> paths;
    std::set<const VolumeOrigin*> images;
    for (const auto& l : request.recordings) {
        if (const auto volume = attachedVolume(l)) {
            // Inside an image: the files of the image are what the job reads.
            const VolumeOrigin* o = volume->origin();
            if (o && images.insert(o).second) {
                paths.push_back(o->imagePath);
                paths.insert(paths.end(), o->imageFiles.begin(), o->imageFiles.end());
            }
            continue;
        }
        if (recordings) {
            paths.push_back(l);
            paths.push_back(withKind(l, 'i'));
        }
    }
    std::vector<SourceIdentity> out;
    for (const auto& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0)
            continue;
        SourceIdentity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                          S_ISBLK(st.st_mode) ? static_cast<uint64_t>(st.st_rdev) : 0, p};
        const bool known = std::any_of(out.begin(), out.end(), [&](const SourceIdentity& s) {
            return s.device == id.device && s.inode == id.inode;
        });
        if (!known)
            out.push_back(std::move(id));
    }
    return out;
}

}  // namespace

std::vector<SourceIdentity> sourceFilesOf(const ExportRequest& request) {
    return sourceFilesOf(request, true);
}

const SourceIdentity* sourceFileAt(const std::vector<SourceIdentity>& sources,
                                   const std::string& path) {
    struct stat followed {
    }, itself{};
    const bool haveFollowed = ::stat(path.c_str(), &followed) == 0;
    const bool haveItself = ::lstat(path.c_str(), &itself) == 0;
    for (const auto& s : sources)
        if ((haveFollowed && sameFile(followed, s)) || (haveItself && sameFile(itself, s)))
            return &s;
    return nullptr;
}

OutputPlan checkOutputNames(const std::string& saveName, OutputKind kind) {
    OutputPlan plan;
    if (saveName.empty())
        return plan;
    std::string longest =
        partName(saveName, kind, 16, kLongestPartNumber) + kTemporaryMark + std::string(6, 'x');
    // The manifest is written under a temporary name of its own.
    const std::string manifest =
        manifestPathOf(saveName, kind) + kTemporaryMark + std::string(6, 'x');
    if (baseOf(manifest).size() > baseOf(longest).size())
        longest = manifest;
    long nameMax = ::pathconf(folderOf(longest).c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    plan.name = partName(saveName, kind, 1, 0);
    if (baseOf(longest).size() > static_cast<size_t>(nameMax)) {
        plan.verdict = OutputVerdict::NameTooLong;
        plan.neededChars = baseOf(longest).size();
        plan.limitChars = static_cast<size_t>(nameMax);
    } else if (longest.size() >= PATH_MAX) {
        plan.verdict = OutputVerdict::NameTooLong;
        plan.neededChars = longest.size();
        plan.limitChars = PATH_MAX - 1;
    }
    return plan;
}

OutputPlan planOutputs(const ExportRequest& request) {
    OutputPlan plan = checkOutputNames(request.outputName, request.kind);
    if (plan.verdict != OutputVerdict::Ready || request.outputName.empty())
        return plan;
    plan.name.clear();
    // Every channel's names belong to the export of the save name, not only
    // the channels this job writes: an earlier export of more channels goes
    // as a whole, so none of its files stays beside the new ones without the
    // manifest that proved it.
    std::vector<PartPattern> parts;
    std::set<std::string> otherFirsts;
    const OutputKindFacts& facts = outputKindFacts(request.kind);
    for (int c = 1; c <= 16; ++c) {
        const std::string first = partName(request.outputName, request.kind, c, 0);
        if (!facts.perChannel || request.channels.hasChannel(c))
            plan.firstNames.push_back(first);
        else
            otherFirsts.insert(baseOf(first));
        // A still's view beside its picture belongs to the export as well.
        if (request.kind == OutputKind::Still)
            otherFirsts.insert(baseOf(stillViewName(request.outputName, c)));
        if (facts.split)
            parts.push_back(partPattern(partName(request.outputName, request.kind, c, 1)));
        if (!facts.perChannel)
            break;
    }
    if (plan.firstNames.empty())
        return plan;
    const std::string folder = folderOf(plan.firstNames[0]);
    const std::string prefix = folderPrefix(plan.firstNames[0]);
    plan.sourceFiles = sourceFilesOf(request, false);

    // A device source, or an image whose file backs a loop device: the output
    // folder's file system must not be kept on it.
    if (struct stat folderSt{};
        !plan.sourceFiles.empty() && ::stat(folder.c_str(), &folderSt) == 0) {
        const Storage storage = storageOf(folderSt.st_dev);
        for (const auto& s : plan.sourceFiles) {
            bool on = s.blockDevice != 0 &&
                      std::find(storage.devices.begin(), storage.devices.end(), s.blockDevice) !=
                          storage.devices.end();
            for (const auto& file : storage.loopFiles) {
                struct stat st {};
                on = on || (::stat(file.c_str(), &st) == 0 && sameFile(st, s));
            }
            if (on) {
                plan.verdict = OutputVerdict::InsideSource;
                plan.name = folder;
                plan.source = s.path;
                return plan;
            }
        }
    }

    // The source disk: the folder above each recording's s, d or e.
    if (const auto outReal = realPath(folder)) {
        std::set<std::string> roots;
        for (const auto& r : request.recordings)
            roots.insert(folderOf(folderOf(r)));
        for (const auto& root : roots) {
            struct stat rootSt {};
            if (::stat(root.c_str(), &rootSt) == 0 && S_ISDIR(rootSt.st_mode) &&
                inside(*outReal, rootSt)) {
                plan.verdict = OutputVerdict::InsideSource;
                plan.name = folder;
                plan.source = root;
                return plan;
            }
        }
    }

    // Existing first names, then whatever else of the save name the folder holds.
    std::set<std::string> firstBases;
    for (const auto& f : plan.firstNames) {
        firstBases.insert(baseOf(f));
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0)
            plan.existing.push_back(f);
    }
    // The manifest and its sums file describe this export: they go with it.
    const std::set<std::string> recordBases = {
        baseOf(manifestPathOf(request.outputName, request.kind)),
        baseOf(sumsPathOf(request.outputName, request.kind)),
        baseOf(reportPathOf(request.outputName, request.kind))};
    auto isOutputName = [&](const std::string& name) {
        return firstBases.count(name) > 0 || otherFirsts.count(name) > 0 ||
               recordBases.count(name) > 0 ||
               std::any_of(parts.begin(), parts.end(),
                           [&](const PartPattern& p) { return p.matches(name); });
    };
    std::vector<std::string> others;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (firstBases.count(name))
                continue;
            const bool temporary =
                name.size() > kTemporarySuffixBytes &&
                isTemporaryNameOf(name, name.substr(0, name.size() - kTemporarySuffixBytes)) &&
                isOutputName(name.substr(0, name.size() - kTemporarySuffixBytes));
            if (temporary || isOutputName(name))
                others.push_back(prefix + name);
        }
        ::closedir(d);
    }
    std::sort(others.begin(), others.end());
    plan.existing.insert(plan.existing.end(), others.begin(), others.end());
    if (plan.existing.empty())
        return plan;
    plan.sourceFiles = sourceFilesOf(request, true);

    // An existing name that is a source file under any name (itself, a hard
    // or symbolic link to it, another node of its device) is refused
    // outright: the job never goes near it.
    for (const auto& e : plan.existing) {
        if (const SourceIdentity* in = sourceFileAt(plan.sourceFiles, e)) {
            plan.verdict = OutputVerdict::IsInput;
            plan.name = e;
            plan.source = in->path;
            return plan;
        }
    }
    // A folder under a name of the export is not the export's: it is never
    // moved or removed, and the job does not start.
    for (const auto& e : plan.existing) {
        struct stat st {};
        if (::lstat(e.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            plan.verdict = OutputVerdict::IsFolder;
            plan.name = e;
            return plan;
        }
    }
    plan.verdict = OutputVerdict::Exists;
    return plan;
}

std::string describe(const OutputPlan& plan) {
    switch (plan.verdict) {
        case OutputVerdict::Ready:
            return {};
        case OutputVerdict::Exists: {
            std::string text = "These files already exist:";
            for (const auto& e : plan.existing)
                text += "\n" + e;
            return text;
        }
        case OutputVerdict::NameTooLong:
            return "The output name is too long: " + plan.name + " (its parts need names of " +
                   std::to_string(plan.neededChars) + " characters; at most " +
                   std::to_string(plan.limitChars) + " are possible)";
        case OutputVerdict::IsInput:
            return "The output " + plan.name + " is the source file " + plan.source +
                   ": the recorder disk is only read, never written.";
        case OutputVerdict::IsFolder:
            return "The output name " + plan.name +
                   " is taken by a folder: it is not replaced. Move it away or choose another "
                   "name.";
        case OutputVerdict::InsideSource:
            return "The output folder " + plan.name + " is on the source disk " + plan.source +
                   ": the recorder disk is only read, never written. Choose a folder elsewhere.";
    }
    return {};
}

bool outputsAllowed(const OutputPlan& plan, bool overwrite, std::string& why) {
    if (plan.verdict == OutputVerdict::Ready ||
        (plan.verdict == OutputVerdict::Exists && overwrite))
        return true;
    why = describe(plan);
    return false;
}

uint64_t replacedBytes(const OutputPlan& plan) {
    if (plan.existing.empty())
        return 0;
    struct stat folder {};
    if (::stat(folderOf(plan.existing.front()).c_str(), &folder) != 0)
        return 0;
    uint64_t bytes = 0;
    for (const auto& e : plan.existing) {
        struct stat st {};
        if (::lstat(e.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            st.st_dev == folder.st_dev)
            bytes += static_cast<uint64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
    }
    return bytes;
}

EarlierExport::~EarlierExport() {
    restore();
}

bool EarlierExport::setAside(const OutputPlan& plan, std::string& why) {
    if (plan.existing.empty())
        return true;
    // Whatever planned it: a source file is never moved, so never removed.
    for (const auto& e : plan.existing) {
        if (const SourceIdentity* in = sourceFileAt(plan.sourceFiles, e)) {
            why = "The output " + e + " is the source file " + in->path +
                  ": the recorder disk is only read, never written.";
            return false;
        }
    }
    std::string folder = folderPrefix(plan.existing.front()) + ".tarvel-old-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        why = "Cannot set the earlier export aside in " + folderOf(plan.existing.front()) + ": " +
              std::strerror(errno);
        return false;
    }
    folder_ = folder;
    for (const auto& e : plan.existing) {
        if (::rename(e.c_str(), (folder_ + "/" + baseOf(e)).c_str()) == 0) {
            names_.push_back(e);
        } else if (errno != ENOENT) {
            why = "Cannot replace " + e + ": " + std::strerror(errno) +
                  ". Nothing of the earlier export was removed.";
            restore();
            return false;
        }
    }
    return true;
}

void EarlierExport::discard() {
    if (folder_.empty())
        return;
    for (const auto& n : names_)
        ::unlink((folder_ + "/" + baseOf(n)).c_str());
    ::rmdir(folder_.c_str());
    names_.clear();
    folder_.clear();
}

void EarlierExport::restore() {
    if (folder_.empty())
        return;
    for (const auto& n : names_) {
        struct stat st {};
        if (::lstat(n.c_str(), &st) == 0)
            continue;  // taken again: the earlier file stays aside, not over it
        ::rename((folder_ + "/" + baseOf(n)).c_str(), n.c_str());
    }
    ::rmdir(folder_.c_str());  // stays when something could not go back
    names_.clear();
    folder_.clear();
}

bool prepareOutputs(const ExportRequest& request, EarlierExport& earlier, std::string& why) {
    const OutputPlan plan = planOutputs(request);
    if (!outputsAllowed(plan, request.overwrite, why))
        return false;
    return earlier.setAside(plan, why);
}

bool outputHoldsData(const std::string& path, OutputKind kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (const auto header = outputKindFacts(kind).headerBytes)
        return static_cast<uint64_t>(st.st_size) > *header;
    // The kinds whose header has no fixed length are judged by what they hold.
    if (kind == OutputKind::Mkv)
        return mkvHasCluster(path);
    if (kind == OutputKind::Mp4)
        return mp4IsWhole(path);
    return false;
}

namespace {

// A file of at most a header's length is only removed when its bytes are the
// start of what the writers put there: a file that appeared under the name
// while the job ran (and so kept the job from publishing its own) stays.
bool writtenByAWriter(const std::string& path, OutputKind kind) {
    InputFile in(4096);
    if (!in.open(path))
        return false;
    uint8_t head[kWrittenHeadBytes];
    const size_t n = in.read(head, sizeof head);
    return outputKindFacts(kind).startsAsWritten({head, n});
}

}  // namespace

void removeEmptyOutputs(ExportResult& result, OutputKind kind, bool all) {
    std::vector<std::string> kept;
    for (const auto& f : result.files) {
        if (!all && outputHoldsData(f, kind)) {
            kept.push_back(f);
            continue;
        }
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && writtenByAWriter(f, kind))
            ::unlink(f.c_str());
    }
    result.files = std::move(kept);
}

}  // namespace tarvel
