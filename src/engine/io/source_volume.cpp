#include "engine/io/source_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <libewf.h>
#include <sys/stat.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "engine/io/fault_hooks.h"
#include "engine/io/file_io.h"

namespace tarvel {

// ------------------------------------------------------------- registry

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<SourceVolume>> volumes;  // by root
};

Registry& registry() {
    static Registry r;
    return r;
}

std::atomic<bool> gAttached{false};

SourceStat statOf(const struct stat& st) {
    SourceStat s;
    s.type = S_ISREG(st.st_mode)   ? EntryType::File
             : S_ISDIR(st.st_mode) ? EntryType::Folder
                                   : EntryType::Other;
    s.size = static_cast<uint64_t>(st.st_size);
    s.modifiedSec = st.st_mtim.tv_sec;
    s.modifiedNsec = st.st_mtim.tv_nsec;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    return s;
}

// ------------------------------------------------------- folder backend

class PlainFile final : public SourceFile {
  public:
    PlainFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~PlainFile() override { ::close(fd_); }
    uint64_t size() const override { return size_; }
    int64_t readAt(uint64_t offset, void* dst, size_t n, int& err) override {
        ssize_t got;
        do {
            got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            err = errno;
        return got;
    }

  private:
    int fd_;
    uint64_t size_;
};

class FolderVolume final : public SourceVolume {
  public:
    int list(const std::string& folder, const ListedName& each) override {
        DIR* d = ::opendir(folder.c_str());
        if (!d)
            return errno;
        // readdir ends a listing that failed as it ends one that is whole:
        // only errno tells them apart, and a part is not the folder.
        int err = 0;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) {
                err = errno;
                break;
            }
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                each(e->d_name, e->d_type == DT_REG);
        }
        ::closedir(d);
        return err;
    }
    SourceStat stat(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            SourceStat s;
            s.error = errno;
            return s;
        }
        return statOf(st);
    }
    std::unique_ptr<SourceFile> open(const std::string& path, std::error_code& ec) override {
        // Never blocking on a FIFO; anything but a regular file is refused.
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            ec = std::error_code(errno, std::generic_category());
            return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                     : makeErrorCode(FileError::NotRegularFile);
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PlainFile>(fd, static_cast<uint64_t>(st.st_size));
    }
};

}  // namespace

SourceVolume& folderVolume() {
    static FolderVolume v;
    return v;
}

std::shared_ptr<SourceVolume> attachedVolume(const std::string& path, std::string* inner) {
    if (!gAttached.load(std::memory_order_acquire))
        return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The longest root that is a prefix of the path (or the root without its slash).
    for (auto it = r.volumes.rbegin(); it != r.volumes.rend(); ++it) {
        const std::string& root = it->first;
        const bool under = path.compare(0, root.size(), root) == 0;
        const bool isRoot =
            path.size() + 1 == root.size() && root.compare(0, path.size(), path) == 0;
        if (under || isRoot) {
            if (inner)
                *inner = under ? "/" + path.substr(root.size()) : "/";
            return it->second;
        }
    }
    return nullptr;
}

std::shared_ptr<SourceVolume> attachedVolume(const std::string& path) {
    return attachedVolume(path, nullptr);
}

void attachVolume(const std::string& root, std::shared_ptr<SourceVolume> volume) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.volumes[root] = std::move(volume);
    gAttached.store(true, std::memory_order_release);
}

std::string pathInVolume(const std::string& path) {
    std::string inner;
    return attachedVolume(path, &inner) ? inner : std::string();
}

SourceStat sourceStat(const std::string& path) {
    std::string inner;
    if (auto v = attachedVolume(path, &inner))
        return v->stat(inner);
    return folderVolume().stat(path);
}

FolderHandles::~FolderHandles() {
    for (const Held& h : held_)
        if (h.fd >= 0)
            ::close(h.fd);
}

