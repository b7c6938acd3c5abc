/*
 * Models a disk whose power can be cut at any moment, down to what each write, flush and name
 * change leaves behind. Each file keeps sparse content in two copies: what the program sees, and
 * what has reached the disk. It also keeps a list of pending writes, each with the sectors it
 * touched and the size it set. Name changes wait in one list shared by every folder until a folder
 * flush or a syncfs applies them to the folder's durable names. Each call logs a numbered crash
 * point and fires a hook there. Crash() draws, from a seed, one disk that could be left after the
 * cut.
 */
#include "SimDisk.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

namespace velmora::sim {

// Settings shared by every Disk: FlushFile reads timesRollBack and Survivor reads
// garbledOverwrites, so a change to them affects every crash drawn afterwards.
Harshness harshness;

// ---- Bytes -----------------------------------------------------------------------------------

void Bytes::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    // Splits the write at sector edges. With 512-byte sectors, 100 bytes at offset 500 become 12
    // bytes in sector 0 (from byte 500) and 88 bytes at the start of sector 1.
    for (std::size_t done = 0; done < n;) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / kSectorSize;
        const std::size_t within = static_cast<std::size_t>(at % kSectorSize);
        const std::size_t length = std::min(n - done, kSectorSize - within);
        // A sector first touched here starts as zeros, so the bytes of it that the write does not
        // cover read as zeros, just like a hole.
        auto [sector, made] = sectors.try_emplace(index);
        if (made) {
            sector->second.fill(0);
        }
        std::memcpy(sector->second.data() + within, data + done, length);
        done += length;
    }
    // Writing past the end grows the file; writing inside it never shrinks it.
    size = std::max(size, offset + n);
}

std::size_t Bytes::Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    // A read at or past the end returns nothing rather than zeros.
    if (offset >= size) {
        return 0;
    }
    // The read is cut to the file's size, so the count returned can be less than `n`.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
    for (std::size_t done = 0; done < n;) {
        const std::uint64_t at = offset + done;
        const std::size_t within = static_cast<std::size_t>(at % kSectorSize);
        const std::size_t length = std::min(n - done, kSectorSize - within);
        const auto sector = sectors.find(at / kSectorSize);
        // A sector never written is a hole and reads as zeros.
        if (sector == sectors.end()) {
            std::memset(out + done, 0, length);
        } else {
            std::memcpy(out + done, sector->second.data() + within, length);
        }
        done += length;
    }
    return n;
}

void Bytes::Resize(std::uint64_t newSize) {
    // Keeps the sectors that hold any byte below the new size. Resizing to 1000 keeps sectors 0
    // and 1 and erases from index 2 on, then zeroes bytes 488 to 511 of sector 1.
    const std::uint64_t keep = (newSize + kSectorSize - 1) / kSectorSize;
    sectors.erase(sectors.lower_bound(keep), sectors.end());
    // Bytes past the end read as zeros when the file grows again.
    if (newSize % kSectorSize != 0) {
        const auto last = sectors.find(newSize / kSectorSize);
        if (last != sectors.end()) {
            std::fill(last->second.begin() + static_cast<std::ptrdiff_t>(newSize % kSectorSize),
                      last->second.end(), 0);
        }
    }
    size = newSize;
}

std::vector<std::uint8_t> Bytes::All() const {
    // Reads through Read, so holes come back as zeros and the result is exactly `size` bytes long.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    Read(0, out.data(), out.size());
    return out;
}

// ---- Disk: setting up ------------------------------------------------------------------------

Disk::Disk() {
    // The first inode made is a folder, used as the root that Resolve starts from.
    NewInode(true);
}

// Inode numbers only ever grow and are never reused, and Crash carries the counter over to the
// disk it returns.
std::uint64_t Disk::NewInode(bool folder) {
    const std::uint64_t number = nextInode_++;
    Inode& inode = inodes_[number];
    inode.number = number;
    inode.folder = folder;
    inode.mode = folder ? 0755 : 0644;
    return number;
}

