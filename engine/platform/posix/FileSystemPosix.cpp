#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "../FileSystem.h"
#include "base/StreamError.h"
#include "base/TemporaryName.h"

namespace velmora::platform {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileId IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool InGroup(gid_t group) {
    if (group == ::getegid()) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 &&
           std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// Whether the user may give a new file the owner and group of `facts` (root may give any).
void SetGivable(FileFacts& facts) {
    const bool root = ::geteuid() == 0;
    facts.ownerGivable = root || facts.owner == ::geteuid();
    facts.groupGivable = root || InGroup(facts.group);
}

FileFacts FactsOf(const struct stat& st) {
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.mode = st.st_mode & 07777;
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    facts.links = st.st_nlink;
    SetGivable(facts);
    return facts;
}

FileStamp StampOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size), Nanoseconds(st.st_mtim),
            Nanoseconds(st.st_ctim)};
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

void WriteAllAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t n,
                const std::string& path) {
    while (n > 0) {
        const ssize_t written = ::pwrite(fd, data, n, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw CreateError(path, Reason(errno));
        }
        data += written;
        offset += static_cast<std::uint64_t>(written);
        n -= static_cast<std::size_t>(written);
    }
}

// The size of the pieces that may become holes: every file system here allocates whole pages.
constexpr std::size_t kHoleUnit = 4096;

bool AllZero(const std::uint8_t* data, std::size_t n) {
    return n > 0 && data[0] == 0 && std::memcmp(data, data + 1, n - 1) == 0;
}

// Calls `each(offset, length, zero)` for the runs of `n` bytes at file position `offset`: a run
// is zero when it covers whole aligned pages of zero bytes only.
template <typename Each>
void ForEachRun(std::uint64_t offset, const std::uint8_t* data, std::size_t n, Each each) {
    std::size_t start = 0;
    bool zero = false;
    std::size_t at = 0;
    while (at < n) {
        const std::size_t toBoundary =
            kHoleUnit - static_cast<std::size_t>((offset + at) % kHoleUnit);
        const std::size_t piece = std::min(toBoundary, n - at);
        const bool pieceZero = piece == kHoleUnit && AllZero(data + at, piece);
        if (at > start && pieceZero != zero) {
            each(offset + start, data + start, at - start, zero);
            start = at;
        }
        zero = pieceZero;
        at += piece;
    }
    if (at > start) {
        each(offset + start, data + start, at - start, zero);
    }
}

// The extended attributes of an open file, by name; none where the file system has none.
std::map<std::string, std::string> Attributes(int fd) {
    std::map<std::string, std::string> result;
    std::string names;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) {
            return result;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return result;
        }
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value;
        for (;;) {
            const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
            if (size < 0) {
                break;
            }
            value.resize(static_cast<std::size_t>(size));
            const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                result.emplace(name, std::move(value));
                break;
            }
            if (errno != ERANGE) {
                break;
            }
        }
    }
    return result;
}

// The kind of the file system the folder `folder` lies on, by its statfs type.
FileSystemKind FileSystemOf(int folder) {
    struct statfs st {};
    if (::fstatfs(folder, &st) != 0) {
        return FileSystemKind::KeepsAttributes;
    }
    switch (static_cast<std::uint32_t>(st.f_type)) {
        case 0x65735546:  // FUSE: exFAT, NTFS and FAT through their user-space drivers
            return FileSystemKind::Fuse;
        case 0x4d44:      // FAT
        case 0x2011bab0:  // exFAT
        case 0x7366746e:  // NTFS (ntfs3)
        case 0x5346544e:  // NTFS
            return FileSystemKind::Dos;
        default:
            return FileSystemKind::KeepsAttributes;
    }
}

// The ways a file system may tell a file's DOS attributes, tried in this order.
enum DosQuery : int { kNotKnown, kNtfsBigEndian, kDosAttrib, kNtfsAttrib, kFatIoctl, kNone };

