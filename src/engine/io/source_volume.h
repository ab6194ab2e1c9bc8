// Where a recorder disk's bytes come from. A source is a folder of a mounted
// file system (the folder backend: plain POSIX calls) or a volume inside a disk
// image or a block device, read through The Sleuth Kit and never mounted (the
// image backend). Everything is read-only: nothing here can write to a source.
//
// An image volume is attached under a path of its own, IMAGE/N/ (the image's
// absolute path, the volume's number, a slash): a regular file or a device
// can hold no folder, so no real path is ever taken for one inside an image.
// Every reader of the source (InputFile, the scan, the manifest) asks
// attachedVolume() and goes to the image for such a path; every other path is
// a plain file, read as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvel {

enum class EntryType { Missing, File, Folder, Other };

struct SourceStat {
    EntryType type = EntryType::Missing;
    int error = 0;  // errno of a look that failed (ENOENT when Missing)
    uint64_t size = 0;
    int64_t modifiedSec = 0, modifiedNsec = 0;
    uint64_t device = 0, inode = 0;
};

// A regular file of a source, open for reading.
class SourceFile {
  public:
    virtual ~SourceFile() = default;
    virtual uint64_t size() const = 0;
    // Reads up to n bytes at offset; fewer only at the end of the file. -1 with
    // `err` (an errno value) when the bytes cannot be read.
    virtual int64_t readAt(uint64_t offset, void* dst, size_t n, int& err) = 0;
    // Words for the last failure, when the backend has better ones than errno's.
    virtual std::string errorText() const { return {}; }
};

// What an image volume is, for the manifest and the window.
struct VolumeOrigin {
    std::string imagePath;
    uint64_t imageSize = 0;
    std::string imageFormat;  // as The Sleuth Kit names it: "raw", "ewf", "aff", "vhd", ...
    std::vector<std::string> imageFiles;  // every file of the image (the segments of a split one)
    int volume = 0;                       // 1-based, as --volume counts
    uint64_t offset = 0;                  // bytes from the start of the media
    uint64_t length = 0;
    std::string partitionTable;  // "dos", "gpt", ...; empty for a bare file system
    std::string fileSystem;      // "fat32", "ntfs", "ext4", ...
};

using ListedName = std::function<void(std::string_view name, bool regularFile)>;

// An image volume's calls take paths inside it ("/s"); the folder volume's
// the system's own.
class SourceVolume {
  public:
    virtual ~SourceVolume() = default;
    // Hands each name in a folder (without "." and ".."), in no particular
    // order, to `each`, with whether the listing itself shows it to be a
    // regular file (false: not one, or the listing does not tell); 0, or an
    // errno value.
    virtual int list(const std::string& folder, const ListedName& each) = 0;
    virtual SourceStat stat(const std::string& path) = 0;
    // A regular file opened for reading; nullptr with `ec` set otherwise
    // (folders, devices and the like are refused).
    virtual std::unique_ptr<SourceFile> open(const std::string& path, std::error_code& ec) = 0;
    // nullptr for a folder source.
    virtual const VolumeOrigin* origin() const { return nullptr; }
};

// Plain files: the paths are the system's own.
SourceVolume& folderVolume();

// The attached image volume whose root `path` lies under; nullptr for a plain
// path (one relaxed atomic load while nothing is attached).
std::shared_ptr<SourceVolume> attachedVolume(const std::string& path);
// The same, with the path inside the volume ("/s/1110164700.l00"), which the
// volume's own calls take.
std::shared_ptr<SourceVolume> attachedVolume(const std::string& path, std::string* inner);
// `root` ends with "/". A volume attached under the same root before is
// replaced; a reader that has it open keeps it until it closes.
void attachVolume(const std::string& root, std::shared_ptr<SourceVolume> volume);
// The path inside its volume ("/s/1110164700.l00") of a path under an attached
// root; empty otherwise.
std::string pathInVolume(const std::string& path);

// Looks, lists and opens through the volume a path lies in.
SourceStat sourceStat(const std::string& path);

// Looks files up by name inside a few held folders: on a disk of a million
// recordings every stat or open of "ROOT/s/NAME" then walks one path
// component instead of the whole path. A path inside an attached image volume,
// or in a folder that cannot be held, is looked up by its whole path as before.
class FolderHandles {
  public:
    FolderHandles() = default;
    ~FolderHandles();
    FolderHandles(const FolderHandles&) = delete;
    FolderHandles& operator=(const FolderHandles&) = delete;

    // A descriptor of the folder `path` is in (its part before the last '/'),
    // to look up the last name in; -1 when the path must be looked up whole.
    int folderOf(const std::string& path);
    // As sourceStat(path).
    SourceStat stat(const std::string& path);

  private:
    struct Held {
        std::string folder;
        int fd = -1;
    };
    std::vector<Held> held_;  // the recording folders of one disk: a handful
};
int sourceList(const std::string& folder, const ListedName& each);

// ------------------------------------------------------------ disk images

// One volume of an image: a partition, or the whole media when it holds a
// file system without a partition table.
struct ImageVolumeEntry {
    int number = 0;  // 1-based
    uint64_t offset = 0, length = 0;
    std::string description;  // the partition table's words ("Win95 FAT32 (0x0c)")
    std::string fileSystem;   // empty when none could be opened
};

// An image file or block device, opened read-only. Its handles are not safe
// to use from two threads at once: every call into the library holds lock().
class DiskImage : public std::enable_shared_from_this<DiskImage> {
  public:
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    // nullptr with `error` in words when the library cannot read it as an
    // image (a file cut short or holding no partition table or file system is
    // still opened: it has no volume with a file system).
    static std::shared_ptr<DiskImage> open(const std::string& path, std::string& error);

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }
    const std::string& format() const { return format_; }
    const std::vector<std::string>& files() const { return files_; }
    const std::string& partitionTable() const { return table_; }
    const std::vector<ImageVolumeEntry>& volumes() const { return volumes_; }

    // The volume with that number as a source (nullptr when it has no file system).
    std::shared_ptr<SourceVolume> volume(int number);
    // Reads the media (not a file system) at offset; for hashing it.
    int64_t readMedia(uint64_t offset, void* dst, size_t n, std::string& error);

    std::mutex& lock() { return mutex_; }
    // Reads of the media that failed so far (with lock() held).
    uint64_t readFailures() const;
    // Words for the last failed read of the media; empty when none failed.
    std::string lastReadError() const;

  private:
    DiskImage() = default;
    void readPrimaryEntries();  // when the library refused the partition table
    struct Handles;
    std::string path_;
    uint64_t size_ = 0;
    std::string format_;
    std::vector<std::string> files_;
    std::string table_;
    std::vector<ImageVolumeEntry> volumes_;
    std::unique_ptr<Handles> h_;
    std::mutex mutex_;
};

// True when `path` names something that can only be an image: a regular file
// or a block device (following links).
bool looksLikeImage(const std::string& path);

}  // namespace tarvel
