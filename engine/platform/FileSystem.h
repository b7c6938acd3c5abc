#pragma once

// The engine's only contact with the operating system: files, folders and the clock. Each
// system has its own implementation of this header; the rest of the engine is portable.
//
// A file is always reached through the folder that holds it, opened once: every later step (the
// check before a swap, the swap, the flush) acts on the handles opened first, never on a path
// looked up again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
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

// The user the program runs as, by the number files give their owners as (0 on Windows, where
// FileFacts::owner is always 0).
std::uint32_t CurrentUser();
// The name of the user `owner`; the number as text where the system knows no name.
std::string UserName(std::uint32_t owner);

// A millisecond counter for measuring elapsed time; it wraps around.
std::uint32_t TickCount();
// TickCount() counts the program's own steps rather than the system's clock (a simulation): a
// wait for the next tick then ends by that count alone, never by the system's clock, so that what
// a run does between two ticks depends on what it did, not on how fast the machine was.
bool TicksCounted();

// Lets the program hold as many files open at once as the system allows it, since a folder run
// keeps the files of a group open until they are all replaced; returns how many that is.
std::size_t AllowManyOpenFiles();
// How many files a folder run makes the coded copies of at once: two where the system has more
// than one processor, one where it has a single one (a second writer would only take turns).
int CopyWriters();

// The most files and bytes in one group of a folder run: of copies made durable by one flush
// (`inPlace` false), or of small files coded in place under one journal. `engine` is what the
// engine would have; a platform may make it smaller (a simulation does, so that a folder of a few
// files spans several groups), never larger.
struct GroupLimit {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};
GroupLimit LimitGroup(GroupLimit engine, bool inPlace);

// The bytes a file coded in place is coded in per step, at most. Each step journals them, writes
// them and flushes twice, so larger steps cost fewer flushes: on a disk, the engine's own
// `engine` (a simulated disk takes fewer).
std::size_t InPlaceBlockBytes(std::size_t engine);
// Folder::FlushFileSystem() makes every file written on the folder's file system durable, so that
// one call stands for flushing each of them; false where it does nothing (each file is flushed).
// Folder::FlushesFilesAsOne() says whether it reaches a given folder's files.
bool FlushesFileSystem();

// What decides whether and how a file can be coded.
struct FileFacts {
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // permissions (on Windows: the file's attributes)
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t links = 1;   // names the file has
    bool immutable = false;    // the system lets no one change it
    bool appendOnly = false;   // the system lets it only grow
    bool dosReadOnly = false;  // its DOS read-only attribute is set (FAT, exFAT, NTFS)
    // The user may give a new file this owner, and this group (where the system can tell before
    // the file is made; where it cannot, the new file shows it: see Replacement).
    bool ownerGivable = true;
    bool groupGivable = true;
};

// What a file looked like, to tell whether anyone changed it since.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // modification time, in the system's own unit
    std::int64_t changed = 0;   // change time (any write or change of metadata); 0 where none
    bool operator==(const FileStamp&) const = default;
};

struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    std::string name;
    FileId id;
    Kind kind = Kind::Other;  // File: a regular file itself, not a link to one
    FileFacts facts;          // for a file
    FileStamp stamp;          // for a file, but in a listing of its Names only
};

// Where a target file lies: the folder that holds the file itself (a symbolic link named as the
// target is resolved once, here) and the file's name in it.
struct FileLocation {
    std::string folder;
    std::string name;
};
FileLocation LocateFile(const std::string& path);

// The kind of file system a folder lies on, as far as a copy of a file on it is concerned.
enum class FileSystemKind {
    // Keeps a file's attributes with the file (ext4, xfs, btrfs, tmpfs, NTFS seen from Windows):
    // a new file can be given all of them.
    KeepsAttributes,
    // FAT, exFAT or NTFS seen from a system that is not Windows: names that ignore case and DOS
    // attributes that go with the name, which a new file would not have.
    Dos,
    // Served through FUSE (exFAT, NTFS and FAT through their user-space drivers): no unnamed
    // files, coarse times, numbers that do not stay with a file.
    Fuse,
};

// What decides whether new files can be made in a folder.
struct FolderFacts {
    bool writable = false;        // the user may create, rename and remove entries in it
    std::uint64_t freeSpace = 0;  // bytes new files may still take on its file system
    FileSystemKind fileSystem = FileSystemKind::KeepsAttributes;
};