// The DOS read-only attribute, where the file system shows it: NTFS through its attribute
// (ntfs-3g and ntfs3), FAT through its ioctl. `fd` is open on the file. `known` is the folder's
// way, learnt from its first file: the one that answered, or none when the file system refused
// every one as a thing it does not do (exfat-fuse), so that later files are asked once or not at
// all.
bool DosReadOnly(int fd, std::atomic<int>& known) {
    const int way = known.load(std::memory_order_relaxed);
    if (way == kNone) {
        return false;
    }
    const auto tried = [&](int query) { return way == kNotKnown || way == query; };
    // Every way tried so far was refused as unsupported, rather than missing on this file.
    bool unsupported = true;
    std::uint8_t bytes[4] = {};
    const auto attribute = [&](int query, const char* name, ssize_t least) {
        const ssize_t got = ::fgetxattr(fd, name, bytes, sizeof bytes);
        if (got >= least) {
            known.store(query, std::memory_order_relaxed);
            return true;
        }
        unsupported = unsupported && got < 0 && errno == ENOTSUP;
        return false;
    };
    if (tried(kNtfsBigEndian) && attribute(kNtfsBigEndian, "system.ntfs_attrib_be", 4)) {
        return (bytes[3] & 0x01) != 0;  // big-endian: the low byte is the last
    }
    if ((tried(kDosAttrib) && attribute(kDosAttrib, "system.dos_attrib", 1)) ||
        (tried(kNtfsAttrib) && attribute(kNtfsAttrib, "system.ntfs_attrib", 4))) {
        return (bytes[0] & 0x01) != 0;
    }
#ifdef FAT_IOCTL_GET_ATTRIBUTES
    if (tried(kFatIoctl)) {
        std::uint32_t attributes = 0;
        if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0) {
            known.store(kFatIoctl, std::memory_order_relaxed);
            return (attributes & 0x01) != 0;
        }
        unsupported = unsupported && errno == ENOTTY;
    }
#endif
    if (way == kNotKnown && unsupported) {
        known.store(kNone, std::memory_order_relaxed);
    }
    return false;
}

FolderEntry::Kind KindOf(mode_t mode) {
    return S_ISREG(mode)   ? FolderEntry::Kind::File
           : S_ISDIR(mode) ? FolderEntry::Kind::Folder
           : S_ISLNK(mode) ? FolderEntry::Kind::Link
                           : FolderEntry::Kind::Other;
}

// What the folder `at` holds under `name`, the link itself for a link; false when nothing.
bool StatEntry(int at, const char* name, FolderEntry& entry) {
#ifdef STATX_ATTR_IMMUTABLE
    struct statx sx {};
    if (::statx(at, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &sx) ==
        0) {
        entry.id = {static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                    sx.stx_ino};
        entry.kind = KindOf(sx.stx_mode);
        entry.facts.size = sx.stx_size;
        entry.facts.mode = sx.stx_mode & 07777;
        entry.facts.owner = sx.stx_uid;
        entry.facts.group = sx.stx_gid;
        entry.facts.links = sx.stx_nlink;
        SetGivable(entry.facts);
        entry.facts.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
        entry.facts.appendOnly = (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
        entry.stamp = {
            sx.stx_size,
            static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec,
            static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1'000'000'000 + sx.stx_ctime.tv_nsec};
        return true;
    }
    if (errno != ENOSYS) {
        return false;
    }
#endif
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    entry.id = IdOf(st);
    entry.kind = KindOf(st.st_mode);
    entry.facts = FactsOf(st);
    entry.stamp = StampOf(st);
    return true;
}

#ifdef __linux__
// The file attributes (chattr) that a new file is given from the one it stands in for; the
// others are the file system's own business, or keep a file from being coded at all.
constexpr long kCopiedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                              FS_NOATIME_FL | FS_NOCOW_FL | FS_NOCOMP_FL;

// The file's attributes; false where the file system keeps none.
bool FileFlags(int fd, long& flags) {
    int value = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) {
        return false;
    }
    flags = value;
    return true;
}
#endif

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

std::uint32_t CurrentUser() {
    return ::geteuid();
}

std::string UserName(std::uint32_t owner) {
    if (const passwd* user = ::getpwuid(owner); user != nullptr && user->pw_name != nullptr) {
        return user->pw_name;
    }
    return std::to_string(owner);
}

std::uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::size_t AllowManyOpenFiles() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                           : static_cast<std::size_t>(limit.rlim_cur);
}

