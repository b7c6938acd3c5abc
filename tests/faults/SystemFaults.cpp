/*
 * Lets a test make chosen file calls of the program fail with a chosen errno, run an action at
 * them, or record them by path, through the linker's wrap convention, where each `__wrap_`
 * function stands in for the call and `__real_` reaches the original. A test arms faults with Arm,
 * may call StartRecording, runs the code, then reads Strikes and Recorded, and calls Disarm to
 * reset all state. Each wrapper asks StrikePath, under one mutex, whether an armed fault fires. If
 * one does, the wrapper returns -1 with that errno and never makes the real call; otherwise it
 * forwards. A descriptor's path is read from /proc/self/fd.
 */
#include "SystemFaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t n);
ssize_t __real_pread(int fd, void* buffer, size_t n, off_t offset);
ssize_t __real_pwrite(int fd, const void* buffer, size_t n, off_t offset);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_syncfs(int fd);
int __real_close(int fd);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
int __real_openat(int folder, const char* path, int flags, ...);
ssize_t __real___read_chk(int fd, void* buffer, size_t n, size_t size);
ssize_t __real___pread64_chk(int fd, void* buffer, size_t n, off_t offset, size_t size);
}

namespace velmora::testing {
namespace {

// Shared by every wrapper and guarded by gMutex. Faults are tried in the order they were armed,
// and the first that matches wins.
std::mutex gMutex;
std::vector<Fault> gFaults;
int gStrikes = 0;
bool gRecording = false;
std::vector<Event> gEvents;

}  // namespace

// readlink does not end the buffer with a null byte, so the string takes its length from n. A
// failure yields an empty path.
std::string PathOf(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

namespace {

// Whether the call on `path` fails, and how: 0 to go through, otherwise the errno to fail with.
int StrikePath(Call call, const std::function<std::string()>& path) {
    // The action is copied out and run after the lock is released, since an action that made a
    // wrapped call or called Arm would otherwise block on the same std::mutex.
    std::function<void()> action;
    int error = 0;
    {
        std::lock_guard lock(gMutex);
        // Nothing is armed and nothing is recorded, so the path is never worked out and no
        // readlink is made.
        if (gFaults.empty() && !gRecording) {
            return 0;
        }
        const std::string where = path();
        if (gRecording) {
            gEvents.push_back({call, where});
        }
        // Times of 0 marks a spent fault, and negative times never run out because they are only
        // lowered while above 0. An empty path matches any path. Example: passes 2 and times 1 let
        // two matching calls through, fail the third, then pass all later ones.
        for (Fault& fault : gFaults) {
            if (fault.call != call || fault.times == 0 ||
                (!fault.path.empty() && where != fault.path)) {
                continue;
            }
            if (fault.passes > 0) {
                --fault.passes;
                continue;
            }
            if (fault.times > 0) {
                --fault.times;
            }
            ++gStrikes;
            action = fault.action;
            error = fault.error;
            break;
        }
    }
    // An action can fire with error 0, in which case the real call still goes ahead.
    if (action) {
        action();
    }
    return error;
}

// The default fd of -1 gives the empty path, which only path-free faults match.
int Strike(Call call, int fd = -1) {
    return StrikePath(call, [fd] { return fd < 0 ? std::string() : PathOf(fd); });
}

bool IsFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reports failure the way the libc call would: errno set and -1 returned.
template <typename Result>
Result Fail(int error) {
    errno = error;
    return static_cast<Result>(-1);
}

}  // namespace

void Arm(Fault fault) {
    std::lock_guard lock(gMutex);
    gFaults.push_back(std::move(fault));
}

void Disarm() {
    std::lock_guard lock(gMutex);
    gFaults.clear();
    gStrikes = 0;
    gRecording = false;
    gEvents.clear();
}

int Strikes() {
    std::lock_guard lock(gMutex);
    return gStrikes;
}

void StartRecording() {
    std::lock_guard lock(gMutex);
    gEvents.clear();
    gRecording = true;
}

// Returns a copy, so the caller can keep reading it after later calls.
std::vector<Event> Recorded() {
    std::lock_guard lock(gMutex);
    return gEvents;
}

}  // namespace velmora::testing

using velmora::testing::Call;
using velmora::testing::Fail;
using velmora::testing::Strike;
using velmora::testing::StrikePath;

extern "C" {

ssize_t __wrap_read(int fd, void* buffer, size_t n) {
    if (const int error = Strike(Call::Read, fd)) {
        return Fail<ssize_t>(error);
    }
    return __real_read(fd, buffer, n);
}

ssize_t __wrap_pread(int fd, void* buffer, size_t n, off_t offset) {
    if (const int error = Strike(Call::ReadAt, fd)) {
        return Fail<ssize_t>(error);
    }
    return __real_pread(fd, buffer, n, offset);
}

ssize_t __wrap_pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    if (const int error = Strike(Call::WriteAt, fd)) {
        return Fail<ssize_t>(error);
    }
    return __real_pwrite(fd, buffer, n, offset);
}

int __wrap_fdatasync(int fd) {
    if (const int error = Strike(Call::SyncData, fd)) {
        return Fail<int>(error);
    }
    return __real_fdatasync(fd);
}

int __wrap_syncfs(int fd) {
    if (const int error = Strike(Call::SyncFileSystem, fd)) {
        return Fail<int>(error);
    }
    return __real_syncfs(fd);
}

int __wrap_close(int fd) {
    if (const int error = Strike(Call::Close, fd)) {
        return Fail<int>(error);
    }
    return __real_close(fd);
}

int __wrap_fsync(int fd) {
    // Splitting fsync by whether the descriptor is a directory lets a test fail folder syncs apart
    // from file syncs.
    const Call call = velmora::testing::IsFolder(fd) ? Call::SyncFolder : Call::SyncFile;
    if (const int error = Strike(call, fd)) {
        return Fail<int>(error);
    }
    return __real_fsync(fd);
}

int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    // Matched on the destination folder's path alone, without the new name.
    if (const int error = Strike(Call::Link, toFolder)) {
        return Fail<int>(error);
    }
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    // Matched on the full destination path, the destination folder joined with the new name.
    if (const int error = StrikePath(Call::Rename, [toFolder, to] {
            return velmora::testing::PathOf(toFolder) + "/" + to;
        })) {
        return Fail<int>(error);
    }
    return __real_renameat(fromFolder, from, toFolder, to);
}

