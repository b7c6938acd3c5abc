#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../../StreamError.h"
#include "../../TemporaryName.h"
#include "../FileSystem.h"

namespace velmora::platform {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

std::int64_t ModifiedNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

FileId IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string FolderOf(const std::string& path) {
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos) {
        return ".";
    }
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string BaseName(const std::string& path) {
    const auto cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The path with every symbolic link resolved, so that the link itself stays a link.
std::string Resolve(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Repeats `readMore(bytesSoFar)` until `n` bytes are read or the file ends; returns the count.
template <typename ReadMore>
std::size_t ReadFully(std::size_t n, const std::string& path, ReadMore readMore) {
    std::size_t total = 0;
    while (total < n) {
        const ssize_t got = readMore(total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw OpenError(path, Reason(errno));
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return total;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t n, const std::string& path) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw CreateError(path, Reason(errno));
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IdentifyFile(const std::string& path, FileId& id) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return false;
    }
    id = IdOf(st);
    return true;
}

std::uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        throw OpenError(folder, Reason(errno));
    }
    std::vector<FolderEntry> entries;
    const int dirFd = ::dirfd(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntry item;
        item.name = name;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.id = IdOf(st);
            item.size = static_cast<std::uint64_t>(st.st_size);
            item.kind = S_ISREG(st.st_mode)   ? FolderEntry::Kind::File
                        : S_ISDIR(st.st_mode) ? FolderEntry::Kind::Folder
                        : S_ISLNK(st.st_mode) ? FolderEntry::Kind::Link
                                              : FolderEntry::Kind::Other;
        }
        entries.push_back(std::move(item));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        throw OpenError(folder, Reason(error));
    }
    return entries;
}

void CheckReplaceable(const std::string& path) {
    const SourceFile source(path, SourceFile::Use::Key);
    if (source.ReadOnly()) {
        throw CreateError(path, "The file is read-only");
    }
    if (::access(FolderOf(source.ResolvedPath()).c_str(), W_OK | X_OK) != 0) {
        throw CreateError(path, Reason(errno));
    }
}

SourceFile::SourceFile(const std::string& path, Use use) : path_(path) {
    // Not blocking, so that a FIFO or a device is refused rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        throw OpenError(path, Reason(errno));
    }
    handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw OpenError(path, Reason(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw OpenError(path, S_ISDIR(st.st_mode) ? "It is a folder" : "It is not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (use == Use::Data && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throw OpenError(path,
                        error == EWOULDBLOCK ? "Another program holds the file" : Reason(error));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    resolvedPath_ = Resolve(path);
    size_ = static_cast<std::uint64_t>(st.st_size);
    id_ = IdOf(st);
    readOnly_ = (st.st_mode & S_IWUSR) == 0;
    modifiedNs_ = ModifiedNs(st);
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
}

SourceFile::~SourceFile() {
    ::close(Fd(handle_));
}

std::size_t SourceFile::Read(std::uint8_t* buffer, std::size_t n) {
    const int fd = Fd(handle_);
    return ReadFully(n, path_,
                     [&](std::size_t done) { return ::read(fd, buffer + done, n - done); });
}

std::size_t SourceFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    const int fd = Fd(handle_);
    return ReadFully(n, path_, [&](std::size_t done) {
        return ::pread(fd, buffer + done, n - done, static_cast<off_t>(offset + done));
    });
}

bool SourceFile::ChangedSinceOpen() const {
    struct stat now {};
    struct stat named {};
    if (::fstat(Fd(handle_), &now) != 0 || ::stat(resolvedPath_.c_str(), &named) != 0) {
        return true;
    }
    return IdOf(named) != id_ || static_cast<std::uint64_t>(now.st_size) != size_ ||
           ModifiedNs(now) != modifiedNs_;
}

Replacement::Replacement(const SourceFile& source)
    : source_(source), folder_(FolderOf(source.resolvedPath_)) {
    const int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        throw CreateError(source.path_, Reason(errno));
    }
    folderHandle_ = folderFd;
    // An unnamed file vanishes by itself if the program dies before Commit().
    int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            tempName_ = NewTemporaryName();
            fd = ::openat(folderFd, tempName_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                          0600);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            tempName_.clear();
        }
    }
    if (fd < 0) {
        const int error = errno;
        ::close(folderFd);
        throw CreateError(source.path_, Reason(error));
    }
    handle_ = fd;
    // Owner first: changing it may clear the set-id bits that the mode then restores.
    if (::geteuid() == 0 && ::fchown(fd, source.owner_, source.group_) != 0) {
        const int error = errno;
        Discard();
        throw CreateError(source.path_, Reason(error));
    }
    if (::fchmod(fd, source.mode_) != 0) {
        const int error = errno;
        Discard();
        throw CreateError(source.path_, Reason(error));
    }
}

Replacement::~Replacement() {
    Discard();
}

void Replacement::Discard() {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
        handle_ = -1;
    }
    if (!tempName_.empty()) {
        ::unlinkat(Fd(folderHandle_), tempName_.c_str(), 0);
        tempName_.clear();
    }
    if (folderHandle_ >= 0) {
        ::close(Fd(folderHandle_));
        folderHandle_ = -1;
    }
}

void Replacement::Write(const std::uint8_t* data, std::size_t n) {
    WriteAll(Fd(handle_), data, n, source_.path_);
    written_ += n;
#ifdef __linux__
    // Start writing to disk as the data comes rather than all at once at the final flush, so
    // the disk works while the rest is coded. The flush in Commit() still waits for all of it.
    constexpr std::uint64_t kWriteOutStep = 8 << 20;
    if (written_ - writingOut_ >= kWriteOutStep) {
        ::sync_file_range(Fd(handle_), static_cast<off_t>(writingOut_),
                          static_cast<off_t>(written_ - writingOut_), SYNC_FILE_RANGE_WRITE);
        writingOut_ = written_;
    }
#endif
}

void Replacement::Commit(FolderFlush flush) {
    const std::string& path = source_.path_;
    if (::fsync(Fd(handle_)) != 0) {
        throw CreateError(path, Reason(errno));
    }
    if (source_.ChangedSinceOpen()) {
        throw CreateError(path, "Another program changed the file while it was being coded");
    }
    const int folderFd = Fd(folderHandle_);
    if (tempName_.empty()) {
        // Give the unnamed file a name, then move it over the original.
        const std::string procPath = "/proc/self/fd/" + std::to_string(handle_);
        for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
            const std::string name = NewTemporaryName();
            if (::linkat(AT_FDCWD, procPath.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                tempName_ = name;
            } else if (errno != EEXIST) {
                throw CreateError(path, Reason(errno));
            }
        }
        if (tempName_.empty()) {
            throw CreateError(path, Reason(EEXIST));
        }
    }
    const std::string target = BaseName(source_.resolvedPath_);
    if (::renameat(folderFd, tempName_.c_str(), folderFd, target.c_str()) != 0) {
        throw CreateError(path, Reason(errno));
    }
    tempName_.clear();
    // The new content is in place, so the file is coded: flushing the folder only makes the swap
    // survive a power cut, and a swap lost there brings back the original, whole as well. So a
    // folder that cannot be flushed (some file systems never can) does not undo the coding.
    if (flush == FolderFlush::Now) {
        ::fsync(folderFd);
    }
    Discard();
}

void FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace velmora::platform
