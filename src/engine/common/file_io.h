// Buffered file access over POSIX descriptors.
//
// InputFile keeps one user-space buffer for the life of the object, so a job that
// reopens it for every recording allocates nothing per file or per record.
// OutputFile buffers writes and remembers the first failure: once an output has
// lost data every later call is a no-op and close() reports the error, so a job
// can never end as a success after a short write, seek or close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarvel {

struct IoError {
    std::string operation;  // "open", "read", "write", "seek", "close", ...
    std::string path;
    std::error_code code;

    std::string message() const;
};

class InputFile {
  public:
    explicit InputFile(size_t buffer_bytes = 1 << 20);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Reads up to n bytes at the current position; fewer only at end of file or
    // on an error (then error() is set).
    size_t read(void* dst, size_t n);
    bool read_exact(void* dst, size_t n) { return read(dst, n) == n; }

    // Moves the read position; a position inside the buffered window costs no
    // system call. Fails only for negative positions.
    bool seek(int64_t pos);
    uint64_t position() const { return pos_; }

    // Positional read that bypasses and keeps the sequential buffer. Returns the
    // bytes read; fewer than n at end of file or on an error.
    size_t read_at(uint64_t offset, void* dst, size_t n);

    std::optional<uint64_t> size() const;
    const std::optional<IoError>& error() const { return error_; }

  private:
    bool fill();

    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> buf_;
    uint64_t buf_start_ = 0;  // file offset of buf_[0]
    size_t buf_len_ = 0;
    uint64_t pos_ = 0;  // logical read position
    std::optional<IoError> error_;
};

class OutputFile {
  public:
    explicit OutputFile(size_t buffer_bytes = 1 << 20);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or truncates) the file for writing.
    bool create(const std::string& path);
    // Opens an existing file for patching in place, without truncating it.
    bool open_existing(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    void write(const void* data, size_t n);
    // Writes at an absolute offset (flushes pending data first); the sequential
    // position is unchanged.
    void write_at(uint64_t offset, const void* data, size_t n);
    // Copies n bytes of `src` starting at src_offset to the end of this file,
    // inside the kernel where it can. Returns the bytes actually copied; fewer
    // than n when the source is short (not an output error).
    uint64_t copy_from(InputFile& src, uint64_t src_offset, uint64_t n);
    // All or nothing: copies n bytes, or (when the source is short) leaves the
    // file as it was before the call and returns false.
    bool copy_exact(InputFile& src, uint64_t src_offset, uint64_t n);
    // Drops everything written at or after pos (pos <= position()), so a record
    // that cannot be completed leaves no partial bytes behind.
    bool truncate_to(uint64_t pos);

    uint64_t position() const { return pos_; }
    // Flushes and closes; false if anything written to this file was lost.
    bool close();
    bool ok() const { return !error_.has_value(); }
    const std::optional<IoError>& error() const { return error_; }

  private:
    bool flush();
    bool write_all(const uint8_t* p, size_t n, std::optional<uint64_t> offset);
    void fail(const char* op, int err);

    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> buf_;
    size_t buf_len_ = 0;
    uint64_t pos_ = 0;
    std::optional<IoError> error_;
    std::vector<uint8_t> copy_buf_;  // fallback copy buffer, allocated on first use
};

}  // namespace tarvel