int __wrap_openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    // openat carries a mode only with O_CREAT or O_TMPFILE. O_TMPFILE spans several flag bits, so
    // it is tested for equality rather than any set bit.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // An unnamed file has no name yet, so it is matched on its folder.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (const int error = Strike(Call::OpenUnnamed, folder)) {
            return Fail<int>(error);
        }
    } else if (const int error = StrikePath(Call::Open, [folder, path] {
                   // A relative path is joined to its folder's path. A path under AT_FDCWD, an
                   // absolute path, or one whose folder path cannot be read is kept as given.
                   const std::string base =
                       folder == AT_FDCWD ? std::string() : velmora::testing::PathOf(folder);
                   return base.empty() || path[0] == '/' ? std::string(path) : base + "/" + path;
               })) {
        return Fail<int>(error);
    }
    return __real_openat(folder, path, flags, mode);
}

// A build with _FORTIFY_SOURCE (as Debian builds the program) calls these checked forms instead:
// openat without a mode, where the flags are not known when compiling; read and pread into a
// buffer whose size is known. They fail as the plain calls do.
int __wrap___openat_2(int folder, const char* path, int flags) {
    return __wrap_openat(folder, path, flags);
}

// Struck as Call::Read, so one fault covers both the checked and the plain form.
ssize_t __wrap___read_chk(int fd, void* buffer, size_t n, size_t size) {
    if (const int error = Strike(Call::Read, fd)) {
        return Fail<ssize_t>(error);
    }
    return __real___read_chk(fd, buffer, n, size);
}

ssize_t __wrap___pread64_chk(int fd, void* buffer, size_t n, off_t offset, size_t size) {
    if (const int error = Strike(Call::ReadAt, fd)) {
        return Fail<ssize_t>(error);
    }
    return __real___pread64_chk(fd, buffer, n, offset, size);
}

}  // extern "C"
