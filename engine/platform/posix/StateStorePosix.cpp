#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../StateStore.h"
#include "base/StreamError.h"

namespace velmora::platform {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Makes the folder `path` (not its parents) private to the user when it is missing; false with
// errno when it cannot.
bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's home folder, from $HOME or the user database; empty when none is known.
std::string Home() {
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
        return env;
    }
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir != nullptr) {
        return user->pw_dir;
    }
    return {};
}

// The folder of the user's own under /var/tmp, for a user without a home to keep records in:
// private, owned by the user, and no link (someone else could have made either beforehand).
// Empty, with `why` set, when it cannot be had.
std::string SharedTemporaryFolder(bool create, std::string& why) {
    const std::string path = "/var/tmp/velmora-" + std::to_string(::geteuid());
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = path + " cannot be made (" + Reason(errno) + ")";
        return {};
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        why = path + " does not exist";
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = path + " is not a private folder of this user's own";
        return {};
    }
    return path;
}

}  // namespace

std::string StateFolderPath(bool create) {
    // $XDG_STATE_HOME, where it is set, is the user's choice: nothing else is tried.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        const std::string folder = std::string(state) + "/velmora";
        if (!create) {
            return IsFolder(folder) ? folder : std::string();
        }
        if (!MakeFolder(state) || !MakeFolder(folder)) {
            throw CreateError(folder, Reason(errno));
        }
        return folder;
    }
    // ~/.local/state, where the home folder exists; made there when the user may.
    std::string missing;
    const std::string home = Home();
    if (!home.empty() && IsFolder(home)) {
        const std::string folder = home + "/.local/state/velmora";
        if (IsFolder(folder)) {
            return folder;
        }
        if (!create) {
            // Records would be here, unless this user could not have made the folder.
            if (::access((home + "/.local/state").c_str(), W_OK) == 0 ||
                (!IsFolder(home + "/.local/state") &&
                 ::access((home + "/.local").c_str(), W_OK) == 0) ||
                (!IsFolder(home + "/.local") && ::access(home.c_str(), W_OK) == 0)) {
                return {};
            }
        } else if (MakeFolder(home + "/.local") && MakeFolder(home + "/.local/state") &&
                   MakeFolder(folder)) {
            return folder;
        }
        missing = "the home folder " + home + " has no room for it (" +
                  (create ? Reason(errno) : std::string("it may not be written")) + ")";
    } else {
        missing = home.empty() ? std::string("no home folder is known")
                               : "the home folder " + home + " does not exist";
    }
    std::string why;
    const std::string shared = SharedTemporaryFolder(create, why);
    if (!shared.empty() || !create) {
        return shared;
    }
    throw StreamError(
        "No folder can hold the records that keep a run cut short from leaving "
        "files half coded: XDG_STATE_HOME is not set, " +
        missing + ", and " + why +
        ". Set XDG_STATE_HOME to a folder of your own (export "
        "XDG_STATE_HOME=/path/to/folder)");
}

RecordFile::RecordFile(const Folder& folder, const std::string& name, Mode mode)
    : folder_(folder), name_(name), path_(folder.Path() + "/" + name) {
    const int flags =
        O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Create ? O_CREAT | O_EXCL : 0);
    const int fd = ::openat(Fd(folder.handle_), name.c_str(), flags, 0600);
    if (fd < 0) {
        throw(mode == Mode::Create ? CreateError : OpenError)(path_, Reason(errno));
    }
    handle_ = fd;
}

RecordFile::~RecordFile() {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
    }
}

std::uint64_t RecordFile::Size() const {
    struct stat st {};
    return ::fstat(Fd(handle_), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::size_t RecordFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    std::size_t total = 0;
    while (total < n) {
        const ssize_t got =
            ::pread(Fd(handle_), buffer + total, n - total, static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw OpenError(path_, Reason(errno));
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return total;
}

void RecordFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::pwrite(Fd(handle_), data, n, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw CreateError(path_, Reason(errno));
        }
        data += written;
        offset += static_cast<std::uint64_t>(written);
        n -= static_cast<std::size_t>(written);
    }
}

void RecordFile::Reserve(std::uint64_t size) {
    const int error = ::posix_fallocate(Fd(handle_), 0, static_cast<off_t>(size));
    // A file system that cannot take room beforehand (some FUSE ones) is written as it goes.
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
        throw CreateError(path_, Reason(error));
    }
}

void RecordFile::Flush() {
    if (::fdatasync(Fd(handle_)) != 0) {
        throw CreateError(path_, Reason(errno));
    }
}

void RecordFile::Remove() {
    ::unlinkat(Fd(folder_.handle_), name_.c_str(), 0);
    ::close(Fd(handle_));
    handle_ = -1;
}

}  // namespace velmora::platform
