#pragma once

// The engine's only contact with the operating system: files, folders and the clock. Each
// system has its own implementation of this header; the rest of the engine is portable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform {

// Identifies a file independently of the names it is reached by.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// A regular file exists at `path` (symbolic links are followed; false for folders).
bool FileExists(const std::string& path);
// A folder exists at `path`.
bool DirectoryExists(const std::string& path);
// The identity of the file at `path`, links followed; false when there is none.
bool IdentifyFile(const std::string& path, FileId& id);

// A millisecond counter for measuring elapsed time; it wraps around.
std::uint32_t TickCount();

struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    std::string name;
    FileId id;
    Kind kind = Kind::Other;  // File: a regular file itself, not a link to one
    std::uint64_t size = 0;   // for a file
};

// The entries directly inside `folder`, without "." and "..", links not followed.
// Throws StreamError when the folder cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Throws the error that coding the file at `path` would meet before anything is written:
// not readable, not a regular file, read-only, or its folder not writable.
void CheckReplaceable(const std::string& path);

// A file opened for reading. Opened for coding, it is locked against other cooperating writers
// until closed, and can tell whether anyone changed it since.
class SourceFile {
public:
    enum class Use { Data, Key };

    // Throws StreamError (open error) when the file cannot be opened or is not a regular file.
    SourceFile(const std::string& path, Use use);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const std::string& Path() const { return path_; }
    // The file itself, symbolic links resolved: the name that a Replacement takes over.
    const std::string& ResolvedPath() const { return resolvedPath_; }
    std::uint64_t Size() const { return size_; }
    FileId Id() const { return id_; }
    // The owner may not write it (the read-only attribute).
    bool ReadOnly() const { return readOnly_; }

    // Reads up to `n` bytes from the current position; fewer only at the end of the file.
    std::size_t Read(std::uint8_t* buffer, std::size_t n);
    // Reads up to `n` bytes from `offset`, without moving the current position.
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const;
    // The name no longer leads to this file, or its size or modification time changed.
    bool ChangedSinceOpen() const;

private:
    friend class Replacement;
    std::string path_;
    std::string resolvedPath_;  // through symbolic links: the file that is replaced
    std::uint64_t size_ = 0;
    FileId id_;
    bool readOnly_ = false;
    std::int64_t modifiedNs_ = 0;
    std::uint32_t mode_ = 0;
    std::uint32_t owner_ = 0;
    std::uint32_t group_ = 0;
    std::intptr_t handle_ = -1;
};

// When a replacement's folder is flushed to disk: at once, or by FlushFolder() once a whole
// folder run is done (a swap not yet flushed that a power cut undoes brings back the whole
// original, never a mix).
enum class FolderFlush { Now, Later };

// Flushes a folder's entries to disk, as far as the system allows; failures are ignored.
void FlushFolder(const std::string& folder);

// The new content of a source file, written beside it. Commit() flushes it to disk and puts it
// in the source's place atomically, keeping the source's permissions (and owner and group where
// allowed); without Commit() it vanishes and the source stays exactly as it was.
class Replacement {
public:
    // Throws StreamError (create error).
    explicit Replacement(const SourceFile& source);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    void Write(const std::uint8_t* data, std::size_t n);
    void Commit(FolderFlush flush = FolderFlush::Now);

private:
    void Discard();

    const SourceFile& source_;
    std::string folder_;
    std::string tempName_;  // set while the new file has a name of its own
    std::intptr_t handle_ = -1;
    std::intptr_t folderHandle_ = -1;
    std::uint64_t written_ = 0;     // bytes written so far
    std::uint64_t writingOut_ = 0;  // bytes whose writing to disk has been started
};

}  // namespace velmora::platform
