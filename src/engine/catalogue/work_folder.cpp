/*
 * Works out where the tool's private folder lies, creates and checks it, and makes runs that share
 * it take turns. prepareWorkFolder makes missing parents, opens the cache folder, reaches
 * data_base through that folder's descriptor, and clears old index files only while it holds the
 * lock. createWorkFile then makes single files inside. The lock is an flock tied to one open
 * descriptor, so WorkFolderLock owns that descriptor and closing it is what lets the next run in.
 * Refusals come back as an empty optional, -1 or false, with a message where the function takes
 * one.
 */
#include "engine/catalogue/work_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "engine/io/file_io.h"

namespace tarvel {

namespace {

std::string errnoText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// mkdir -p with mode 0700 for every level it creates; existing levels are left
// as they are (the levels above the tool's own folder are the user's).
bool makePrivateDirs(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    // stat follows links, so a parent level that is a link to a folder is accepted here;
    // openPrivateLevel is the stricter check for the tool's own two levels.
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = path.find_last_of('/');
    // Parents come first: for "/home/u/.cache" the call recurses on "/home/u", finds it there, and
    // then makes ".cache". A slash at index 0 is the root and ends the recursion.
    if (slash != std::string::npos && slash > 0) {
        if (!makePrivateDirs(path.substr(0, slash)))
            return false;
    }
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    // EEXIST means another process made the level between the stat and the mkdir, which is fine as
    // long as it is a folder.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string stripTrailingSlashes(std::string s) {
    // "/home/u//" becomes "/home/u", while "/" keeps its one character and so stays the root.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The account's home from the password database, for a process started
// without HOME.
std::string accountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r returns its error code instead of setting errno. ERANGE means the buffer is too
    // small, so it doubles until the entry fits or a buffer of 1 MiB has been tried.
    while (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    // pw_dir points into buf, so the path must be copied into the returned string before buf goes
    // away.
    if (found && found->pw_dir && found->pw_dir[0] == '/')
        return stripTrailingSlashes(found->pw_dir);
    return {};
}

// Opens one level of the work folder (`name` inside `parentFd`, or the
// absolute `name` when parentFd is AT_FDCWD), creating it with mode 0700
// when missing. A symbolic link is never followed; the level must be a folder
// of this account with mode 0700. Returns the folder's descriptor, or -1 with
// the refusal in `why`.
int openPrivateLevel(int parentFd, const std::string& name, const std::string& shown,
                     std::string& why) {
    // Creating comes before any check because the result tells whether this call made the folder;
    // only then may its mode be corrected below.
    bool created = ::mkdirat(parentFd, name.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        why = "Cannot create the work folder " + shown + ": " + errnoText(errno);
        return -1;
    }
    // From here on the checks use this descriptor and not the name, so they describe the very
    // folder that is handed back, even if the name is changed meanwhile.
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because the fstatat that only picks the wording may overwrite errno.
        const int err = errno;
        struct stat st {};
        if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            why = "The work folder " + shown + " is a symbolic link; refused.";
        else
            why = "Cannot open the work folder " + shown + ": " + errnoText(err);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = "Cannot open the work folder " + shown + ": " + errnoText(errno);
        ::close(fd);
        return -1;
    }
    // A folder made just now may have lost bits to the umask: it gets exactly 0700.
    if (created && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 &&
        ::fchmod(fd, 0700) == 0)
        st.st_mode = (st.st_mode & ~07777) | 0700;
    // The owner is compared with the effective user, the same identity accountHome looks up.
    if (st.st_uid != ::geteuid()) {
        why = "The work folder " + shown + " belongs to another user; refused.";
    } else if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        // Mask 07777 also covers the setuid, setgid and sticky bits, so an existing folder with
        // mode 02700 is refused just like one with 0755. The message shows the mode in octal, as
        // in "0755".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "The work folder " + shown + " has mode " + mode +
              "; it must be 0700 (private to you); refused.";
    }
    // An empty `why` is the success signal, so callers must pass it in empty.
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string toolCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative value is not a valid cache location; fall back as when unset.
    if (xdg && xdg[0] == '/')
        return stripTrailingSlashes(xdg) + "/tarvel-tool";
    const char* home = std::getenv("HOME");
    std::string base = (home && home[0] == '/') ? stripTrailingSlashes(home) : accountHome();
    return base + "/.cache/tarvel-tool";
}

std::string workFolderPath() {
    return toolCacheFolder() + "/data_base";
}

std::optional<std::string> prepareWorkFolder(const std::string& cacheFolder, std::string* why) {
    std::string refusal;
    // Builds the failed result in one place and tolerates a caller that passed no `why`.
    auto refuse = [&](std::string text) -> std::optional<std::string> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    std::string base = stripTrailingSlashes(cacheFolder);
    // The root is turned away because the tool's folder needs a name of its own under some parent.
    if (base.empty() || base[0] != '/' || base == "/")
        return refuse("Cannot create the work folder " + base + "/data_base: no home folder");
    // "/home/u/.cache/tarvel-tool" gives the parent "/home/u/.cache". A folder directly under the
    // root gives an empty parent, and there is nothing to create.
    const std::string parent = base.substr(0, base.find_last_of('/'));
    if (!parent.empty() && !makePrivateDirs(parent))
        return refuse("Cannot create the work folder " + base + ": " + errnoText(errno));
    int baseFd = openPrivateLevel(AT_FDCWD, base, base, refusal);
    if (baseFd < 0)
        return refuse(refusal);
    std::string work = base + "/data_base";
    // Opened relative to baseFd, so data_base is looked up in the folder that was just checked.
    // `refusal` is still empty here, since a failed first level has already returned.
    int workFd = openPrivateLevel(baseFd, "data_base", work, refusal);
    ::close(baseFd);
    if (workFd < 0)
        return refuse(refusal);
    // Another run's catalogue is not ours to delete: it rewrites the index
    // files itself, and ours waits for it (WorkFolderLock).
    if (auto lock = WorkFolderLock::tryAcquire(work)) {
        // The lock lives until the end of this if block, so no other run can take it while the
        // files are being deleted. A name that does not exist just makes unlinkat fail, so a new
        // folder needs no special case.
        for (const char* name : {kIdxDup, kIdxEvent, kIdxSch})
            ::unlinkat(workFd, name, 0);
    }
    ::close(workFd);
    return work;
}

bool createWorkFile(const std::string& workFolder, const std::string& name, OutputFile& out) {
    int dir = ::open(workFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    ::unlinkat(dir, name.c_str(), 0);
    // The old name was unlinked just before; if something reappears under it in between, O_EXCL
    // makes the open fail instead of using it.
    int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0)
        return false;
    out.adopt(fd, workFolder + "/" + name);
    return true;
}

WorkFolderLock::~WorkFolderLock() {
    release();
}

WorkFolderLock::WorkFolderLock(WorkFolderLock&& other) noexcept : fd_(other.fd_) {
    // Only one object may keep the descriptor; otherwise the moved-from object's destructor would
    // close it and drop the lock.
    other.fd_ = -1;
}

WorkFolderLock& WorkFolderLock::operator=(WorkFolderLock&& other) noexcept {
    // Moving onto itself must do nothing: release() would give up the lock. In other cases the
    // lock held so far is dropped before the new one is taken over.
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void WorkFolderLock::release() {
    // Makes release() harmless on an empty lock or when called twice, so the destructor may follow
    // an explicit release.
    if (fd_ >= 0) {
        ::close(fd_);  // drops the lock
        fd_ = -1;
    }
}

namespace {

int openLockFile(const std::string& workFolder, std::string* why = nullptr) {
    const std::string path = workFolder + "/" + kLockFile;
    auto refuse = [&](const std::string& reason) {
        if (why)
            *why = "Cannot lock the work folder " + workFolder + ": " + reason;
        return -1;
    };
    // Never removed or recreated: every run must lock the same file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // Copied at once, since building the message strings may change errno.
        const int err = errno;
        if (err == ELOOP)
            return refuse(path + " is a symbolic link");
        if (err == EROFS)
            return refuse("the folder is on a read-only file system");
        if (err == EACCES)
            return refuse("the folder is read-only to you (" + errnoText(err) + ")");
        return refuse(errnoText(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return refuse(errnoText(err));
    }
    // O_NOFOLLOW stops only links; a device or FIFO under the lock's name is caught here.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(path + " is not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse(path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    }
    return fd;
}

// The holder's process ID, for those that wait: the file's only content.
void writeHolder(int fd) {
    // Call this only with the lock held, or it would overwrite the real holder's number. The
    // newline ends the number for strtol.
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        // A failed write is ignored because the number is only information for those waiting; the
        // flock itself does the excluding.
        [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
}

long readHolder(int fd) {
    char text[24] = {};
    // Reads at most 23 bytes, so the zeroed last byte still ends the text. A read that falls
    // between the holder's truncate and write finds nothing and yields 0.
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    // "4321\n" gives 4321. Text without leading digits leaves `end` at the start and gives 0, the
    // value for an unknown holder.
    return (end != text && pid > 0) ? pid : 0;
}

}  // namespace

std::optional<WorkFolderLock> WorkFolderLock::tryAcquire(const std::string& workFolder) {
    int fd = openLockFile(workFolder);
    if (fd < 0)
        return std::nullopt;
    // LOCK_NB makes a busy folder fail at once, so prepareWorkFolder never waits here.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    writeHolder(fd);
    WorkFolderLock lock;
    lock.fd_ = fd;
    return lock;
}

std::optional<WorkFolderLock> WorkFolderLock::acquire(const std::string& workFolder,
                                                      const std::function<void(long)>& onWait,
                                                      std::string* why) {
    int fd = openLockFile(workFolder, why);
    if (fd < 0)
        return std::nullopt;
    // Tried without blocking first, so that onWait runs only when the lock was not free to take.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (onWait)
            onWait(readHolder(fd));
        int rc;
        // A signal may interrupt the blocking flock; that is no failure, so the wait starts again.
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            if (why)
                *why = "Cannot lock the work folder " + workFolder + ": " + errnoText(errno);
            ::close(fd);
            return std::nullopt;
        }
    }
    // Replaces the previous holder's number, which stays in the file after that run has ended.
    writeHolder(fd);
    WorkFolderLock lock;
    lock.fd_ = fd;
    return lock;
}

}  // namespace tarvel
