// The tool's work folder: where the catalogue's index files and the index repair
// file live.
//
// The folder is private to the user: "$XDG_CACHE_HOME/tarvel-tool/data_base"
// ("~/.cache/tarvel-tool/data_base" when the variable is unset, empty or not
// absolute; the home from the password database when HOME is unset too). Both
// levels are folders of the user's own with mode 0700, reached without
// following a link, so no other account can plant files or links there; every
// file the tool writes there is created afresh without following a link.
//
// Runs that share the folder take turns: WorkFolderLock is held from the
// catalogue until the list is loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvel {

class OutputFile;

// Index file names, in the byte order in which a listing returns them.
inline constexpr const char* kIdxDup = "idx_dup";
inline constexpr const char* kIdxEvent = "idx_event";
inline constexpr const char* kIdxSch = "idx_sch";
// The file WorkFolderLock locks; it stays in the folder.
inline constexpr const char* kLockFile = "lock";

// "$XDG_CACHE_HOME/tarvel-tool", or "$HOME/.cache/tarvel-tool". Tests point
// XDG_CACHE_HOME at a temporary folder. Read on every call.
std::string toolCacheFolder();

// toolCacheFolder() + "/data_base".
std::string workFolderPath();

// Makes sure the work folder exists and holds no index files: creates the
// cache folder and data_base (mode 0700, missing parents too), checks that
// both are folders of this user's with mode 0700 and not symbolic links, then
// deletes "idx_dup", "idx_event", "idx_sch" in that order unless another run
// holds the folder (WorkFolderLock; that run rewrites them itself). Every other
// file stays (the index repair file among them). Returns the work folder path,
// or nullopt when it could not be created or was refused; `why` (when given)
// then receives the message to show.
//
// `cacheFolder` overrides toolCacheFolder() (data_base goes inside it).
std::optional<std::string> prepareWorkFolder(const std::string& cacheFolder = toolCacheFolder(),
                                             std::string* why = nullptr);

// Creates `name` afresh in `workFolder` and opens it in `out`: whatever was
// there (a file, a planted link) is removed, and the new file is made with
// O_EXCL | O_NOFOLLOW, mode 0600, so nothing outside the folder is ever
// written through it. False when the folder is a link or the file cannot be
// made.
bool createWorkFile(const std::string& workFolder, const std::string& name, OutputFile& out);

// Exclusive use of a work folder by one run, from the catalogue until the list
// is loaded: an flock on kLockFile. Released by release() or the destructor
// (and by the system when the process ends).
class WorkFolderLock {
  public:
    WorkFolderLock() = default;
    ~WorkFolderLock();
    WorkFolderLock(WorkFolderLock&& other) noexcept;
    WorkFolderLock& operator=(WorkFolderLock&& other) noexcept;
    WorkFolderLock(const WorkFolderLock&) = delete;
    WorkFolderLock& operator=(const WorkFolderLock&) = delete;

    // Waits until no other run holds the folder; `onWait` runs once first
    // when it must wait, with the holder's process ID (0 when it cannot be
    // read). nullopt when the lock file cannot be opened (a link, another
    // user's file, a read-only or vanished folder); `why` then says which.
    // The holder's process ID is written into the lock file for those waiting.
    static std::optional<WorkFolderLock> acquire(const std::string& workFolder,
                                                 const std::function<void(long)>& onWait = {},
                                                 std::string* why = nullptr);
    // The lock when no other run holds it, else nullopt at once.
    static std::optional<WorkFolderLock> tryAcquire(const std::string& workFolder);

    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
};

}  // namespace tarvel