int FolderHandles::folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return -1;
    const std::string_view folder(path.data(), slash);
    for (const Held& h : held_)
        if (h.folder == folder)
            return h.fd;
    if (held_.size() >= 8)
        return -1;
    Held h;
    h.folder = std::string(folder);
    if (!attachedVolume(path)) {
        // O_PATH: a folder that may be searched but not listed is held all the same.
        h.fd = ::open(h.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    held_.push_back(std::move(h));
    return held_.back().fd;
}

SourceStat FolderHandles::stat(const std::string& path) {
    const int fd = folderOf(path);
    if (fd < 0)
        return sourceStat(path);
    struct stat st {};
    if (::fstatat(fd, path.c_str() + path.rfind('/') + 1, &st, 0) != 0) {
        SourceStat s;
        s.error = errno;
        return s;
    }
    return statOf(st);
}

int sourceList(const std::string& folder, const ListedName& each) {
    std::string inner;
    if (auto v = attachedVolume(folder, &inner))
        return v->list(inner, each);
    return folderVolume().list(folder, each);
}

bool looksLikeImage(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// --------------------------------------------------------- image backend

namespace {

// The library's words for its last failure (kept per thread by the library).
std::string tskText() {
    const char* e = tsk_error_get();
    std::string s = e ? e : "unknown error";
    tsk_error_reset();
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// EnCase images are read through libewf here rather than through the
// library's own EWF reader: libewf hands back a chunk whose checksum fails as
// if it were good, and only lists it among its checksum errors. Every read
// looks at that list, so a damaged chunk is an unreadable region (its frames
// skipped and counted), never wrong bytes taken as recorded ones.
//
// The file-system layer does not always pass a failed read of the image on
// (a retry of a smaller part may succeed while the bytes it hands out are
// not what was recorded), so every failure is also counted here, and a file
// read during which the count grew is a failed read (ImageFile::readAt):
// bytes near a damaged chunk may be skipped with it, none taken from it.
struct EwfImage {
    TSK_IMG_INFO img;  // first: the library sees an external image
    libewf_handle_t* handle;
    uint64_t failures;  // reads that failed; under the image's lock
    char lastError[256];
};

void noteFailure(EwfImage* e) {
    ++e->failures;
    const char* t = tsk_error_get();
    std::snprintf(e->lastError, sizeof e->lastError, "%s", t ? t : "read error");
}

std::string ewfWords(libewf_error_t*& error) {
    char buf[512] = {};
    if (error) {
        libewf_error_sprint(error, buf, sizeof buf);
        libewf_error_free(&error);
    }
    std::string s = buf[0] ? buf : "unknown error";
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

ssize_t ewfRead(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
    auto* e = reinterpret_cast<EwfImage*>(img);
    libewf_error_t* error = nullptr;
    const ssize_t got = libewf_handle_read_random(e->handle, buf, len, off, &error);
    if (got < 0) {
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("E01 read at %lld: %s", static_cast<long long>(off),
                             ewfWords(error).c_str());
        noteFailure(e);
        return -1;
    }
    uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(e->handle, &count, &error) != 1) {
        libewf_error_free(&error);
        count = 0;
    }
    const uint64_t sector = img->sector_size ? img->sector_size : 512;
    const uint64_t first = static_cast<uint64_t>(off) / sector;
    const uint64_t end =
        (static_cast<uint64_t>(off) + static_cast<uint64_t>(got) + sector - 1) / sector;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t start = 0, sectors = 0;
        if (libewf_handle_get_checksum_error(e->handle, i, &start, &sectors, &error) != 1) {
            libewf_error_free(&error);
            continue;
        }
        if (start < end && start + sectors > first) {
            tsk_error_reset();
            tsk_error_set_errno(TSK_ERR_IMG_READ);
            tsk_error_set_errstr("E01 checksum error in sectors %llu-%llu",
                                 static_cast<unsigned long long>(start),
                                 static_cast<unsigned long long>(start + sectors - 1));
            noteFailure(e);
            return -1;
        }
    }
    return got;
}

void ewfClose(TSK_IMG_INFO* img) {
    auto* e = reinterpret_cast<EwfImage*>(img);
    libewf_handle_close(e->handle, nullptr);
    libewf_handle_free(&e->handle, nullptr);
    std::free(e);
}

void ewfStat(TSK_IMG_INFO*, FILE*) {}

// nullptr with `error` set when the segments cannot be opened.
TSK_IMG_INFO* openEwf(const std::string& path, std::vector<std::string>& files,
                      std::string& error) {
    libewf_error_t* err = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &err) != 1) {
        error = ewfWords(err);
        return nullptr;
    }
    for (int i = 0; i < count; ++i)
        files.emplace_back(names[i]);
    libewf_handle_t* h = nullptr;
    bool ok = libewf_handle_initialize(&h, &err) == 1 &&
              libewf_handle_open(h, names, count, LIBEWF_OPEN_READ, &err) == 1;
    libewf_glob_free(names, count, nullptr);
    size64_t size = 0;
    uint32_t sector = 512;
    ok = ok && libewf_handle_get_media_size(h, &size, &err) == 1 &&
         libewf_handle_get_bytes_per_sector(h, &sector, &err) == 1;
    if (!ok) {
        error = ewfWords(err);
        if (h)
            libewf_handle_free(&h, nullptr);
        return nullptr;
    }
    auto* e = static_cast<EwfImage*>(std::calloc(1, sizeof(EwfImage)));
    if (!e) {
        libewf_handle_close(h, nullptr);
        libewf_handle_free(&h, nullptr);
        error = "out of memory";
        return nullptr;
    }
    e->handle = h;
    TSK_IMG_INFO* img = tsk_img_open_external(e, static_cast<TSK_OFF_T>(size),
                                              sector ? sector : 512, ewfRead, ewfClose, ewfStat);
    if (!img) {
        error = tskText();
        ewfClose(&e->img);
    }
    return img;
}

// The extent files a VMDK's descriptor names: the library opens them by
// itself, so the image's own list holds only the descriptor. The descriptor
// is text at the file's start, or, in a sparse extent ("KDMV"), at the
// sectors its header gives. Names are taken relative to the descriptor's
// folder; a ZERO extent has none.
std::vector<std::string> vmdkExtentFiles(const std::string& path) {
    constexpr size_t kMostDescriptorBytes = 1 << 20;
    std::vector<std::string> out;
    InputFile in(1 << 16);
    if (!in.open(path))
        return out;
    uint8_t head[64] = {};
    if (in.readAt(0, head, sizeof head) != sizeof head)
        return out;
    uint64_t at = 0, bytes = kMostDescriptorBytes;
    if (std::memcmp(head, "KDMV", 4) == 0) {
        uint64_t sector = 0, sectors = 0;
        for (int k = 7; k >= 0; --k) {
            sector = (sector << 8) | head[28 + k];
            sectors = (sectors << 8) | head[36 + k];
        }
        if (sector == 0 || sectors == 0 || sectors > kMostDescriptorBytes / 512)
            return out;
        at = sector * 512;
        bytes = sectors * 512;
    }
    std::string text(static_cast<size_t>(bytes), '\0');
    text.resize(in.readAt(at, text.data(), text.size()));
    if (text.find("# Disk DescriptorFile") == std::string::npos)
        return out;
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    size_t line = 0;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view l(text.data() + line, end - line);
        line = end + 1;
        if (!(l.starts_with("RW ") || l.starts_with("RDONLY ") || l.starts_with("NOACCESS ")))
            continue;
        const size_t open = l.find('"');
        const size_t close = open == std::string_view::npos ? open : l.find('"', open + 1);
        if (close == std::string_view::npos || close == open + 1)
            continue;
        const std::string name(l.substr(open + 1, close - open - 1));
        out.push_back(name.front() == '/' ? name : folder + name);
    }
    return out;
}