int CopyWriters() {
    return std::thread::hardware_concurrency() > 1 ? 2 : 1;
}

bool TicksCounted() {
    return false;
}

GroupLimit LimitGroup(GroupLimit engine, bool /*inPlace*/) {
    return engine;
}

bool FlushesFileSystem() {
#ifdef __linux__
    return true;  // syncfs
#else
    return false;  // sync() need not wait for the disk
#endif
}

std::size_t InPlaceBlockBytes(std::size_t engine) {
    return engine;
}

FileLocation LocateFile(const std::string& path) {
    std::string file = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The link stays a link: the file it leads to is coded, in its own folder.
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            file = resolved;
            std::free(resolved);
        }
    }
    const auto cut = file.find_last_of('/');
    if (cut == std::string::npos) {
        return {".", file};
    }
    return {cut == 0 ? "/" : file.substr(0, cut), file.substr(cut + 1)};
}

// ---- Folder ----------------------------------------------------------------------------------

Folder::Folder(const std::string& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    id_ = IdOf(st);
    const FileSystemKind kind = FileSystemOf(fd);
    dosAttributes_ = kind != FileSystemKind::KeepsAttributes;
    fuse_ = kind == FileSystemKind::Fuse;
    defaultAccessList_ = ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) > 0;
}

Folder::~Folder() {
    ::close(Fd(handle_));
}

std::vector<FolderEntry> Folder::List() const {
    std::vector<FolderEntry> entries;
    ForEach([&](const FolderEntry& entry) { entries.push_back(entry); });
    return entries;
}