namespace {

// Cuts at the last '/', so "/a" gives the parent "/" and the name "a"; the parent is then found
// with Resolve.
std::pair<std::string, std::string> Split(const std::string& path) {
    const auto cut = path.find_last_of('/');
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

}  // namespace

// Returns 0 when the path is not absolute, a step is missing, or a step passes through a file. It
// looks only at the names the program sees, not the durable ones.
std::uint64_t Disk::Resolve(const std::string& path) const {
    if (path.empty() || path[0] != '/') {
        return 0;
    }
    std::uint64_t at = kRoot;
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        // Doubled slashes and "." steps are skipped; ".." is not handled specially and is looked
        // up as an ordinary name.
        if (part.empty() || part == ".") {
            continue;
        }
        const Inode& folder = inodes_.at(at);
        // A path that goes through a file fails rather than throwing.
        if (!folder.folder) {
            return 0;
        }
        const auto found = folder.entries.find(part);
        if (found == folder.entries.end()) {
            return 0;
        }
        at = found->second.inode;
    }
    return at;
}

// Setup calls write the name to both the seen and the durable maps at once, and note no crash
// point, so what they make is on disk before any run starts.
std::uint64_t Disk::MakeFolder(const std::string& path, bool writable) {
    const auto [parent, name] = Split(path);
    const std::uint64_t number = NewInode(true);
    Inode& folder = inodes_.at(Resolve(parent));
    const Inode::Entry entry{number, nextMade_++};
    folder.entries[name] = entry;
    folder.durableEntries[name] = entry;
    inodes_.at(number).names = 1;
    inodes_.at(number).writable = writable;
    return number;
}

// The content is made durable and its times flushed straight away, so a crash can never lose it.
std::uint64_t Disk::MakeFile(const std::string& path, const std::vector<std::uint8_t>& content) {
    const auto [parent, name] = Split(path);
    const std::uint64_t number = NewInode(false);
    Inode& file = inodes_.at(number);
    file.current.Write(0, content.data(), content.size());
    file.durable = file.current;
    file.modified = file.changed = file.durableModified = file.durableChanged = Now();
    file.names = 1;
    Inode& folder = inodes_.at(Resolve(parent));
    const Inode::Entry entry{number, nextMade_++};
    folder.entries[name] = entry;
    folder.durableEntries[name] = entry;
    return number;
}

// A second name for an existing inode, durable at once; the inode's name count is raised so
// unlinking one name does not free it.
void Disk::MakeLink(const std::string& path, const std::string& existing) {
    const auto [parent, name] = Split(path);
    const std::uint64_t number = Resolve(existing);
    Inode& folder = inodes_.at(Resolve(parent));
    const Inode::Entry entry{number, nextMade_++};
    folder.entries[name] = entry;
    folder.durableEntries[name] = entry;
    ++inodes_.at(number).names;
}

// Lists names in the order they were made, not by name. A renamed entry keeps its stamp, so it
// stays in its first place.
std::vector<std::pair<std::string, std::uint64_t>> Disk::Names(std::uint64_t folder) const {
    std::vector<std::pair<std::string, Inode::Entry>> entries(inodes_.at(folder).entries.begin(),
                                                              inodes_.at(folder).entries.end());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.second.made < b.second.made; });
    std::vector<std::pair<std::string, std::uint64_t>> names;
    for (const auto& [name, entry] : entries) {
        names.emplace_back(name, entry.inode);
    }
    return names;
}

// Counts whole sectors held by live files in what the program sees, so holes cost nothing and a
// partly filled sector counts in full.
std::uint64_t Disk::UsedBytes() const {
    std::uint64_t used = 0;
    for (const auto& [number, inode] : inodes_) {
        if (!inode.folder && !inode.freed) {
            used += inode.current.sectors.size() * kSectorSize;
        }
    }
    return used;
}

// ---- Disk: the calls -------------------------------------------------------------------------