// A folder, opened once.
class Folder {
public:
    // Throws StreamError (open error) when it cannot be opened. `path` may name a link to a
    // folder; the folder it leads to is opened.
    explicit Folder(const std::string& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return path_; }
    FileId Id() const { return id_; }
    // The folder's full name, as the system gives it for the open folder.
    std::string RealPath() const;
    // The entries directly inside, without "." and "..", links not followed. Throws StreamError.
    std::vector<FolderEntry> List() const;
    // The same, one entry at a time as the system gives them, holding none of them: a folder of
    // any size is read in the same memory. A listing of the entries' `Status` leaves out what only
    // opening each file tells (`dosReadOnly`, where files keep DOS attributes), which costs an
    // open a file there; one of their `Names` gives only names and kinds (and inodes), from the
    // folder itself where it tells them.
    enum class Listing { Names, Status, Whole };
    void ForEach(const std::function<void(const FolderEntry&)>& each,
                 Listing listing = Listing::Whole) const;
    FolderFacts Facts() const;
    // The user may read, or write, or both, the file `name` in it (both in one question).
    bool MayRead(const std::string& name) const;
    bool MayWrite(const std::string& name) const;
    bool MayReadAndWrite(const std::string& name) const;
    // The identity of what `name` holds (a link itself, not what it leads to); false for none.
    bool Identify(const std::string& name, FileId& id) const;
    // Removes the file `name` (a copy of our own that was never put in place).
    void Remove(const std::string& name) const;
    // Gives the entry `from` the name `to` in the same folder; never replaces an entry that has
    // that name. Throws StreamError (create error).
    void Rename(const std::string& from, const std::string& to) const;
    // Makes the changes of names in it survive a power cut, as far as the system allows; false
    // when the system could not confirm it.
    bool Flush() const;
    // Writes every file of the folder's file system to disk (also those not yet named).
    bool FlushFileSystem() const;
    // FlushFileSystem() stands for flushing each file written in the folder: where the system
    // flushes file systems (FlushesFileSystem()) and this one is among those it reaches. A file
    // system served through FUSE is not: its server is never asked, so what it holds in its own
    // cache or in that of the disk under it stays there.
    bool FlushesFilesAsOne() const;
    // Keeps other runs from working in the folder at once: `exclusive` for a run over the whole
    // folder, shared for a run over one of its files (each of which also holds its file while it
    // is open). False at once, holding nothing new, when another run, of any user, holds a lock
    // that conflicts. Held until the folder is closed; taking it again changes its kind. The
    // system releases it when the program ends, however it ends. (Windows: held on a file of the
    // user's state folder named after the folder, so it keeps the user's own runs apart.)
    bool LockForRun(bool exclusive) const;

private:
    friend class SourceFile;
    friend class Replacement;
    friend class RecordFile;
    std::string path_;
    FileId id_;
    std::intptr_t handle_ = -1;
    bool dosAttributes_ = false;  // its files keep DOS attributes (FAT, exFAT, NTFS, FUSE)
    bool fuse_ = false;           // served through FUSE
    // How its file system tells a file's DOS attributes, once a file has shown it (0: not known).
    mutable std::atomic<int> dosQuery_{0};
    // Its file system keeps no file attributes (chattr) to ask a file for.
    mutable std::atomic<bool> noFileFlags_{false};
    bool defaultAccessList_ = false;      // new files in it get an access list of its
    mutable std::intptr_t runLock_ = -1;  // where the lock is not held on the folder itself
};

// Why a file cannot be coded at all (read-only, immutable, only appendable, larger than the user
// may write), or empty.
std::string CodingRefusal(const FileFacts& facts);

// A file opened for reading, or for coding. Opened for coding, it is locked against other
// cooperating writers until closed, and can tell whether anyone changed it since.
class SourceFile {
public:
    // Data: a file to code. DataInPlace: one to code in place, opened for writing as well where
    // the system can do that with the same opening (OpenForWriting then looks nothing up): not
    // through FUSE, where a driver may lose what is written through a handle that read first
    // (fusefat loses such writes to files smaller than 4 KiB).
    enum class Use { Data, DataInPlace, Key };

    // The file `name` in `folder`; a link there is not followed. Throws StreamError (open
    // error) when it cannot be opened or is not a regular file. `shown` is the path messages
    // name it by.
    SourceFile(const Folder& folder, const std::string& name, const std::string& shown, Use use);
    // The file at `path`, links followed: for key files, which are only read.
    SourceFile(const std::string& path, Use use);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Name() const { return name_; }
    std::uint64_t Size() const { return facts_.size; }
    FileId Id() const { return id_; }
    const FileFacts& Facts() const { return facts_; }