// Test faults (file_faults.h) reach the image's own reads, as a bad sector
// of an image file or device does: every image's reads pass mediaRead, which
// costs one relaxed load more while nothing is armed. A failure it makes is
// counted like a failed E01 chunk (readFailures), so no layer above can
// take a retried part for good bytes.
using MediaReadFn = ssize_t (*)(TSK_IMG_INFO*, TSK_OFF_T, char*, size_t);
struct MediaHook {
    std::string path;
    std::atomic<uint64_t>* failures;
};
std::mutex gMediaHooksLock;
std::map<const TSK_IMG_INFO*, MediaHook> gMediaHooks;
// The library's own read of each image type (the types are single bits).
std::array<std::atomic<MediaReadFn>, 32> gMediaReads{};

size_t mediaSlot(const TSK_IMG_INFO* img) {
    return static_cast<size_t>(std::countr_zero(static_cast<unsigned>(img->itype))) & 31;
}

ssize_t mediaRead(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
    const MediaReadFn read = gMediaReads[mediaSlot(img)].load(std::memory_order_relaxed);
    if (fault_hooks::faultArmed()) {
        MediaHook hook{};
        {
            std::lock_guard lock(gMediaHooksLock);
            if (auto it = gMediaHooks.find(img); it != gMediaHooks.end())
                hook = it->second;
        }
        int err = 0;
        len = fault_hooks::faultRead(hook.path, static_cast<uint64_t>(off), len, err);
        if (err) {
            if (hook.failures)
                hook.failures->fetch_add(1, std::memory_order_relaxed);
            tsk_error_reset();
            tsk_error_set_errno(TSK_ERR_IMG_READ);
            tsk_error_set_errstr("read at %lld: %s", static_cast<long long>(off),
                                 std::strerror(err));
            return -1;
        }
    }
    return read(img, off, buf, len);
}