void Disk::Note(std::string line, bool crashPoint) {
    // Only crash points are numbered, so the number before a log line is the count of points
    // reached up to it; other lines are indented to line up.
    if (crashPoint) {
        ++crashPoints_;
        line = std::to_string(crashPoints_) + ". " + line;
    } else {
        line = "   " + line;
    }
    log_.push_back(std::move(line));
    // The hook runs after the line is logged, so it sees the disk with this call already done.
    if (crashPoint && afterCrashPoint != nullptr) {
        afterCrashPoint(*this, observer);
    }
}

// A change of the file's metadata. A name made, renamed or removed leaves its file's times as
// they were here: on a disk its change time goes with the name change, lost or kept with it,
// which this model does not tie.
void Disk::Changed(Inode& inode) {
    inode.changed = Now();
}

// An inode is freed only when it is a file with no names left, not already freed, and not held
// open by any handle.
void Disk::MaybeFree(std::uint64_t number) {
    Inode& inode = inodes_.at(number);
    if (inode.folder || inode.names > 0 || inode.freed) {
        return;
    }
    // An open handle keeps a nameless file alive; Close calls this again once the last handle
    // goes.
    for (const auto& [id, handle] : handles_) {
        if (handle.inode == number) {
            return;
        }
    }
    inode.freed = true;
    Note("free #" + std::to_string(number), false);
}

// The name is visible at once but waits in pendingNames_ until its folder is flushed. Its stamp
// from nextMade_ fixes its place in Names().
void Disk::AddName(Inode& folder, const std::string& name, std::uint64_t inode,
                   NameChange::Kind kind) {
    const Inode::Entry entry{inode, nextMade_++};
    folder.entries[name] = entry;
    ++inodes_.at(inode).names;
    pendingNames_.push_back({kind, folder.number, name, {}, entry});
}

// The file gets no name and no pending name change, and Crash keeps only files reachable by name,
// so a power cut always drops it.
std::uint64_t Disk::CreateUnnamed(std::uint64_t folder, std::uint32_t mode) {
    const std::uint64_t number = NewInode(false);
    Inode& made = inodes_.at(number);
    made.mode = mode;
    made.modified = made.changed = made.durableModified = made.durableChanged = Now();
    Note(
        "make an unnamed file #" + std::to_string(number) + " in folder #" + std::to_string(folder),
        true);
    return number;
}

// The new file's name waits to be flushed like any other link, so a cut before its folder is
// flushed can lose it.
std::uint64_t Disk::CreateNamed(std::uint64_t folder, const std::string& name, std::uint32_t mode) {
    const std::uint64_t number = NewInode(false);
    Inode& made = inodes_.at(number);
    made.mode = mode;
    made.modified = made.durableModified = Now();
    AddName(inodes_.at(folder), name, number, NameChange::Kind::Link);
    Note("create #" + std::to_string(number) + " as \"" + name + "\" in folder #" +
             std::to_string(folder),
         true);
    return number;
}

// Changes the content at once and logs a pending write holding a copy of each sector it touched
// and the file's size after it; Crash replays or drops these one by one.
void Disk::Write(std::uint64_t number, std::uint64_t offset, const std::uint8_t* data,
                 std::size_t n) {
    Inode& inode = inodes_.at(number);
    inode.current.Write(offset, data, n);
    Inode::Write write;
    write.size = inode.current.size;
    // Covers every sector from the one holding `offset` to the one holding byte `offset + n - 1`.
    for (std::uint64_t s = offset / kSectorSize; s * kSectorSize < offset + n; ++s) {
        write.sectors[s] = inode.current.sectors.at(s);
    }
    inode.pending.push_back(std::move(write));
    inode.modified = Now();
    inode.changed = inode.modified;
    Note("write #" + std::to_string(number) + " [" + std::to_string(offset) + ", " +
             std::to_string(offset + n) + ")",
         true);
}

