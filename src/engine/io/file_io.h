// Buffered file access over POSIX descriptors.
//
// InputFile keeps one user-space buffer for the life of the object, so a job that
// reopens it for every recording allocates nothing per file or per record.
// OutputFile buffers writes and remembers the first failure: once an output has
// lost data every later call is a no-op and close() reports the error, so a job
// can never end as a success after a short write, seek or close.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarvel {

class SourceFile;
class FolderHandles;

struct IoError {
    std::string operation;  // "open", "read", "write", "seek", "close", ...
    std::string path;
    std::error_code code;

    std::string message() const;
};

// Errors of the file layer's own (beside the system's errno values).
enum class FileError {
    NotRegularFile = 1,  // a device, FIFO or socket where a file was expected
};
std::error_code makeErrorCode(FileError e);

// Reads regular files only: opening anything else (a device such as /dev/zero,
// a FIFO, a socket, a folder) fails without blocking, so a planted special file
// can neither hang the job nor feed it without end. A path inside an attached
// image volume (source_volume.h) is read from the image; fd() is then -1.
class InputFile {
  public:
    explicit InputFile(size_t bufferBytes = 1 << 20);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path);
    // The same, looking the name up in the folder `folders` holds for it.
    bool open(const std::string& path, FolderHandles& folders);
    void close();
    bool isOpen() const { return fd_ >= 0 || imageFile_ != nullptr; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Reads up to n bytes at the current position; fewer only at end of file or
    // on an error (then error() is set).
    size_t read(void* dst, size_t n) {
        // Record-sized reads inside the buffered window stay inline: a scan of
        // an l file makes one such call per 64-byte record.
        if (pos_ >= bufStart_ && pos_ - bufStart_ <= bufLen_ &&
            n <= bufLen_ - static_cast<size_t>(pos_ - bufStart_)) {
            std::memcpy(dst, buf_.data() + (pos_ - bufStart_), n);
            pos_ += n;
            return n;
        }
        return readBuffered(dst, n);
    }
    bool readExact(void* dst, size_t n) { return read(dst, n) == n; }

    // Moves the read position; a position inside the buffered window costs no
    // system call. Fails only for negative positions.
    bool seek(int64_t pos);
    uint64_t position() const { return pos_; }

    // Positional read that bypasses and keeps the sequential buffer. Returns the
    // bytes read; fewer than n at end of file or on an error.
    size_t readAt(uint64_t offset, void* dst, size_t n);

    std::optional<uint64_t> size() const;
    // The size when the file was opened (no system call).
    uint64_t openedSize() const { return openedSize_; }
    const std::optional<IoError>& error() const { return error_; }
    // Forgets a read error, so a reader that moves past an unreadable region
    // can tell a later error (or the end of the file) from it.
    void clearError() { error_.reset(); }

    // The unit a disk fails in: a reader that skips an unreadable region skips
    // to the next multiple of this.
    static constexpr size_t kSectorBytes = 512;

  private:
    bool fill();
    size_t readBuffered(void* dst, size_t n);
    // One pread of the file or the image; -1 with errno set.
    ssize_t preadSome(void* dst, size_t n, uint64_t offset);

    bool openIn(const std::string& path, FolderHandles* folders);

    uint64_t smallUntil_ = 0;  // reads before this offset go sector by sector (after a failure)

    int fd_ = -1;
    std::unique_ptr<SourceFile> imageFile_;  // instead of fd_ for a file inside an image
    std::string path_;
    std::vector<uint8_t> buf_;
    uint64_t bufStart_ = 0;  // file offset of buf_[0]
    size_t bufLen_ = 0;
    uint64_t pos_ = 0;  // logical read position
    uint64_t openedSize_ = 0;
    std::optional<IoError> error_;
};

// How OutputFile::create makes its file.
enum class CreateMode {
    // Creates the file under its name, or truncates the file of that name.
    Replace,
    // For files the user keeps (export outputs): nothing exists under the
    // name until the file is whole. The file is written under a temporary
    // name beside it (see temporary_name_of), created new, never through a
    // symbolic link, with mode 0666 less the umask; close() syncs it and
    // renames it to its name. A file already under the name is never
    // replaced: create fails when one exists, close() when one appeared
    // meanwhile (the data then stays under the temporary name).
    Publish,
    // As Publish, but renamed only when every byte reached the disk: after a
    // loss the temporary file is removed and the name stays free. For a file
    // worthless in part (an export's manifest and sums).
    PublishWhole,
};

// The pattern of a Publish file's temporary name: the name, this mark and six
// letters or digits ("out.drv.tarvel-tmp-a8Zq3k"). One left over was being
// written when its program was killed; it holds whole units only as far as
// the kill allowed and never counts as an output.
inline constexpr const char* kTemporaryMark = ".tarvel-tmp-";
inline constexpr size_t kTemporarySuffixBytes = 12 + 6;
// True when `name` (a file name without folder) is a temporary name of `of`.
bool isTemporaryNameOf(const std::string& name, const std::string& of);