    // Reads up to `n` bytes from the current position; fewer only at the end of the file.
    std::size_t Read(std::uint8_t* buffer, std::size_t n);
    // Reads up to `n` bytes from `offset`, without moving the current position.
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const;
    // The name no longer leads to this file, or its size, its modification or its change time
    // differ from when it was opened (or from the last own write, in place).
    bool ChangedSinceOpen() const;
    // The file's size and times as they are now (read from the open file).
    FileStamp Stamp() const;
    // The same as they were when it was opened, or as its own last write in place left them:
    // what ChangedSinceOpen() compares with, known without asking the system.
    const FileStamp& KnownStamp() const { return stamp_; }

    // Opens the same file for writing in place. Throws StreamError (create error).
    void OpenForWriting();
    // Writes `n` bytes at `offset` in place; runs of zero bytes may become holes.
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    // Makes what was written in place survive a power cut, and the file's times with it: a journal
    // that recorded those times must find them again after the cut. Throws StreamError.
    void FlushWrites();
    // Starts writing the bytes written in place at [offset, offset + n) to the disk, without
    // waiting for them, so that a FlushWrites() later finds less to do. May do nothing.
    void StartFlush(std::uint64_t offset, std::size_t n);

private:
    friend class Replacement;
    void Open(int at, const std::string& name, bool follow, Use use);

    std::string path_;
    std::string name_;
    const Folder* folder_ = nullptr;
    FileId id_;
    FileFacts facts_;
    FileStamp stamp_;
    // The system's file attributes; -1 where it keeps none (a field of one system's layer).
    [[maybe_unused]] std::int64_t attributes_ = -1;
    std::intptr_t handle_ = -1;
    std::intptr_t writeHandle_ = -1;
};

// A new file in the source's folder that stands in for it exactly: the same permissions
// (set-id bits too), owner, group, extended attributes, access lists and file attributes. It is
// written, made durable, then put in the source's place in one step by Commit(); without
// Commit() it vanishes and the source stays exactly as it was.
class Replacement {
public:
    // Throws StreamError (create error) when no new file can be made, NotExact (saying what it
    // could not be given) when one can but would differ from the source in anything but its
    // content.
    Replacement(const Folder& folder, const SourceFile& source);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Appends `n` bytes; runs of zero bytes become holes where the file system has them.
    void Write(const std::uint8_t* data, std::size_t n);
    // All content is written: the file gets its full size.
    void Finish();
    // Gives the new file a name of its own beside the source's: the temporary name that
    // TemporaryNameFor() gives for the source's name, which later runs never code and remove
    // when a run cut short left it. Commit() does it, as late as it can: a file that has no
    // name until then (where the system has unnamed files) leaves nothing behind when the
    // program dies before. Where the system has none, the new file has that name from the start.
    void Name();
    // Makes this file's content survive a power cut (for a file replaced on its own; a group
    // flushes the whole file system once instead).
    void Flush();
    // The new file's identity.
    FileId Id() const { return id_; }
    // The new file's size and times now (its change time changes again when it is put in place).
    FileStamp Stamp() const;
    // Puts the new file in the source's place: refused (StreamError) when the source changed
    // since it was opened, or (on a file system with coarse times) cannot be shown unchanged. The
    // caller flushes the folder afterwards.
    void Commit();

private:
    void Discard();

    const Folder& folder_;
    const SourceFile& source_;
    std::string tempName_;  // set while the new file has a name of its own
    std::intptr_t handle_ = -1;
    FileId id_;
    std::uint64_t written_ = 0;  // bytes appended so far, holes included
    // Fields of one system's layer: bytes whose writing to disk has been started, and whether
    // the last bytes appended were not written (a hole).
    [[maybe_unused]] std::uint64_t writingOut_ = 0;
    [[maybe_unused]] bool endsInHole_ = false;
};

// What a new file could not be given of its source's, found as it was made.
struct CopyShortfall {
    enum class Kind {
        Names,            // the source has `names` names (a hard link made since it was listed)
        Owner,            // the source's owner (the system tells only when it is given)
        OwnerOrGroup,     // the source's owner or group
        RemoveAttribute,  // `attribute`, which its folder gave the new file, cannot be removed
        GiveAttribute,    // the source's extended attribute `attribute`
        FileAttributes,   // the source's file attributes (chattr)
        Permissions,      // the source's mode, or a bit of it the system quietly dropped
    };
    Kind kind = Kind::Permissions;
    std::uint64_t names = 0;
    std::string attribute;
};

// A new file cannot stand in for the source exactly: what it lacks is in Shortfall(). Deciding
// what happens then is the engine's (ReplaceOrInPlace.h).
class NotExact : public std::exception {
public:
    explicit NotExact(CopyShortfall shortfall) : shortfall_(std::move(shortfall)) {}
    const CopyShortfall& Shortfall() const { return shortfall_; }
    const char* what() const noexcept override { return "a new file cannot stand in exactly"; }

private:
    CopyShortfall shortfall_;
};

}  // namespace velmora::platform