// Shrinks or grows what the program sees and logs the new size as a pending change, so a crash may
// leave the old size.
void Disk::Truncate(std::uint64_t number, std::uint64_t size) {
    Inode& inode = inodes_.at(number);
    inode.current.Resize(size);
    Inode::Write change;
    change.size = size;
    // When the cut falls inside a sector, that sector with its tail zeroed is logged too, so a
    // kept truncate also keeps those zeros.
    if (const auto last = inode.current.sectors.find(size / kSectorSize);
        size % kSectorSize != 0 && last != inode.current.sectors.end()) {
        change.sectors[last->first] = last->second;
    }
    inode.pending.push_back(std::move(change));
    inode.modified = Now();
    inode.changed = inode.modified;
    Note("truncate #" + std::to_string(number) + " to " + std::to_string(size), true);
}

// Makes all content durable and drops the pending writes. A data-only flush leaves the durable
// times as they were when harshness.timesRollBack is set.
void Disk::FlushFile(std::uint64_t number, bool metadata) {
    Inode& inode = inodes_.at(number);
    inode.durable = inode.current;
    inode.pending.clear();
    if (metadata || !harshness.timesRollBack) {
        inode.durableModified = inode.modified;
        inode.durableChanged = inode.changed;
    }
    Note((metadata ? "flush #" : "flush data of #") + std::to_string(number), true);
}

// Reserves room and, when that goes past the end, grows the file with a hole. Only the change time
// moves, not the modification time.
void Disk::Allocate(std::uint64_t number, std::uint64_t size) {
    Inode& inode = inodes_.at(number);
    inode.reserved = std::max(inode.reserved, size);
    // Allocating within the current size changes only the reservation: no pending change, no log
    // line, no crash point.
    if (size <= inode.current.size) {
        return;
    }
    inode.current.Resize(size);
    Inode::Write change;
    change.size = size;
    inode.pending.push_back(std::move(change));
    inode.changed = Now();
    Note("allocate #" + std::to_string(number) + " to " + std::to_string(size), true);
}

namespace {

// Applies one name change to a map of names, as either a folder flush or a crash that keeps the
// change does it.
void Apply(std::map<std::string, Inode::Entry>& names, const NameChange& change) {
    switch (change.kind) {
        case NameChange::Kind::Link:
            names[change.name] = change.entry;
            break;
        case NameChange::Kind::Unlink:
            // An unlink or rename acts only if the name still points to the same inode. When the
            // link that made the name was not kept, or the name now points elsewhere, the change
            // is skipped.
            if (const auto found = names.find(change.name);
                found != names.end() && found->second.inode == change.entry.inode) {
                names.erase(found);
            }
            break;
        case NameChange::Kind::Rename:
            if (const auto found = names.find(change.name);
                found != names.end() && found->second.inode == change.entry.inode) {
                const Inode::Entry entry = found->second;
                names.erase(found);
                names[change.to] = entry;
            }
            break;
    }
}

}  // namespace

// Applies this folder's pending name changes in order and keeps the other folders' changes queued
// in their first order.
void Disk::FlushFolder(std::uint64_t folder) {
    Inode& inode = inodes_.at(folder);
    std::vector<NameChange> rest;
    for (NameChange& change : pendingNames_) {
        if (change.folder == folder) {
            Apply(inode.durableEntries, change);
        } else {
            rest.push_back(std::move(change));
        }
    }
    pendingNames_ = std::move(rest);
    Note("flush folder #" + std::to_string(folder), true);
}

// Makes every file's content and times durable and applies every pending name change, in the order
// they were made.
void Disk::SyncFs() {
    for (auto& [number, inode] : inodes_) {
        inode.durable = inode.current;
        inode.pending.clear();
        inode.durableModified = inode.modified;
        inode.durableChanged = inode.changed;
    }
    for (const NameChange& change : pendingNames_) {
        Apply(inodes_.at(change.folder).durableEntries, change);
    }
    pendingNames_.clear();
    Note("syncfs", true);
}

void Disk::Link(std::uint64_t folder, const std::string& name, std::uint64_t inode) {
    AddName(inodes_.at(folder), name, inode, NameChange::Kind::Link);
    Note("link #" + std::to_string(inode) + " as \"" + name + "\" in folder #" +
             std::to_string(folder),
         true);
}