void hookMediaReads(TSK_IMG_INFO* img, const std::string& path, std::atomic<uint64_t>* failures) {
    if (img->read != mediaRead)
        gMediaReads[mediaSlot(img)].store(img->read, std::memory_order_relaxed);
    {
        std::lock_guard lock(gMediaHooksLock);
        gMediaHooks[img] = MediaHook{path, failures};
    }
    img->read = mediaRead;
}

void unhookMediaReads(const TSK_IMG_INFO* img) {
    std::lock_guard lock(gMediaHooksLock);
    gMediaHooks.erase(img);
}

}  // namespace

struct DiskImage::Handles {
    TSK_IMG_INFO* img = nullptr;
    EwfImage* ewf = nullptr;  // img, when read through libewf here
    TSK_VS_INFO* vs = nullptr;
    std::vector<TSK_FS_INFO*> fs;               // by volume, nullptr where none opened
    std::atomic<uint64_t> injectedFailures{0};  // reads a test fault failed
    ~Handles() {
        for (TSK_FS_INFO* f : fs)
            if (f)
                tsk_fs_close(f);
        if (vs)
            tsk_vs_close(vs);
        if (img) {
            unhookMediaReads(img);
            tsk_img_close(img);
        }
    }
};

DiskImage::~DiskImage() = default;

namespace {

class ImageFile final : public SourceFile {
  public:
    ImageFile(std::shared_ptr<DiskImage> image, TSK_FS_FILE* file, uint64_t size)
        : image_(std::move(image)), file_(file), size_(size) {}
    ~ImageFile() override {
        std::lock_guard lock(image_->lock());
        tsk_fs_file_close(file_);
    }
    uint64_t size() const override { return size_; }
    int64_t readAt(uint64_t offset, void* dst, size_t n, int& err) override {
        if (offset >= size_)
            return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
        std::lock_guard lock(image_->lock());
        const uint64_t failures = image_->readFailures();
        const ssize_t got =
            tsk_fs_file_read(file_, static_cast<TSK_OFF_T>(offset), static_cast<char*>(dst), n,
                             TSK_FS_FILE_READ_FLAG_NONE);
        if (got >= 0 && image_->readFailures() != failures) {
            err = EIO;
            error_ = "the image could not be read in full here";
            return -1;
        }
        if (got < 0) {
            err = EIO;
            error_ = tskText();
            return -1;
        }
        return got;
    }
    std::string errorText() const override { return error_; }

