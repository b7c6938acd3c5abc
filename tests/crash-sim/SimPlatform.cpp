#include "SimPlatform.h"

#include <openssl/evp.h>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/StreamError.h"
#include "base/TemporaryName.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/StateStore.h"

namespace velmora::sim {
namespace {

std::recursive_mutex lock;
Disk* mounted = nullptr;
std::mt19937_64 randomBits;
Setup setup;

Disk& TheDisk() {
    if (mounted == nullptr) {
        throw std::logic_error("no simulated disk is mounted");
    }
    return *mounted;
}

using Plain = std::lock_guard<std::recursive_mutex>;

pid_t ThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// What every thread of the process but `self` is doing: its state (R running, S asleep...) and
// how long it ran so far; empty when one of them is not asleep (blocked) or gone.
std::string Sleepers(pid_t self) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return "none";
    }
    std::vector<long> tids;
    while (const dirent* entry = ::readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid > 0 && tid != self) {
            tids.push_back(tid);
        }
    }
    ::closedir(tasks);
    std::sort(tids.begin(), tids.end());
    std::string seen = "asleep";
    for (const long tid : tids) {
        char text[512];
        const auto read = [&](const char* what) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", tid, what);
            FILE* file = std::fopen(path, "r");
            if (file == nullptr) {
                text[0] = 0;
                return false;  // gone
            }
            const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            text[n] = 0;
            return true;
        };
        if (!read("stat")) {
            continue;
        }
        const char* end = std::strrchr(text, ')');
        const char state = end != nullptr && end[1] == ' ' ? end[2] : 'R';
        if (state != 'S' && state != 'Z' && state != 'X' && state != 'x') {
            return {};
        }
        // How long it ran and how often it was given the processor: the same in two looks only
        // if it did not run between them.
        read("schedstat");
        seen += ' ' + std::to_string(tid) + ':' + text;
    }
    return seen;
}

// Every thread of the process but `self` is asleep (blocked) or gone, and none ran between two
// looks: none of them can reach a call of the layer, or change what the engine's threads share,
// before one of the calls waiting for its turn goes on.
bool OthersAsleep(pid_t self) {
    const std::string first = Sleepers(self);
    return !first.empty() && first == Sleepers(self);
}

// The turns of the engine's threads. While a folder run's copies are made (from the caller's
// platform::CopyWriters() until its next call of the layer), every call of the layer waits until
// every other thread is either waiting for its turn too or blocked; then one of the waiting calls,
// drawn from the seed among them in the order of their descriptions (what they do, to which
// file: never which thread asks), goes on. So the threads run one at a time, and the same seed
// gives the same interleaving of their calls whatever the machine's load.
class Turns {
public:
    void Seed(std::uint64_t seed) {
        std::lock_guard guard(mutex_);
        random_.seed(seed ^ 0x7475726e73ULL);
        owner_ = 0;
    }
    void Begin() {
        std::lock_guard guard(mutex_);
        owner_ = ThreadId();
    }
    // Waits for the calling thread's turn to make the call `what`.
    void Take(const std::string& what) {
        std::unique_lock guard(mutex_);
        const pid_t self = ThreadId();
        if (self == owner_) {
            // The copies are made: the caller's thread is alone again (closers still freeing
            // originals free them in any order, all before its next crash point).
            owner_ = 0;
            wake_.notify_all();
        }
        if (owner_ == 0) {
            return;
        }
        Waiter me{what, false};
        waiting_.push_back(&me);
        while (!me.go && owner_ != 0) {
            if (choosing_) {
                wake_.wait(guard);
                continue;
            }
            choosing_ = true;
            guard.unlock();
            const auto since = std::chrono::steady_clock::now();
            for (int tries = 0; !OthersAsleep(self); ++tries) {
                if (tries < 20) {
                    ::sched_yield();
                } else {
                    const timespec pause{0, 20000};
                    ::nanosleep(&pause, nullptr);
                }
                // A thread that never sleeps is no engine thread waiting on another: say so,
                // and go on rather than hang (the interleaving may then differ from a replay).
                if (std::chrono::steady_clock::now() - since > std::chrono::seconds(10)) {
                    std::fprintf(stderr, "turns: a thread did not come to rest; going on\n");
                    break;
                }
            }
            guard.lock();
            if (owner_ == 0) {
                choosing_ = false;
                break;
            }
            std::vector<Waiter*> order = waiting_;
            std::stable_sort(order.begin(), order.end(),
                             [](const Waiter* a, const Waiter* b) { return a->what < b->what; });
            Waiter* chosen = order[random_() % order.size()];
            chosen->go = true;
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), chosen));
            choosing_ = false;
            wake_.notify_all();
        }
        if (!me.go) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
        }
    }