// The entry moves with its stamp, so the new name keeps the old name's place. A file the new name
// pointed to loses that name.
void Disk::Rename(std::uint64_t folder, const std::string& from, const std::string& to) {
    Inode& dir = inodes_.at(folder);
    const Inode::Entry entry = dir.entries.at(from);
    std::uint64_t replaced = 0;
    if (const auto old = dir.entries.find(to); old != dir.entries.end()) {
        replaced = old->second.inode;
        // The replaced file's name is counted off now, but it can be freed only after the rename
        // is logged.
        --inodes_.at(replaced).names;
    }
    dir.entries.erase(from);
    dir.entries[to] = entry;
    NameChange change{NameChange::Kind::Rename, folder, from, to, entry};
    pendingNames_.push_back(change);
    Note("rename \"" + from + "\" (#" + std::to_string(entry.inode) + ") to \"" + to +
             "\" in folder #" + std::to_string(folder),
         true);
    if (replaced != 0) {
        // Freeing comes after the crash point, so a crash drawn there still sees the replaced file
        // as live.
        MaybeFree(replaced);
    }
}

// Throws if the name is absent. The file loses its name at once; it is freed only if no name and
// no handle is left.
void Disk::Unlink(std::uint64_t folder, const std::string& name) {
    Inode& dir = inodes_.at(folder);
    const Inode::Entry entry = dir.entries.at(name);
    dir.entries.erase(name);
    --inodes_.at(entry.inode).names;
    pendingNames_.push_back({NameChange::Kind::Unlink, folder, name, {}, entry});
    Note("unlink \"" + name + "\" (#" + std::to_string(entry.inode) + ") in folder #" +
             std::to_string(folder),
         true);
    MaybeFree(entry.inode);
}

// Handles are numbered from a counter and start unlocked; opening logs nothing and is no crash
// point.
std::intptr_t Disk::Open(std::uint64_t inode) {
    const std::intptr_t id = nextHandle_++;
    handles_[id] = Handle{inode, 0, false};
    return id;
}

// True when any open handle on the inode holds a lock.
bool Disk::Locked(std::uint64_t inode) const {
    return std::any_of(handles_.begin(), handles_.end(), [inode](const auto& handle) {
        return handle.second.inode == inode && handle.second.locked;
    });
}

// Closing an unknown handle does nothing. Closing the last handle of a nameless file frees it.
void Disk::Close(std::intptr_t handle) {
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
        return;
    }
    const std::uint64_t inode = found->second.inode;
    handles_.erase(found);
    MaybeFree(inode);
}

// ---- Disk: a power cut -----------------------------------------------------------------------

