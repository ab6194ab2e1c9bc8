#include "engine/catalogue/volume_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "engine/formats/recording_names.h"

namespace tarvel {

namespace {

constexpr const char* kNotShownInImage =
    "the image's file system shows no such file: deleted, or hidden by a damaged directory entry";

bool isDir(const std::string& path) {
    return sourceStat(path).type == EntryType::Folder;
}

// `dir` ends with "/".
bool isRecorderRoot(const std::string& dir) {
    return isDir(dir + "s") && isDir(dir + "d") && isDir(dir + "e");
}

std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

std::string normalised(const std::string& chosen) {
    std::filesystem::path p(chosen);
    std::error_code ec;
    if (p.is_relative()) {
        auto abs = std::filesystem::absolute(p, ec);
        if (!ec)
            p = abs;
    }
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Digit run value, or -1 when any character is not a digit.
int64_t digitsValue(const char* p, size_t n) {
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool insideRecorderRoot(const std::string& path) {
    std::filesystem::path p(path);
    for (auto up = p.parent_path(); !up.empty(); up = up.parent_path()) {
        if (isRecorderRoot(withSlash(up.string())))
            return true;
        if (up == up.parent_path())
            break;
    }
    return false;
}

SourceChoice badImage(SourceChoice out, std::string message) {
    out.status = SourceStatus::BadImage;
    out.message = std::move(message);
    return out;
}

SourceChoice resolveImage(const std::string& path, int volume) {
    SourceChoice out;
    std::string error;
    auto image = DiskImage::open(path, error);
    if (!image)
        return badImage(std::move(out), "Cannot read " + path + " as a disk image: " + error);
    out.volumes = image->volumes();
    std::shared_ptr<SourceVolume> chosen;
    for (const ImageVolumeEntry& e : out.volumes) {
        auto v = image->volume(e.number);
        if (!v)
            continue;
        const std::string root = path + "/" + std::to_string(e.number) + "/";
        attachVolume(root, v);
        if (isRecorderRoot(root)) {
            out.recorderVolumes.push_back(e.number);
            if ((volume == 0 && !chosen) || volume == e.number) {
                chosen = v;
                out.root = root;
            }
        }
    }
    if (volume > 0 && static_cast<size_t>(volume) > out.volumes.size())
        return badImage(std::move(out), path + " has no volume " + std::to_string(volume) +
                                            " (it has " + std::to_string(out.volumes.size()) + ")");
    if (volume > 0 && !chosen)
        return badImage(std::move(out), "Volume " + std::to_string(volume) + " of " + path +
                                            " does not hold the folders s, d and e");
    if (!chosen) {
        const bool anyFs = std::any_of(out.volumes.begin(), out.volumes.end(),
                                       [](const auto& e) { return !e.fileSystem.empty(); });
        std::string why = anyFs ? "No volume of " + path + " holds the folders s, d and e"
                                : "No file system found in " + path;
        // What may have hidden one: a volume the image ends inside, a read that failed.
        for (const ImageVolumeEntry& e : out.volumes)
            if (e.offset + e.length > image->size()) {
                why +=
                    " (the image ends inside volume " + std::to_string(e.number) + ": cut short?)";
                break;
            }
        const std::string failed = image->lastReadError();
        if (!failed.empty())
            why += " (reading it failed: " + failed + ")";
        else if (!anyFs)
            why += " (cut short, damaged, or not a disk image?)";
        return badImage(std::move(out), why);
    }
    out.status = SourceStatus::Ok;
    out.folders = "sde";
    out.image = *chosen->origin();
    return out;
}

}  // namespace

std::string volumeText(const ImageVolumeEntry& v, bool recorder) {
    std::string t = std::to_string(v.number) + ": offset " + std::to_string(v.offset) + ", " +
                    std::to_string(v.length >> 20) + " MiB, " +
                    (v.fileSystem.empty() ? std::string("no file system") : v.fileSystem);
    if (!v.description.empty())
        t += ", " + v.description;
    if (recorder)
        t += ", holds s, d and e";
    return t;
}

SourceChoice resolveSource(const std::string& chosenFolder, int volume) {
    SourceChoice out;
    if (chosenFolder.empty()) {
        out.status = SourceStatus::WrongDrive;
        out.message = kWrongDriveMessage;
        return out;
    }
    std::string dir = normalised(chosenFolder);
    // A file inside a recorder disk (a recording chosen by mistake) is the
    // wrong choice on the right disk, not an image.
    if (looksLikeImage(dir) && !insideRecorderRoot(dir))
        return resolveImage(dir, volume);
    if (isRecorderRoot(withSlash(dir))) {
        out.status = SourceStatus::Ok;
        out.root = withSlash(dir);
        out.folders = "sde";
        return out;
    }
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && dir.size() - slash - 1 == 1 && isDir(dir)) {
        std::string parent = withSlash(dir.substr(0, slash));
        if (isRecorderRoot(parent)) {
            out.status = SourceStatus::Ok;
            out.root = parent;
            out.singleFolder = dir.back();
            out.folders = std::string(1, dir.back());
            return out;
        }
    }
    // Anything deeper inside a recorder disk is the wrong folder of the right
    // disk; anything else is not a recorder disk at all.
    std::filesystem::path p(dir);
    for (auto up = p.parent_path(); !up.empty(); up = up.parent_path()) {
        if (isRecorderRoot(withSlash(up.string()))) {
            out.status = SourceStatus::WrongDirectory;
            out.message = kWrongDirectoryMessage;
            return out;
        }
        if (up == up.parent_path())
            break;
    }
    out.status = SourceStatus::WrongDrive;
    out.message = kWrongDriveMessage;
    return out;
}

void listRecordingFolder(const std::string& folder, ScanResult& into, size_t limit,
                         const CatalogueHooks* hooks) {
    if (hooks) {
        if (hooks->stopRequested()) {
            into.stopped = true;
            return;
        }
        hooks->tell({CataloguePhase::Scanning, folder, into.recordings.size(), 0});
    }
    // Only an l name starts a recording: a folder of a million files keeps a
    // third of its names. Every recording name the listing shows goes into
    // `listed` as its key (kind in bits 1-2, bit 0 set when the listing shows
    // a regular file): a regular file needs no look of its own, and an i or x
    // file whose l file is not there is found without one. Both lists have
    // room for the largest listing from the start: a page is only taken once
    // filled, and they never move while a million names would sit in them
    // twice.
    std::vector<std::string> names;
    std::vector<uint64_t> listed;
    names.reserve(kMaxRecordings);
    listed.reserve(3 * kMaxRecordings);
    const char letter = folder.empty() ? '\0' : folder.back();
    const int err = sourceList(folder, [&](std::string_view name, bool regularFile) {
        if (name.size() >= 12 && name[11] == 'l')
            names.emplace_back(name);
        if (name.size() != kRecordingNameLength)
            return;
        const size_t kind = std::string_view("lix").find(name[11]);
        if (kind == std::string_view::npos)
            return;
        if (const auto key = recordingKey(letter, name))
            listed.push_back(*key * 8 + kind * 2 + (regularFile ? 1 : 0));
    });
    if (err) {
        into.folderListError = true;
        into.unlistableFolders.push_back(folder);
        into.leftOut.push_back({folder, LeftOutReason::FolderUnlistable,
                                std::error_code(err, std::generic_category()).message()});
        return;
    }
    // Byte order of the names, whatever order the file system keeps.
    std::sort(names.begin(), names.end());
    std::sort(listed.begin(), listed.end());
    const size_t firstLeftOut = into.leftOut.size();
    // A name an image's file system does not show may be there all the same,
    // behind a directory entry the file system takes for no entry at all.
    const bool inImage = attachedVolume(folder) != nullptr;
    auto missingDetail = [inImage](std::string detail) {
        if (inImage)
            detail += std::string(detail.empty() ? "" : "; ") + kNotShownInImage;
        return detail;
    };

    std::string base = withSlash(folder);
    into.recordings.reserve(std::min(limit, into.recordings.size() + names.size()));
    FolderHandles folders;
    auto exists = [&folders](const std::string& path) {
        return folders.stat(path).type != EntryType::Missing;
    };
    size_t seen = 0;
    for (const std::string& name : names) {
        // Each name may cost two lookups on a cold disk: the count is told as it grows.
        if (hooks && ++seen % CatalogueHooks::kProgressStep == 0) {
            if (hooks->stopRequested()) {
                into.stopped = true;
                return;
            }
            hooks->tell({CataloguePhase::Scanning, folder, into.recordings.size(), 0});
        }
        const std::optional<uint64_t> key = recordingKey(letter, name);
        auto listedRegular = [&](uint64_t kind) {
            return key && std::binary_search(listed.begin(), listed.end(), *key * 8 + kind * 2 + 1);
        };
        std::string path = base + name;
        const size_t kindAt = base.size() + 11;
        path[kindAt] = 'i';
        if (!listedRegular(1) && !exists(path)) {
            // An l file without its i file: recorded, but none of its pictures can be read.
            path[kindAt] = 'x';
            const bool hasX = listedRegular(2) || exists(path);
            path[kindAt] = 'l';
            if (isRecordingName(name, 'l') && startTimeOf(path))
                into.leftOut.push_back({std::move(path), LeftOutReason::IFileMissing,
                                        missingDetail(hasX ? "" : "the x file too")});
            continue;
        }
        path[kindAt] = 'x';
        if (!listedRegular(2) && !exists(path)) {
            // l and i without x: not listable, but recorded video all the same.
            path[kindAt] = 'l';
            if (isRecordingName(name, 'l') && startTimeOf(path))
                into.leftOut.push_back(
                    {std::move(path), LeftOutReason::XFileMissing, missingDetail({})});
            continue;
        }
        path[kindAt] = 'l';
        if (!isRecordingName(name, 'l') || !startTimeOf(path)) {
            ++into.skippedNames;
            continue;
        }
        if (into.recordings.size() >= limit) {
            into.truncated = true;
            return;
        }
        into.recordings.push_back(std::move(path));
        if (listedRegular(0) && listedRegular(1))
            into.seenRegular.push_back(*key);
    }
    // An i or x file whose l file the listing does not show: the rest of a
    // recording, named where its l file would be.
    for (size_t k = 0; k < listed.size();) {
        const uint64_t key = listed[k] >> 3;
        bool kinds[3] = {false, false, false};
        for (; k < listed.size() && listed[k] >> 3 == key; ++k)
            kinds[(listed[k] >> 1) & 3] = true;
        if (kinds[0])
            continue;
        const uint64_t startAndSuffix = key & ((uint64_t{1} << 40) - 1);
        const uint64_t start = startAndSuffix / 100;
        if (start > static_cast<uint64_t>(INT32_MAX))
            continue;  // no start time the tool can read, as for an l name
        char name[kRecordingNameLength + 1];
        std::snprintf(name, sizeof name, "%010llu.l%02llu", static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(startAndSuffix % 100));
        into.leftOut.push_back({base + name, LeftOutReason::LFileMissing,
                                missingDetail(kinds[1] && kinds[2] ? ""
                                              : kinds[1]           ? "only the i file is there"
                                                                   : "only the x file is there")});
    }
    // One folder's names in byte order, whichever file they were found by.
    std::sort(into.leftOut.begin() + static_cast<std::ptrdiff_t>(firstLeftOut), into.leftOut.end(),
              [](const LeftOutRecording& a, const LeftOutRecording& b) { return a.path < b.path; });
    if (hooks && !hooks->stopRequested())
        hooks->tell({CataloguePhase::Scanning, folder, into.recordings.size(), 0});
}

std::optional<uint64_t> recordingKey(char folder, std::string_view name) {
    if (name.size() != kRecordingNameLength || name[10] != '.')
        return std::nullopt;
    const int64_t start = digitsValue(name.data(), 10);
    const int64_t suffix = digitsValue(name.data() + 12, 2);
    if (start < 0 || suffix < 0)
        return std::nullopt;
    // Ten digits and two take 40 bits; the folder letter goes above them.
    return (static_cast<uint64_t>(static_cast<unsigned char>(folder)) << 40) |
           static_cast<uint64_t>(start * 100 + suffix);
}

ScanResult scanSource(const SourceChoice& source, size_t limit, const CatalogueHooks* hooks) {
    ScanResult r;
    // As the folder's names: room for the most there can be, taken as filled.
    r.recordings.reserve(std::min(limit, kMaxRecordings));
    r.seenRegular.reserve(std::min(limit, kMaxRecordings));
    for (char letter : source.folders) {
        if (r.truncated || r.stopped)
            break;
        listRecordingFolder(source.root + letter, r, limit, hooks);
    }
    if (r.stopped)
        return r;
    std::sort(r.seenRegular.begin(), r.seenRegular.end());
    if (r.skippedNames > 0) {
        r.messages.push_back("Skipped " + std::to_string(r.skippedNames) +
                             " recording(s) whose file name holds no valid start time!");
    }
    if (r.truncated) {
        r.messages.push_back("Too many recordings: only the first " + std::to_string(limit) +
                             " are listed!");
    }
    return r;
}

void sortRecordingList(std::vector<std::string>& list, size_t count, size_t position) {
    count = std::min(count, list.size());
    if (count < 2)
        return;
    // Key start * 100 + suffix orders exactly as start + 0.01 * suffix does for
    // digit keys; equal keys keep their order, as the exchange sort this
    // replaces did. Key and place share one 64-bit word (ten digits and two
    // need 40 bits, the place the other 24), so a million paths are ordered
    // through 8 MB of words and moved into place, never copied.
    constexpr unsigned kPlaceBits = 24;
    constexpr uint64_t kPlaceMask = (uint64_t{1} << kPlaceBits) - 1;
    constexpr uint64_t kMalformed = (uint64_t{1} << (64 - kPlaceBits)) - 1;
    static_assert(9999999999ull * 100 + 99 < kMalformed);
    auto keyOf = [position](const std::string& t) {
        if (position >= 1 && t.size() >= position - 1 + 14) {
            const int64_t start = digitsValue(t.data() + position - 1, 10);
            const int64_t suffix = digitsValue(t.data() + position - 1 + 12, 2);
            if (start >= 0 && suffix >= 0)
                return static_cast<uint64_t>(start * 100 + suffix);
        }
        return kMalformed;
    };
    std::vector<uint64_t> order(count);
    if (count <= kPlaceMask) {
        for (size_t i = 0; i < count; ++i)
            order[i] = keyOf(list[i]) << kPlaceBits | i;
        std::sort(order.begin(), order.end());
        for (uint64_t& o : order)
            o &= kPlaceMask;
    } else {
        std::vector<std::pair<uint64_t, size_t>> keys(count);
        for (size_t i = 0; i < count; ++i)
            keys[i] = {keyOf(list[i]), i};
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < count; ++i)
            order[i] = keys[i].second;
    }
    // Entry k takes the entry at order[k]: each cycle of the permutation is
    // followed once, moving every path a single time.
    for (size_t k = 0; k < count; ++k) {
        if (order[k] == k)
            continue;
        std::string held = std::move(list[k]);
        size_t j = k;
        while (true) {
            const size_t from = static_cast<size_t>(order[j]);
            order[j] = j;
            if (from == k) {
                list[j] = std::move(held);
                break;
            }
            list[j] = std::move(list[from]);
            j = from;
        }
    }
}

bool needsIndexRepair(const std::vector<std::string>& sortedList) {
    if (sortedList.empty() || sortedList[0].size() < 2)
        return false;
    const std::string& t = sortedList[0];
    int64_t v = digitsValue(t.data() + t.size() - 2, 2);
    return v > 0;
}

}  // namespace tarvel
