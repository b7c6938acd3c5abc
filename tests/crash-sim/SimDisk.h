#pragma once

// The simulated disk: an in-memory file system that knows, for every byte and every name, whether
// it is on disk for sure or only in the cache, and that can cut the power at any moment.
//
// What it keeps apart:
// - a file's content as reads see it, and as it was at its last flush (fsync, fdatasync), with
//   every write since then, each with the sectors it touched as they were right after it;
// - a folder's names as lookups see them, and as they were at its last flush (fsync of the
//   folder); a name made, renamed or removed since is pending, and syncfs flushes everything.
//
// A power cut (Crash) keeps what was flushed and draws the fate of everything else: a write not
// covered by a flush may be lost, kept whole, or kept in part, torn at 512-byte sectors; each
// sector then holds one of the contents it had since the flush, never a mix that the cache never
// held, but for a sector that a lost overwrite was writing, which may hold garbage (as SQLite's
// crash simulator garbles unsynced sectors). A pending name change may be lost or kept. A file
// whose last name and handle went away gave its blocks back: if a name that survives the cut
// still leads to it, it holds its old bytes or, where its blocks were taken again, garbage. A
// file's times reach the disk with fsync and syncfs only: after fdatasync alone they may come
// back as they were, while its data and size stay.
//
// Two readings of what a disk promises:
// - Strict (POSIX): only the flushes order anything. Each pending write and each pending name
//   change has its own fate, and a file's size may reach past data that never got there (which
//   then reads as garbage).
// - Ordered (ext4, data=ordered): name changes reach the disk in the order they were made (a
//   prefix of them survives), and a file's size grows only over data that was written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::sim {

inline constexpr std::size_t kSectorSize = 512;
using Sector = std::array<std::uint8_t, kSectorSize>;

// A file's bytes, kept by sector; a sector not kept reads as zeros (a hole).
struct Bytes {
    std::uint64_t size = 0;
    std::map<std::uint64_t, Sector> sectors;

    void Write(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    std::size_t Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
    void Resize(std::uint64_t newSize);
    std::vector<std::uint8_t> All() const;
};

struct Inode {
    std::uint64_t number = 0;
    bool folder = false;

    // A file.
    Bytes current;  // what reads see
    Bytes durable;  // what its last flush put on disk
    struct Write {
        std::map<std::uint64_t, Sector> sectors;  // as they were right after the write
        std::uint64_t size = 0;                   // the file's size right after it
    };
    std::vector<Write> pending;  // writes (and size changes) since the last flush
    std::uint32_t mode = 0644;
    std::uint32_t owner = 1000;
    std::uint32_t group = 1000;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // The times as the last fsync or syncfs left them on disk (fdatasync keeps data only).
    std::int64_t durableModified = 0;
    std::int64_t durableChanged = 0;
    int names = 0;               // names that lead to it now
    std::uint64_t reserved = 0;  // bytes from its start taken on the disk beforehand (fallocate)
    bool freed = false;  // no name and no handle left: its blocks went back to the free space

    // A folder: its names, each with when it was made (listings come in that order).
    struct Entry {
        std::uint64_t inode = 0;
        std::uint64_t made = 0;
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> entries;
    std::map<std::string, Entry> durableEntries;
    bool writable = true;
};

// A name made, renamed or removed, not yet on disk for sure.
struct NameChange {
    enum class Kind { Link, Unlink, Rename };
    Kind kind = Kind::Link;
    std::uint64_t folder = 0;
    std::string name;
    std::string to;  // for Rename
    Inode::Entry entry;
};

enum class Model { Strict, Ordered };

// What a power cut may do besides losing and tearing what was not flushed; each can be turned off
// to tell which one a failure needs.
struct Harshness {
    bool garbledOverwrites = true;  // a lost overwrite may leave garbage in its sectors
    // fdatasync leaves the times behind: they may come back as the last fsync left them (else
    // it keeps them as fsync does). Times of writes and name changes that nothing flushed may
    // come back as they were either way.
    bool timesRollBack = true;
};
extern Harshness harshness;

// An open file.
struct Handle {
    std::uint64_t inode = 0;
    std::uint64_t position = 0;
    bool locked = false;
};

// How a power cut treats what was not flushed.
enum class Pattern {
    NothingUnflushed,   // every pending write and name change is lost
    EverythingWritten,  // all of it reached the disk (what a killed process leaves)
    Drawn,              // each write kept, lost or torn, each name change kept or lost, at random
    // No power cut: the program was killed. What it wrote stays in the cache, not yet on disk,
    // so that a power cut during the recovery after it may still lose it.
    Killed,
};

class Disk {
public:
    Disk();