namespace {

// Fills the sector 8 random bytes at a time, so kSectorSize is taken to be a multiple of 8.
Sector Garbage(std::mt19937_64& random) {
    Sector sector;
    for (std::size_t i = 0; i < kSectorSize; i += 8) {
        const std::uint64_t bits = random();
        std::memcpy(sector.data() + i, &bits, 8);
    }
    return sector;
}

// What is left of a file's content after the cut; `garbled` gets the sectors a lost overwrite
// left garbage in.
Bytes Survivor(const Inode& inode, Model model, Pattern pattern, std::mt19937_64& random,
               std::vector<std::uint64_t>& garbled) {
    // EverythingWritten keeps what the program saw; NothingUnflushed keeps only what was flushed.
    // Only Drawn goes on to pick a fate for each pending write.
    if (pattern == Pattern::EverythingWritten) {
        return inode.current;
    }
    Bytes result = inode.durable;
    if (pattern == Pattern::NothingUnflushed || inode.pending.empty()) {
        return result;
    }
    // The fate of each write: 0 lost, 1 kept whole, 2 torn (each of its sectors kept or not).
    const std::size_t n = inode.pending.size();
    std::vector<int> fate(n);
    for (int& f : fate) {
        f = static_cast<int>(random() % 3);
    }
    // The file's size after the cut is the size set by the last write that was not lost. Earlier
    // writes cannot undo it, since each write records the size after it.
    std::size_t sized = SIZE_MAX;  // the last write whose size reached the disk
    for (std::size_t i = 0; i < n; ++i) {
        if (fate[i] != 0) {
            sized = i;
        }
    }
    // Example: durable size 1000 (sectors 0 and 1), a write of sector 2 setting size 1500 that is
    // lost, then a write of sector 1 kept whole. `sized` is 1, so the size is 1500; under Ordered,
    // sector 2 is kept because it lies past the old end.
    const std::uint64_t size = sized == SIZE_MAX ? inode.durable.size : inode.pending[sized].size;
    const std::uint64_t durableSectors = (inode.durable.size + kSectorSize - 1) / kSectorSize;
    // For each sector touched, the newest version kept.
    std::map<std::uint64_t, const Sector*> chosen;
    // A torn write draws a coin for each of its sectors.
    std::set<std::uint64_t> touched;
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [index, sector] : inode.pending[i].sectors) {
            touched.insert(index);
            bool kept = fate[i] == 1 || (fate[i] == 2 && random() % 2 == 0);
            // data=ordered: data past the old end reaches the disk before the size that shows it.
            if (model == Model::Ordered && index >= durableSectors && i <= sized &&
                sized != SIZE_MAX) {
                // Under Ordered, every sector past the old end written by a write at or before
                // `sized` is forced kept, since a size that reached the disk means its data did
                // too.
                kept = true;
            }
            if (kept) {
                // Later writes come later in the loop, so each sector ends up with its newest kept
                // copy.
                chosen[index] = &sector;
            }
        }
    }
    // A sector with no kept copy stays as it was durably, except in two cases drawn below.
    for (const std::uint64_t index : touched) {
        if (const auto found = chosen.find(index); found != chosen.end()) {
            result.sectors[index] = *found->second;
        } else if (index >= durableSectors && model == Model::Strict) {
            // A block given to the file whose data never came: it holds whatever was there.
            result.sectors[index] = Garbage(random);
        } else if (index < durableSectors && harshness.garbledOverwrites && random() % 4 == 0) {
            // An overwrite cut as the sector was being written: neither old nor new.
            result.sectors[index] = Garbage(random);
            garbled.push_back(index);
        }
    }
    // Cutting to the surviving size drops kept sectors that lie past it and zeroes the tail of the
    // last one.
    result.Resize(size);
    return result;
}

}  // namespace