  private:
    std::shared_ptr<DiskImage> image_;
    TSK_FS_FILE* file_;
    uint64_t size_;
    std::string error_;
};

class ImageVolume final : public SourceVolume {
  public:
    ImageVolume(std::shared_ptr<DiskImage> image, TSK_FS_INFO* fs, VolumeOrigin origin)
        : image_(std::move(image)), fs_(fs), origin_(std::move(origin)) {}

    int list(const std::string& folder, const ListedName& each) override {
        std::lock_guard lock(image_->lock());
        TSK_FS_DIR* dir = tsk_fs_dir_open(fs_, folder.c_str());
        if (!dir) {
            tsk_error_reset();
            return ENOENT;
        }
        const size_t n = tsk_fs_dir_getsize(dir);
        for (size_t i = 0; i < n; ++i) {
            TSK_FS_FILE* f = tsk_fs_dir_get(dir, i);
            if (!f)
                continue;
            // Deleted names stay in a folder on many file systems; the
            // recorder's folders are what is allocated now.
            if (f->name && (f->name->flags & TSK_FS_NAME_FLAG_ALLOC) && f->name->name &&
                std::strcmp(f->name->name, ".") != 0 && std::strcmp(f->name->name, "..") != 0)
                each(f->name->name, false);  // looked up in the image, where a look is cheap
            tsk_fs_file_close(f);
        }
        tsk_fs_dir_close(dir);
        tsk_error_reset();
        return 0;
    }

    SourceStat stat(const std::string& path) override {
        SourceStat s;
        std::lock_guard lock(image_->lock());
        TSK_FS_FILE* f = tsk_fs_file_open(fs_, nullptr, path.c_str());
        if (!f || !f->meta) {
            if (f)
                tsk_fs_file_close(f);
            tsk_error_reset();
            s.error = ENOENT;
            return s;
        }
        s.type = f->meta->type == TSK_FS_META_TYPE_REG   ? EntryType::File
                 : f->meta->type == TSK_FS_META_TYPE_DIR ? EntryType::Folder
                                                         : EntryType::Other;
        s.size = f->meta->size > 0 ? static_cast<uint64_t>(f->meta->size) : 0;
        s.modifiedSec = static_cast<int64_t>(f->meta->mtime);
        s.modifiedNsec = f->meta->mtime_nano;
        s.inode = static_cast<uint64_t>(f->meta->addr);
        tsk_fs_file_close(f);
        return s;
    }

    std::unique_ptr<SourceFile> open(const std::string& path, std::error_code& ec) override {
        std::lock_guard lock(image_->lock());
        TSK_FS_FILE* f = tsk_fs_file_open(fs_, nullptr, path.c_str());
        if (!f || !f->meta) {
            if (f)
                tsk_fs_file_close(f);
            tsk_error_reset();
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return nullptr;
        }
        if (f->meta->type != TSK_FS_META_TYPE_REG) {
            ec = f->meta->type == TSK_FS_META_TYPE_DIR
                     ? std::make_error_code(std::errc::is_a_directory)
                     : makeErrorCode(FileError::NotRegularFile);
            tsk_fs_file_close(f);
            return nullptr;
        }
        const uint64_t size = f->meta->size > 0 ? static_cast<uint64_t>(f->meta->size) : 0;
        return std::make_unique<ImageFile>(image_, f, size);
    }

    const VolumeOrigin* origin() const override { return &origin_; }

  private:
    std::shared_ptr<DiskImage> image_;
    TSK_FS_INFO* fs_;
    VolumeOrigin origin_;
};

}  // namespace

