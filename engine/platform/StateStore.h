#pragma once

// Where Velmora keeps the records of runs in progress, so that a run cut short by a crash or a
// power cut can be finished or undone by the next one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FileSystem.h"

namespace velmora::platform {

// The user's own folder for the records: $XDG_STATE_HOME/velmora where it is set, else
// ~/.local/state/velmora where the home folder exists and the user may make it there, else
// /var/tmp/velmora-UID, private to the user and owned by them (never a link); on Windows
// %LOCALAPPDATA%\Velmora. Made, private to the user, when missing (unless `create` is false: the
// path is then empty when the folder does not exist). Throws StreamError, naming what is missing
// and how to set XDG_STATE_HOME, when there is none and none can be made.
std::string StateFolderPath(bool create = true);

// A small file of the program's own in a folder, written at chosen places and flushed.
class RecordFile {
public:
    enum class Mode { Create, Open };
    // Throws StreamError. Create fails when the file exists.
    RecordFile(const Folder& folder, const std::string& name, Mode mode);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    std::uint64_t Size() const;
    // Reads up to `n` bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const;
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    // Takes room on the disk for the file's first `size` bytes, so that no later write within
    // them finds the disk full. Throws StreamError (create error) when there is no room.
    void Reserve(std::uint64_t size);
    // Makes what was written survive a power cut.
    void Flush();
    // Removes the file from its folder; it is closed.
    void Remove();

private:
    const Folder& folder_;
    std::string name_;
    std::string path_;
    std::intptr_t handle_ = -1;
};

}  // namespace velmora::platform