    // Setting up a disk: everything made here is on disk at once.
    std::uint64_t MakeFolder(const std::string& path, bool writable = true);
    std::uint64_t MakeFile(const std::string& path, const std::vector<std::uint8_t>& content);
    void MakeLink(const std::string& path, const std::string& existing);

    // Looks up a path in the names as they are now; 0 when there is none.
    std::uint64_t Resolve(const std::string& path) const;
    Inode& At(std::uint64_t inode) { return inodes_.at(inode); }
    const Inode& At(std::uint64_t inode) const { return inodes_.at(inode); }
    bool Exists(std::uint64_t inode) const { return inodes_.count(inode) != 0; }
    // Every name of a folder as it is now, in the order they were made.
    std::vector<std::pair<std::string, std::uint64_t>> Names(std::uint64_t folder) const;
    std::uint64_t UsedBytes() const;

    // The calls a program makes. Each is logged; those that change what a power cut can leave
    // are the crash points.
    std::uint64_t CreateUnnamed(std::uint64_t folder, std::uint32_t mode);
    std::uint64_t CreateNamed(std::uint64_t folder, const std::string& name, std::uint32_t mode);
    void Write(std::uint64_t inode, std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    void Truncate(std::uint64_t inode, std::uint64_t size);
    // fsync (`metadata`: the file's times too), or fdatasync (its data and size only).
    void FlushFile(std::uint64_t inode, bool metadata = true);
    // posix_fallocate: the file takes room up to `size`, and grows to it with zeros.
    void Allocate(std::uint64_t inode, std::uint64_t size);
    void FlushFolder(std::uint64_t folder);
    void SyncFs();
    void Link(std::uint64_t folder, const std::string& name, std::uint64_t inode);
    void Rename(std::uint64_t folder, const std::string& from, const std::string& to);
    void Unlink(std::uint64_t folder, const std::string& name);

    std::intptr_t Open(std::uint64_t inode);
    void Close(std::intptr_t handle);
    Handle& HandleOf(std::intptr_t handle) { return handles_.at(handle); }
    // Another open handle of the file holds its lock.
    bool Locked(std::uint64_t inode) const;

    // The disk as it comes back after a power cut now.
    Disk Crash(Model model, Pattern pattern, std::uint64_t seed) const;

    // Every call so far, one line each; the crash points among them.
    const std::vector<std::string>& Log() const { return log_; }
    std::size_t CrashPoints() const { return crashPoints_; }
    // Begins a new log, counting crash points from 1 again.
    void StartLog() {
        log_.clear();
        crashPoints_ = 0;
    }
    // Bytes that writes may still add before the disk is full (another program fills it).
    std::uint64_t writeBudget = UINT64_MAX;
    // A write that does not fit writes what fits first, then fails (write(2) returns short).
    bool shortWrites = false;
    // A clock for modification times: it moves with every call.
    std::int64_t Now() { return ++clock_; }
    std::int64_t Clock() const { return clock_; }
    // After a power cut: the files that a lost overwrite left garbage in, with those sectors.
    std::map<std::uint64_t, std::vector<std::uint64_t>> garbled;

private:
    std::uint64_t NewInode(bool folder);
    void Note(std::string line, bool crashPoint);
    void Changed(Inode& inode);
    void MaybeFree(std::uint64_t inode);
    void AddName(Inode& folder, const std::string& name, std::uint64_t inode, NameChange::Kind);

    std::map<std::uint64_t, Inode> inodes_;
    std::vector<NameChange> pendingNames_;
    std::map<std::intptr_t, Handle> handles_;
    std::intptr_t nextHandle_ = 3;
    std::uint64_t nextInode_ = 2;
    std::uint64_t nextMade_ = 1;
    std::int64_t clock_ = 0;
    std::vector<std::string> log_;
    std::size_t crashPoints_ = 0;

public:
    static constexpr std::uint64_t kRoot = 2;
    // Called after each crash point, with the disk as it is then (the explorer keeps a copy).
    void (*afterCrashPoint)(const Disk&, void*) = nullptr;
    void* observer = nullptr;
};

}  // namespace velmora::sim