class OutputFile {
  public:
    explicit OutputFile(size_t bufferBytes = 1 << 20);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(const std::string& path, CreateMode mode = CreateMode::Replace);
    // Opens an existing file for patching in place, without truncating it
    // (never through a symbolic link).
    bool openExisting(const std::string& path);
    // Takes over `fd`, a file its caller created empty for writing (for a
    // folder whose files are made with openat), known by `path` in messages.
    void adopt(int fd, const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // The file's name (for a Publish file the name it gets at close).
    const std::string& path() const { return path_; }
    // The name its bytes can be read under while it is written.
    const std::string& writingPath() const { return tempPath_.empty() ? path_ : tempPath_; }

    void write(const void* data, size_t n);
    // Writes at an absolute offset (flushes pending data first); the sequential
    // position is unchanged.
    void writeAt(uint64_t offset, const void* data, size_t n);
    // Copies of at least this many bytes move inside the kernel (a flush of the
    // buffered bytes, then copy_file_range); smaller ones are read into the
    // buffer. Measured on ext4 with 5-100 KB pictures, the kernel copy of a
    // single picture costs more than it saves (see docs/benchmarks-export.md),
    // so only payloads well above a picture take it.
    static constexpr uint64_t kKernelCopyMinBytes = 256 << 10;

    // Copies n bytes of `src` starting at srcOffset to the end of this file,
    // inside the kernel where it can. Returns the bytes actually copied; fewer
    // than n when the source is short (not an output error).
    uint64_t copyFrom(InputFile& src, uint64_t srcOffset, uint64_t n);
    // All or nothing: copies n bytes, or (when the source is short) leaves the
    // file as it was before the call and returns false.
    bool copyExact(InputFile& src, uint64_t srcOffset, uint64_t n);
    // Drops everything written at or after pos (pos <= position()), so a record
    // that cannot be completed leaves no partial bytes behind.
    bool truncateTo(uint64_t pos);

    uint64_t position() const { return pos_; }

    // Marks the current position as the end of a complete unit (a container
    // block, a chunk). If the file later loses data, close() cuts it back to
    // the last mark whose bytes all reached the disk, so no half unit is left
    // behind. Costs one store; nothing is written.
    void markComplete() {
        mark_ = pos_;
        marked_ = true;
    }
    // The last mark whose bytes all reached the disk (0 when none did).
    uint64_t durableMark() const { return mark_ <= diskEnd_ ? mark_ : durableMark_; }
    // Bytes of this file known to be on the disk: everything before this
    // position was written by a successful system call.
    uint64_t durableEnd() const { return diskEnd_; }
    // After a failure: cuts the file to pos (at most durableEnd()), forgets
    // the failure and goes on writing at pos, so a writer can still close what
    // the disk took (an index after its last whole chunk). The failure stays
    // readable through lostError(). False when the cut itself fails.
    bool recoverTo(uint64_t pos);
    // The first failure this file has had, recovered or not.
    const std::optional<IoError>& lostError() const { return lost_; }

    // Flushes and closes; false if anything written to this file was lost
    // (also when the file was removed while it was open: its data is gone).
    // A Publish file is renamed to its name here, also after a loss (then
    // holding the whole units the disk took).
    bool close();
    // Writes the buffered bytes now; false when the file has lost data.
    bool flushBuffered() { return flush(); }
    bool ok() const { return !error_.has_value(); }
    const std::optional<IoError>& error() const { return error_; }

  private:
    bool flush();
    void startWriteback();
    bool writeAll(const uint8_t* p, size_t n, std::optional<uint64_t> offset);
    void fail(const char* op, int err);
    void resetFor(const std::string& path);
    void publish();

    int fd_ = -1;
    std::string path_;
    std::string tempPath_;  // a Publish file's name until close(); empty otherwise
    std::vector<uint8_t> buf_;
    size_t bufLen_ = 0;
    uint64_t pos_ = 0;
    uint64_t diskEnd_ = 0;      // sequential bytes that reached the file
    uint64_t diskSize_ = 0;     // size of the file as far as this object wrote it
    uint64_t mark_ = 0;         // last markComplete() position
    uint64_t durableMark_ = 0;  // last mark at or before disk_end_
    bool marked_ = false;       // markComplete() was used since create
    std::optional<IoError> error_;
    std::optional<IoError> lost_;
    std::vector<uint8_t> copyBuf_;  // fallback copy buffer, allocated on first use
    bool kernelCopy_ = true;        // false once copy_file_range proved impossible here
    bool wholeOnly_ = false;        // CreateMode::PublishWhole
    uint64_t writebackFrom_ = 0;    // start of the bytes not yet sent to the disk
    // A Publish file's written bytes go to the disk in steps of this size.
    static constexpr uint64_t kWritebackBytes = 8 << 20;
};

}  // namespace tarvel