private:
    struct Waiter {
        std::string what;
        bool go = false;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Waiter*> waiting_;
    bool choosing_ = false;
    pid_t owner_ = 0;  // the thread that began the copies; 0: one thread at work
    std::mt19937_64 random_;
};

Turns turns;
thread_local int depth = 0;

// A call of the layer: the thread's turn (Turns), then the layer's lock.
class Guard {
public:
    Guard(std::recursive_mutex& mutex, const char* what, std::uint64_t number = 0,
          const std::string* name = nullptr)
        : mutex_(mutex) {
        if (depth++ == 0) {
            std::string text = what;
            text += ' ';
            text += std::to_string(number);
            if (name != nullptr) {
                text += ' ';
                text += *name;
            }
            turns.Take(text);
        }
        mutex_.lock();
    }
    ~Guard() {
        mutex_.unlock();
        --depth;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::recursive_mutex& mutex_;
};

constexpr std::uint64_t kDevice = 1;

platform::FileId IdOf(std::uint64_t inode) {
    return {kDevice, inode};
}

platform::FileFacts FactsOf(const Inode& inode) {
    platform::FileFacts facts;
    facts.size = inode.current.size;
    facts.mode = inode.mode;
    facts.owner = inode.owner;
    facts.group = inode.group;
    facts.links = static_cast<std::uint64_t>(std::max(inode.names, 1));
    facts.ownerGivable = inode.owner == sim::kUser;
    facts.groupGivable = inode.group == sim::kUser;
    return facts;
}

platform::FileStamp StampOf(const Inode& inode) {
    return {inode.current.size, inode.modified, inode.changed};
}

std::uint64_t Lookup(std::uint64_t folder, const std::string& name) {
    const Inode& dir = TheDisk().At(folder);
    const auto found = dir.entries.find(name);
    return found == dir.entries.end() ? 0 : found->second.inode;
}

// A write that the disk may refuse for want of room.
void WriteChecked(std::uint64_t inode, std::uint64_t offset, const std::uint8_t* data,
                  std::size_t n, const std::string& path) {
    Disk& disk = TheDisk();
    if (n == 0) {
        return;
    }
    // Bytes within the room the file took beforehand need none.
    const std::uint64_t reserved = disk.At(inode).reserved;
    const std::uint64_t charged =
        offset + n <= reserved ? 0 : offset + n - std::max(offset, reserved);
    if (charged > disk.writeBudget) {
        // What fits is written first, where the disk gives short writes: whole pages of the
        // cache, up to the last one that fits.
        const std::uint64_t end = (offset + n - (charged - disk.writeBudget)) / 4096 * 4096;
        disk.writeBudget = 0;
        if (disk.shortWrites && end > offset) {
            disk.Write(inode, offset, data, static_cast<std::size_t>(end - offset));
        }
        throw CreateError(path, "No space left on device");
    }
    disk.writeBudget -= charged;
    disk.Write(inode, offset, data, n);
}

}  // namespace

Mount::Mount(Disk& disk, std::uint64_t randomSeed, const Setup& how) {
    Plain guard(lock);
    mounted = &disk;
    randomBits.seed(randomSeed);
    turns.Seed(randomSeed);
    setup = how;
}

Mount::~Mount() {
    Plain guard(lock);
    mounted = nullptr;
}

}  // namespace velmora::sim

// ---- platform/FileSystem.h -------------------------------------------------------------------