std::shared_ptr<DiskImage> DiskImage::open(const std::string& path, std::string& error) {
    std::shared_ptr<DiskImage> image(new DiskImage());
    image->path_ = path;
    image->h_ = std::make_unique<Handles>();
    Handles& h = *image->h_;
    // Raw images and devices are opened O_RDONLY by the library, AFF, VHD and
    // VMDK through their own read-only libraries, E01 through libewf (above).
    libewf_error_t* ewfError = nullptr;
    if (libewf_check_file_signature(path.c_str(), &ewfError) == 1) {
        h.img = openEwf(path, image->files_, error);
        if (!h.img) {
            error = "E01: " + error;
            return nullptr;
        }
        h.ewf = reinterpret_cast<EwfImage*>(h.img);
        image->format_ = "ewf";
    } else {
        if (ewfError)
            libewf_error_free(&ewfError);
        h.img = tsk_img_open_utf8_sing(path.c_str(), TSK_IMG_TYPE_DETECT, 0);
        if (!h.img) {
            error = tskText();
            return nullptr;
        }
        const char* type = tsk_img_type_toname(h.img->itype);
        image->format_ = type ? type : "unknown";
        for (int i = 0; i < h.img->num_img; ++i)
            if (h.img->images && h.img->images[i])
                image->files_.emplace_back(h.img->images[i]);
    }
    hookMediaReads(h.img, path, &h.injectedFailures);
    image->size_ = h.img->size > 0 ? static_cast<uint64_t>(h.img->size) : 0;
    if (image->files_.empty())
        image->files_.push_back(path);
    if (image->format_ == "vmdk")
        for (const auto& extent : vmdkExtentFiles(path))
            if (std::find(image->files_.begin(), image->files_.end(), extent) ==
                image->files_.end())
                image->files_.push_back(extent);

    h.vs = tsk_vs_open(h.img, 0, TSK_VS_TYPE_DETECT);
    if (h.vs) {
        const char* t = tsk_vs_type_toname(h.vs->vstype);
        image->table_ = t ? t : "unknown";
        int number = 0;
        for (TSK_PNUM_T i = 0; i < h.vs->part_count; ++i) {
            const TSK_VS_PART_INFO* p = tsk_vs_part_get(h.vs, i);
            if (!p || !(p->flags & TSK_VS_PART_FLAG_ALLOC))
                continue;
            ImageVolumeEntry e;
            e.number = ++number;
            e.offset = static_cast<uint64_t>(p->start) * h.vs->block_size;
            e.length = static_cast<uint64_t>(p->len) * h.vs->block_size;
            e.description = p->desc ? p->desc : "";
            TSK_FS_INFO* fs =
                tsk_fs_open_img(h.img, static_cast<TSK_OFF_T>(e.offset), TSK_FS_TYPE_DETECT);
            if (fs) {
                const char* n = tsk_fs_type_toname(fs->ftype);
                e.fileSystem = n ? n : "unknown";
            }
            tsk_error_reset();
            h.fs.push_back(fs);
            image->volumes_.push_back(std::move(e));
        }
    }
    tsk_error_reset();
    if (!h.vs)
        image->readPrimaryEntries();
    const bool anyFs = std::any_of(h.fs.begin(), h.fs.end(), [](auto* f) { return f != nullptr; });
    if (!anyFs) {
        // A bare file system, or a boot sector that only looked like a table.
        TSK_FS_INFO* fs = tsk_fs_open_img(h.img, 0, TSK_FS_TYPE_DETECT);
        tsk_error_reset();
        if (fs || !h.vs) {
            for (TSK_FS_INFO* f : h.fs)
                if (f)
                    tsk_fs_close(f);
            h.fs.clear();
            image->volumes_.clear();
            if (h.vs) {
                tsk_vs_close(h.vs);
                h.vs = nullptr;
            }
            image->table_.clear();
            ImageVolumeEntry e;
            e.number = 1;
            e.length = image->size_;
            if (fs) {
                const char* n = tsk_fs_type_toname(fs->ftype);
                e.fileSystem = n ? n : "unknown";
            }
            h.fs.push_back(fs);
            image->volumes_.push_back(std::move(e));
        }
    }
    return image;
}

