#include "engine/export/output_plan.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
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
#include "engine/formats/drv_format.h"
#include "engine/formats/endian.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"

namespace tarvel {

namespace {

// "dir/" of "dir/name" (with its slash), empty for a bare name.
std::string folder_prefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<std::string> real_path(const std::string& path) {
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

PartPattern part_pattern(const std::string& part_one) {
    // part_one ends with "(1)" and a four-character extension.
    const std::string base = base_of(part_one);
    return {base.substr(0, base.size() - 6), base.substr(base.size() - 5)};
}

// An .mkv, an .mp4 or a still is never split: every "part" of it is its one file.
std::string part_name(const std::string& save_name, OutputKind kind, int channel, int part) {
    switch (kind) {
        case OutputKind::Drv:
            return drv_part_name(save_name, part);
        case OutputKind::Avi:
            return avi_channel_name(save_name, channel, part);
        case OutputKind::Mkv:
            return mkv_channel_name(save_name, channel);
        case OutputKind::Still:
            return still_channel_name(save_name, channel);
        case OutputKind::Mp4:
            return mp4_channel_name(save_name, channel);
    }
    return drv_part_name(save_name, part);
}

// A Matroska file begins with the EBML header's identifier; its pictures and
// audio lie in clusters after the header and track list.
constexpr uint8_t kEbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr uint8_t kClusterId[4] = {0x1F, 0x43, 0xB6, 0x75};
constexpr size_t kMkvHeadBytes = 8192;

bool mkv_has_cluster(const std::string& path) {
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
bool mp4_is_whole(const std::string& path) {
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
        if (in.read_at(at, head, 8) != 8)
            return false;
        uint64_t length = get_u32be(head);
        if (length == 1) {  // a 64-bit length follows the type
            if (in.read_at(at + 8, head + 8, 8) != 8)
                return false;
            length = (uint64_t{get_u32be(head + 8)} << 32) | get_u32be(head + 12);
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

}  // namespace

OutputPlan check_output_names(const std::string& save_name, OutputKind kind) {
    OutputPlan plan;
    if (save_name.empty())
        return plan;
    std::string longest =
        part_name(save_name, kind, 16, kLongestPartNumber) + kTemporaryMark + std::string(6, 'x');
    // The manifest is written under a temporary name of its own.
    const std::string manifest =
        manifest_path_of(save_name, kind) + kTemporaryMark + std::string(6, 'x');
    if (base_of(manifest).size() > base_of(longest).size())
        longest = manifest;
    long name_max = ::pathconf(folder_of(longest).c_str(), _PC_NAME_MAX);
    if (name_max <= 0)
        name_max = NAME_MAX;
    plan.name = part_name(save_name, kind, 1, 0);
    if (base_of(longest).size() > static_cast<size_t>(name_max)) {
        plan.verdict = OutputVerdict::NameTooLong;
        plan.needed = base_of(longest).size();
        plan.limit = static_cast<size_t>(name_max);
    } else if (longest.size() >= PATH_MAX) {
        plan.verdict = OutputVerdict::NameTooLong;
        plan.needed = longest.size();
        plan.limit = PATH_MAX - 1;
    }
    return plan;
}

OutputPlan plan_outputs(const ExportRequest& request) {
    OutputPlan plan = check_output_names(request.outputName, request.kind);
    if (plan.verdict != OutputVerdict::Ready || request.outputName.empty())
        return plan;
    plan.name.clear();
    // Every channel's names belong to the export of the save name, not only
    // the channels this job writes: an earlier export of more channels goes
    // as a whole, so none of its files stays beside the new ones without the
    // manifest that proved it.
    std::vector<PartPattern> parts;
    std::set<std::string> other_firsts;
    const OutputKindFacts& facts = output_kind_facts(request.kind);
    for (int c = 1; c <= 16; ++c) {
        const std::string first = part_name(request.outputName, request.kind, c, 0);
        if (!facts.perChannel || request.channels.has_channel(c))
            plan.firstNames.push_back(first);
        else
            other_firsts.insert(base_of(first));
        // A still's view beside its picture belongs to the export as well.
        if (request.kind == OutputKind::Still)
            other_firsts.insert(base_of(still_view_name(request.outputName, c)));
        if (facts.split)
            parts.push_back(part_pattern(part_name(request.outputName, request.kind, c, 1)));
        if (!facts.perChannel)
            break;
    }
    if (plan.firstNames.empty())
        return plan;
    const std::string folder = folder_of(plan.firstNames[0]);
    const std::string prefix = folder_prefix(plan.firstNames[0]);

    // The source disk: the folder above each recording's s, d or e.
    if (const auto out_real = real_path(folder)) {
        std::set<std::string> roots;
        for (const auto& r : request.recordings)
            roots.insert(folder_of(folder_of(r)));
        for (const auto& root : roots) {
            struct stat root_st {};
            if (::stat(root.c_str(), &root_st) == 0 && S_ISDIR(root_st.st_mode) &&
                inside(*out_real, root_st)) {
                plan.verdict = OutputVerdict::InsideSource;
                plan.name = folder;
                plan.source = root;
                return plan;
            }
        }
    }

    // Existing first names, then whatever else of the save name the folder holds.
    std::set<std::string> first_bases;
    for (const auto& f : plan.firstNames) {
        first_bases.insert(base_of(f));
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0)
            plan.existing.push_back(f);
    }
    // The manifest and its sums file describe this export: they go with it.
    const std::set<std::string> record_bases = {
        base_of(manifest_path_of(request.outputName, request.kind)),
        base_of(sums_path_of(request.outputName, request.kind)),
        base_of(report_path_of(request.outputName, request.kind))};
    auto is_output_name = [&](const std::string& name) {
        return first_bases.count(name) > 0 || other_firsts.count(name) > 0 ||
               record_bases.count(name) > 0 ||
               std::any_of(parts.begin(), parts.end(),
                           [&](const PartPattern& p) { return p.matches(name); });
    };
    std::vector<std::string> others;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (first_bases.count(name))
                continue;
            const bool temporary =
                name.size() > kTemporarySuffixBytes &&
                is_temporary_name_of(name, name.substr(0, name.size() - kTemporarySuffixBytes)) &&
                is_output_name(name.substr(0, name.size() - kTemporarySuffixBytes));
            if (temporary || is_output_name(name))
                others.push_back(prefix + name);
        }
        ::closedir(d);
    }
    std::sort(others.begin(), others.end());
    plan.existing.insert(plan.existing.end(), others.begin(), others.end());
    if (plan.existing.empty())
        return plan;

    // An existing name that is a source file under another name (a hard or
    // symbolic link to it) is refused outright: the job never goes near it.
    struct Input {
        dev_t dev;
        ino_t ino;
        std::string path;
    };
    std::vector<Input> inputs;
    for (const auto& l : request.recordings) {
        for (const std::string& p : {l, with_kind(l, 'i')}) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0)
                inputs.push_back({st.st_dev, st.st_ino, p});
        }
    }
    for (const auto& e : plan.existing) {
        struct stat st {};
        if (::stat(e.c_str(), &st) != 0)
            continue;
        for (const auto& in : inputs) {
            if (in.dev == st.st_dev && in.ino == st.st_ino) {
                plan.verdict = OutputVerdict::IsInput;
                plan.name = e;
                plan.source = in.path;
                return plan;
            }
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
                   std::to_string(plan.needed) + " characters; at most " +
                   std::to_string(plan.limit) + " are possible)";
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

bool outputs_allowed(const OutputPlan& plan, bool overwrite, std::string& why) {
    if (plan.verdict == OutputVerdict::Ready ||
        (plan.verdict == OutputVerdict::Exists && overwrite))
        return true;
    why = describe(plan);
    return false;
}

uint64_t replaced_bytes(const OutputPlan& plan) {
    if (plan.existing.empty())
        return 0;
    struct stat folder {};
    if (::stat(folder_of(plan.existing.front()).c_str(), &folder) != 0)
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

bool EarlierExport::set_aside(const OutputPlan& plan, std::string& why) {
    if (plan.existing.empty())
        return true;
    std::string folder = folder_prefix(plan.existing.front()) + ".tarvel-old-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        why = "Cannot set the earlier export aside in " + folder_of(plan.existing.front()) + ": " +
              std::strerror(errno);
        return false;
    }
    folder_ = folder;
    for (const auto& e : plan.existing) {
        if (::rename(e.c_str(), (folder_ + "/" + base_of(e)).c_str()) == 0) {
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
        ::unlink((folder_ + "/" + base_of(n)).c_str());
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
        ::rename((folder_ + "/" + base_of(n)).c_str(), n.c_str());
    }
    ::rmdir(folder_.c_str());  // stays when something could not go back
    names_.clear();
    folder_.clear();
}

bool prepare_outputs(const ExportRequest& request, EarlierExport& earlier, std::string& why) {
    const OutputPlan plan = plan_outputs(request);
    if (!outputs_allowed(plan, request.overwrite, why))
        return false;
    return earlier.set_aside(plan, why);
}

bool output_holds_data(const std::string& path, OutputKind kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (kind == OutputKind::Mkv)
        return mkv_has_cluster(path);
    if (kind == OutputKind::Mp4)
        return mp4_is_whole(path);
    if (kind == OutputKind::Still)
        return static_cast<uint64_t>(st.st_size) > kJpegCompleteHeaderBytes;
    const uint64_t header =
        kind == OutputKind::Drv ? kDrvHeaderBytes : kAviHeaderBytes + kAviChunkHeaderBytes;
    return static_cast<uint64_t>(st.st_size) > header;
}

namespace {

// A file of at most a header's length is only removed when its bytes are the
// start of what the writers put there: a file that appeared under the name
// while the job ran (and so kept the job from publishing its own) stays.
bool written_by_a_writer(const std::string& path, OutputKind kind) {
    InputFile in(4096);
    if (!in.open(path))
        return false;
    uint8_t head[kDrvHeaderBytes] = {};
    const size_t n = in.read(head, sizeof head);
    if (kind == OutputKind::Drv) {
        const DrvHeader want = build_drv_header();
        return std::memcmp(head, want.data(), n) == 0;
    }
    if (kind == OutputKind::Mkv)
        return std::memcmp(head, kEbmlMagic, std::min(n, sizeof kEbmlMagic)) == 0;
    if (kind == OutputKind::Mp4)  // the first box is "ftyp"
        return n <= 4 || std::memcmp(head + 4, "ftyp", std::min<size_t>(n - 4, 4)) == 0;
    if (kind == OutputKind::Still) {
        static constexpr uint8_t kSoi[2] = {0xFF, 0xD8};
        static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        return std::memcmp(head, kSoi, std::min(n, sizeof kSoi)) == 0 ||
               std::memcmp(head, kPng, std::min(n, sizeof kPng)) == 0;
    }
    static constexpr uint8_t kRiff[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    for (size_t k = 0; k < std::min<size_t>(n, sizeof kRiff); ++k)
        if ((k < 4 || k >= 8) && head[k] != kRiff[k])
            return false;
    return true;
}

}  // namespace

void remove_empty_outputs(ExportResult& result, OutputKind kind, bool all) {
    std::vector<std::string> kept;
    for (const auto& f : result.files) {
        if (!all && output_holds_data(f, kind)) {
            kept.push_back(f);
            continue;
        }
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && written_by_a_writer(f, kind))
            ::unlink(f.c_str());
    }
    result.files = std::move(kept);
}

}  // namespace tarvel