namespace velmora::platform {

using sim::Guard;
using sim::TheDisk;

bool FileExists(const std::string& path) {
    Guard guard(sim::lock, "exists", 0, &path);
    const std::uint64_t inode = TheDisk().Resolve(path);
    return inode != 0 && !TheDisk().At(inode).folder;
}

bool DirectoryExists(const std::string& path) {
    Guard guard(sim::lock, "folder exists", 0, &path);
    const std::uint64_t inode = TheDisk().Resolve(path);
    return inode != 0 && TheDisk().At(inode).folder;
}

bool IdentifyFile(const std::string& path, FileId& id) {
    Guard guard(sim::lock, "identify", 0, &path);
    const std::uint64_t inode = TheDisk().Resolve(path);
    if (inode == 0) {
        return false;
    }
    id = sim::IdOf(inode);
    return true;
}

// A millisecond for every call that moves the disk's clock.
std::uint32_t TickCount() {
    sim::Plain guard(sim::lock);
    return static_cast<std::uint32_t>(TheDisk().Clock());
}

bool TicksCounted() {
    return true;
}

std::uint32_t CurrentUser() {
    return sim::setup.user;
}

std::string UserName(std::uint32_t owner) {
    return owner == sim::kUser ? "ann" : std::to_string(owner);
}

std::size_t AllowManyOpenFiles() {
    return 1024;
}

int CopyWriters() {
    // The copies are made from here on: the threads take turns.
    sim::turns.Begin();
    return 2;
}

GroupLimit LimitGroup(GroupLimit engine, bool inPlace) {
    const sim::Limit& limit = inPlace ? sim::setup.inPlace : sim::setup.copies;
    if (limit.files != 0) {
        engine.files = std::min(engine.files, limit.files);
    }
    if (limit.bytes != 0) {
        engine.bytes = std::min(engine.bytes, limit.bytes);
    }
    return engine;
}

std::size_t InPlaceBlockBytes(std::size_t) {
    return sim::kInPlaceStep;
}

bool FlushesFileSystem() {
    return true;
}

FileLocation LocateFile(const std::string& path) {
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos) {
        return {".", path};
    }
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

Folder::Folder(const std::string& path) : path_(path) {
    Guard guard(sim::lock, "open folder", 0, &path);
    const std::uint64_t inode = TheDisk().Resolve(path);
    if (inode == 0) {
        throw OpenError(path, "No such file or directory");
    }
    if (!TheDisk().At(inode).folder) {
        throw OpenError(path, "Not a directory");
    }
    handle_ = static_cast<std::intptr_t>(inode);
    id_ = sim::IdOf(inode);
}

Folder::~Folder() = default;

std::string Folder::RealPath() const {
    return path_;
}

std::vector<FolderEntry> Folder::List() const {
    Guard guard(sim::lock, "list", static_cast<std::uint64_t>(handle_));
    std::vector<FolderEntry> entries;
    for (const auto& [name, inode] : TheDisk().Names(static_cast<std::uint64_t>(handle_))) {
        const sim::Inode& node = TheDisk().At(inode);
        FolderEntry entry;
        entry.name = name;
        entry.id = sim::IdOf(inode);
        entry.kind = node.folder ? FolderEntry::Kind::Folder : FolderEntry::Kind::File;
        entry.facts = sim::FactsOf(node);
        entry.stamp = sim::StampOf(node);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void Folder::ForEach(const std::function<void(const FolderEntry&)>& each, Listing) const {
    // Listed whole first: the simulated disk is small, and its lock is not held while `each`
    // works.
    for (const FolderEntry& entry : List()) {
        each(entry);
    }
}

FolderFacts Folder::Facts() const {
    Guard guard(sim::lock, "facts", static_cast<std::uint64_t>(handle_));
    FolderFacts facts;
    facts.writable = TheDisk().At(static_cast<std::uint64_t>(handle_)).writable;
    const std::uint64_t used = TheDisk().UsedBytes();
    facts.freeSpace = used < sim::kCapacity ? sim::kCapacity - used : 0;
    return facts;
}

bool Folder::MayRead(const std::string& name) const {
    Guard guard(sim::lock, "may read", static_cast<std::uint64_t>(handle_), &name);
    const std::uint64_t inode = sim::Lookup(static_cast<std::uint64_t>(handle_), name);
    return inode != 0 && (TheDisk().At(inode).mode & 0400) != 0;
}

bool Folder::MayWrite(const std::string& name) const {
    Guard guard(sim::lock, "may write", static_cast<std::uint64_t>(handle_), &name);
    const std::uint64_t inode = sim::Lookup(static_cast<std::uint64_t>(handle_), name);
    return inode != 0 && (TheDisk().At(inode).mode & 0200) != 0;
}

bool Folder::MayReadAndWrite(const std::string& name) const {
    return MayRead(name) && MayWrite(name);
}

bool Folder::Identify(const std::string& name, FileId& id) const {
    Guard guard(sim::lock, "identify in", static_cast<std::uint64_t>(handle_), &name);
    const std::uint64_t inode = sim::Lookup(static_cast<std::uint64_t>(handle_), name);
    if (inode == 0) {
        return false;
    }
    id = sim::IdOf(inode);
    return true;
}

void Folder::Remove(const std::string& name) const {
    Guard guard(sim::lock, "remove", static_cast<std::uint64_t>(handle_), &name);
    const auto folder = static_cast<std::uint64_t>(handle_);
    if (TheDisk().At(folder).writable && sim::Lookup(folder, name) != 0) {
        TheDisk().Unlink(folder, name);
    }
}

void Folder::Rename(const std::string& from, const std::string& to) const {
    Guard guard(sim::lock, "rename", static_cast<std::uint64_t>(handle_), &from);
    const auto folder = static_cast<std::uint64_t>(handle_);
    const std::uint64_t inode = sim::Lookup(folder, from);
    if (!TheDisk().At(folder).writable) {
        throw CreateError(path_ + "/" + to, "Permission denied");
    }
    if (inode == 0) {
        throw CreateError(path_ + "/" + to, "No such file or directory");
    }
    if (sim::Lookup(folder, to) != 0) {
        throw CreateError(path_ + "/" + to, "File exists");
    }
    TheDisk().Link(folder, to, inode);
    TheDisk().Unlink(folder, from);
}

// One run at a time is all the simulation has.
bool Folder::LockForRun(bool /*exclusive*/) const {
    return true;
}

bool Folder::Flush() const {
    Guard guard(sim::lock, "flush folder", static_cast<std::uint64_t>(handle_));
    TheDisk().FlushFolder(static_cast<std::uint64_t>(handle_));
    return true;
}

bool Folder::FlushesFilesAsOne() const {
    return FlushesFileSystem();
}

bool Folder::FlushFileSystem() const {
    Guard guard(sim::lock, "syncfs");
    TheDisk().SyncFs();
    return true;
}

std::string CodingRefusal(const FileFacts& facts) {
    if ((facts.mode & 0200) == 0) {
        return "The file is read-only";
    }
    if (facts.immutable) {
        return "The file is immutable";
    }
    if (facts.appendOnly) {
        return "The file may only be appended to";
    }
    return {};
}

// ---- SourceFile ------------------------------------------------------------------------------

SourceFile::SourceFile(const Folder& folder, const std::string& name, const std::string& shown,
                       Use use)
    : path_(shown), name_(name), folder_(&folder) {
    Open(static_cast<int>(folder.handle_), name, false, use);
}

SourceFile::SourceFile(const std::string& path, Use use) : path_(path), name_(path) {
    Open(0, path, true, use);
}

void SourceFile::Open(int at, const std::string& name, bool /*follow*/, Use use) {
    Guard guard(sim::lock, "open", static_cast<std::uint64_t>(at), &name);
    sim::Disk& disk = TheDisk();
    const std::uint64_t inode =
        at == 0 ? disk.Resolve(name) : sim::Lookup(static_cast<std::uint64_t>(at), name);
    if (inode == 0) {
        throw OpenError(path_, "No such file or directory");
    }
    const sim::Inode& node = disk.At(inode);
    if (node.folder) {
        throw OpenError(path_, "It is a folder");
    }
    if (use != Use::Key && disk.Locked(inode)) {
        throw OpenError(path_, "Another program holds the file");
    }
    handle_ = disk.Open(inode);
    disk.HandleOf(handle_).locked = use != Use::Key;
    id_ = sim::IdOf(inode);
    facts_ = sim::FactsOf(node);
    stamp_ = sim::StampOf(node);
}

SourceFile::~SourceFile() {
    Guard guard(sim::lock, "close", id_.inode);
    if (writeHandle_ >= 0) {
        TheDisk().Close(writeHandle_);
    }
    TheDisk().Close(handle_);
}

std::size_t SourceFile::Read(std::uint8_t* buffer, std::size_t n) {
    Guard guard(sim::lock, "read", id_.inode);
    sim::Handle& handle = TheDisk().HandleOf(handle_);
    const std::size_t got = TheDisk().At(handle.inode).current.Read(handle.position, buffer, n);
    handle.position += got;
    return got;
}

std::size_t SourceFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    Guard guard(sim::lock, "read at", id_.inode);
    return TheDisk().At(TheDisk().HandleOf(handle_).inode).current.Read(offset, buffer, n);
}

FileStamp SourceFile::Stamp() const {
    Guard guard(sim::lock, "stamp", id_.inode);
    return sim::StampOf(TheDisk().At(id_.inode));
}

bool SourceFile::ChangedSinceOpen() const {
    Guard guard(sim::lock, "changed", id_.inode);
    const std::uint64_t named =
        folder_ != nullptr ? sim::Lookup(static_cast<std::uint64_t>(folder_->handle_), name_)
                           : TheDisk().Resolve(path_);
    return named != id_.inode || Stamp() != stamp_;
}

void SourceFile::OpenForWriting() {
    Guard guard(sim::lock, "open for writing", id_.inode);
    if (writeHandle_ >= 0) {
        return;
    }
    const std::uint64_t inode =
        folder_ != nullptr ? sim::Lookup(static_cast<std::uint64_t>(folder_->handle_), name_)
                           : TheDisk().Resolve(path_);
    if (inode == 0) {
        throw CreateError(path_, "No such file or directory");
    }
    if ((TheDisk().At(inode).mode & 0200) == 0) {
        throw CreateError(path_, "Permission denied");
    }
    if (inode != id_.inode) {
        throw CreateError(path_, "The file was replaced while it was being coded");
    }
    writeHandle_ = TheDisk().Open(inode);
}

void SourceFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    Guard guard(sim::lock, "write", id_.inode);
    sim::WriteChecked(id_.inode, offset, data, n, path_);
    stamp_ = Stamp();
}

// fsync: the data, the size and the times.
void SourceFile::FlushWrites() {
    Guard guard(sim::lock, "flush", id_.inode);
    TheDisk().FlushFile(id_.inode);
}

// The simulated disk keeps nothing unflushed for sure: a hint changes nothing.
void SourceFile::StartFlush(std::uint64_t, std::size_t) {}

// ---- Replacement -----------------------------------------------------------------------------

Replacement::Replacement(const Folder& folder, const SourceFile& source)
    : folder_(folder), source_(source) {
    Guard guard(sim::lock, "copy", source.id_.inode);
    sim::Disk& disk = TheDisk();
    const auto at = static_cast<std::uint64_t>(folder.handle_);
    if (!disk.At(at).writable) {
        throw CreateError(source.path_, "Permission denied");
    }
    if (source.facts_.owner != sim::kUser || source.facts_.group != sim::kUser) {
        throw NotExact({CopyShortfall::Kind::OwnerOrGroup, 0, {}});
    }
    const std::uint64_t inode = disk.CreateUnnamed(at, source.facts_.mode);
    handle_ = disk.Open(inode);
    id_ = sim::IdOf(inode);
}

Replacement::~Replacement() {
    Discard();
}

void Replacement::Discard() {
    Guard guard(sim::lock, "discard copy", source_.id_.inode);
    if (handle_ >= 0) {
        TheDisk().Close(handle_);
        handle_ = -1;
    }
    if (!tempName_.empty()) {
        const auto at = static_cast<std::uint64_t>(folder_.handle_);
        if (sim::Lookup(at, tempName_) == id_.inode && TheDisk().At(at).writable) {
            TheDisk().Unlink(at, tempName_);
        }
        tempName_.clear();
    }
}

void Replacement::Write(const std::uint8_t* data, std::size_t n) {
    Guard guard(sim::lock, "write copy", source_.id_.inode);
    sim::WriteChecked(id_.inode, written_, data, n, source_.path_);
    written_ += n;
}

void Replacement::Finish() {
    Guard guard(sim::lock, "finish copy", source_.id_.inode);
    if (TheDisk().At(id_.inode).current.size != written_) {
        TheDisk().Truncate(id_.inode, written_);
    }
}

void Replacement::Name() {
    Guard guard(sim::lock, "name copy", source_.id_.inode);
    if (!tempName_.empty()) {
        return;
    }
    // The one name a copy of this file may have; a copy that a run cut short left under it goes.
    const auto at = static_cast<std::uint64_t>(folder_.handle_);
    const std::string name = TemporaryNameFor(source_.name_);
    if (sim::Lookup(at, name) != 0) {
        TheDisk().Unlink(at, name);
    }
    TheDisk().Link(at, name, id_.inode);
    tempName_ = name;
}

FileStamp Replacement::Stamp() const {
    Guard guard(sim::lock, "stamp copy", source_.id_.inode);
    return sim::StampOf(TheDisk().At(id_.inode));
}

void Replacement::Flush() {
    Guard guard(sim::lock, "flush copy", source_.id_.inode);
    TheDisk().FlushFile(id_.inode);
}

void Replacement::Commit() {
    Guard guard(sim::lock, "commit copy", source_.id_.inode);
    if (source_.ChangedSinceOpen()) {
        throw CreateError(source_.path_,
                          "Another program changed the file while it was being coded");
    }
    Name();
    TheDisk().Rename(static_cast<std::uint64_t>(folder_.handle_), tempName_, source_.name_);
    tempName_.clear();
    Discard();
}

// ---- platform/StateStore.h -------------------------------------------------------------------

std::string StateFolderPath(bool create) {
    Guard guard(sim::lock, "state folder");
    const std::string path = sim::StateFolderOf(sim::setup.user);
    const std::uint64_t inode = TheDisk().Resolve(path);
    if (inode != 0 && TheDisk().At(inode).folder) {
        return path;
    }
    if (!create) {
        return {};
    }
    throw CreateError(path, "No such file or directory");
}

RecordFile::RecordFile(const Folder& folder, const std::string& name, Mode mode)
    : folder_(folder), name_(name), path_(folder.Path() + "/" + name) {
    Guard guard(sim::lock, "record", 0, &name);
    const auto at = static_cast<std::uint64_t>(folder.handle_);
    std::uint64_t inode = sim::Lookup(at, name);
    if (mode == Mode::Create) {
        if (inode != 0) {
            throw CreateError(path_, "File exists");
        }
        if (!TheDisk().At(at).writable) {
            throw CreateError(path_, "Permission denied");
        }
        inode = TheDisk().CreateNamed(at, name, 0600);
    } else if (inode == 0) {
        throw OpenError(path_, "No such file or directory");
    }
    handle_ = TheDisk().Open(inode);
}

RecordFile::~RecordFile() {
    Guard guard(sim::lock, "close record", 0, &name_);
    if (handle_ >= 0) {
        TheDisk().Close(handle_);
    }
}

std::uint64_t RecordFile::Size() const {
    Guard guard(sim::lock, "record size", 0, &name_);
    return TheDisk().At(TheDisk().HandleOf(handle_).inode).current.size;
}

std::size_t RecordFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
    Guard guard(sim::lock, "read record", 0, &name_);
    return TheDisk().At(TheDisk().HandleOf(handle_).inode).current.Read(offset, buffer, n);
}

void RecordFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    Guard guard(sim::lock, "write record", 0, &name_);
    sim::WriteChecked(TheDisk().HandleOf(handle_).inode, offset, data, n, path_);
}

void RecordFile::Reserve(std::uint64_t size) {
    Guard guard(sim::lock, "reserve record", 0, &name_);
    sim::Disk& disk = TheDisk();
    sim::Inode& inode = disk.At(disk.HandleOf(handle_).inode);
    if (size <= inode.reserved) {
        return;
    }
    if (size - inode.reserved > disk.writeBudget) {
        throw CreateError(path_, "No space left on device");
    }
    disk.writeBudget -= size - inode.reserved;
    // posix_fallocate, as on ext4: the file grows to the size, with zeros.
    disk.Allocate(inode.number, size);
}

// fdatasync.
void RecordFile::Flush() {
    Guard guard(sim::lock, "flush record", 0, &name_);
    TheDisk().FlushFile(TheDisk().HandleOf(handle_).inode, false);
}

void RecordFile::Remove() {
    Guard guard(sim::lock, "remove record", 0, &name_);
    const auto at = static_cast<std::uint64_t>(folder_.handle_);
    const std::uint64_t inode = TheDisk().HandleOf(handle_).inode;
    if (sim::Lookup(at, name_) == inode) {
        TheDisk().Unlink(at, name_);
    }
    TheDisk().Close(handle_);
    handle_ = -1;
}

// ---- platform/Crypto.h -----------------------------------------------------------------------

void RandomBytes(std::span<std::uint8_t> out) {
    // Only the key check draws, on a thread of its own that may run into the copies: it takes
    // no turn, and its draws come in the same order every time.
    sim::Plain guard(sim::lock);
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(sim::randomBits());
    }
}

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Add(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

Digest Sha256::Finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

// The slow hash stands in as one round: the same secret, salt and count give the same digest, and
// a different secret another, which is all the key check relies on; its cost is not simulated.
// The key check is made when it is first needed, so that the run's calls never depend on when
// a thread of its own would have ended.
bool SlowHashInBackground() {
    return false;
}

Digest Pbkdf2Sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                    std::uint32_t iterations) {
    Sha256 hash;
    const std::uint8_t count[4] = {
        static_cast<std::uint8_t>(iterations), static_cast<std::uint8_t>(iterations >> 8),
        static_cast<std::uint8_t>(iterations >> 16), static_cast<std::uint8_t>(iterations >> 24)};
    hash.Add(count);
    hash.Add(salt);
    hash.Add(secret);
    return hash.Finish();
}

}  // namespace velmora::platform
