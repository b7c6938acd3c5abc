#pragma once

// Failures of single system calls, for the tests that check what a failing disk or file system
// leaves behind. The test programs are linked with -Wl,--wrap=CALL for each call below, so the
// engine's own calls pass through here; while no fault is armed they go straight to the system.

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

enum class Call {
    Read,            // read(): the file's data
    ReadAt,          // pread(): a streamed key file, or a file coded in place
    SyncFile,        // fsync() of a file: a new copy, or a file coded in place
    SyncFolder,      // fsync() of a folder
    SyncData,        // fdatasync(): a journal
    SyncFileSystem,  // syncfs(): the new files of a group
    Link,            // linkat(): an unnamed file gets its name
    Rename,          // renameat(): the new content takes the original's place (the path is the
                     // folder's and the name taken over)
    OpenUnnamed,     // openat() with O_TMPFILE: an unnamed file in a folder
    Open,            // openat() of a named file (the path is the folder's and the name)
    WriteAt,         // pwrite(): new content, a block in place, or a journal
    Close,           // close()
};

struct Fault {
    Fault(Call call, int error, std::string path = {}, int passes = 0, int times = 1)
        : call(call), path(std::move(path)), passes(passes), times(times), error(error) {}

    Call call;
    std::string path;              // only calls on this file or folder; empty for any
    int passes;                    // matching calls that go through before the fault strikes
    int times;                     // matching calls that then fail; -1 for every one after
    int error;                     // errno of a failed call; 0 lets the call through after `action`
    std::function<void()> action;  // runs when the fault strikes, before the call
};

// Arms a fault until Disarm(); several may be armed at once. Faults strike on whatever thread
// makes the call; an `action` runs outside the lock, so it may wait for other threads.
void Arm(Fault fault);
void Disarm();
// How many times armed faults struck.
int Strikes();

// The wrapped calls made, in order, with the path of the file or folder each acted on (for
// Open, the folder's path and the name), from StartRecording() on.
struct Event {
    Call call;
    std::string path;
};
void StartRecording();
// The path of an open file or folder, as the system names it.
std::string PathOf(int fd);
std::vector<Event> Recorded();

// Arms the faults of a file system without unnamed temporary files: opening one fails with
// EOPNOTSUPP, so the engine falls back to a named temporary file.
inline void NoUnnamedFiles() {
    Arm(Fault(Call::OpenUnnamed, EOPNOTSUPP, {}, 0, -1));
}

}  // namespace velmora::testing
