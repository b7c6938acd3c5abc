#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../../StreamError.h"
#include "../StateStore.h"

namespace velmora::platform {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Makes the folder `path` (not its parents) private to the user when it is missing.
void MakeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        throw CreateError(path, Reason(errno));
    }
}

}  // namespace

std::string StateFolderPath(bool create) {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        base = state;
    } else {
        std::string home;
        if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
            home = env;
        } else if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr) {
            home = user->pw_dir;
        }
        if (home.empty()) {
            if (!create) {
                return {};
            }
            throw CreateError("~/.local/state/velmora", "No home folder is known");
        }
        base = home + "/.local/state";
        if (create) {
            MakeFolder(home + "/.local", 0700);
        }
    }
    const std::string folder = base + "/velmora";
    if (!create) {
        struct stat st {};
        return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
    }
    MakeFolder(base, 0700);
    MakeFolder(folder, 0700);
    return folder;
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