// Returns a new disk; the one it is called on is left as it was. The same seed, model and pattern
// always give the same result.
Disk Disk::Crash(Model model, Pattern pattern, std::uint64_t seed) const {
    if (pattern == Pattern::Killed) {
        // The program's handles go; the cache keeps what it wrote, unflushed.
        Disk after = *this;
        // Allocations are no longer limited, and no hook or observer follows the recovery's calls.
        after.writeBudget = UINT64_MAX;  // room is made before anything runs again
        after.afterCrashPoint = nullptr;
        after.observer = nullptr;
        after.StartLog();
        // The system closes its files. A file that lost its last name meanwhile is freed with
        // that change of names, on disk no sooner than it: its blocks are not taken again
        // before.
        std::set<std::uint64_t> freed;
        for (const auto& [number, inode] : after.inodes_) {
            if (inode.freed) {
                freed.insert(number);
            }
        }
        // Each Close may free a nameless file, and MaybeFree logs that.
        while (!after.handles_.empty()) {
            after.Close(after.handles_.begin()->first);
        }
        // Files freed only by closing are marked live again, so their blocks are not handed out
        // before the name change that freed them.
        for (auto& [number, inode] : after.inodes_) {
            if (freed.count(number) == 0) {
                inode.freed = false;
            }
        }
        // The log lines of the closing are dropped, so the recovery's log starts empty.
        after.log_.clear();
        return after;
    }
    std::mt19937_64 random(seed);
    // The names that survive, folder by folder.
    std::map<std::uint64_t, std::map<std::string, Inode::Entry>> names;
    for (const auto& [number, inode] : inodes_) {
        if (inode.folder) {
            names[number] = inode.durableEntries;
        }
    }
    const std::size_t n = pendingNames_.size();
    // Under Ordered, a prefix of the pending name changes survives; its length is drawn from 0 to
    // `n`, so all or none may be kept.
    const std::size_t cut = n == 0 ? 0 : static_cast<std::size_t>(random() % (n + 1));
    for (std::size_t i = 0; i < n; ++i) {
        bool kept = false;
        switch (pattern) {
            case Pattern::NothingUnflushed:
                break;
            case Pattern::EverythingWritten:
                kept = true;
                break;
            case Pattern::Drawn:
                // Other models keep each name change on its own coin, so a later change can
                // survive while an earlier one is lost.
                kept = model == Model::Ordered ? i < cut : random() % 2 == 0;
                break;
            case Pattern::Killed:
                kept = true;  // not reached: a killed program's disk is not cut
                break;
        }
        if (kept) {
            // Applying to the durable names lets the Apply guard skip an unlink or rename whose
            // name was never made durable.
            Apply(names[pendingNames_[i].folder], pendingNames_[i]);
        }
    }

    // The new disk starts with no inodes, no handles and no pending changes. The counters are
    // carried over so numbers and stamps are not reused.
    Disk after;
    after.inodes_.clear();
    after.nextInode_ = nextInode_;
    after.nextMade_ = nextMade_;
    after.clock_ = clock_;
    // Walks from the root through the surviving names. Only files and folders reached this way are
    // carried over; the rest are dropped.
    std::vector<std::uint64_t> todo{kRoot};
    while (!todo.empty()) {
        const std::uint64_t number = todo.back();
        todo.pop_back();
        // An inode reached again by another surviving name only gains a name.
        if (after.inodes_.count(number) != 0) {
            ++after.inodes_.at(number).names;
            continue;
        }
        const Inode& before = inodes_.at(number);
        Inode& inode = after.inodes_[number];
        inode.number = number;
        inode.folder = before.folder;
        inode.mode = before.mode;
        inode.owner = before.owner;
        inode.group = before.group;
        inode.modified = before.modified;
        inode.changed = before.changed;
        inode.writable = before.writable;
        // The root is counted as having no name; any other inode starts with the name it was first
        // reached by.
        inode.names = number == kRoot ? 0 : 1;
        if (inode.folder) {
            inode.entries = inode.durableEntries = names[number];
            for (const auto& [name, entry] : inode.entries) {
                todo.push_back(entry.inode);
            }
        } else {
            std::vector<std::uint64_t> garbled;
            // Picks the file's content after the cut; `garbled` gets the sectors a cut overwrite
            // left as garbage, and these are recorded on the new disk.
            inode.current = Survivor(before, model, pattern, random, garbled);
            if (!garbled.empty()) {
                after.garbled[number] = std::move(garbled);
            }
            // Times that only fdatasync saw through come back as the last fsync left them.
            const bool timesFlushed = before.modified == before.durableModified &&
                                      before.changed == before.durableChanged;
            // Times that were not flushed go back to their last flushed values always under
            // NothingUnflushed, and on a coin under Drawn.
            if (!timesFlushed && (pattern == Pattern::NothingUnflushed ||
                                  (pattern == Pattern::Drawn && random() % 2 == 0))) {
                inode.modified = before.durableModified;
                inode.changed = before.durableChanged;
            }
            inode.durableModified = inode.modified;
            inode.durableChanged = inode.changed;
            // A freed file that is reached through a surviving name had its unlink lost. On a coin
            // under Drawn, its sectors are made garbage.
            if (before.freed && pattern == Pattern::Drawn && random() % 2 == 0) {
                // Its blocks were given to another file meanwhile.
                for (auto& [index, sector] : inode.current.sectors) {
                    sector = Garbage(random);
                }
            }
            // What survives becomes durable, so a later crash of the new disk starts from it.
            inode.durable = inode.current;
        }
    }
    return after;
}

}  // namespace velmora::sim