void Folder::ForEach(const std::function<void(const FolderEntry&)>& each, Listing listing) const {
    // A description of its own, so that reading the entries moves no position that others use.
    const int listFd = ::openat(Fd(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        const int error = errno;
        if (listFd >= 0) {
            ::close(listFd);
        }
        throw OpenError(path_, Reason(error));
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntry item;
        item.name = name;
        if (listing == Listing::Names && entry->d_type != DT_UNKNOWN) {
            item.id = {id_.device, entry->d_ino};
            item.kind = entry->d_type == DT_REG   ? FolderEntry::Kind::File
                        : entry->d_type == DT_DIR ? FolderEntry::Kind::Folder
                        : entry->d_type == DT_LNK ? FolderEntry::Kind::Link
                                                  : FolderEntry::Kind::Other;
        } else {
            StatEntry(Fd(handle_), entry->d_name, item);
        }
        // Where files keep DOS attributes, each file's read-only one is asked for.
        if (listing == Listing::Whole && dosAttributes_ && item.kind == FolderEntry::Kind::File) {
            const int fd = ::openat(Fd(handle_), entry->d_name,
                                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
            if (fd >= 0) {
                item.facts.dosReadOnly = DosReadOnly(fd, dosQuery_);
                ::close(fd);
            }
        }
        each(item);
        errno = 0;
    }
    if (errno != 0) {
        throw OpenError(path_, Reason(errno));
    }
}

FolderFacts Folder::Facts() const {
    FolderFacts facts;
    struct statvfs st {};
    if (::fstatvfs(Fd(handle_), &st) != 0) {
        return facts;
    }
    // The superuser may also fill the blocks kept back for it.
    const auto blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
    facts.freeSpace = static_cast<std::uint64_t>(blocks) * st.f_frsize;
    facts.writable =
        (st.f_flag & ST_RDONLY) == 0 && ::faccessat(Fd(handle_), ".", W_OK | X_OK, AT_EACCESS) == 0;
    facts.fileSystem = FileSystemOf(Fd(handle_));
    return facts;
}

std::string Folder::RealPath() const {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(handle_);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n > 0) {
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    char* resolved = ::realpath(path_.c_str(), nullptr);
    if (resolved == nullptr) {
        return path_;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool Folder::MayRead(const std::string& name) const {
    return ::faccessat(Fd(handle_), name.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::MayWrite(const std::string& name) const {
    return ::faccessat(Fd(handle_), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::MayReadAndWrite(const std::string& name) const {
    return ::faccessat(Fd(handle_), name.c_str(), R_OK | W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) ==
           0;
}

bool Folder::Identify(const std::string& name, FileId& id) const {
    struct stat st {};
    if (::fstatat(Fd(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    id = IdOf(st);
    return true;
}

void Folder::Remove(const std::string& name) const {
    ::unlinkat(Fd(handle_), name.c_str(), 0);
}

void Folder::Rename(const std::string& from, const std::string& to) const {
    // A link to the new name fails where it is taken, then the old name goes.
    if (::linkat(Fd(handle_), from.c_str(), Fd(handle_), to.c_str(), 0) != 0) {
        throw CreateError(path_ + "/" + to, Reason(errno));
    }
    ::unlinkat(Fd(handle_), from.c_str(), 0);
}

bool Folder::Flush() const {
    return ::fsync(Fd(handle_)) == 0;
}

bool Folder::LockForRun(bool exclusive) const {
    // A lock on the open folder itself: flock() locks are shared by every user of the system.
    return ::flock(Fd(handle_), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

bool Folder::FlushesFilesAsOne() const {
    return FlushesFileSystem() && !fuse_;
}

bool Folder::FlushFileSystem() const {
#ifdef __linux__
    return ::syncfs(Fd(handle_)) == 0;
#else
    ::sync();
    return true;
#endif
}

// ---- SourceFile ------------------------------------------------------------------------------

SourceFile::SourceFile(const Folder& folder, const std::string& name, const std::string& shown,
                       Use use)
    : path_(shown), name_(name), folder_(&folder) {
    Open(Fd(folder.handle_), name, false, use);
}

SourceFile::SourceFile(const std::string& path, Use use) : path_(path), name_(path) {
    Open(AT_FDCWD, path, true, use);
}

void SourceFile::Open(int at, const std::string& name, bool follow, Use use) {
    // Not blocking, so that a FIFO or a device is refused rather than waited on.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    if (use == Use::DataInPlace && (folder_ == nullptr || folder_->fuse_)) {
        use = Use::Data;
    }
    int fd = ::openat(at, name.c_str(), (use == Use::DataInPlace ? O_RDWR : O_RDONLY) | flags);
    // Where it cannot be opened to write, it is opened to read, so that what it is (a folder, a
    // link) is said first, and why it cannot be written after.
    int writeError = 0;
    if (fd < 0 && use == Use::DataInPlace && errno != ENOENT && errno != ELOOP) {
        writeError = errno;
        fd = ::openat(at, name.c_str(), O_RDONLY | flags);
    }
    if (fd < 0) {
        throw OpenError(path_, errno == ELOOP && !follow ? "It is a symbolic link" : Reason(errno));
    }
    handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw OpenError(path_, Reason(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw OpenError(path_, S_ISDIR(st.st_mode) ? "It is a folder" : "It is not a regular file");
    }
    if (writeError != 0) {
        ::close(fd);
        throw CreateError(path_, Reason(writeError));
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    if (use != Use::Key && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throw OpenError(path_, error == EWOULDBLOCK
                                   ? "Another run is coding the file, or another program holds it"
                                   : Reason(error));
    }
    if (st.st_size > (1 << 20)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (use == Use::DataInPlace) {
        writeHandle_ = fd;
    }
    id_ = IdOf(st);
    stamp_ = StampOf(st);
    facts_ = FactsOf(st);
    facts_.dosReadOnly =
        folder_ != nullptr && folder_->dosAttributes_ && DosReadOnly(fd, folder_->dosQuery_);
#ifdef __linux__
    // A file system that refuses the question for one file keeps no attributes for any.
    long attributes = 0;
    if (folder_ == nullptr || !folder_->noFileFlags_.load(std::memory_order_relaxed)) {
        if (FileFlags(fd, attributes)) {
            attributes_ = attributes;
            facts_.immutable = (attributes & FS_IMMUTABLE_FL) != 0;
            facts_.appendOnly = (attributes & FS_APPEND_FL) != 0;
        } else if (folder_ != nullptr && (errno == ENOTTY || errno == EINVAL || errno == ENOTSUP)) {
            folder_->noFileFlags_.store(true, std::memory_order_relaxed);
        }
    }
#endif
}

SourceFile::~SourceFile() {
    if (writeHandle_ >= 0 && writeHandle_ != handle_) {
        ::close(Fd(writeHandle_));
    }
    ::close(Fd(handle_));
}

std::string CodingRefusal(const FileFacts& facts) {
    if ((facts.mode & S_IWUSR) == 0 || facts.dosReadOnly) {
        return "The file is read-only";
    }
    if (facts.immutable) {
        return "The file is immutable";
    }
    if (facts.appendOnly) {
        return "The file may only be appended to";
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        facts.size > limit.rlim_cur) {
        return "The file is larger than this user may write (the file size limit)";
    }
    return {};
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

FileStamp SourceFile::Stamp() const {
    struct stat now {};
    if (::fstat(Fd(handle_), &now) != 0) {
        return {};
    }
    return StampOf(now);
}

bool SourceFile::ChangedSinceOpen() const {
    struct stat named {};
    const bool found = folder_ != nullptr ? ::fstatat(Fd(folder_->handle_), name_.c_str(), &named,
                                                      AT_SYMLINK_NOFOLLOW) == 0
                                          : ::stat(path_.c_str(), &named) == 0;
    return !found || IdOf(named) != id_ || Stamp() != stamp_;
}

void SourceFile::OpenForWriting() {
    if (writeHandle_ >= 0) {
        return;
    }
    const int at = folder_ != nullptr ? Fd(folder_->handle_) : AT_FDCWD;
    const int fd = ::openat(at, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        throw CreateError(path_, Reason(errno));
    }
    // The name was looked up again: it must still lead to the file that was read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || IdOf(st) != id_) {
        ::close(fd);
        throw CreateError(path_, "The file was replaced while it was being coded");
    }
    writeHandle_ = fd;
}

void SourceFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    const int fd = Fd(writeHandle_);
    ForEachRun(
        offset, data, n,
        [&](std::uint64_t at, const std::uint8_t* run, std::size_t length, bool zero) {
#ifdef __linux__
            if (zero && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                    static_cast<off_t>(at), static_cast<off_t>(length)) == 0) {
                return;
            }
#endif
            (void)zero;
            WriteAllAt(fd, at, run, length, path_);
        });
    // What this write changed is not someone else's change.
    stamp_ = Stamp();
}

void SourceFile::FlushWrites() {
    // fsync, not fdatasync: the times a journal records must be on disk with the data.
    if (::fsync(Fd(writeHandle_)) != 0) {
        throw CreateError(path_, Reason(errno));
    }
}

void SourceFile::StartFlush(std::uint64_t offset, std::size_t n) {
#if defined(__linux__)
    // Only a hint: an error here comes back from the flush that follows.
    ::sync_file_range(Fd(writeHandle_), static_cast<off_t>(offset), static_cast<off_t>(n),
                      SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(offset);
    static_cast<void>(n);
#endif
}

// ---- Replacement -----------------------------------------------------------------------------

Replacement::Replacement(const Folder& folder, const SourceFile& source)
    : folder_(folder), source_(source) {
    const int folderFd = Fd(folder.handle_);
    // An unnamed file vanishes by itself if the program dies before Commit().
    int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // Named from the start, by the name a record of the run can know beforehand. One found
        // there was left by a run cut short: it goes.
        tempName_ = TemporaryNameFor(source.name_);
        for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
            fd = ::openat(folderFd, tempName_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0 && (errno != EEXIST || attempt > 0 ||
                           ::unlinkat(folderFd, tempName_.c_str(), 0) != 0)) {
                break;
            }
        }
        if (fd < 0) {
            tempName_.clear();
        }
    }
    if (fd < 0) {
        throw CreateError(source.path_, Reason(errno));
    }
    handle_ = fd;
    const auto notExact = [this](CopyShortfall::Kind kind, const std::string& attribute = {}) {
        Discard();
        return NotExact({kind, 0, attribute});
    };

    // Owner and group first: changing them may clear the set-id bits that the mode then
    // restores. A user may give a file of their own any group they belong to.
    struct stat st {};
    ::fstat(fd, &st);
    const FileFacts& facts = source.facts_;
    if (st.st_uid != facts.owner || st.st_gid != facts.group) {
        const uid_t owner = st.st_uid != facts.owner ? facts.owner : static_cast<uid_t>(-1);
        if (::fchown(fd, owner, facts.group) != 0) {
            throw notExact(CopyShortfall::Kind::OwnerOrGroup);
        }
    }

    // Extended attributes and access lists: exactly the source's. A new file may have been
    // given some by its folder (a default access list, a security label); a file without any in
    // a folder without a default access list is the common case, and needs no second look.
    const auto wanted = Attributes(Fd(source.handle_));
    if (!wanted.empty() || folder.defaultAccessList_) {
        const auto present = Attributes(fd);
        for (const auto& [name, value] : present) {
            if (wanted.count(name) == 0 && ::fremovexattr(fd, name.c_str()) != 0) {
                throw notExact(CopyShortfall::Kind::RemoveAttribute, name);
            }
        }
        for (const auto& [name, value] : wanted) {
            const auto there = present.find(name);
            if (there != present.end() && there->second == value) {
                continue;
            }
            if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
                throw notExact(CopyShortfall::Kind::GiveAttribute, name);
            }
        }
    }

#ifdef __linux__
    if (source.attributes_ > 0 && (source.attributes_ & kCopiedFlags) != 0) {
        long flags = 0;
        if (!FileFlags(fd, flags)) {
            throw notExact(CopyShortfall::Kind::FileAttributes);
        }
        int wantedFlags =
            static_cast<int>((flags & ~kCopiedFlags) | (source.attributes_ & kCopiedFlags));
        if (wantedFlags != flags && ::ioctl(fd, FS_IOC_SETFLAGS, &wantedFlags) != 0) {
            throw notExact(CopyShortfall::Kind::FileAttributes);
        }
    }
#endif

    if (::fchmod(fd, facts.mode) != 0) {
        throw notExact(CopyShortfall::Kind::Permissions);
    }
    // The system may quietly drop what a user may not give (a set-group-ID bit for a group the
    // user is not in): only a new file that matches in every point may stand in.
    if (::fstat(fd, &st) != 0 || st.st_uid != facts.owner || st.st_gid != facts.group ||
        (st.st_mode & 07777) != facts.mode) {
        throw notExact(CopyShortfall::Kind::Permissions);
    }
    id_ = IdOf(st);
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
        ::unlinkat(Fd(folder_.handle_), tempName_.c_str(), 0);
        tempName_.clear();
    }
}

void Replacement::Write(const std::uint8_t* data, std::size_t n) {
    const int fd = Fd(handle_);
    ForEachRun(written_, data, n,
               [&](std::uint64_t at, const std::uint8_t* run, std::size_t length, bool zero) {
                   if (!zero) {
                       WriteAllAt(fd, at, run, length, source_.path_);
                   }
                   endsInHole_ = zero;
               });
    written_ += n;
#ifdef __linux__
    // Start writing to disk as the data comes rather than all at once at the final flush, so
    // the disk works while the rest is coded. The flush still waits for all of it.
    constexpr std::uint64_t kWriteOutStep = 8 << 20;
    if (written_ - writingOut_ >= kWriteOutStep) {
        ::sync_file_range(fd, static_cast<off_t>(writingOut_),
                          static_cast<off_t>(written_ - writingOut_), SYNC_FILE_RANGE_WRITE);
        writingOut_ = written_;
    }
#endif
}

void Replacement::Finish() {
    // Holes at the end take no room until the size is set.
    if (endsInHole_ && ::ftruncate(Fd(handle_), static_cast<off_t>(written_)) != 0) {
        throw CreateError(source_.path_, Reason(errno));
    }
    // A group's flush of the file system does not reach a FUSE server: the copy is flushed on
    // its own before it may take its original's place.
    if (folder_.fuse_) {
        Flush();
        writingOut_ = written_;
        return;
    }
#ifdef __linux__
    // What is left goes to disk now, while the next files are coded, so that the flush of the
    // group finds less to wait for.
    if (written_ > writingOut_) {
        ::sync_file_range(Fd(handle_), static_cast<off_t>(writingOut_),
                          static_cast<off_t>(written_ - writingOut_), SYNC_FILE_RANGE_WRITE);
        writingOut_ = written_;
    }
#endif
}

void Replacement::Name() {
    if (!tempName_.empty()) {
        return;
    }
    // The file itself is linked where the user may (the superuser may always); elsewhere
    // through its name under /proc, which is slower to look up. A copy that a run cut short
    // left under the name goes first.
    static std::atomic<bool> byHandle = ::geteuid() == 0;
    const std::string procPath = "/proc/self/fd/" + std::to_string(handle_);
    const std::string name = TemporaryNameFor(source_.name_);
    bool removed = false;
    for (;;) {
        const int linked =
            byHandle ? ::linkat(Fd(handle_), "", Fd(folder_.handle_), name.c_str(), AT_EMPTY_PATH)
                     : ::linkat(AT_FDCWD, procPath.c_str(), Fd(folder_.handle_), name.c_str(),
                                AT_SYMLINK_FOLLOW);
        if (linked == 0) {
            tempName_ = name;
            return;
        }
        if (byHandle && (errno == ENOENT || errno == EPERM)) {
            byHandle = false;
        } else if (errno == EEXIST && !removed) {
            removed = true;
            ::unlinkat(Fd(folder_.handle_), name.c_str(), 0);
        } else {
            throw CreateError(source_.path_, Reason(errno));
        }
    }
}

FileStamp Replacement::Stamp() const {
    struct stat st {};
    return ::fstat(Fd(handle_), &st) == 0 ? StampOf(st) : FileStamp{};
}

void Replacement::Flush() {
    if (::fsync(Fd(handle_)) != 0) {
        throw CreateError(source_.path_, Reason(errno));
    }
}

void Replacement::Commit() {
    const std::string& path = source_.path_;
    if (source_.ChangedSinceOpen()) {
        throw CreateError(path, "Another program changed the file while it was being coded");
    }
    Name();
    const int folderFd = Fd(folder_.handle_);
    if (::renameat(folderFd, tempName_.c_str(), folderFd, source_.name_.c_str()) != 0) {
        throw CreateError(path, Reason(errno));
    }
    tempName_.clear();
    Discard();
}

}  // namespace velmora::platform