// The library refuses a whole DOS partition table when one entry starts past
// the image's end (a damaged or hand-edited table, an image cut short), and
// with it the partitions that are whole. The four primary entries are read
// here then, each one inside the image tried for a file system.
void DiskImage::readPrimaryEntries() {
    Handles& h = *h_;
    uint8_t sector[512];
    if (tsk_img_read(h.img, 0, reinterpret_cast<char*>(sector), sizeof sector) !=
            static_cast<ssize_t>(sizeof sector) ||
        sector[510] != 0x55 || sector[511] != 0xAA) {
        tsk_error_reset();
        return;
    }
    std::vector<ImageVolumeEntry> found;
    std::vector<TSK_FS_INFO*> systems;
    for (int k = 0; k < 4; ++k) {
        const uint8_t* e = sector + 446 + 16 * k;
        const uint8_t type = e[4];
        const uint64_t start =
            uint64_t{e[8]} | uint64_t{e[9]} << 8 | uint64_t{e[10]} << 16 | uint64_t{e[11]} << 24;
        const uint64_t sectors =
            uint64_t{e[12]} | uint64_t{e[13]} << 8 | uint64_t{e[14]} << 16 | uint64_t{e[15]} << 24;
        // Empty, extended (their own tables) and GPT's guard entry hold no file system.
        if (type == 0 || type == 0x05 || type == 0x0f || type == 0x85 || type == 0xee ||
            start == 0 || sectors == 0 || start * 512 >= size_)
            continue;
        ImageVolumeEntry v;
        v.number = static_cast<int>(found.size()) + 1;
        v.offset = start * 512;
        v.length = std::min(sectors * 512, size_ - v.offset);
        char words[64];
        std::snprintf(words, sizeof words, "DOS entry %d, type 0x%02x", k + 1, type);
        v.description = words;
        TSK_FS_INFO* fs =
            tsk_fs_open_img(h.img, static_cast<TSK_OFF_T>(v.offset), TSK_FS_TYPE_DETECT);
        tsk_error_reset();
        if (fs) {
            const char* n = tsk_fs_type_toname(fs->ftype);
            v.fileSystem = n ? n : "unknown";
        }
        systems.push_back(fs);
        found.push_back(std::move(v));
    }
    if (std::none_of(systems.begin(), systems.end(), [](auto* f) { return f != nullptr; })) {
        for (TSK_FS_INFO* f : systems)
            if (f)
                tsk_fs_close(f);
        return;
    }
    table_ = "dos";
    h.fs = std::move(systems);
    volumes_ = std::move(found);
}

std::shared_ptr<SourceVolume> DiskImage::volume(int number) {
    if (number < 1 || static_cast<size_t>(number) > volumes_.size())
        return nullptr;
    TSK_FS_INFO* fs = h_->fs[static_cast<size_t>(number - 1)];
    if (!fs)
        return nullptr;
    const ImageVolumeEntry& e = volumes_[static_cast<size_t>(number - 1)];
    VolumeOrigin o;
    o.imagePath = path_;
    o.imageSize = size_;
    o.imageFormat = format_;
    o.imageFiles = files_;
    o.volume = number;
    o.offset = e.offset;
    o.length = e.length;
    o.partitionTable = table_;
    o.fileSystem = e.fileSystem;
    return std::make_shared<ImageVolume>(shared_from_this(), fs, std::move(o));
}

uint64_t DiskImage::readFailures() const {
    return (h_->ewf ? h_->ewf->failures : 0) + h_->injectedFailures.load(std::memory_order_relaxed);
}

std::string DiskImage::lastReadError() const {
    return h_->ewf && h_->ewf->failures ? std::string(h_->ewf->lastError) : std::string();
}

int64_t DiskImage::readMedia(uint64_t offset, void* dst, size_t n, std::string& error) {
    std::lock_guard lock(mutex_);
    const ssize_t got =
        tsk_img_read(h_->img, static_cast<TSK_OFF_T>(offset), static_cast<char*>(dst), n);
    if (got < 0)
        error = tskText();
    return got;
}

}  // namespace tarvel
